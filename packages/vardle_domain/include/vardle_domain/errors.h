#pragma once

// The failure types shared by every package. Each has a stable type name so
// that a failure can cross a worker boundary as (type name, message) and be
// rebuilt on the other side. Message texts are interface: callers and the
// vault error classification match on them.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vardle {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual std::string_view typeName() const noexcept = 0;
  std::string message() const { return what(); }
};

// Malformed or invalid data; most failures of the domain and storage layers.
class FormatError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "FormatError"; }
};

// An operation called in a state that does not allow it.
class StateError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "StateError"; }
};

// A caller passed an argument outside what the operation accepts.
class ArgumentError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "ArgumentError"; }
};

// A JSON value of the wrong kind was accessed.
class TypeError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "TypeError"; }
};

// A failure of the file system. `path` is empty for the store's own
// file-system errors; `osError` is the errno value when there is one.
class FileSystemError : public Error {
 public:
  FileSystemError(const std::string& message, std::string path = {},
                  std::optional<int> osError = std::nullopt)
      : Error(message), path_(std::move(path)), osError_(osError) {}
  std::string_view typeName() const noexcept override { return "FileSystemError"; }
  const std::string& path() const noexcept { return path_; }
  std::optional<int> osError() const noexcept { return osError_; }

  // Builds an error from errno for an operation on `path`.
  static FileSystemError fromErrno(std::string_view operation, const std::string& path, int errnoValue);

 private:
  std::string path_;
  std::optional<int> osError_;
};

// The type name a failure crosses a worker boundary with: its own for the
// failures above, "Error" for any other.
std::string typeNameOf(const std::exception_ptr& failure);

}  // namespace vardle
