/*
 * Records, looks up and removes marks saying that a term mention in a block is to be ignored.
 * Marks live in the block's extensions and hold the term, the alias, the offsets and a hash of the
 * visible text, so a mark stops applying once the text differs. Lookups turn the applicable marks
 * into key strings and test for membership. Both edits share one path: find the block, check the
 * mention against the current text, compare with the present state, then write a new list.
 */
#include "vardle_domain/term_annotations.h"

#include <charconv>
#include <cmath>

#include "vardle_domain/canonical.h"
#include "vardle_domain/canonical_equality.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"

namespace vardle::term_annotations {
namespace {

// A record member as key text. Integers (and binary64 numbers holding an
// integer) print in decimal as the offsets of a query do; any other kind or a
// missing member gives a text that no well-formed mention produces.
std::string memberText(const Json& record, std::string_view name) {
  const Json* member = record.find(name);
  if (member == nullptr) return "undefined";
  switch (member->kind()) {
    case JsonKind::String:
      return member->asString();
    case JsonKind::Int:
      return std::to_string(member->asInt());
    case JsonKind::Double: {
      const double value = member->asDouble();
      // Below 2^53 a double holds integers exactly, so 3.0 prints as "3" and matches an integer
      // offset, while 1.5 keeps its fraction.
      if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        return std::to_string(static_cast<std::int64_t>(value));
      }
      char buffer[32];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
      return std::string(buffer, result.ptr);
    }
    case JsonKind::Bool:
      return member->asBool() ? "true" : "false";
    case JsonKind::Null:
      return "null";
    default:
      return "[object]";
  }
}

// The zero byte between parts keeps "ab" followed by "c" apart from "a" followed by "bc".
void appendKeyPart(std::string& key, std::string_view part, bool last) {
  key.append(part);
  if (!last) key.push_back('\0');
}

}  // namespace

const TermMentionIgnores& TermMentionIgnores::none() {
  static const TermMentionIgnores instance;
  return instance;
}

// The order of the parts and the decimal offsets must match what forBlock builds from stored
// marks, or lookups would miss.
std::string TermMentionIgnores::key(std::string_view termId, std::string_view aliasId, std::int64_t start,
                                    std::int64_t end) {
  std::string out;
  appendKeyPart(out, termId, false);
  appendKeyPart(out, aliasId, false);
  appendKeyPart(out, std::to_string(start), false);
  appendKeyPart(out, std::to_string(end), true);
  return out;
}

// `text` must be the block's visible text, since its hash selects the marks that apply. Missing
// extensions or a mark list of the wrong kind give an empty set, not an error.
TermMentionIgnores TermMentionIgnores::forBlock(const Json& block, std::string_view text) {
  const Json* extensions = block.isObject() ? block.find("extensions") : nullptr;
  if (extensions == nullptr || !extensions->isObject()) return none();
  const Json* marks = extensions->find(kIgnoredMentionsExtension);
  if (marks == nullptr || !marks->isArray()) return none();

  // Without a single object in the list nothing can match, so the cost of hashing the text is
  // avoided.
  bool anyRecord = false;
  for (const Json& mark : marks->asArray())
    anyRecord = anyRecord || mark.isObject();
  if (!anyRecord) return none();

  std::string hash;
  try {
    hash = canonical::jsonHash(Json(text));
  } catch (const FormatError&) {
    // Text with a lone surrogate has no hash, so no mark can have been made
    // for it; indexing such a block must not fail.
    return none();
  }
  TermMentionIgnores result;
  for (const Json& mark : marks->asArray()) {
    if (!mark.isObject()) continue;
    const Json& markHash = mark["textHash"];
    if (!markHash.isString() || markHash.asString() != hash) continue;
    std::string key;
    appendKeyPart(key, memberText(mark, "termId"), false);
    appendKeyPart(key, memberText(mark, "aliasId"), false);
    appendKeyPart(key, memberText(mark, "startOffset"), false);
    appendKeyPart(key, memberText(mark, "endOffset"), true);
    result.keys_.insert(std::move(key));
  }
  return result;
}

bool TermMentionIgnores::contains(std::string_view termId, std::string_view aliasId, std::int64_t start,
                                  std::int64_t end) const {
  return !keys_.empty() && keys_.count(key(termId, aliasId, start, end)) != 0;
}

}  // namespace vardle::term_annotations

namespace vardle::term_annotations {
namespace {

// Returns a reference into `run`, which must outlive its use. A reference run shows its own label
// in custom mode if that label is a string; otherwise the fallback label counts as visible text.
const std::string& runPiece(const Json& run) {
  const Json& kind = run["kind"];
  if (kind == Json("text") || kind == Json("external_link")) return run["text"].asString();
  if (kind == Json("reference")) {
    const Json& label = run["label"];
    if (run["labelMode"] == Json("custom") && label.isString()) return label.asString();
    return run["fallbackLabel"].asString();
  }
  throw FormatError(kUnsupportedRun);
}

// The block the mention names, ready to be changed in place.
Json& mentionedBlock(Json& documentState, std::string_view blockId) {
  if (!(documentState["kind"] == Json("document"))) throw FormatError(kNotADocument);
  Json* data = documentState.mutableObject().findMutable("data");
  if (data == nullptr) throw TypeError("Document has no data");
  Json* blocks = data->mutableObject().findMutable("blocksById");
  if (blocks == nullptr) throw TypeError("Document has no blocksById");
  Json* block = blocks->mutableObject().findMutable(blockId);
  if (block == nullptr || !block->isObject()) throw FormatError(kUnknownBlock);
  return *block;
}

// The block's visible text, after checking that the mention still lies there.
std::string checkedText(const Json& block, const TermMention& mention) {
  std::string text = visibleBlockText(block);
  // Offsets count UTF-16 units, not bytes: after U+1F600, which takes two units, "ab" lies at 2 to
  // 4.
  const auto length = static_cast<std::int64_t>(utf16::length(text));
  if (mention.start < 0 || mention.start >= mention.end || mention.end > length)
    throw FormatError(kStaleOccurrence);
  const std::string found =
      utf16::substring(text, static_cast<std::size_t>(mention.start), static_cast<std::size_t>(mention.end));
  // Both sides are lower-cased, so a change of case alone does not make the mention stale.
  if (text::lowerCase(found) != text::lowerCase(mention.expectedText)) throw FormatError(kStaleOccurrence);
  return text;
}

Json markOf(const TermMention& mention, const std::string& text) {
  return Json::object({{"termId", Json(mention.termId)},
                       {"aliasId", Json(mention.aliasId)},
                       {"startOffset", Json(static_cast<long long>(mention.start))},
                       {"endOffset", Json(static_cast<long long>(mention.end))},
                       {"textHash", Json(canonical::jsonHash(Json(text)))}});
}

// The members of `mark` decide the match, so a stored record with extra members can still be
// equal.
bool sameMark(const Json& record, const Json& mark) {
  if (!record.isObject()) return false;
  for (const auto& [key, value] : mark.asObject()) {
    const Json* stored = record.find(key);
    if (stored == nullptr || !canonical::canonicallyEqual(*stored, value)) return false;
  }
  return true;
}

enum class Change { ignore, restore };

bool changeMark(Json& documentState, const TermMention& mention, Change change) {
  Json& block = mentionedBlock(documentState, mention.blockId);
  const std::string text = checkedText(block, mention);
  const bool marked =
      isTermMentionIgnored(block, text, mention.aliasId, mention.end, mention.start, mention.termId);
  // Ignoring a marked mention or restoring an unmarked one needs no edit, and false tells the
  // caller so.
  if (marked == (change == Change::ignore)) return false;

  Json* extensions = block.mutableObject().findMutable("extensions");
  if (extensions == nullptr) throw TypeError("Block has no extensions");
  JsonObject& members = extensions->mutableObject();
  const Json* current = members.find(kIgnoredMentionsExtension);
  if (current != nullptr && !current->isArray()) throw FormatError(kUnsupportedAnnotations);

  // Built before the list is changed, so text that cannot be hashed throws while the stored marks
  // are still as they were.
  const Json mark = markOf(mention, text);
  JsonArray marks;
  if (change == Change::ignore) {
    // The list is copied because `current` points into the member that is replaced below.
    if (current != nullptr) marks = current->asArray();
    marks.push_back(mark);
  } else {
    // `current` cannot be null here: a restore gets this far only if a mark was found in the list.
    for (const Json& record : current->asArray()) {
      // Every equal record is dropped, duplicates included; marks for other mentions or other
      // texts stay.
      if (!sameMark(record, mark)) marks.push_back(record);
    }
  }
  // Restoring the last mark removes the member itself, so no empty list is left behind.
  if (marks.empty()) {
    members.erase(kIgnoredMentionsExtension);
  } else {
    members.set(kIgnoredMentionsExtension, Json(std::move(marks)));
  }
  return true;
}

}  // namespace

// Pieces are joined in run order without separators. Mention offsets and text hashes rest on this
// exact string, so a change here would make stored marks stop matching.
std::string visibleBlockText(const Json& block) {
  std::string text;
  for (const Json& run : block["runs"].asArray())
    text += runPiece(run);
  return text;
}

// The parameters stand in a different order from those of `contains`: `end` comes before `start`,
// and as both have the same type, a swap would still compile.
bool isTermMentionIgnored(const Json& block, std::string_view text, std::string_view aliasId,
                          std::int64_t end, std::int64_t start, std::string_view termId) {
  return TermMentionIgnores::forBlock(block, text).contains(termId, aliasId, start, end);
}

bool ignoreTermMention(Json& documentState, const TermMention& mention) {
  return changeMark(documentState, mention, Change::ignore);
}

bool restoreIgnoredTermMention(Json& documentState, const TermMention& mention) {
  return changeMark(documentState, mention, Change::restore);
}

}  // namespace vardle::term_annotations
