#pragma once

// The outcome of one vault command: the value, or the failure classified into
// a VaultError together with the object that was thrown.

#include <exception>
#include <optional>
#include <utility>

#include "vardle_storage/vault_error.h"

namespace qavro::state {

template <typename T>
class CommandResult {
 public:
  static CommandResult succeeded(T value) { return CommandResult(std::move(value)); }
  // `cause` is the failure as it was thrown; `error` its classification.
  static CommandResult failed(vardle::VaultError error, std::exception_ptr cause) {
    return CommandResult(std::move(error), std::move(cause));
  }

  bool ok() const noexcept { return value_.has_value(); }
  // The value of a success; StateError "Command failed" for a failure.
  const T& value() const {
    if (!value_) throw vardle::StateError("Command failed");
    return *value_;
  }
  // The classified failure; StateError "Command succeeded" for a success.
  const vardle::VaultError& error() const {
    if (!error_) throw vardle::StateError("Command succeeded");
    return *error_;
  }
  // The object that was thrown (null for a success).
  const std::exception_ptr& cause() const noexcept { return cause_; }

  // The value of a success. A failure throws its cause again, the very object
  // that was thrown, not the classified VaultError (unless that was thrown).
  const T& valueOrThrow() const {
    if (!value_) std::rethrow_exception(cause_);
    return *value_;
  }

 private:
  explicit CommandResult(T value) : value_(std::move(value)) {}
  CommandResult(vardle::VaultError error, std::exception_ptr cause)
      : error_(std::move(error)), cause_(std::move(cause)) {}

  std::optional<T> value_;
  std::optional<vardle::VaultError> error_;
  std::exception_ptr cause_;
};

}  // namespace qavro::state
