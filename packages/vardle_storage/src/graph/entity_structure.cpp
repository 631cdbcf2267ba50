/*
 * Reads an entity's parent, pinned flag, status and plan out of its JSON state. Each reader looks
 * up one extension object under the state's "extensions" member and takes single members from it,
 * checking the JSON type before use. A missing or wrongly typed value gives an empty result or a
 * default instead of an error, so callers may pass a state of any shape.
 */
#include "vardle_storage/graph/entity_structure.h"

#include <string_view>

namespace vardle::entity_structure {

namespace {

// The object stored under `key` in the state's extensions, or nullptr.
const JsonObject* extensionObject(const Json& state, std::string_view key) {
  if (!state.isObject()) return nullptr;
  const Json* extensions = state.find("extensions");
  if (extensions == nullptr || !extensions->isObject()) return nullptr;
  const Json* extension = extensions->find(key);
  if (extension == nullptr || !extension->isObject()) return nullptr;
  // Points into the caller's state, so it must not outlive that state.
  return &extension->asObject();
}

// Passes a null object through, so a lookup can be chained onto extensionObject without a check
// between.
const Json* memberOf(const JsonObject* object, std::string_view key) {
  return object == nullptr ? nullptr : object->find(key);
}

std::optional<std::string> stringOrNull(const Json* value) {
  if (value == nullptr || !value->isString()) return std::nullopt;
  return value->asString();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ^\d{4}-\d{2}-\d{2}$ with ASCII digits, as an ECMAScript pattern matches it.
bool isDayText(std::string_view text) {
  // Only the shape is tested, not the calendar: "2024-13-45" passes, while "2024-1-05" fails here
  // with nine characters.
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : !isDigit(text[i])) return false;
  }
  return true;
}

std::optional<std::string> dayOrNull(const Json* value) {
  if (value == nullptr || !value->isString() || !isDayText(value->asString())) return std::nullopt;
  return value->asString();
}

}  // namespace

std::optional<std::string> entityParentOf(const Json& state) {
  if (const JsonObject* structure = extensionObject(state, kStructureExtension)) {
    // A parentId that is present decides alone, even when null or not a string: the topic's own
    // parentTopicId is then not consulted.
    if (const Json* parentId = structure->find("parentId")) return stringOrNull(parentId);
  }
  if (!state.isObject()) return std::nullopt;
  const Json* kind = state.find("kind");
  const Json* data = state.find("data");
  if (kind == nullptr || !kind->isString() || kind->asString() != "topic") return std::nullopt;
  if (data == nullptr || !data->isObject()) return std::nullopt;
  return stringOrNull(data->find("parentTopicId"));
}

bool entityPinnedOf(const Json& state) {
  const Json* pinned = memberOf(extensionObject(state, kStructureExtension), "pinned");
  return pinned != nullptr && pinned->isBool() && pinned->asBool();
}

std::string entityStatusOf(const Json& state) {
  const Json* status = memberOf(extensionObject(state, kStructureExtension), "status");
  if (status != nullptr && status->isString()) {
    const std::string& text = status->asString();
    // Any other text falls through to "active", as a missing status does.
    if (text == "active" || text == "paused" || text == "done") return text;
  }
  return "active";
}

EntityPlan entityPlanOf(const Json& state) {
  const JsonObject* project = extensionObject(state, kProjectExtension);
  EntityPlan plan;
  plan.due = dayOrNull(memberOf(project, "due"));
  const Json* goal = memberOf(project, "goal");
  // Otherwise the goal keeps the value a new EntityPlan starts with.
  if (goal != nullptr && goal->isString()) plan.goal = goal->asString();
  plan.ownerId = stringOrNull(memberOf(project, "ownerId"));
  plan.start = dayOrNull(memberOf(project, "start"));
  return plan;
}

}  // namespace vardle::entity_structure
