#pragma once

// The members of a stored block ("id", "type", "attrs", "runs", "children",
// "extensions"), found in one pass over it. The validation rules and the
// editor's document read blocks through this one reader. It only finds
// members; what their values must be is the caller's rule.

#include "vardle_domain/json.h"

namespace vardle {

struct BlockMembers {
  // Each points into the block, or to the null value when absent.
  const Json* id = &Json::null();
  const Json* type = &Json::null();
  const Json* attrs = &Json::null();
  const Json* runs = &Json::null();
  const Json* children = &Json::null();
  const Json* extensions = &Json::null();
};

// The known members of `block`; every other member is copied into `others`
// when it is given. The result points into `block`, which must outlive it.
inline BlockMembers blockMembersOf(const JsonObject& block, JsonObject* others = nullptr) {
  BlockMembers members;
  for (const auto& [key, value] : block) {
    if (key == "id") {
      members.id = &value;
    } else if (key == "type") {
      members.type = &value;
    } else if (key == "attrs") {
      members.attrs = &value;
    } else if (key == "runs") {
      members.runs = &value;
    } else if (key == "children") {
      members.children = &value;
    } else if (key == "extensions") {
      members.extensions = &value;
    } else if (others) {
      others->set(key, value);
    }
  }
  return members;
}

}  // namespace vardle
