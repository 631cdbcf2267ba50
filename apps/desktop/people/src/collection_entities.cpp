/*
 * Turns stored term, topic and project states into editable form entries and back into states
 * ready to save, and builds fresh entities, including a starter set for a new project.
 * collectionEntriesOf reads a working state into CollectionEntries and keeps the opening plan and
 * parent beside the editable ones. collectionSaveState later takes the same working state with the
 * edited entries, uses those opening values to tell what changed, and returns either a new state
 * or a message. Nothing here commits a state; ids, timestamps and the structure snapshot come from
 * the caller.
 */
#include "desktop_people/collection_entities.h"

#include <algorithm>
#include <unordered_set>

#include "desktop_structure/structure_lookups.h"
#include "desktop_typing/term_expansion.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"

namespace qavro::people {
namespace {

using vardle::Json;
using vardle::entity_structure::EntityPlan;

std::string trimmedText(const std::string& text) { return std::string(vardle::text::trimmed(text)); }

// A string member of `object`, or `fallback` when it is missing or no string.
std::string textMember(const Json& object, const char* key, std::string fallback = {}) {
  const Json* found = object.isObject() ? object.find(key) : nullptr;
  return found && found->isString() ? found->asString() : fallback;
}

// Keeps a missing, null or non-string member apart from an empty string, which textMember would
// merge into one fallback.
std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* found = object.isObject() ? object.find(key) : nullptr;
  if (!found || !found->isString()) return std::nullopt;
  return found->asString();
}

// The reference points into `state`, so `state` must outlive it. Data that is missing or no object
// comes back as a null value, which the readers here take as having no members.
const Json& dataOf(const Json& state) {
  const Json* data = state.isObject() ? state.find("data") : nullptr;
  return data && data->isObject() ? *data : Json::null();
}

// A missing list gives an empty set, entries that are no strings are dropped, and duplicates
// collapse.
std::set<std::string> idSet(const Json& scope, const char* key) {
  std::set<std::string> ids;
  const Json* list = scope.isObject() ? scope.find(key) : nullptr;
  if (list && list->isArray())
    for (const Json& id : list->asArray())
      if (id.isString()) ids.insert(id.asString());
  return ids;
}

// Equal scopes give equal lists whatever order they were picked in. The order is by text, not by
// number: "p10" comes before "p2".
Json sortedList(const std::set<std::string>& ids) {
  vardle::JsonArray list;
  for (const std::string& id : ids)  // std::set keeps ascending text order
    list.push_back(Json(id));
  return Json(std::move(list));
}

// The shared empty array is static so that the returned reference stays valid when there is no
// list. Otherwise the reference points into `data`.
const vardle::JsonArray& storedAliases(const Json& data) {
  static const vardle::JsonArray none;
  const Json* aliases = data.isObject() ? data.find("aliases") : nullptr;
  return aliases && aliases->isArray() ? aliases->asArray() : none;
}

// Builds the data of a fresh entity with its members already present, unset ones as null or empty.
// Terms carry scope and aliases; other kinds carry an icon, a colour and the archived flag, and
// "topic" alone also gets parentTopicId.
Json entityData(const std::string& kind, const std::string& name) {
  if (kind == "term")
    return Json::object(
        {{"name", Json(name)},
         {"description", Json("")},
         {"definitionDocumentId", Json()},
         {"scope", Json::object({{"projectIds", Json::array()}, {"topicIds", Json::array()}})},
         {"aliases", Json::array()}});
  Json data = Json::object({{"name", Json(name)},
                            {"description", Json("")},
                            {"iconId", Json(kind == "project" ? "folder" : "topic")},
                            {"colorToken", Json()}});
  if (kind == "topic") data.mutableObject().set("parentTopicId", Json());
  data.mutableObject().set("descriptionDocumentId", Json());
  data.mutableObject().set("archived", Json(false));
  return data;
}

Json baseAggregate(const std::string& id, const std::string& kind, const std::string& now, Json data) {
  return Json::object({{"id", Json(id)},
                       {"kind", Json(kind)},
                       {"schemaVersion", Json(1)},
                       {"createdAt", Json(now)},
                       {"updatedAt", Json(now)},
                       {"deletedAt", Json()},
                       {"data", std::move(data)},
                       {"extensions", Json::object()}});
}

// The aliases a term save writes, or none when one is empty or two are equal.
std::optional<Json> savedAliases(const Json& data, const CollectionEntries& entries,
                                 const std::function<std::string()>& newId) {
  // Maps the alias id to the edited text of its row, so that a stored alias without a row counts
  // as removed.
  std::map<std::string, std::string> rowText(entries.keptAliases.begin(), entries.keptAliases.end());
  vardle::JsonArray aliases;
  std::vector<std::string> texts;
  // Walks the stored aliases rather than the rows, which preserves their order and every member
  // except the text. A row whose id is not stored in `data` has no effect.
  for (const Json& alias : storedAliases(data)) {
    const std::string id = textMember(alias, "id");
    const auto row = rowText.find(id);
    if (!alias.isObject() || row == rowText.end()) continue;  // removed
    Json kept = alias;
    // The text is recorded even when it is blank after trimming, so clearing a kept row makes the
    // save fail below instead of silently deleting the alias. Blank new rows, in contrast, are
    // just skipped.
    texts.push_back(trimmedText(row->second));
    kept.mutableObject().set("text", Json(texts.back()));
    aliases.push_back(std::move(kept));
  }
  std::vector<std::string> added;
  for (const std::string& row : entries.newAliases)
    if (std::string text = trimmedText(row); !text.empty()) added.push_back(std::move(text));
  // Text still waiting in the input field is saved as if it had been added as the last row.
  if (std::string pending = trimmedText(entries.aliasInput); !pending.empty())
    added.push_back(std::move(pending));
  for (const std::string& text : added) {
    texts.push_back(text);
    aliases.push_back(Json::object({{"id", Json(newId())},
                                    {"text", Json(text)},
                                    {"matchPolicy", Json("exact")},
                                    {"scope", Json()},
                                    {"expansion", Json()}}));
  }
  // Compares the trimmed texts of kept and new aliases together, with case respected: "API" and "
  // API " are equal here, "API" and "Api" are not. Ids already drawn for new aliases go unused
  // when this refuses.
  std::unordered_set<std::string> seen;
  for (const std::string& text : texts)
    if (text.empty() || !seen.insert(text).second) return std::nullopt;
  return Json(std::move(aliases));
}

}  // namespace

const char* collectionKindWord(const std::string& kind) {
  if (kind == "project") return "Projekt";
  if (kind == "topic") return "Thema";
  return "Begriff";
}

const std::vector<std::string>& collectionSymbolIds() {
  // "folder" and "topic" are also the default icons written by entityData and collectionSaveState,
  // so they need to stay in this list.
  static const std::vector<std::string> ids{"folder", "topic", "star", "bookmark",
                                            "flag",   "idea",  "work", "people"};
  return ids;
}

const std::vector<std::optional<std::string>>& collectionColourTokens() {
  // The empty first choice means no colour and is saved as a null colorToken.
  static const std::vector<std::optional<std::string>> tokens{std::nullopt, "blue", "green",
                                                              "amber",      "red",  "purple"};
  return tokens;
}

// The name is stored as passed; trimming and the check for an empty name happen in
// collectionSaveState.
Json newCollectionEntity(const std::string& kind, const std::string& id, const std::string& now,
                         const std::string& name) {
  return baseAggregate(id, kind, now, entityData(kind, name));
}

bool validCollectionParent(const std::string& entityId, bool creating, const std::string& candidate,
                           const StructureSnapshot& snapshot) {
  // The candidate must be another entity that the snapshot knows. An entity being created has no
  // children yet that could close a cycle, so canNest is asked only for existing ones.
  if (candidate == entityId || !snapshot.kinds.contains(candidate)) return false;
  return creating || document_structure::canNest(entityId, candidate, snapshot.parents);
}

CollectionEntries collectionEntriesOf(const Json& working, bool aliasesAsLinks) {
  const Json& data = dataOf(working);
  const std::string kind = textMember(working, "kind");
  CollectionEntries entries;
  entries.name = textMember(data, "name");
  entries.description = textMember(data, "description");
  if (kind == "term") {
    for (const Json& alias : storedAliases(data))
      if (alias.isObject())
        entries.keptAliases.emplace_back(textMember(alias, "id"), textMember(alias, "text"));
    const Json* scope = data.find("scope");
    // A term without a scope passes a null value here, which idSet turns into an empty set.
    entries.projectScope = idSet(scope ? *scope : Json(), "projectIds");
    entries.topicScope = idSet(scope ? *scope : Json(), "topicIds");
    const typing::term_expansion::TermSettings settings =
        typing::term_expansion::termExpansion(working, aliasesAsLinks);
    entries.expands = settings.enabled;
    entries.asLinks = settings.insertAsReference;
    // Terms stop here, so their plan, parent, icon and archived entries keep the defaults of
    // CollectionEntries.
    return entries;
  }
  const Json* archived = data.isObject() ? data.find("archived") : nullptr;
  entries.archived = archived && archived->isBool() && archived->asBool();
  entries.iconId = optionalText(data, "iconId");
  entries.colorToken = optionalText(data, "colorToken");
  // The plan and the parent are each stored twice: one copy for editing, one as the baseline that
  // collectionSaveState compares with. An empty parent string stands for no parent.
  entries.plan = entries.openingPlan = vardle::entity_structure::entityPlanOf(working);
  entries.openingParent = entries.chosenParent =
      vardle::entity_structure::entityParentOf(working).value_or(std::string());
  return entries;
}

// Returns those of `texts` that are not stored aliases yet, in their given order. The match is
// exact, without trimming or case folding, and a text repeated in `texts` is repeated in the
// result.
std::vector<std::string> openingAliasRows(const Json& working, const std::vector<std::string>& texts) {
  std::set<std::string> stored;
  for (const Json& alias : storedAliases(dataOf(working)))
    stored.insert(textMember(alias, "text"));
  std::vector<std::string> rows;
  for (const std::string& text : texts)
    if (!stored.contains(text)) rows.push_back(text);
  return rows;
}

std::optional<std::string> aliasInputProblem(const CollectionEntries& entries, const std::string& input) {
  // Trims and lowers the case on both sides, so the input " api" is reported as taken when a row
  // holds "API". Both kept and newly added rows are searched.
  const std::string wanted = vardle::text::lowerCase(trimmedText(input));
  auto same = [&](const std::string& row) { return vardle::text::lowerCase(trimmedText(row)) == wanted; };
  const bool taken = std::any_of(entries.keptAliases.begin(), entries.keptAliases.end(),
                                 [&](const auto& row) { return same(row.second); }) ||
                     std::any_of(entries.newAliases.begin(), entries.newAliases.end(), same);
  if (!taken) return std::nullopt;
  return std::string(kAliasTaken);
}

// Success returns a state with an empty message, failure returns no state with a message.
// `working` itself is not modified, and its timestamps are carried over unchanged.
CollectionSave collectionSaveState(const Json& working, const CollectionEntries& entries,
                                   const StructureSnapshot& snapshot, bool creating, bool aliasesAsLinks,
                                   const std::function<std::string()>& newId) {
  const std::string kind = textMember(working, "kind");
  const std::string id = textMember(working, "id");
  const std::string name = trimmedText(entries.name);
  // Terms have no parent to change. An unchanged parent is not checked again, so renaming an
  // entity still works when its old parent is no longer in the snapshot, and an empty choice skips
  // the check because it removes the parent.
  const bool parentChanged = kind != "term" && entries.chosenParent != entries.openingParent;
  // A changed parent is checked against the structure of the moment of the
  // save, for projects as for topics: a move made meanwhile cannot close a
  // cycle through this entity.
  if (name.empty() || (parentChanged && !entries.chosenParent.empty() &&
                       !validCollectionParent(id, creating, entries.chosenParent, snapshot)))
    return {std::nullopt, kNameOrParentInvalid};

  Json state = working;
  // Works on copies of data and extensions, so members the form does not know survive the save.
  // Both copies have to be put back into `state` before it is returned.
  Json data = dataOf(state).isObject() ? dataOf(state) : Json::object();
  data.mutableObject().set("name", Json(name));
  data.mutableObject().set("description", Json(trimmedText(entries.description)));
  Json extensions = state["extensions"].isObject() ? state["extensions"] : Json::object();

  if (kind == "term") {
    std::optional<Json> aliases = savedAliases(data, entries, newId);
    if (!aliases) return {std::nullopt, kAliasesInvalid};
    data.mutableObject().set("scope", Json::object({{"projectIds", sortedList(entries.projectScope)},
                                                    {"topicIds", sortedList(entries.topicScope)}}));
    const Json expansion =
        typing::term_expansion::termExpansionOverride(aliasesAsLinks, entries.expands, entries.asLinks);
    // A null override means that no setting of the term's own is needed, so an older one is erased
    // rather than left in force.
    if (expansion.isNull())
      extensions.mutableObject().erase(typing::kExpansionExtension);
    else
      extensions.mutableObject().set(typing::kExpansionExtension, expansion);
    data.mutableObject().set("aliases", std::move(*aliases));
    state.mutableObject().set("data", std::move(data));
    state.mutableObject().set("extensions", std::move(extensions));
    return {std::move(state), {}};
  }

  data.mutableObject().set("archived", Json(entries.archived));
  data.mutableObject().set("iconId", Json(entries.iconId.value_or(kind == "project" ? "folder" : "topic")));
  data.mutableObject().set("colorToken", entries.colorToken ? Json(*entries.colorToken) : Json());
  // The edited data and extensions go into `state` first, because the plan and structure steps
  // below build on `state` and hand back whole members taken from it.
  state.mutableObject().set("data", std::move(data));
  state.mutableObject().set("extensions", std::move(extensions));
  EntityPlan plan = entries.plan;
  // Trimmed before the comparison, so adding blanks around an unchanged goal such as "Ship" does
  // not count as a new plan.
  plan.goal = trimmedText(plan.goal);
  if (plan != entries.openingPlan) {
    const Json planned = vardle::entity_structure::withEntityPlan(state, plan);
    state.mutableObject().set("extensions", planned["extensions"]);
  }
  if (parentChanged) {
    const std::optional<std::string> parent =
        entries.chosenParent.empty() ? std::nullopt : std::optional<std::string>(entries.chosenParent);
    std::optional<std::string> parentKind;
    if (parent)
      if (const auto found = snapshot.kinds.find(*parent); found != snapshot.kinds.end())
        parentKind = found->second;
    // Runs after the plan step and starts from the updated `state`. Starting from `working` would
    // overwrite the new name, icon and plan when data and extensions are replaced below.
    const Json moved = vardle::entity_structure::withEntityStructure(state, parent, parentKind, true);
    state.mutableObject().set("data", moved["data"]);
    state.mutableObject().set("extensions", moved["extensions"]);
  }
  return {std::move(state), {}};
}

// Returns six states: the project first, then two topics and three notes that refer to its id. The
// project name is only trimmed, while the template titles and guidance go through `text`.
std::vector<Json> projectTemplateStates(const std::string& name, const std::optional<std::string>& parent,
                                        const std::optional<std::string>& parentKind, const std::string& now,
                                        const std::function<std::string()>& newId,
                                        const std::function<std::string(const char*)>& text) {
  // Draws one id per entity and places it under `under`; without a parent the last argument is
  // false.
  auto entity = [&](const std::string& kind, const std::string& entityName,
                    const std::optional<std::string>& under, const std::optional<std::string>& underKind) {
    const Json plain = baseAggregate(newId(), kind, now, entityData(kind, entityName));
    return vardle::entity_structure::withEntityStructure(plain, under, underKind, under.has_value());
  };
  const Json project = entity("project", trimmedText(name), parent, parentKind);
  // Read back from the finished project because the topics and notes below need the same id.
  const std::string projectId = project["id"].asString();
  auto note = [&](const char* title, const char* guidance) {
    // The block id is used three times, in the block itself, in rootBlockIds and as the key in
    // blocksById, and these must agree. Each note draws its block id before its own id.
    const std::string blockId = newId();
    const Json block = Json::object(
        {{"id", Json(blockId)},
         {"type", Json("paragraph")},
         {"attrs", Json::object()},
         {"runs", Json::array({Json::object(
                      {{"kind", Json("text")}, {"text", Json(text(guidance))}, {"marks", Json::object()}})})},
         {"children", Json::array()},
         {"extensions", Json::object()}});
    const std::string noteId = newId();
    return baseAggregate(noteId, "document", now,
                         Json::object({{"title", Json(text(title))},
                                       {"documentType", Json("note")},
                                       {"primaryProjectId", Json(projectId)},
                                       {"projectIds", Json::array({Json(projectId)})},
                                       {"topicIds", Json::array()},
                                       {"tags", Json::array()},
                                       {"parentDocumentId", Json()},
                                       {"meeting", Json()},
                                       {"relations", Json::array()},
                                       {"rootBlockIds", Json::array({Json(blockId)})},
                                       {"blocksById", Json::object({{blockId, block}})}}));
  };
  // The project is not committed yet, so its topics get no parentTopicId.
  return {project,
          entity("topic", text("Planung"), projectId, std::nullopt),
          entity("topic", text("Umsetzung"), projectId, std::nullopt),
          note("Kickoff", "Ziel, Beteiligte, Rahmen und nächste Schritte."),
          note("Entscheidungen", "Was wurde wann und warum entschieden?"),
          note("Lessons learned", "Was lief gut, was machen wir beim nächsten Mal anders?")};
}

}  // namespace qavro::people
