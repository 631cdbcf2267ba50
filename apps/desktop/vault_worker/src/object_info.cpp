/*
 * Derives an ObjectInfo, a flat record of facts, from the state of one vault object. inspectObject
 * is the way in from a graph: with exactly one head it passes that head's state to inspectHead and
 * then releases it, and otherwise it gives just a key over the head hashes and the tasks.
 * inspectHead fills the shared facts, stops early for a deleted object and then adds the parts
 * that depend on the kind, where a malformed required field throws TypeError. compactInspector
 * offers the same path with the compact form as its result.
 */
#include "desktop_vault_worker/object_info.h"

#include <algorithm>

#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::vault_worker {

namespace {

using vardle::JsonArray;
using vardle::JsonKind;

const Json& member(const Json& map, std::string_view key) { return map.isObject() ? map[key] : Json::null(); }

std::optional<std::string> stringOf(const Json& value) {
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

std::string requiredString(const Json& value, const char* what) {
  if (!value.isString()) throw vardle::TypeError(std::string(what) + " must be a string");
  return value.asString();
}

const vardle::JsonObject& requiredData(const Json& state, const char* kind) {
  const Json& data = state["data"];
  if (!data.isObject()) throw vardle::TypeError(std::string("The data of a ") + kind + " must be a map");
  return data.asObject();
}

// Keeps the order of first sight: adding "p1" to ["p1", "p2"] changes nothing. The search is
// linear, which suits short lists.
void appendOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void appendStrings(std::vector<std::string>& list, const Json& value, const char* what) {
  if (!value.isArray()) throw vardle::TypeError(std::string(what) + " must be a list of strings");
  for (const Json& item : value.asArray())
    appendOnce(list, requiredString(item, what));
}

bool isBuiltInBaseType(const Json& value) {
  return value == Json("note") || value == Json("knowledge") || value == Json("meeting") ||
         value == Json("decision");
}

// What a document type or a live document adds to the inspection.
void inspectDocumentType(ObjectInfo& info, std::string_view objectId, const Json& state) {
  const vardle::JsonObject& data = requiredData(state, "document type");
  const Json& key = data.get("key");
  const Json& name = data.get("name");
  // A type without a text key or name adds nothing and the rest of the inspection still stands,
  // while data that is not a map has already thrown.
  if (!key.isString() || !name.isString()) return;
  info.documentTypeKey = key.asString();
  // The fields are positional: base type, icon, id, name, template. A base type outside the four
  // built-in ones, such as "memo", becomes "note", and so does an icon that is not a string.
  info.documentType = DocumentTypeInfo{
      isBuiltInBaseType(data.get("baseType")) ? data.get("baseType").asString() : "note",
      data.get("iconId").isString() ? data.get("iconId").asString() : "note",
      std::string(objectId),
      name.asString(),
      stringOf(data.get("templateId")),
  };
}

void inspectDocument(ObjectInfo& info, std::string_view objectId, const Json& state) {
  const vardle::JsonObject& data = requiredData(state, "document");
  // Any type but null gives meeting info, with an empty list when participantIds is not a list.
  // The compact decoder refuses a meeting whose type is null, so this test has to stay.
  if (const Json& type = data.get("documentType"); !type.isNull()) {
    const Json& participants = member(data.get("meeting"), "participantIds");
    info.meeting =
        MeetingInfo{type, participants.isArray() ? participants : Json::array(), std::string(objectId)};
  }
  // The primary project goes in first and keeps that place when projectIds names it again: primary
  // "b" with projects ["a", "b"] gives ["b", "a"].
  if (const Json& primary = data.get("primaryProjectId"); primary.isString())
    appendOnce(info.containers, primary.asString());
  appendStrings(info.containers, data.get("projectIds"), "projectIds");
  appendStrings(info.containers, data.get("topicIds"), "topicIds");
}

}  // namespace

ObjectInfo inspectHead(std::string_view objectId, std::string_view revisionHash, const Json& state) {
  ObjectInfo info;
  info.revisionKey = std::string(revisionHash);
  info.tasks = vardle::task_projection::tasksOfDocumentState(objectId, state);
  info.summary = vardle::ObjectSummary::of(state);
  info.kind = stringOf(state["kind"]);
  // Name and title stay unset for a deleted object even if its data has them. The compact form
  // counts on this when it decides whether the names follow from the summary.
  if (!state["deletedAt"].isNull()) {
    info.deleted = true;
    return info;
  }
  const std::string kind = info.kind.value_or("");
  const Json& data = state["data"];
  info.name = stringOf(member(data, "name"));
  if (kind == "document") info.title = stringOf(member(data, "title"));
  if (kind == "workspace_settings") {
    info.taskInboxDocumentId = requiredString(member(data, "taskInboxDocumentId"), "taskInboxDocumentId");
    info.timeZone = requiredString(member(data, "timeZone"), "timeZone");
  }
  if (kind == "person" || kind == "project" || kind == "topic")
    info.archived = member(data, "archived") == Json(true);
  if (kind == "term") info.termSource = TermSourceFact{typing::term_expansion::termTriggerSourceOf(state)};
  if (data.isObject()) info.graphLinks = graphLinksOf(kind, data);
  if (kind == "document_type") inspectDocumentType(info, objectId, state);
  if (kind == "document") inspectDocument(info, objectId, state);
  return info;
}

std::optional<std::vector<std::optional<std::string>>> graphLinksOf(std::string_view kind, const Json& data) {
  // Entry 0 is reserved for the colour token and is an empty optional when there is none, so
  // linked ids start at index 1.
  std::vector<std::optional<std::string>> links{stringOf(member(data, "colorToken"))};
  if (kind == "topic") {
    if (auto parent = stringOf(member(data, "parentTopicId"))) links.push_back(std::move(parent));
  } else if (kind == "term" && member(data, "scope").isObject()) {
    for (const char* list : {"projectIds", "topicIds"}) {
      const Json& ids = data["scope"][list];
      if (!ids.isArray()) continue;
      for (const Json& id : ids.asArray())
        if (id.isString()) links.push_back(id.asString());
    }
  }
  // No token and no ids means no list at all, while no token with the parent "t1" gives [none,
  // "t1"].
  if (!links[0] && links.size() == 1) return std::nullopt;
  return links;
}

std::string revisionKeyOf(const std::vector<std::shared_ptr<vardle::RevisionState>>& heads) {
  std::vector<std::string> hashes;
  for (const auto& head : heads)
    hashes.push_back(head->revisionHash());
  // Sorting makes the key independent of the order of the heads: "b2" and "a1" give "a1,b2" either
  // way. No heads give an empty key.
  std::sort(hashes.begin(), hashes.end());  // UTF-8 byte order is code-unit order for hex digests
  std::string key;
  for (const auto& hash : hashes)
    key += (key.empty() ? "" : ",") + hash;
  return key;
}

ObjectInfo inspectObject(vardle::VaultGraph& graph, std::string_view objectId) {
  const auto heads = graph.heads(objectId);
  if (heads.size() == 1) {
    const auto& head = heads.front();
    // The guard's destructor runs once the return value is built, and also when inspectHead
    // throws, so the state is released on both paths. It holds a reference into `heads`, which is
    // declared earlier and so outlives it.
    struct Release {
      vardle::RevisionState& state;
      ~Release() { state.release(); }
    } release{*head};
    return inspectHead(objectId, head->revisionHash(), head->state());
  }
  ObjectInfo info;
  info.revisionKey = revisionKeyOf(heads);
  info.tasks = vardle::task_projection::tasksOfDocument(graph, objectId);
  return info;
}

vardle::head_facts::Inspector compactInspector() {
  return [](const std::string& objectId, const std::string& revisionHash, const Json& state) {
    return inspectHead(objectId, revisionHash, state).toCompact(objectId);
  };
}

}  // namespace qavro::vault_worker
