#pragma once

// The failures of the editor core.
//
// Every type keeps its message as `what()` and has a text form,
// `describe(error)`, of its type name, ": " and the message; views and logs
// show the text form. Callers that expect a failure (a paste whose blocks
// already exist, a stale undo step) catch the type and report in their own
// words; anywhere else these failures mark a fault.

#include <exception>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"

namespace vardle::editor {

// A call that breaks the document tree's invariants or names a block the
// document does not hold.
class DocumentInvariantError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "DocumentInvariantError"; }
};

// An offset or a range outside the text it refers to. A kind of argument
// error, so callers that catch ArgumentError see it too.
class RangeError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
  std::string_view typeName() const noexcept override { return "RangeError"; }
};

// An operation that would change the content of a block the editor must
// leave alone (unknown type, content it does not understand, malformed
// attributes). The message is "block <id> is protected".
class ProtectedContentError : public Error {
 public:
  explicit ProtectedContentError(std::string blockId);
  std::string_view typeName() const noexcept override { return "ProtectedContentError"; }
  const std::string& blockId() const noexcept { return blockId_; }

 private:
  std::string blockId_;
};

// An undo or redo step that no longer applies to the document. The message
// is the text form of the cause; `cause()` is the failure of the replay.
class StaleUndoError : public Error {
 public:
  explicit StaleUndoError(std::exception_ptr cause);
  std::string_view typeName() const noexcept override { return "StaleUndoError"; }
  const std::exception_ptr& cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// "<type name>: <message>" for the project's failures, the bare `what()` for
// any other exception.
std::string describe(const std::exception& error);
std::string describe(const std::exception_ptr& error);

}  // namespace vardle::editor
