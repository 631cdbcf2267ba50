// The writers of an entity's structure and plan; the readers stand beside
// them in the same interface.

#include <utility>

#include "vardle_domain/text_trim.h"
#include "vardle_storage/graph/entity_structure.h"

namespace vardle::entity_structure {
namespace {

// Anything but an object counts as an empty object, so callers can add members without checking
// the type first.
JsonObject objectOr(const Json& value) { return value.isObject() ? value.asObject() : JsonObject(); }

// The state with `extensions[key]` replaced by `extension`, or without it
// when the extension is empty.
Json withExtension(JsonObject top, std::string_view key, JsonObject extension) {
  JsonObject extensions = objectOr(top.get("extensions"));
  if (extension.empty()) {
    extensions.erase(key);
  } else {
    extensions.set(key, Json(std::move(extension)));
  }
  // The member is written back even when nothing is left in it, so a state without extensions
  // gains an empty object.
  top.set("extensions", Json(std::move(extensions)));
  return Json(std::move(top));
}

Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

Json withEntityStructure(const Json& state, const std::optional<std::string>& parentId,
                         const std::optional<std::string>& parentKind, bool setParent,
                         const StructureChange& change) {
  JsonObject top = state.asObject();
  // Starts from the stored structure, so members the change does not touch are kept.
  JsonObject structure = objectOr(objectOr(top.get("extensions")).get(kStructureExtension));

  // setParent tells "leave the parent alone" from "no parent": with it set and parentId empty,
  // null is stored.
  if (setParent) {
    structure.set("parentId", textOrNull(parentId));
    // A topic repeats its parent inside data, but only a parent that is itself a topic; any other
    // parentKind stores null there. The data of a topic state must be an object.
    if (top.get("kind") == Json("topic")) {
      JsonObject data = top.get("data").asObject();
      data.set("parentTopicId", parentKind == "topic" ? textOrNull(parentId) : Json());
      top.set("data", Json(std::move(data)));
    }
  }
  if (change.pinned) {
    if (*change.pinned) {
      structure.set("pinned", Json(true));
    } else {
      // Not pinned is stored as a missing member, never as false.
      structure.erase("pinned");
    }
  }
  if (change.status) {
    // "active" is the default and is stored as no member at all.
    if (*change.status == "active") {
      structure.erase("status");
    } else {
      structure.set("status", Json(*change.status));
    }
  }
  return withExtension(std::move(top), kStructureExtension, std::move(structure));
}

// The plan replaces the stored one whole: a field left empty here is dropped, not kept, and a plan
// with no fields removes the extension.
Json withEntityPlan(const Json& state, const EntityPlan& plan) {
  JsonObject project;
  if (plan.start) project.set("start", Json(*plan.start));
  if (plan.due) project.set("due", Json(*plan.due));
  if (plan.ownerId) project.set("ownerId", Json(*plan.ownerId));
  const std::string_view goal = text::trimmed(plan.goal);
  if (!goal.empty()) project.set("goal", Json(goal));
  return withExtension(state.asObject(), kProjectExtension, std::move(project));
}

}  // namespace vardle::entity_structure
