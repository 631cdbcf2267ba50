/*
 * Turns a failure described by the worker as text back into a typed exception, which is returned
 * rather than thrown. Two spellings are accepted for format and file system errors, and only the
 * latter keep the system error. Other type names are preserved in a WorkerException.
 */
#include "desktop_state/vault_worker_client.h"

namespace qavro::state {

std::exception_ptr rebuildWorkerFailure(const WorkerFailure& failure) {
  const std::string& type = failure.typeName;
  if (type == "FormatError" || type == "FormatException")
    return std::make_exception_ptr(vardle::FormatError(failure.message));
  if (type == "FileSystemError" || type == "FileSystemException")
    return std::make_exception_ptr(vardle::FileSystemError(failure.message, {}, failure.osError));
  if (type == "StateError") return std::make_exception_ptr(vardle::StateError(failure.message));
  return std::make_exception_ptr(WorkerException(type, failure.message));
}

}  // namespace qavro::state
