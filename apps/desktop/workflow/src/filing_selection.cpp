/*
 * Turns the filing part of a document state (its projects, topics, primary project and parent
 * document) into an editable selection and back. storedFilingOf reads the lists out of the state's
 * "data" object, FilingSelection holds the stored filing next to working copies that the setters
 * change, and outcome() yields the filing that withFiling writes into a new state. The search
 * functions rank the known entries against a typed query, and quickAddFor picks one step that
 * applyQuickAdd carries out on the selection. Names and queries are lower-cased before they are
 * compared.
 */
#include "desktop_workflow/filing_selection.h"

#include <algorithm>

#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::workflow {
namespace {

const vardle::Json* dataOf(const vardle::Json& state) {
  const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
  return data && data->isObject() ? data : nullptr;
}

// Reads leniently: a null object, a missing key or a value that is no array gives an empty list.
// Non-text items are skipped and a repeated id keeps its first place, so ["a", 3, "b", "a"] gives
// a, b.
std::vector<std::string> textList(const vardle::Json* data, const char* key) {
  std::vector<std::string> ids;
  const vardle::Json* list = data ? data->find(key) : nullptr;
  if (!list || !list->isArray()) return ids;
  for (const vardle::Json& item : list->asArray())
    if (item.isString() && std::find(ids.begin(), ids.end(), item.asString()) == ids.end())
      ids.push_back(item.asString());
  return ids;
}

std::optional<std::string> textField(const vardle::Json* data, const char* key) {
  const vardle::Json* value = data ? data->find(key) : nullptr;
  return value && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
}

vardle::Json idList(const std::vector<std::string>& ids) {
  vardle::JsonArray items;
  items.reserve(ids.size());
  for (const std::string& id : ids)
    items.emplace_back(id);
  return vardle::Json(std::move(items));
}

// An unset text still yields a value, so withFiling overwrites an old entry under the key instead
// of leaving it in place.
vardle::Json textOrNull(const std::optional<std::string>& text) {
  return text ? vardle::Json(*text) : vardle::Json();
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void addOnce(std::vector<std::string>& ids, const std::string& id) {
  if (!contains(ids, id)) ids.push_back(id);
}

void drop(std::vector<std::string>& ids, const std::string& id) { std::erase(ids, id); }

// Takes the list by value, so the caller's own list keeps the order of picking, which setProject
// relies on.
std::vector<std::string> sortedByUnits(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return vardle::utf16::less(a, b); });
  return ids;
}

}  // namespace

// Lower-cases the name on the first call and keeps the result. A name changed after that call
// would still be matched by its old form.
const std::string& FilingEntry::folded() const {
  if (!folded_) folded_ = vardle::text::lowerCase(name);
  return *folded_;
}

FilingEntry filingEntry(std::string id, std::string name, bool choosable) {
  FilingEntry entry;
  entry.id = std::move(id);
  entry.name = std::move(name);
  entry.choosable = choosable;
  return entry;
}

StoredFiling storedFilingOf(const vardle::Json& state) {
  const vardle::Json* data = dataOf(state);
  return StoredFiling{textList(data, "projectIds"), textList(data, "topicIds"),
                      textField(data, "primaryProjectId"), textField(data, "parentDocumentId")};
}

vardle::Json withFiling(const vardle::Json& state, const StoredFiling& filing) {
  // Works on copies and sets just the four filing keys, so other fields of the state and of its
  // data survive. A state or data that is no object is replaced by an empty one.
  vardle::JsonObject root = state.isObject() ? state.asObject() : vardle::JsonObject();
  const vardle::Json* oldData = dataOf(state);
  vardle::JsonObject data = oldData ? oldData->asObject() : vardle::JsonObject();
  data.set("projectIds", idList(filing.projectIds));
  data.set("topicIds", idList(filing.topicIds));
  data.set("primaryProjectId", textOrNull(filing.primaryProjectId));
  data.set("parentDocumentId", textOrNull(filing.parentDocumentId));
  root.set("data", vardle::Json(std::move(data)));
  return vardle::Json(std::move(root));
}

FilingSelection::FilingSelection(StoredFiling stored, std::unordered_set<std::string> excluded)
    : stored_(std::move(stored)),
      excluded_(std::move(excluded)),
      projects_(stored_.projectIds),
      topics_(stored_.topicIds),
      primary_(stored_.primaryProjectId),
      parent_(stored_.parentDocumentId) {}

bool FilingSelection::isSelected(const std::string& id) const {
  return contains(projects_, id) || contains(topics_, id);
}

// The first project selected becomes the primary. Deselecting the primary hands the role to the
// project that was picked earliest: with z, a, m picked in that order, removing z makes a the
// primary, and removing the last one leaves none.
void FilingSelection::setProject(const std::string& id, bool selected) {
  if (selected) {
    addOnce(projects_, id);
    if (!primary_) primary_ = id;
    return;
  }
  drop(projects_, id);
  if (primary_ == id)
    primary_ = projects_.empty() ? std::nullopt : std::optional<std::string>(projects_.front());
}

void FilingSelection::setTopic(const std::string& id, bool selected) {
  if (selected)
    addOnce(topics_, id);
  else
    drop(topics_, id);
}

void FilingSelection::makePrimary(const std::string& id) {
  // An id that is not among the selected projects is ignored, so a primary is not set here for a
  // project the document isn't filed in.
  if (contains(projects_, id)) primary_ = id;
}

// Changes list membership only and leaves primary_ alone. It may therefore name a dropped project
// or be unset until outcome() settles it.
void FilingSelection::toggleQuick(const std::string& id, bool project) {
  std::vector<std::string>& ids = project ? projects_ : topics_;
  if (contains(ids, id))
    drop(ids, id);
  else
    ids.push_back(id);
}

void FilingSelection::choose(const std::optional<std::string>& picked) {
  // Three answers are told apart: no value means nothing was picked and the parent stays, an empty
  // text clears the parent, and other text becomes the new parent.
  if (!picked) return;
  parent_ = picked->empty() ? std::nullopt : picked;
}

std::vector<std::string> FilingSelection::newlyAdded() const {
  std::vector<std::string> added;
  for (const auto* ids : {&projects_, &topics_})
    for (const std::string& id : *ids)
      if (!contains(stored_.projectIds, id) && !contains(stored_.topicIds, id)) addOnce(added, id);
  return added;
}

StoredFiling FilingSelection::outcome() const {
  // The written lists are sorted while the working lists keep their order. A primary that is no
  // longer selected falls back to the first id in sorted order, so projects z, a with a dropped
  // primary m are written with a as primary.
  StoredFiling written{sortedByUnits(projects_), sortedByUnits(topics_), std::nullopt, parent_};
  if (primary_ && contains(projects_, *primary_))
    written.primaryProjectId = primary_;
  else if (!written.projectIds.empty())
    written.primaryProjectId = written.projectIds.front();
  return written;
}

std::string trimmedQuery(const std::string& query) { return std::string(vardle::text::trimmed(query)); }

// The result points into entries, which must outlive it and must not be resized meanwhile.
// Selected entries come first, and within both groups the order of entries is kept.
std::vector<const FilingEntry*> matchingEntries(const std::vector<FilingEntry>& entries,
                                                const FilingSelection& selection, const std::string& query) {
  const std::string wanted = vardle::text::lowerCase(trimmedQuery(query));
  std::vector<const FilingEntry*> selected;
  std::vector<const FilingEntry*> others;
  for (const FilingEntry& entry : entries) {
    // An empty query lets each entry through; otherwise the query may occur at any place within
    // the name.
    if (!wanted.empty() && entry.folded().find(wanted) == std::string::npos) continue;
    (selection.isSelected(entry.id) ? selected : others).push_back(&entry);
  }
  selected.insert(selected.end(), others.begin(), others.end());
  return selected;
}

// Only a whole-name match withdraws an offer: the query " Tax " still offers a new project beside
// "Tax 2024", but not beside "tax". Projects and topics are judged separately, and a blank query
// offers neither.
CreateOffers createOffers(const std::vector<FilingEntry>& projects, const std::vector<FilingEntry>& topics,
                          const std::string& query) {
  const std::string wanted = vardle::text::lowerCase(trimmedQuery(query));
  if (wanted.empty()) return {};
  auto named = [&wanted](const std::vector<FilingEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [&wanted](const FilingEntry& entry) { return entry.folded() == wanted; });
  };
  return CreateOffers{!named(projects), !named(topics)};
}

// Projects take precedence over topics, and creation comes last, when neither list has a choosable
// match. Since matchingEntries puts selected entries first, the answer can be one that is already
// selected; applying it then changes nothing in the lists.
QuickAdd quickAddFor(const std::vector<FilingEntry>& projects, const std::vector<FilingEntry>& topics,
                     const FilingSelection& selection, const std::string& query) {
  if (trimmedQuery(query).empty()) return {};
  auto firstChoosable = [&](const std::vector<FilingEntry>& entries) -> const FilingEntry* {
    for (const FilingEntry* entry : matchingEntries(entries, selection, query))
      if (entry->choosable) return entry;
    return nullptr;
  };
  if (const FilingEntry* project = firstChoosable(projects))
    return {QuickAdd::Step::selectProject, project->id};
  if (const FilingEntry* topic = firstChoosable(topics)) return {QuickAdd::Step::selectTopic, topic->id};
  return {QuickAdd::Step::createProject, {}};
}

// Returns false just for createProject, which this function cannot carry out itself: the selection
// is untouched and the caller still has to create the project.
bool applyQuickAdd(FilingSelection& selection, const QuickAdd& add) {
  switch (add.step) {
    case QuickAdd::Step::selectProject:
      selection.setProject(add.id, true);
      return true;
    case QuickAdd::Step::selectTopic:
      selection.setTopic(add.id, true);
      return true;
    case QuickAdd::Step::nothing:
      return true;
    case QuickAdd::Step::createProject:
      return false;
  }
  return true;
}

}  // namespace qavro::workflow
