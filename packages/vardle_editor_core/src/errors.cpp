/*
 * Builds the editor's error messages and turns exceptions into readable text, with the type name
 * in front for the project's own errors.
 */
#include "vardle_editor_core/errors.h"

#include <string>

namespace vardle::editor {

ProtectedContentError::ProtectedContentError(std::string blockId)
    : Error("block " + blockId + " is protected"), blockId_(std::move(blockId)) {}

// The base class is initialised first, so the cause is described before it is moved into the
// member.
StaleUndoError::StaleUndoError(std::exception_ptr cause) : Error(describe(cause)), cause_(std::move(cause)) {}

std::string describe(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    return std::string(own->typeName()) + ": " + own->what();
  }
  return error.what();
}

std::string describe(const std::exception_ptr& error) {
  if (!error) return "unknown failure";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return describe(caught);
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace vardle::editor
