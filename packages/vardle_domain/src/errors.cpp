/*
 * Builds file system errors from errno values and finds the type name of a stored exception, with
 * "Error" for foreign types.
 */
#include "vardle_domain/errors.h"

#include <cstring>

namespace vardle {

FileSystemError FileSystemError::fromErrno(std::string_view operation, const std::string& path,
                                           int errnoValue) {
  std::string message(operation);
  message += " failed: ";
  message += std::strerror(errnoValue);
  if (!path.empty()) {
    message += " (";
    message += path;
    message += ")";
  }
  return FileSystemError(message, path, errnoValue);
}

// The pointer must not be null, since rethrowing a null one is undefined.
std::string typeNameOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return std::string(error.typeName());
  } catch (...) {
    return "Error";
  }
}

}  // namespace vardle
