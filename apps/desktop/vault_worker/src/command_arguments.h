#pragma once

// Checks of command arguments: a missing or mistyped argument fails with
// ArgumentError kInvalidArguments.

#include <cstddef>
#include <string>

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

}  // namespace qavro::vault_worker::command_arguments
