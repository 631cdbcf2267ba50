#pragma once

// What the screens need of the vault worker: send one command with its
// arguments and hear its reply, or how it failed.
//
// The worker runs on a thread of its own, so nothing thrown there can reach
// the user-interface thread as an object: a failure crosses as its type name,
// its message and, for file-system failures, the operating-system error
// number. `rebuildWorkerFailure` turns that back into an error of the same
// class here, so that the failure classification sees disk-full and
// access-denied failures for what they are.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"

namespace qavro::state {

// A failure reply of the worker.
struct WorkerFailure {
  std::string typeName;  // the failure's type name, e.g. "FormatError"
  std::string message;
  std::optional<int> osError;  // the errno of a file-system failure, when known
};

using WorkerReply = std::variant<vardle::Json, WorkerFailure>;

class VaultWorkerClient {
 public:
  virtual ~VaultWorkerClient() = default;

  // Sends `command` with `arguments` (starting the worker on first use) and
  // calls `done` once, on the calling thread, with the reply value or the
  // failure. Never throws for a failure of the command itself.
  virtual void call(std::string command, vardle::JsonArray arguments,
                    std::function<void(WorkerReply)> done) = 0;
};

// A failure of the worker whose type has no counterpart here; carries the
// worker's type name and message.
class WorkerException : public vardle::Error {
 public:
  WorkerException(std::string workerType, const std::string& message)
      : Error(message), workerType_(std::move(workerType)) {}
  std::string_view typeName() const noexcept override { return "Exception"; }
  const std::string& workerType() const noexcept { return workerType_; }

 private:
  std::string workerType_;
};

// The error that a failure reply stands for: "FormatError" (or
// "FormatException") gives a FormatError with the message; "FileSystemError"
// (or "FileSystemException") a FileSystemError with the message, an empty
// path and the error number when one came along; "StateError" a StateError;
// anything else a WorkerException.
std::exception_ptr rebuildWorkerFailure(const WorkerFailure& failure);

}  // namespace qavro::state
