#pragma once

// Expansion triggers of term aliases: the stored settings of a term (its
// extension "qavro.expansion") and of each alias (its `expansion` map), the
// values the dialogs write back, the trigger source the vault worker takes
// from every live term, and the index that says which triggers equal a text
// or end at an offset of it, within the scope of the open document.
//
// Texts of the index (triggers, lookups, offsets, lengths) are UTF-16 code
// units, as every text offset of the editor. Lower-casing is the Unicode
// default full mapping of the root locale (vardle_domain/text_case.h), never
// the process locale.
//
// Sharing: a trigger source is an immutable value shared between threads
// (`SharedTermTriggerSource`); the index keeps the sources it was built
// from alive. Each thread keeps a cache per reference flag from a source to
// its active triggers; an entry is found only while its source lives (a
// weak check, so a new source at a freed source's address is computed anew)
// and entries of freed sources are swept as the cache grows.
//
// Threads: `termTriggerSourceOf` and the settings functions read only their
// arguments (any thread; the vault worker calls the first). An index is
// immutable once built and may be read from any thread; `build` runs on the
// user-interface thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "desktop_typing/sliced_run.h"
#include "desktop_typing/units_map.h"
#include "vardle_domain/json.h"

namespace qavro::typing {

using vardle::Json;

inline constexpr char kExpansionExtension[] = "qavro.expansion";
// A default trigger is at most this long, its semicolon included.
inline constexpr std::size_t kMaxDefaultTriggerLength = 32;
// `ExpansionTriggerIndex::build` pauses before every this many sources.
inline constexpr std::size_t kTriggerSourcesPerSlice = 1000;

// What expansion needs of one live term, free of the term's own values.
struct TermTriggerSource {
  // One map per alias in stored order: {"text": string, "expansion": map or
  // null, "scope": {"projectIds": [...], "topicIds": [...]} or null}.
  Json aliases;
  std::string label;  // the term's name
  Json scope;         // {"projectIds": [...], "topicIds": [...]}
  Json state;         // {"extensions": {"qavro.expansion": {...}}} or {"extensions": {}}
  std::string termId;
  friend bool operator==(const TermTriggerSource&, const TermTriggerSource&) = default;
};
using SharedTermTriggerSource = std::shared_ptr<const TermTriggerSource>;
using TermTriggerSources = std::vector<SharedTermTriggerSource>;

// A document's project or topic ids.
using IdSet = std::unordered_set<std::string>;

struct ExpansionTrigger {
  bool reference = false;
  Json scope;              // the alias's scope map, or null
  std::u16string trigger;  // exactly as stored
  friend bool operator==(const ExpansionTrigger&, const ExpansionTrigger&) = default;
};
using ActiveTriggers = std::shared_ptr<const std::vector<ExpansionTrigger>>;

namespace term_expansion {

// The source of a live term: null unless `aggregate` is a map of kind
// "term" whose `deletedAt` is null. Aliases that are not maps keep their
// place with an empty text; a text that is not a string is empty; scope
// lists that are missing or not lists are empty, and only their strings
// are kept.
SharedTermTriggerSource termTriggerSourceOf(const Json& aggregate);

struct TermSettings {
  bool enabled = true;
  bool insertAsReference = false;
  friend bool operator==(const TermSettings&, const TermSettings&) = default;
};

// The settings in effect for a term (a whole aggregate or a source's
// `state`); a value that is not a bool counts as absent.
TermSettings termExpansion(const Json& term, bool defaultReference);

// ";" and the text without white space, lower-cased; none when that is
// shorter than 2 or longer than kMaxDefaultTriggerLength code units.
std::optional<std::string> defaultTrigger(std::string_view aliasText);

struct AliasExpansion {
  bool enabled = false;
  bool own = false;  // the alias has its own `expansion` map
  bool reference = false;
  std::optional<std::string> trigger;
  friend bool operator==(const AliasExpansion&, const AliasExpansion&) = default;
};

// An alias's settings: its own map when it has one (enabled only while its
// term is too), else its term's with the default trigger of its text.
AliasExpansion aliasExpansion(const Json& term, const Json& alias, bool defaultReference);

// What to store as an alias's `expansion` after an edit: null when the
// alias then simply follows its term (default trigger, enabled, the term's
// reference choice), else {"trigger", "enabled", "insertAsReference"}.
Json aliasExpansionValue(const Json& term, const Json& alias, bool defaultReference, bool enabled,
                         bool reference, const std::optional<std::string>& trigger);

// What to store as a term's "qavro.expansion": the values that differ from
// the defaults, or null when none does (the key is then removed).
Json termExpansionOverride(bool defaultReference, bool enabled, bool insertAsReference);

// The triggers a source contributes, in priority order: aliases with own
// settings first, each trigger claimed once ignoring case, disabled aliases
// claiming theirs too. Computed afresh (the index uses the thread's caches).
std::vector<ExpansionTrigger> activeTriggers(const TermTriggerSource& source, bool reference);

// The source's active triggers from this thread's cache for `reference`,
// computed and kept on a miss: the same shared list while the source lives.
ActiveTriggers cachedActiveTriggers(const SharedTermTriggerSource& source, bool reference);

// True when the scope's project list is empty or meets `projectIds`, and
// its topic list is empty or meets `topicIds`. A scope or list that is
// missing or not a map or list counts as empty.
bool inScope(const Json& scope, const IdSet& projectIds, const IdSet& topicIds);

}  // namespace term_expansion

struct TriggerMatch {
  std::string label;  // the term's name
  bool reference = false;
  std::string termId;
  std::u16string trigger;
  friend bool operator==(const TriggerMatch&, const TriggerMatch&) = default;
};

class ExpansionTriggerIndex;
using SharedTriggerIndex = std::shared_ptr<const ExpansionTriggerIndex>;

class ExpansionTriggerIndex {
 public:
  // Built at once from the sources in order (null entries are skipped).
  static SharedTriggerIndex of(const TermTriggerSources& sources, bool reference);

  // Built in slices: before the kTriggerSourcesPerSlice-th, 2·… source it
  // lets the event loop run and calls `isCancelled`; on true `done` gets
  // null. `done` runs once, on the user-interface thread, possibly before
  // this returns (fewer sources than a slice). Dropping the handle stops the
  // build without calling `done`. `timers` outlives the build.
  static SlicedRun build(std::shared_ptr<const TermTriggerSources> sources, bool reference,
                         std::function<bool()> isCancelled, SliceTimers& timers,
                         std::function<void(SharedTriggerIndex)> done);

  // The value of the reference preference the index was built for.
  bool reference() const noexcept { return reference_; }

  // The matches of the triggers equal to `text` (exact, case-sensitive), in
  // the order their sources were added, within the document's scope.
  std::vector<TriggerMatch> lookup(std::u16string_view text, const IdSet& projectIds,
                                   const IdSet& topicIds) const;
  // The matches of the triggers that end at `offset` (clamped to the text),
  // longer triggers first: one lookup per distinct trigger length.
  std::vector<TriggerMatch> endingAt(std::u16string_view text, std::size_t offset, const IdSet& projectIds,
                                     const IdSet& topicIds) const;
  // The distinct trigger lengths, longest first.
  const std::vector<std::size_t>& lengths() const noexcept { return lengths_; }

  ExpansionTriggerIndex(const ExpansionTriggerIndex&) = delete;
  ExpansionTriggerIndex& operator=(const ExpansionTriggerIndex&) = delete;

 private:
  class Builder;
  explicit ExpansionTriggerIndex(bool reference) : reference_(reference) {}
  void reserve(std::size_t sources);
  void add(const SharedTermTriggerSource& source);
  void seal();

  struct Entry {
    const TermTriggerSource* source;
    const ExpansionTrigger* trigger;
  };
  bool reference_;
  UnitsMap<std::vector<Entry>> triggers_;
  std::vector<std::size_t> lengths_;
  // The lengths of the triggers added so far; `lengths_` once sealed.
  std::set<std::size_t> seenLengths_;
  // What the entries point into.
  std::vector<SharedTermTriggerSource> sources_;
  std::vector<ActiveTriggers> kept_;
};

}  // namespace qavro::typing
