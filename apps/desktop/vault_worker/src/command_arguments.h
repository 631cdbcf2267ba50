#pragma once

// Checks of command arguments: a missing or mistyped argument fails with
// ArgumentError kInvalidArguments.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "desktop_vault_worker/protocol.h"
#include "vardle_domain/errors.h"

namespace qavro::vault_worker::command_arguments {

[[noreturn]] inline void invalid() { throw vardle::ArgumentError(kInvalidArguments); }

inline const Json& json(const Arguments& arguments, std::size_t index) {
  if (index >= arguments.size()) invalid();
  return arguments[index].json();
}

inline const std::string& string(const Arguments& arguments, std::size_t index) {
  const Json& value = json(arguments, index);
  if (!value.isString()) invalid();
  return value.asString();
}

// A list of texts, as a set.
inline std::set<std::string> textSet(const Arguments& arguments, std::size_t index) {
  const Json& value = json(arguments, index);
  if (!value.isArray()) invalid();
  std::set<std::string> texts;
  for (const Json& text : value.asArray()) {
    if (!text.isString()) invalid();
    texts.insert(text.asString());
  }
  return texts;
}

// The texts as a list argument.
inline Json textList(const std::vector<std::string>& texts) {
  vardle::JsonArray list;
  for (const std::string& text : texts)
    list.push_back(Json(text));
  return Json(std::move(list));
}

}  // namespace qavro::vault_worker::command_arguments
