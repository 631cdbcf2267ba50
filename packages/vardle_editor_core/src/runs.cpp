/*
 * Reads inline content from JSON into runs, writes it back, and provides the operations on run
 * lists: splitting, slicing, replacing, joining and comparing. Run::fromJson chooses the class,
 * and what it does not recognise becomes an opaque run without text that returns its JSON
 * unchanged. The operations build new runs and lists and leave their input alone, so lists can
 * share runs by pointer. Offsets count UTF-16 units, which gives runs without text no width, so
 * splitRuns has a rule for their side. replaceRuns builds on splitRuns and finishes with
 * normalizeRuns; splitting and slicing do not join anything.
 */
#include "vardle_editor_core/runs.h"

#include <string>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/errors.h"

namespace vardle::editor {

namespace {

// Equal canonical JSON; structural equality settles the common case without
// writing either text.
bool canonicallyEqual(const JsonObject& a, const JsonObject& b) {
  if (a == b) return true;
  // Objects with different member counts cannot write the same canonical text, so the costly step
  // is skipped.
  if (a.size() != b.size()) return false;
  return canonical::canonicalJson(Json(a)) == canonical::canonicalJson(Json(b));
}

// The shared empty object.
const Json& emptyJsonObject() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// Null stands for "none given"; it becomes an object because marks and extras are read as objects
// later.
Json objectValueOrEmpty(Json value) { return value.isNull() ? emptyJsonObject() : std::move(value); }

bool isCleanMark(const Json& value) { return !value.isNull() && !(value.isBool() && !value.asBool()); }

// Normalised marks as a value; clean marks stay the very value given.
Json normalizedMarks(Json marks) {
  if (marks.isNull()) return emptyJsonObject();
  for (const auto& [key, value] : marks.asObject()) {
    if (!isCleanMark(value)) return Json(normalizeMarks(marks.asObject()));
  }
  return marks;
}

// Takes an end offset where substr takes a count: 2..5 yields three units.
std::u16string substring(const std::u16string& text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

// Every member of `map` except the listed keys; null when there are none.
Json extraOf(const JsonObject& map, std::initializer_list<std::string_view> keys) {
  // Holds only because callers have already checked that each listed key is present; equal counts
  // then leave room for nothing else.
  if (map.size() == keys.size()) return Json();  // the listed keys only
  JsonObject rest;
  for (const auto& [key, value] : map) {
    bool skipped = false;
    for (std::string_view known : keys)
      skipped = skipped || key == known;
    if (!skipped) rest.set(key, value);
  }
  return Json(std::move(rest));
}

// The custom label counts only if the mode says so and the label is a string; in other cases the
// fallback label is shown.
std::u16string shownLabel(const Json& map) {
  const Json& label = map["label"];
  const Json& mode = map["labelMode"];
  if (mode.isString() && mode.asString() == "custom" && label.isString()) return toText(label.asString());
  return toText(map["fallbackLabel"].asString());
}

bool isStringMember(const Json& map, std::string_view key) {
  const Json* value = map.find(key);
  return value != nullptr && value->isString();
}

std::string rangeText(std::int64_t start, std::int64_t end) {
  return std::to_string(start) + ".." + std::to_string(end);
}

// Tests only the order of the two offsets. splitRuns tests them against the length.
void checkRange(std::int64_t start, std::int64_t end) {
  if (end < start) throw RangeError("Invalid run range " + rangeText(start, end));
}

}  // namespace

std::u16string toText(std::string_view utf8) { return utf16::fromUtf8(utf8); }

Run::Run(RunKind kind, std::u16string text, Json marks)
    : kind_(kind), text_(std::move(text)), marks_(objectValueOrEmpty(std::move(marks))) {}

// Falls through to an opaque run whenever the kind is unknown or a needed member is missing or has
// the wrong type, so unfamiliar content survives reading and writing.
RunPtr Run::fromJson(const Json& map) {
  // One pass: the members a text or link run knows, and whether others exist.
  const Json* kind = &Json::null();
  // Starting at the null value and not at a null pointer lets the type checks below work for
  // absent members too.
  const Json* text = &Json::null();
  const Json* marks = &Json::null();
  const Json* url = &Json::null();
  std::size_t others = 0;
  for (const auto& [key, value] : map.asObject()) {
    if (key == "kind") {
      kind = &value;
    } else if (key == "text") {
      text = &value;
    } else if (key == "marks") {
      marks = &value;
    } else if (key == "url") {
      url = &value;
    } else {
      ++others;
    }
  }
  const JsonObject& members = map.asObject();
  // A kind that is not a string gives an empty name, which matches none of the cases below.
  const std::string_view kindName =
      kind->isString() ? std::string_view(kind->asString()) : std::string_view();
  if (kindName == "text" && text->isString() && marks->isObject()) {
    // The size test catches a url member that is present but null: it is not counted in others,
    // yet makes four members and has to be kept among the extras.
    const bool plain = others == 0 && url->isNull() && members.size() == 3;
    return std::make_shared<TextRun>(toText(text->asString()), *marks,
                                     plain ? Json() : extraOf(members, {"kind", "text", "marks"}));
  }
  if (kindName == "external_link" && text->isString() && url->isString() && marks->isObject()) {
    return std::make_shared<LinkRun>(
        toText(text->asString()), *marks, url->asString(),
        others == 0 ? Json() : extraOf(members, {"kind", "text", "marks", "url"}));
  }
  // A reference keeps its whole map, so there are no extras to separate.
  if (kindName == "reference" && isStringMember(map, "fallbackLabel") && marks->isObject()) {
    return std::make_shared<ReferenceRun>(map);
  }
  return std::make_shared<OpaqueRun>(map);
}

// --- text runs

TextRun::TextRun(std::u16string text, Json marks, Json extra)
    : Run(RunKind::text, std::move(text), normalizedMarks(std::move(marks))),
      extra_(objectValueOrEmpty(std::move(extra))) {}

// Both parts of a cut keep the same marks and extras, so they can be joined again.
RunPtr TextRun::slice(std::size_t start, std::size_t end) const {
  return std::make_shared<TextRun>(substring(text(), start, end), marksValue(), extra_);
}

// Joining keeps only this run's marks and extras, so it is allowed only when the other run has
// equal ones.
bool TextRun::canJoin(const Run& other) const {
  const auto* text = dynamic_cast<const TextRun*>(&other);
  return text != nullptr && marksEqual(marks(), text->marks()) && canonicallyEqual(extra(), text->extra());
}

RunPtr TextRun::join(const Run& other) const {
  return std::make_shared<TextRun>(text() + other.text(), marksValue(), extra_);
}

// The constructor drops null and false marks, so callers need not tidy them first.
RunPtr TextRun::withMarks(const Marks& marks) const {
  return std::make_shared<TextRun>(text(), Json(marks), extra_);
}

Json TextRun::toJson() const {
  // Starting from the extras lets unknown members survive, while the known ones set afterwards
  // have the last word.
  JsonObject json = extra();
  json.set("kind", Json("text"));
  json.set("text", Json(utf16::toUtf8(text())));
  json.set("marks", marksValue());
  return Json(std::move(json));
}

// --- links

LinkRun::LinkRun(std::u16string text, Json marks, std::string url, Json extra)
    : Run(RunKind::link, std::move(text), normalizedMarks(std::move(marks))),
      url_(std::move(url)),
      extra_(objectValueOrEmpty(std::move(extra))) {}

RunPtr LinkRun::slice(std::size_t start, std::size_t end) const {
  return std::make_shared<LinkRun>(substring(text(), start, end), marksValue(), url_, extra_);
}

// Links join only with the same address; two neighbouring links to different pages stay apart.
bool LinkRun::canJoin(const Run& other) const {
  const auto* link = dynamic_cast<const LinkRun*>(&other);
  return link != nullptr && link->url_ == url_ && marksEqual(marks(), link->marks()) &&
         canonicallyEqual(extra(), link->extra());
}

RunPtr LinkRun::join(const Run& other) const {
  return std::make_shared<LinkRun>(text() + other.text(), marksValue(), url_, extra_);
}

RunPtr LinkRun::withMarks(const Marks& marks) const {
  return std::make_shared<LinkRun>(text(), Json(marks), url_, extra_);
}

Json LinkRun::toJson() const {
  JsonObject json = extra();
  json.set("kind", Json("external_link"));
  json.set("text", Json(utf16::toUtf8(text())));
  json.set("url", Json(url_));
  json.set("marks", marksValue());
  return Json(std::move(json));
}

// --- references

ReferenceRun::ReferenceRun(Json map)
    : Run(RunKind::reference, shownLabel(map), normalizedMarks(map["marks"])), map_(std::move(map)) {
  // The map parameter has been moved from by now, so the check reads map_. The label and marks
  // were read earlier, as the base class is built before the member.
  if (!isStringMember(map_, "fallbackLabel")) throw ArgumentError("A reference needs a fallback label");
}

RunPtr ReferenceRun::slice(std::size_t, std::size_t) const { throw StateError("A reference is never split"); }
// The false answer keeps normalizeRuns from calling join on a reference.
bool ReferenceRun::canJoin(const Run&) const { return false; }
RunPtr ReferenceRun::join(const Run&) const { throw StateError("A reference is never joined"); }

// Changes only the marks in a copy of the map, so id, target and label stay. They are normalised
// here because toJson writes the map as it stands.
RunPtr ReferenceRun::withMarks(const Marks& marks) const {
  Json map = map_;
  map.mutableObject().set("marks", Json(normalizeMarks(marks)));
  return std::make_shared<ReferenceRun>(std::move(map));
}

Json ReferenceRun::toJson() const { return map_; }

// --- opaque runs: kept exactly as read, whatever is asked of them

OpaqueRun::OpaqueRun(Json map) : Run(RunKind::opaque, std::u16string(), Json()), map_(std::move(map)) {}

// An opaque run has no text, so splitRuns puts it whole on one side and does not slice it.
RunPtr OpaqueRun::slice(std::size_t, std::size_t) const { throw StateError("Opaque run"); }
bool OpaqueRun::canJoin(const Run&) const { return false; }
RunPtr OpaqueRun::join(const Run&) const { throw StateError("Opaque run"); }
// Sharing itself requires that the run is owned by a shared pointer, as those made through
// make_shared are.
RunPtr OpaqueRun::withMarks(const Marks&) const { return shared_from_this(); }
Json OpaqueRun::toJson() const { return map_; }

RunPtr textRun(std::u16string text, const Marks& marks) {
  return std::make_shared<TextRun>(std::move(text), marks);
}

RunPtr linkRun(std::u16string text, std::string url, const Marks& marks) {
  return std::make_shared<LinkRun>(std::move(text), Json(marks), std::move(url));
}

// --- frozen lists

struct RunList::Rep {
  // With exactly one run, text() hands out that run's own string, which saves a second copy.
  Runs runs;
  std::u16string joined;  // only for lists of other than one run
};

// All empty lists share this one representation.
RunList::RunList() {
  static const std::shared_ptr<const Rep> kEmpty = std::make_shared<Rep>();
  rep_ = kEmpty;
}

// The joined text is built once, before the runs are moved in, and its length is summed first so
// that it is allocated in one go.
RunList::RunList(Runs runs) {
  auto rep = std::make_shared<Rep>();
  if (runs.size() != 1) {
    std::size_t length = 0;
    for (const RunPtr& run : runs)
      length += run->text().size();
    rep->joined.reserve(length);
    for (const RunPtr& run : runs)
      rep->joined += run->text();
  }
  rep->runs = std::move(runs);
  rep_ = std::move(rep);
}

const Runs& RunList::runs() const noexcept { return rep_->runs; }

const std::u16string& RunList::text() const noexcept {
  return rep_->runs.size() == 1 ? rep_->runs.front()->text() : rep_->joined;
}

RunList freezeRuns(Runs runs) { return RunList(std::move(runs)); }

// --- the algebra

std::u16string runsText(const Runs& runs) {
  if (runs.size() == 1) return runs.front()->text();
  std::u16string text;
  for (const RunPtr& run : runs)
    text += run->text();
  return text;
}

std::int64_t runsLength(const Runs& runs) noexcept {
  std::int64_t length = 0;
  for (const RunPtr& run : runs)
    length += static_cast<std::int64_t>(run->text().size());
  return length;
}

// Both edges count as outside: for an atomic run at 2..5, offsets 3 and 4 are inside, 2 and 5 are
// not.
bool insideAtomicRun(const Runs& runs, std::int64_t offset) noexcept {
  std::int64_t start = 0;
  for (const RunPtr& run : runs) {
    const std::int64_t end = start + static_cast<std::int64_t>(run->text().size());
    if (run->isAtomic() && start < offset && offset < end) return true;
    // Later runs start at or after this point, so none of them can contain the offset.
    if (end >= offset) return false;
    start = end;
  }
  return false;
}

// Splits a list in two at an offset. Throws when the offset lies outside the text or inside an
// atomic run. zeroWidthLeft decides the side of runs without text that sit exactly at the offset.
std::pair<Runs, Runs> splitRuns(const Runs& runs, std::int64_t offset, bool zeroWidthLeft) {
  const std::int64_t length = runsLength(runs);
  if (offset < 0 || offset > length) {
    throw RangeError("Offset " + std::to_string(offset) + " outside 0.." + std::to_string(length));
  }
  if (insideAtomicRun(runs, offset)) throw ArgumentError("Offset cuts through an atomic inline element");
  std::pair<Runs, Runs> parts;
  auto& [left, right] = parts;
  std::int64_t start = 0;
  for (const RunPtr& run : runs) {
    const auto size = static_cast<std::int64_t>(run->text().size());
    const std::int64_t end = start + size;
    if (size == 0) {
      (start < offset || (start == offset && zeroWidthLeft) ? left : right).push_back(run);
    } else if (end <= offset) {
      left.push_back(run);
    } else if (start >= offset) {
      right.push_back(run);
    } else {
      // For "abcd" starting at 3 and a split at 5, the cut is 2 and gives "ab" and "cd".
      const auto cut = static_cast<std::size_t>(offset - start);
      left.push_back(run->slice(0, cut));
      right.push_back(run->slice(cut, run->text().size()));
    }
    start = end;
  }
  return parts;
}

// Splits at the start, then splits the remainder at the length: for 2..5, at 2 and then at 3.
// Textless runs at the start belong to the slice, except when the range is empty; then they go
// left and the slice is empty.
Runs sliceRuns(const Runs& runs, std::int64_t start, std::int64_t end) {
  checkRange(start, end);
  Runs rest = splitRuns(runs, start, start == end).second;
  return splitRuns(rest, end - start).first;
}

// Replacing 2..4 of "abcdef" with "X" joins "ab", "X" and "ef". Inserting at a single point keeps
// the textless runs there, in front of the new ones, while a real range takes those at its start
// with it.
Runs replaceRuns(const Runs& runs, std::int64_t start, std::int64_t end, const Runs& inserted) {
  checkRange(start, end);
  auto [left, rest] = splitRuns(runs, start, start == end);
  Runs right = splitRuns(rest, end - start).second;
  left.reserve(left.size() + inserted.size() + right.size());
  left.insert(left.end(), inserted.begin(), inserted.end());
  left.insert(left.end(), right.begin(), right.end());
  // The seams can leave neighbours that match, and this call merges them.
  return normalizeRuns(left);
}

// Drops empty runs and joins neighbours that canJoin allows. Each run is compared with the last
// result, which may already be merged, so three matching runs become one.
Runs normalizeRuns(const Runs& runs) {
  Runs result;
  result.reserve(runs.size());
  for (const RunPtr& run : runs) {
    // An atomic run stays even without text, as it still stands for content. Skipping the others
    // first lets the runs on either side of them meet.
    if (!run->isAtomic() && run->text().empty()) continue;
    if (!result.empty() && result.back()->canJoin(*run)) {
      result.back() = result.back()->join(*run);
    } else {
      result.push_back(run);
    }
  }
  return result;
}

namespace {

// Stricter than canJoin: marks and extras are compared as stored, without normalising. Runs shared
// between lists are settled by address alone.
bool sameRun(const Run& a, const Run& b) {
  if (&a == &b) return true;
  if (a.kind() != b.kind() || a.text() != b.text()) return false;
  switch (a.kind()) {
    case RunKind::text:
      return a.marks() == b.marks() &&
             static_cast<const TextRun&>(a).extra() == static_cast<const TextRun&>(b).extra();
    case RunKind::link: {
      const auto& left = static_cast<const LinkRun&>(a);
      const auto& right = static_cast<const LinkRun&>(b);
      return left.url() == right.url() && a.marks() == b.marks() && left.extra() == right.extra();
    }
    // Compares the whole map, so two references with the same label but different ids are not the
    // same.
    case RunKind::reference:
      return static_cast<const ReferenceRun&>(a).json() == static_cast<const ReferenceRun&>(b).json();
    case RunKind::opaque:
      return static_cast<const OpaqueRun&>(a).json() == static_cast<const OpaqueRun&>(b).json();
  }
  return false;
}

}  // namespace

// Compares run by run, so the same text cut differently, "ab" against "a" and "b", does not count
// as equal.
bool sameRuns(const Runs& a, const Runs& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!sameRun(*a[i], *b[i])) return false;
  }
  return true;
}

// A mark set to null or false means the same as no mark, so x true and y false becomes x alone.
Marks normalizeMarks(const Marks& marks) {
  bool clean = true;
  for (const auto& [key, value] : marks)
    clean = clean && !value.isNull() && !(value.isBool() && !value.asBool());
  if (clean) return marks;
  Marks result;
  for (const auto& [key, value] : marks) {
    if (value.isNull() || (value.isBool() && !value.asBool())) continue;
    result.set(key, value);
  }
  return result;
}

// Compares what the marks mean, not how they are stored: x set to false equals having no marks.
bool marksEqual(const Marks& a, const Marks& b) {
  if (a.empty() && b.empty()) return true;
  return canonicallyEqual(normalizeMarks(a), normalizeMarks(b));
}

// Gives the marks of the character before the offset, or of the first text at offset 0. With "ab"
// marked x and "cd" marked y, offset 2 gives x and 3 gives y. An offset beyond the text gives
// none.
Marks marksBefore(const Runs& runs, std::int64_t offset) {
  std::int64_t start = 0;
  for (const RunPtr& run : runs) {
    if (run->text().empty()) continue;
    const std::int64_t end = start + static_cast<std::int64_t>(run->text().size());
    if (offset == 0) return run->marks();
    if (start < offset && offset <= end) return run->marks();
    start = end;
  }
  return Marks();
}

}  // namespace vardle::editor
