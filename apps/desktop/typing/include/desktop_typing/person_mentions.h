#pragma once

// The people's names found in text: built from the (id, name) pairs of the
// vault's people, `find` gives the non-overlapping whole-word occurrences of
// those names in a block's text, the longest name at each place first. A
// first name that only one person has, of at least 3 code units and
// beginning with a capital letter, finds that person on its own.
//
// Names are trimmed and every run of white space in them becomes one space.
// Words are runs of Unicode letters and numbers (the underscore is no word
// character). Matching is exact and case-sensitive; offsets are UTF-16 code
// units of the text given to `find`.
//
// A matcher never changes once built and may be read from any thread;
// `inSlices` runs on the user-interface thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop_typing/sliced_run.h"
#include "desktop_typing/term_marks.h"
#include "desktop_typing/units_map.h"

namespace qavro::typing {

struct PersonName {
  std::string id;
  std::string name;  // the display name as stored
};

using PersonIds = std::shared_ptr<const std::vector<std::string>>;

struct PersonMention {
  std::size_t start = 0;
  std::size_t end = 0;
  PersonIds personIds;  // more than one when people share the name
};

// `PersonMatcher::inSlices` pauses before every this many units of work.
inline constexpr std::size_t kPersonUnitsPerSlice = 2000;

class PersonMatcher;
using SharedPersonMatcher = std::shared_ptr<const PersonMatcher>;

class PersonMatcher {
 public:
  // Built at once, without pauses.
  explicit PersonMatcher(const std::vector<PersonName>& people);

  // The shared empty matcher.
  static const SharedPersonMatcher& none();

  // Built in slices: every unit of work (one pair, one first name, one name,
  // one list of the first-word index to sort) is counted, and before the
  // kPersonUnitsPerSlice-th, 2·… unit the build lets the event loop run and
  // calls `isCancelled`; on true `done` gets null. `done` runs once, possibly
  // before this returns. Dropping the handle stops the build without
  // calling `done`. `timers` outlives the build.
  static SlicedRun inSlices(std::vector<PersonName> people, std::function<bool()> isCancelled,
                            SliceTimers& timers, std::function<void(SharedPersonMatcher)> done);

  // The mentions in `text`, in text order, none overlapping a range of
  // `clear` and at most one beginning at any word.
  std::vector<PersonMention> find(std::u16string_view text, const std::vector<TextRange>& clear) const;

  bool isEmpty() const noexcept { return firstWords_.empty(); }

  PersonMatcher(const PersonMatcher&) = delete;
  PersonMatcher& operator=(const PersonMatcher&) = delete;

 private:
  class Build;
  PersonMatcher() = default;

  struct NamedPeople {
    const std::u16string* name;  // the key in nameAt_
    std::vector<std::string> ids;
  };
  // Names in the order they were first added, and where each one is.
  // Mentions share the ids through the list, which outlives the matcher.
  std::shared_ptr<std::vector<NamedPeople>> names_ = std::make_shared<std::vector<NamedPeople>>();
  UnitsMap<std::size_t> nameAt_;
  // The names beginning with one first word, by length, longest first: at a
  // word of the text, the names to try are found by their text, one length
  // after the other. The names of one length share their first `shared`
  // code units with `sample` (a position in names_), which rules most
  // places out without looking the text up.
  struct LengthGroup {
    std::size_t length;
    std::size_t sample;
    std::size_t shared;
  };
  UnitsMap<std::vector<LengthGroup>> firstWords_;
  // Bit `min(length, 63)` of entry `first unit & 0xFF` is set when a first
  // word of that length begins so: most words of a text need no lookup.
  std::array<std::uint64_t, 256> firstWordShapes_{};
};

}  // namespace qavro::typing
