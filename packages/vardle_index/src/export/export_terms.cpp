/*
 * Writes a term's full name in brackets after its first abbreviated mention in a document that is
 * being exported. The alias definitions come from the index database, and without any the document
 * is returned unchanged. The blocks are walked depth first, and one shared state records the terms
 * already dealt with, so the order of the walk decides which mention counts as first. Offsets are
 * UTF-16 units into a block's visible text and are mapped back to its runs when the name is
 * inserted. The caller's document is not modified; changes go into a copy.
 */
#include "vardle_index/export_terms.h"

#include <unicode/uchar.h>

#include <map>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/white_space.h"
#include "vardle_index/db/sqlite.h"

namespace vardle::export_terms {
namespace {

using alias_mentions::AliasDefinition;
using alias_mentions::AliasMatcher;

// The code point at `at` and the units it takes (a lone surrogate stands
// for itself).
std::pair<char32_t, std::size_t> exportCodePointAt(std::u16string_view text, std::size_t at) {
  const char16_t unit = text[at];
  if (utf16::isHighSurrogate(unit) && at + 1 < text.size() && utf16::isLowSurrogate(text[at + 1]))
    return {char32_t(0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00)), 2};
  return {unit, 1};
}

bool equalIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // The lengths are compared before folding, so texts whose sizes differ are unequal whatever
  // their lower case gives.
  return a.size() == b.size() && (a == b || text::lowerCase(a) == text::lowerCase(b));
}

std::size_t skipWhiteSpaceForward(std::u16string_view text, std::size_t at) {
  while (at < text.size() && text::isWhiteSpace(text[at]))
    ++at;
  return at;
}

std::size_t skipWhiteSpaceBackward(std::u16string_view text, std::size_t at) {
  while (at > 0 && text::isWhiteSpace(text[at - 1]))
    --at;
  return at;
}

// "(" name ")" after the mention, white space allowed around each part.
bool writtenOutAfter(std::u16string_view text, std::size_t end, std::u16string_view name) {
  std::size_t at = skipWhiteSpaceForward(text, end);
  if (at >= text.size() || text[at] != u'(') return false;
  at = skipWhiteSpaceForward(text, at + 1);
  // The skip stops at the end of the text at the latest, so the subtraction cannot wrap. A name
  // that is cut short does not count as written out.
  if (text.size() - at < name.size() || !equalIgnoringCase(text.substr(at, name.size()), name)) return false;
  at = skipWhiteSpaceForward(text, at + name.size());
  return at < text.size() && text[at] == u')';
}

// name "(" right before the mention, white space allowed around the bracket.
bool writtenOutBefore(std::u16string_view text, std::size_t start, std::u16string_view name) {
  // Matches the mention in "Application Interface (API)". Only the opening bracket is checked, so
  // other words may follow the mention inside the brackets.
  std::size_t at = skipWhiteSpaceBackward(text, start);
  if (at == 0 || text[at - 1] != u'(') return false;
  at = skipWhiteSpaceBackward(text, at - 1);
  return at >= name.size() && equalIgnoringCase(text.substr(at - name.size(), name.size()), name);
}

// The units a run shows: its text, or a reference's shown label.
std::size_t visibleRunLength(const Json& run) {
  // Counts UTF-16 units, since _insertAt adds these lengths up to find the run that holds an
  // offset. Runs of other kinds, or without a string to show, count as 0.
  if (!run.isObject()) return 0;
  const Json& kind = run["kind"];
  const Json* shown = nullptr;
  if (kind == Json("text") || kind == Json("external_link")) {
    shown = &run["text"];
  } else if (kind == Json("reference")) {
    shown =
        run["labelMode"] == Json("custom") && run["label"].isString() ? &run["label"] : &run["fallbackLabel"];
  }
  return shown && shown->isString() ? utf16::length(shown->asString()) : 0;
}

// Working state of one document's expansion.
struct DocumentTerms {
  // Full name by term id. A term without an entry is not expanded.
  std::map<std::string, std::u16string> names;
  const AliasMatcher& matcher;
  std::vector<std::string> projectIds;
  std::vector<std::string> topicIds;
  // Ids of terms already explained in this document; later mentions of them are left alone.
  std::set<std::string> handled;
};

// Anything but an array gives an empty list, and items that are not strings are skipped, so
// malformed fields do no harm to the walk.
std::vector<std::string> stringsIn(const Json& value) {
  std::vector<std::string> strings;
  if (value.isArray())
    for (const Json& item : value.asArray())
      if (item.isString()) strings.push_back(item.asString());
  return strings;
}

struct Insertion {
  // UTF-16 units from the start of the block's visible text; the new text goes in before this
  // unit.
  std::int64_t offset = 0;
  std::u16string text;
};

// The insertions a block's mentions call for; none when its runs cannot be
// read. Marks the terms met as handled.
std::vector<Insertion> blockInsertions(const Json& block, DocumentTerms& terms) {
  std::string visible;
  std::u16string eligible;
  try {
    visible = term_annotations::visibleBlockText(block);
    eligible = alias_mentions::mentionEligibleText(block);
  } catch (const Error&) {
    return {};
  }
  if (visible.empty()) return {};
  const std::u16string units = utf16::fromUtf8(visible);
  // Mentions are found in the eligible text but cut out of the visible one, so the two must match
  // unit for unit. If their lengths differ the offsets cannot be relied on and the block is
  // skipped.
  if (units.size() != eligible.size()) return {};
  const term_annotations::TermMentionIgnores ignores =
      term_annotations::TermMentionIgnores::forBlock(block, visible);
  std::vector<Insertion> insertions;
  for (const alias_mentions::AliasMention& mention :
       terms.matcher.recognize(eligible, terms.projectIds, terms.topicIds)) {
    if (mention.ambiguous || terms.handled.contains(mention.termId)) continue;
    const auto name = terms.names.find(mention.termId);
    if (name == terms.names.end()) continue;
    if (ignores.contains(mention.termId, mention.aliasId, mention.start, mention.end)) continue;
    const std::size_t start = std::size_t(mention.start);
    const std::size_t end = std::size_t(mention.end);
    // A mention that is not an abbreviation, such as the full name itself, is passed over without
    // marking the term, so a later abbreviation can still be expanded.
    if (!isAbbreviationOf(std::u16string_view(units).substr(start, end - start), name->second)) continue;
    // Marked before the check below, so a mention whose name is already written beside it also
    // counts as the explanation and no later one is expanded.
    terms.handled.insert(mention.termId);
    if (!_writtenOut(units, start, end, name->second))
      insertions.push_back({mention.end, u" (" + name->second + u")"});
  }
  return insertions;
}

}  // namespace

// Gives nullopt when the file is missing, SQLite fails or no row is stored, so an export goes
// ahead without expansion in those cases.
std::optional<std::vector<AliasDefinition>> readStoredAliasDefinitions(
    const std::filesystem::path& indexFile) {
  std::error_code missing;
  // The error_code overload makes a file system error read as a missing file, where the other one
  // would throw.
  if (!std::filesystem::exists(indexFile, missing)) return std::nullopt;
  std::optional<std::string> stored;
  try {
    db::Connection connection(indexFile, db::OpenMode::readOnly);
    // Waits up to 5000 ms for a lock held by another connection before giving up with an error.
    connection.execute("PRAGMA busy_timeout = 5000");
    db::Statement statement = connection.prepare("SELECT value FROM index_meta WHERE meta_key = ?");
    statement.bind(1, kAliasDefinitionsMetaKey);
    if (statement.step()) stored = statement.text(0);
  } catch (const db::SqliteError&) {
    return std::nullopt;
  }
  if (!stored) return std::nullopt;
  return alias_mentions::decodeAliasDefinitions(*stored);
}

Json expandTermsForExport(const std::filesystem::path& indexFile, const Json& data) {
  const std::optional<std::vector<AliasDefinition>> definitions = readStoredAliasDefinitions(indexFile);
  if (!definitions || definitions->empty()) return data;
  return expandAbbreviations(data, *definitions);
}

// Expands one document against the given definitions. Data without a blocksById object and a
// rootBlockIds array comes back as it is.
Json expandAbbreviations(const Json& data, const std::vector<AliasDefinition>& definitions) {
  if (!data.isObject() || !data["blocksById"].isObject() || !data["rootBlockIds"].isArray()) return data;
  const AliasMatcher matcher(definitions);
  DocumentTerms terms{.matcher = matcher};
  // The definition whose own id equals its term id supplies the full name, and the others are only
  // ways to mention it. If several qualify, try_emplace keeps the first.
  for (const AliasDefinition& definition : definitions)
    if (definition.id() == definition.termId())
      terms.names.try_emplace(definition.termId(), utf16::fromUtf8(definition.text()));
  terms.projectIds = stringsIn(data["projectIds"]);
  if (data["primaryProjectId"].isString()) terms.projectIds.push_back(data["primaryProjectId"].asString());
  terms.topicIds = stringsIn(data["topicIds"]);

  Json blocks = data["blocksById"];
  bool inserted = false;
  std::unordered_set<std::string> visited;
  // Depth first in document order: the pending ids in reverse, so the next
  // one to visit is at the back.
  std::vector<std::string> pending = stringsIn(data["rootBlockIds"]);
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const std::string blockId = std::move(pending.back());
    pending.pop_back();
    // A block listed under two parents is handled once, at its first place, and a cycle of
    // children cannot keep the loop running.
    if (!visited.insert(blockId).second) continue;
    const Json* found = blocks.find(blockId);
    if (!found || !found->isObject()) continue;
    Json block = *found;
    // Children are queued before the runs are looked at, so blocks without text are still
    // descended into. For children a, b the loop pushes b and then a, and a is popped first.
    std::vector<std::string> children = stringsIn(block["children"]);
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      pending.push_back(std::move(*child));
    if (!block["runs"].isArray()) continue;
    const std::vector<Insertion> insertions = blockInsertions(block, terms);
    if (insertions.empty()) continue;
    Json runs = block["runs"];
    bool changed = false;
    // Working from the last insertion back keeps earlier offsets valid: adding text at 20 does not
    // move offset 3. This relies on the insertions being in ascending order. _insertAt stands
    // before the || so that it runs even when changed is already true.
    for (auto insertion = insertions.rbegin(); insertion != insertions.rend(); ++insertion)
      changed = _insertAt(runs, insertion->offset, insertion->text) || changed;
    if (!changed) continue;
    block.mutableObject().set("runs", std::move(runs));
    blocks.mutableObject().set(blockId, std::move(block));
    inserted = true;
  }
  if (!inserted) return data;
  Json copy = data;
  copy.mutableObject().set("blocksById", std::move(blocks));
  return copy;
}

// Accepts a shorter text without white space that has at least two capitals or is less than half
// as long as the name. "HTTP" passes by its capitals, "vs" for "versus" because 2 * 2 < 6, and
// "Graph" for "Graph DB" fails, with one capital and 10 >= 8.
bool isAbbreviationOf(std::u16string_view shortText, std::u16string_view longText) {
  if (shortText.empty() || shortText.size() >= longText.size()) return false;
  // Catches texts that differ in length but have the same lower case, which are the same word and
  // not an abbreviation.
  if (text::lowerCase(shortText) == text::lowerCase(longText)) return false;
  int upperCase = 0;
  for (std::size_t at = 0; at < shortText.size();) {
    const auto [codePoint, units] = exportCodePointAt(shortText, at);
    if (text::isWhiteSpace(codePoint)) return false;
    if (u_charType(UChar32(codePoint)) == U_UPPERCASE_LETTER) ++upperCase;
    // Moves by one or two units so that a surrogate pair is classified as one character.
    at += units;
  }
  return upperCase >= 2 || 2 * shortText.size() < longText.size();
}

bool isAbbreviationOf(std::string_view shortText, std::string_view longText) {
  // The converted strings are temporaries that live until the call returns, so the views into them
  // stay valid.
  return isAbbreviationOf(std::u16string_view(utf16::fromUtf8(shortText)),
                          std::u16string_view(utf16::fromUtf8(longText)));
}

bool _writtenOut(std::u16string_view text, std::size_t start, std::size_t end, std::u16string_view name) {
  if (start > end || end > text.size()) return false;
  return writtenOutAfter(text, end, name) || writtenOutBefore(text, start, name);
}

// Adds text at an offset counted over all runs and returns false, leaving the runs alone, when no
// text run can take it.
bool _insertAt(Json& runs, std::int64_t offset, std::u16string_view insertion) {
  if (!runs.isArray() || offset <= 0) return false;
  const std::size_t target = std::size_t(offset);
  std::size_t start = 0;
  for (std::size_t index = 0; index < runs.asArray().size(); ++index) {
    const Json& run = runs.asArray()[index];
    const std::size_t end = start + visibleRunLength(run);
    // The run that ends exactly at the offset is chosen over the one that starts there, so the
    // addition follows the mention directly. With runs of 4 and 3 units, offset 7 falls in the
    // second, at 7 - 4 = 3. Empty runs cannot match.
    if (start < target && end >= target) {
      // Links and references are not altered, so a mention ending in one gets no addition.
      if (run["kind"] != Json("text") || !run["text"].isString()) return false;
      std::u16string text = utf16::fromUtf8(run["text"].asString());
      text.insert(target - start, insertion);
      Json changed = run;
      changed.mutableObject().set("text", utf16::toUtf8(text));
      runs.mutableArray()[index] = std::move(changed);
      return true;
    }
    start = end;
  }
  return false;
}

}  // namespace vardle::export_terms
