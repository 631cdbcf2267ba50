/*
 * Ranks commands, gives checked access to JSON arguments and carries failures over the wire.
 * failurePair turns an exception into a list of type and message, and rebuildFailure makes an
 * exception from such a list, so the type names must agree in both.
 */
#include "desktop_vault_worker/protocol.h"

#include <limits>
#include <optional>

namespace qavro::vault_worker {

const Json& Value::json() const {
  // The pointer form of any_cast gives null for content of another type, so a wrong argument ends
  // in ArgumentError and not in bad_any_cast.
  const Json* json = std::any_cast<Json>(&content_);
  if (!json) throw vardle::ArgumentError(kInvalidArguments);
  return *json;
}

int priorityOf(std::string_view command) noexcept {
  if (command == "commit" || command == "state") return 0;
  if (command == "graphFacts") return 2;
  return 1;
}

namespace {

Json pair(std::string_view type, std::string_view message) {
  return Json::array({Json(type), Json(message)});
}

Json fileSystemFailure(const vardle::FileSystemError& error) {
  Json wire = pair("FileSystemException", error.what());
  // The third entry exists only when there is an error number; osErrorOf accepts a list without
  // it.
  if (error.osError()) wire.mutableArray().emplace_back(static_cast<std::int64_t>(*error.osError()));
  return wire;
}

std::optional<int> osErrorOf(const Json& wire) {
  if (wire.size() < 3) return std::nullopt;
  const Json& number = wire[std::size_t{2}];
  if (!number.isInt()) return std::nullopt;
  const std::int64_t value = number.asInt();
  // A number outside this range would not survive the cast to int, so it is dropped and the
  // message is kept.
  if (value < 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

Json failurePair(const std::exception_ptr& failure) {
  // The first matching handler wins, so std::exception has to follow the specific types or they
  // would all travel as "Error".
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::FormatError& e) {
    return pair("FormatException", e.what());
  } catch (const vardle::FileSystemError& e) {
    return fileSystemFailure(e);
  } catch (const vardle::StateError& e) {
    return pair("StateError", e.what());
  } catch (const std::exception& e) {
    return pair("Error", e.what());
  } catch (...) {
    return pair("Error", "Unknown failure");
  }
}

std::exception_ptr rebuildFailure(const Json& wire) {
  const bool wellFormed = wire.isArray() && wire.size() >= 2 && wire[std::size_t{0}].isString() &&
                          wire[std::size_t{1}].isString();
  // Even an unreadable wire value gives a failure, with its dump as the message.
  if (!wellFormed) return std::make_exception_ptr(PlainError(wire.dump()));
  const std::string& type = wire[std::size_t{0}].asString();
  const std::string& message = wire[std::size_t{1}].asString();
  if (type == "FormatException") return std::make_exception_ptr(vardle::FormatError(message));
  if (type == "FileSystemException") {
    return std::make_exception_ptr(vardle::FileSystemError(message, {}, osErrorOf(wire)));
  }
  if (type == "StateError") return std::make_exception_ptr(vardle::StateError(message));
  return std::make_exception_ptr(PlainError(message));
}

}  // namespace qavro::vault_worker
