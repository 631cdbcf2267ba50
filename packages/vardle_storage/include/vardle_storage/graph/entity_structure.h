#pragma once

// Structure and plan of projects and topics, read from their state.
//
// The tree of projects and topics, pinning and status live in the extension
// object "qavro.structure"; a project's plan in "qavro.project". Topics also
// carry a parent in data.parentTopicId, which the structure extension
// overrides. These readers accept any value and never fail: a member that
// does not fit reads as its default.

#include <optional>
#include <string>

#include "vardle_domain/json.h"

namespace vardle::entity_structure {

// The extension keys of a state's "extensions" object.
inline constexpr char kStructureExtension[] = "qavro.structure";
inline constexpr char kProjectExtension[] = "qavro.project";

// Parent entity id of a project or topic state, or nullopt. A "parentId" key
// in the structure extension decides alone (a null or non-string value there
// means no parent, even when the topic names one in its data).
std::optional<std::string> entityParentOf(const Json& state);

// True exactly when the structure extension has `pinned` equal to true.
bool entityPinnedOf(const Json& state);

// "active", "paused" or "done"; anything else reads as "active".
std::string entityStatusOf(const Json& state);

struct EntityPlan {
  std::optional<std::string> due;  // yyyy-mm-dd
  std::string goal;                // empty when unset
  std::optional<std::string> ownerId;
  std::optional<std::string> start;  // yyyy-mm-dd

  friend bool operator==(const EntityPlan&, const EntityPlan&) = default;
};

// The plan of a project from the "qavro.project" extension. `start` and `due`
// are taken only in the form dddd-dd-dd (ASCII digits).
EntityPlan entityPlanOf(const Json& state);

// What `withEntityStructure` changes besides the parent; unset members stay.
struct StructureChange {
  std::optional<bool> pinned;         // false removes the mark
  std::optional<std::string> status;  // "active" removes it; other texts are stored
};

// A new state with changed structure; everything else, timestamps included,
// is carried over. With `setParent` the structure stores `parentId` (null for
// none), and a topic's `data.parentTopicId` becomes the parent when
// `parentKind` is "topic", else null (TypeError when the topic's `data` is not
// an object). The extension is removed when it ends up empty.
Json withEntityStructure(const Json& state, const std::optional<std::string>& parentId,
                         const std::optional<std::string>& parentKind, bool setParent,
                         const StructureChange& change = {});

// A new state whose plan extension holds exactly the plan: `start`, `due`,
// `ownerId` when set, then the trimmed `goal` when not blank; removed when
// empty. Any date text is stored; one of another form reads back as null.
Json withEntityPlan(const Json& state, const EntityPlan& plan);

}  // namespace vardle::entity_structure
