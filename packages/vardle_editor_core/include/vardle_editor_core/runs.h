#pragma once

// Inline runs, the pieces of a text block's content, and the run-list
// algebra (split, slice, replace, normalise) on which every text edit rests.
//
// Text is held as UTF-16 and every length and offset counts UTF-16 code
// units; `toJson` writes UTF-8 again (lone surrogates in their generalised
// form, so any cut survives the round trip).
//
// Runs are immutable and shared (`RunPtr`) between documents, fragments and
// undo records. Four kinds:
//   text       own text, marks and unknown keys (`extra`)
//   link       like text, plus a url ("external_link")
//   reference  the stored map, kept whole; shows its label and is atomic
//   opaque     any map this model does not understand, kept whole; shows
//              nothing, is atomic, never split, joined or re-marked
// A reference's shown label is its `label` when `labelMode` is "custom" and
// `label` is a string, otherwise its `fallbackLabel`.
//
// Failures: RangeError "Offset <o> outside 0..<length>" and "Invalid run
// range <start>..<end>"; ArgumentError "Offset cuts through an atomic inline
// element"; StateError "A reference is never split", "A reference is never
// joined", "Opaque run". Callers keep offsets on caret stops, so the last
// two kinds mark a fault.
//
// Not synchronised; immutable values may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::editor {

class Run;
using RunPtr = std::shared_ptr<const Run>;
using Runs = std::vector<RunPtr>;
using Marks = JsonObject;

enum class RunKind : std::uint8_t { text, link, reference, opaque };

class Run : public std::enable_shared_from_this<Run> {
 public:
  virtual ~Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  RunKind kind() const noexcept { return kind_; }
  const std::u16string& text() const noexcept { return text_; }
  // Normalised: no entry is null or false.
  const Marks& marks() const noexcept { return marks_.asObject(); }
  // One unit for the caret, never split.
  bool isAtomic() const noexcept { return kind_ == RunKind::reference || kind_ == RunKind::opaque; }

  // The run of the text range [start, end) of this run.
  virtual RunPtr slice(std::size_t start, std::size_t end) const = 0;
  virtual bool canJoin(const Run& other) const = 0;
  // This run's text followed by other's, with this run's marks and keys.
  virtual RunPtr join(const Run& other) const = 0;
  virtual RunPtr withMarks(const Marks& marks) const = 0;
  virtual Json toJson() const = 0;

  // The run a stored run map stands for; anything not understood becomes an
  // opaque run. TypeError when `map` is not an object.
  static RunPtr fromJson(const Json& map);

 protected:
  // `marks` is an object, already normalised; null counts as none.
  Run(RunKind kind, std::u16string text, Json marks);
  const Json& marksValue() const noexcept { return marks_; }

 private:
  RunKind kind_;
  std::u16string text_;
  Json marks_;  // shared with the stored value it was read from
};

class TextRun final : public Run {
 public:
  // `marks` (an object, or null for none) are normalised; `extra` (an object
  // or null) holds unknown keys written back as they are.
  TextRun(std::u16string text, Json marks = {}, Json extra = {});
  const JsonObject& extra() const noexcept { return extra_.asObject(); }

  RunPtr slice(std::size_t start, std::size_t end) const override;
  bool canJoin(const Run& other) const override;
  RunPtr join(const Run& other) const override;
  RunPtr withMarks(const Marks& marks) const override;
  Json toJson() const override;

 private:
  Json extra_;
};

class LinkRun final : public Run {
 public:
  LinkRun(std::u16string text, Json marks, std::string url, Json extra = {});
  const std::string& url() const noexcept { return url_; }
  const JsonObject& extra() const noexcept { return extra_.asObject(); }

  RunPtr slice(std::size_t start, std::size_t end) const override;
  bool canJoin(const Run& other) const override;
  RunPtr join(const Run& other) const override;
  RunPtr withMarks(const Marks& marks) const override;
  Json toJson() const override;

 private:
  std::string url_;
  Json extra_;
};

class ReferenceRun final : public Run {
 public:
  // `map` must hold a string `fallbackLabel` and an object `marks`
  // (ArgumentError otherwise).
  explicit ReferenceRun(Json map);
  const Json& json() const noexcept { return map_; }

  RunPtr slice(std::size_t start, std::size_t end) const override;
  bool canJoin(const Run& other) const override;
  RunPtr join(const Run& other) const override;
  RunPtr withMarks(const Marks& marks) const override;
  Json toJson() const override;

 private:
  Json map_;
};

class OpaqueRun final : public Run {
 public:
  explicit OpaqueRun(Json map);
  const Json& json() const noexcept { return map_; }

  RunPtr slice(std::size_t start, std::size_t end) const override;
  bool canJoin(const Run& other) const override;
  RunPtr join(const Run& other) const override;
  RunPtr withMarks(const Marks& marks) const override;
  Json toJson() const override;

 private:
  Json map_;
};

// Shorthands for building runs.
RunPtr textRun(std::u16string text, const Marks& marks = {});
RunPtr linkRun(std::u16string text, std::string url, const Marks& marks = {});

// A frozen run list: immutable, shared on copy, with its joined text kept
// beside it (computed when frozen; a one-run list reuses the run's text).
// A block's runs are always frozen.
class RunList {
 public:
  RunList();  // empty
  explicit RunList(Runs runs);

  const Runs& runs() const noexcept;
  std::size_t size() const noexcept { return runs().size(); }
  bool empty() const noexcept { return runs().empty(); }
  const RunPtr& operator[](std::size_t index) const { return runs()[index]; }
  Runs::const_iterator begin() const noexcept { return runs().begin(); }
  Runs::const_iterator end() const noexcept { return runs().end(); }

  const std::u16string& text() const noexcept;
  std::size_t length() const noexcept { return text().size(); }

  // Two lists are the same list when they share one frozen representation.
  bool sameList(const RunList& other) const noexcept { return rep_ == other.rep_; }
  // The list's identity for caches that must not keep the list alive: the
  // pointer expires with the last copy of the list.
  std::weak_ptr<const void> identity() const noexcept { return rep_; }

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

RunList freezeRuns(Runs runs);

std::u16string runsText(const Runs& runs);
inline const std::u16string& runsText(const RunList& runs) { return runs.text(); }
std::int64_t runsLength(const Runs& runs) noexcept;
inline std::int64_t runsLength(const RunList& runs) noexcept {
  return static_cast<std::int64_t>(runs.length());
}

// Splits at an offset. A run with empty text lying exactly at the offset
// goes left only with `zeroWidthLeft`.
std::pair<Runs, Runs> splitRuns(const Runs& runs, std::int64_t offset, bool zeroWidthLeft = false);
// The runs of [start, end); empty runs at start are kept when start < end.
Runs sliceRuns(const Runs& runs, std::int64_t start, std::int64_t end);
// [start, end) replaced by `inserted`, normalised.
Runs replaceRuns(const Runs& runs, std::int64_t start, std::int64_t end, const Runs& inserted);
// Drops empty text and link runs and joins neighbours that can be joined.
Runs normalizeRuns(const Runs& runs);

// Drops entries whose value is null or false, keeping the order.
Marks normalizeMarks(const Marks& marks);
// The same runs in the same stored form, run by run (kinds, texts, marks and
// kept keys), whether or not they are the same objects.
bool sameRuns(const Runs& a, const Runs& b);

// Equal canonical JSON once normalised (key order and false entries ignored).
bool marksEqual(const Marks& a, const Marks& b);
// The marks that text typed at `offset` continues.
Marks marksBefore(const Runs& runs, std::int64_t offset);
// True when the offset lies strictly inside an atomic run.
bool insideAtomicRun(const Runs& runs, std::int64_t offset) noexcept;

// UTF-16 text of a UTF-8 literal, for callers that build runs from stored or
// typed text.
std::u16string toText(std::string_view utf8);

}  // namespace vardle::editor
