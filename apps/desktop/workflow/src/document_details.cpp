/*
 * Turns a document's JSON state and its counted facts into the rows of a details view, and its
 * headings into outline rows. detailsSections builds the document and filing sections from the
 * JSON alone, adds size and tasks only when facts are there, and relations only when that section
 * has rows. Names, titles, stamps and type labels come from callbacks in the inputs.
 * DocumentFactsCache keeps the last computed facts, so that repeated calls for the same editor,
 * transaction and day do not compute them again.
 */
#include "desktop_workflow/document_details.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::workflow {

using vardle::Json;

namespace {

// Spares the callers their type checks: a value that is no object and a missing key both give
// null. A found member is a reference into `value`, which must outlive it.
const Json& detailsMember(const Json& value, std::string_view key) {
  if (!value.isObject()) return Json::null();
  const Json* member = value.find(key);
  return member ? *member : Json::null();
}

std::string detailsTextOf(const Json& value, std::string_view key) {
  const Json& member = detailsMember(value, key);
  return member.isString() ? member.asString() : std::string();
}

std::string joinedDetails(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

DetailsSection documentDetailsSection(const DetailsInputs& in) {
  const Json& data = detailsMember(in.document, "data");
  return {l10n::tr("Dokument"),
          {{"type", l10n::tr("Typ"), in.typeLabel(detailsTextOf(data, "documentType"))},
           {"created", l10n::tr("Erstellt"), in.stamp(detailsTextOf(in.document, "createdAt"))},
           {"changed", l10n::tr("Geändert"), in.stamp(detailsTextOf(in.document, "updatedAt"))}}};
}

// The primary project has a row only when it is set, while projects, topics and tags keep theirs
// and read "Keine" when empty. Tags are joined as they are, since they are texts and not ids to
// look up.
DetailsSection filingDetailsSection(const DetailsInputs& in) {
  const Json& data = detailsMember(in.document, "data");
  DetailsSection section{l10n::tr("Ablage"), {}};
  if (const std::string primary = detailsTextOf(data, "primaryProjectId"); !primary.empty())
    section.rows.push_back({"primary-project", l10n::tr("Primäres Projekt"), in.name(primary)});
  section.rows.push_back(
      {"projects", l10n::tr("Projekte"), namesText(textList(data, "projectIds"), in.name)});
  section.rows.push_back({"topics", l10n::tr("Themen"), namesText(textList(data, "topicIds"), in.name)});
  const std::vector<std::string> tags = textList(data, "tags");
  section.rows.push_back({"tags", l10n::tr("Tags"), tags.empty() ? l10n::tr("Keine") : joinedDetails(tags)});
  return section;
}

DetailsSection sizeDetailsSection(const document_facts::DocumentFacts& facts) {
  DetailsSection section{l10n::tr("Umfang"), {}};
  section.rows.push_back(
      {"text", l10n::tr("Text"), l10n::tr("{0} Wörter · {1} Zeichen", {facts.words, facts.characters})});
  if (facts.readingMinutes() > 0)
    section.rows.push_back(
        {"reading-time", l10n::tr("Lesezeit"), l10n::tr("etwa {0} Min.", {facts.readingMinutes()})});
  // One count above zero is enough for the row: two images and no attachment read "2 Bilder · 0
  // Anhänge".
  if (facts.images + facts.attachments > 0)
    section.rows.push_back({"images", l10n::tr("Bilder und Anhänge"),
                            l10n::tr("{0} Bilder · {1} Anhänge", {facts.images, facts.attachments})});
  return section;
}

DetailsSection taskDetailsSection(const DetailsInputs& in, const document_facts::DocumentFacts& facts) {
  DetailsSection section{l10n::tr("Aufgaben"), {}};
  section.rows.push_back({"tasks", l10n::tr("Stand"),
                          facts.openTasks + facts.doneTasks == 0
                              ? l10n::tr("Keine Aufgaben")
                              : l10n::tr("{0} offen · {1} erledigt", {facts.openTasks, facts.doneTasks})});
  if (facts.overdueTasks > 0)
    section.rows.push_back({"overdue", l10n::tr("Überfällig"), std::to_string(facts.overdueTasks), true});
  if (facts.earliestDue)
    section.rows.push_back({"next-due", l10n::tr("Nächste Fälligkeit"), in.day(*facts.earliestDue)});
  return section;
}

DetailsSection relationsDetailsSection(const DetailsInputs& in) {
  const Json& data = detailsMember(in.document, "data");
  DetailsSection section{l10n::tr("Beziehungen"), {}};
  if (const std::string parent = detailsTextOf(data, "parentDocumentId"); !parent.empty()) {
    DetailsRow row{"parent", l10n::tr("Übergeordnet"), in.title(parent)};
    // The callback and the id are copied into the action, since a press can come long after `in`
    // is gone. Without a callback the row gets no action.
    if (in.openDocument) row.action = [open = in.openDocument, parent] { open(parent); };
    section.rows.push_back(std::move(row));
  }
  if (!in.children.empty())
    section.rows.push_back({"children", l10n::tr("Unterdokumente ({0})", {in.children.size()}),
                            titlesText(in.children, in.title)});
  if (!in.supersededBy.empty())
    section.rows.push_back(
        {"superseded-by", l10n::tr("Ersetzt durch"), titlesText(in.supersededBy, in.title)});
  return section;
}

}  // namespace

// Keeps the list's order and its duplicates and skips items that are not strings: ["a", 1, "b"]
// gives a and b. Anything but an array gives an empty list.
std::vector<std::string> textList(const Json& data, std::string_view key) {
  std::vector<std::string> texts;
  const Json& list = detailsMember(data, key);
  if (!list.isArray()) return texts;
  for (const Json& item : list.asArray())
    if (item.isString()) texts.push_back(item.asString());
  return texts;
}

std::string namesText(const std::vector<std::string>& ids,
                      const std::function<std::string(const std::string&)>& name) {
  if (ids.empty()) return l10n::tr("Keine");
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (const std::string& id : ids)
    names.push_back(name(id));
  return joinedDetails(names);
}

// Names at most three: three ids are listed in full, five become the first three titles and "und 2
// weitere". No ids give an empty string, so the callers here test for that first.
std::string titlesText(const std::vector<std::string>& ids,
                       const std::function<std::string(const std::string&)>& title) {
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < ids.size() && i < 3; ++i)
    titles.push_back(title(ids[i]));
  if (ids.size() < 4) return joinedDetails(titles);
  return l10n::tr("{0} und {1} weitere", {joinedDetails(titles), ids.size() - 3});
}

std::vector<DetailsSection> detailsSections(const DetailsInputs& inputs) {
  std::vector<DetailsSection> sections{documentDetailsSection(inputs), filingDetailsSection(inputs)};
  if (inputs.facts) {
    sections.push_back(sizeDetailsSection(*inputs.facts));
    sections.push_back(taskDetailsSection(inputs, *inputs.facts));
  }
  if (DetailsSection relations = relationsDetailsSection(inputs); !relations.rows.empty())
    sections.push_back(std::move(relations));
  return sections;
}

std::vector<OutlineRow> outlineRows(const vardle::editor::EditorDocument& document,
                                    const document_facts::DocumentFacts* facts) {
  std::vector<OutlineRow> rows;
  for (const std::string& id : document.order()) {
    const vardle::editor::Block& block = document.block(id);
    if (block.type() != "heading") continue;
    OutlineRow row{id, document_facts::headingLevel(block.attrsValue()), {}, 0};
    std::string text = vardle::utf16::toUtf8(block.text());
    const std::string_view kept = vardle::text::trimmed(text);
    // `kept` is a view into `text`: when nothing was trimmed the whole string can be moved,
    // otherwise the trimmed part has to be copied out.
    row.text = kept.size() == text.size() ? std::move(text) : std::string(kept);
    if (row.text.empty()) row.text = l10n::tr("(ohne Text)");
    if (facts)
      if (const auto found = facts->openByHeading.find(id); found != facts->openByHeading.end())
        row.openTasks = found->second;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Level 1 gives 16, level 3 gives 16 + 14 * 2 = 44 and level 6 gives 86; levels outside 1 to 6 are
// clamped, so 9 also gives 86.
int outlineIndent(int level) { return 16 + 14 * (std::clamp(level, 1, 6) - 1); }

// Two empty pointers also order as equal; the expired() test refuses them, so an empty pointer
// matches nothing.
bool DocumentFactsCache::sameOwner(const std::weak_ptr<const void>& held,
                                   const std::shared_ptr<const void>& current) {
  // Owner identity: a live weak reference keeps its control block, so no
  // later object can share it.
  return !held.owner_before(current) && !current.owner_before(held) && !held.expired();
}

// The returned reference points into the single entry and holds only until the next miss replaces
// it.
const document_facts::DocumentFacts& DocumentFactsCache::factsFor(
    const std::shared_ptr<const void>& editor, const std::shared_ptr<const void>& transaction,
    const std::string& day, const std::function<document_facts::DocumentFacts()>& compute) {
  // An absent transaction cannot match through sameOwner, so the flag compares presence first: two
  // calls without one can hit, while a held transaction that has since gone does not pass for
  // none.
  const bool hit = entry_ && entry_->day == day && sameOwner(entry_->editor, editor) &&
                   entry_->withTransaction == (transaction != nullptr) &&
                   (!transaction || sameOwner(entry_->transaction, transaction));
  if (!hit) {
    ++computations_;
    entry_ = Entry{editor, transaction, transaction != nullptr, day, compute()};
  }
  return entry_->facts;
}

}  // namespace qavro::workflow
