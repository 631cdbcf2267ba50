#pragma once

// The messages between the vault worker and its client, and the way a
// failure crosses between them.
//
// A request is (protocol, id, command, arguments); a reply is (id, ok,
// payload, waitedMs). An error reply's payload is the JSON pair
// [type name, message], followed for a file-system failure by its
// operating-system error number when it has one; `waitedMs` is the time the request spent queued in
// the worker, from its arrival to the start of its job, in whole
// milliseconds (0 for a request the protocol check refused).
//
// Messages are moved between the threads; each side owns what it received.
// Arguments and payloads are JSON values or, for a few commands, typed
// values (a vault writer, a port): `Value` holds either.

#include <any>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_worker/ports.h"

namespace qavro::vault_worker {

using vardle::Json;

inline constexpr std::int64_t kProtocol = 1;

inline constexpr char kUnsupportedProtocol[] = "Unsupported worker protocol";
inline constexpr char kUnknownCommand[] = "Unknown vault worker command";
inline constexpr char kWorkerEnded[] = "Vault worker ended";
inline constexpr char kInvalidArguments[] = "Invalid vault worker arguments";

// One argument or payload: a JSON value (null by default) or a typed value.
class Value {
 public:
  Value() = default;
  Value(Json json) : content_(std::move(json)) {}

  template <typename T>
  static Value of(T value) {
    Value result;
    result.content_ = std::any(std::move(value));
    return result;
  }

  bool isJson() const noexcept { return content_.type() == typeid(Json); }
  // The JSON value; ArgumentError kInvalidArguments for a typed value.
  const Json& json() const;
  // The typed value, or null when the value holds something else.
  template <typename T>
  const T* as() const noexcept {
    return std::any_cast<T>(&content_);
  }

 private:
  std::any content_ = Json();
};

using Arguments = std::vector<Value>;

struct Request {
  std::int64_t protocol = kProtocol;
  std::int64_t id = 0;
  std::string command;
  Arguments arguments;
};

struct Reply {
  std::int64_t id = 0;
  bool ok = false;
  Value payload;
  std::int64_t waitedMs = 0;
};

// Sent by the worker thread as its last act; `failure` is what ended it, or
// null after a stop.
struct WorkerEnded {
  std::exception_ptr failure;
};

// What the client's port receives: first the worker's request port, then
// replies, and at the very end the worker's exit.
using ToClient = std::variant<vardle::worker::SendPort<Request>, Reply, WorkerEnded>;

// Queue priority of a command: 0 for "commit" and "state", 2 for
// "graphFacts", 1 for all others.
int priorityOf(std::string_view command) noexcept;

// The wire form [type name, message] of a failure:
//   FormatError (any format failure)  -> "FormatException", its message
//   FileSystemError                   -> "FileSystemException", its message,
//                                        and its errno as a third element
//                                        when it has one (the path stays
//                                        behind). The errno tells a full disk
//                                        or a refused access from a passing
//                                        failure on the other side; readers
//                                        that take two elements still read
//                                        the pair.
//   StateError                        -> "StateError", its message
//   anything else                     -> "Error", its text (what()), or
//                                        "Unknown failure" for a non-exception
Json failurePair(const std::exception_ptr& failure);

// A failure that crossed as a type name this side has no class for.
class PlainError : public vardle::Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "Error"; }
};

// The failure rebuilt from its wire form: FormatError, FileSystemError (empty
// path; the errno when a third element is an integer), StateError, or
// PlainError for any other type name. Elements after the pair that this side
// does not know are ignored. A list that does not start with two texts gives
// PlainError with its JSON text.
std::exception_ptr rebuildFailure(const Json& pair);

}  // namespace qavro::vault_worker
