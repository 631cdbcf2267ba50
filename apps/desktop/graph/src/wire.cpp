/*
 * Reads typed values out of a message list by position and turns a missing or mistyped element
 * into a GraphWireError naming the list and the position. The strict readers go through fail,
 * which throws, so the code behind a check can rely on it. takeTrue and peekString are the lenient
 * ones and fall back to false or empty text. Callers check the length first where it matters.
 */
#include "desktop_graph/wire.h"

#include <limits>

namespace qavro::graph {

GraphWireError::GraphWireError(std::string_view what)
    : vardle::FormatError("Malformed graph message: " + std::string(what)) {}

void WireReader::expectSize(std::size_t count) const {
  if (list_.size() != count)
    throw GraphWireError(what_ + " has " + std::to_string(list_.size()) + " elements, not " +
                         std::to_string(count));
}

// Both bounds are allowed sizes.
void WireReader::expectSizeBetween(std::size_t least, std::size_t most) const {
  if (list_.size() < least || list_.size() > most)
    throw GraphWireError(what_ + " has " + std::to_string(list_.size()) + " elements");
}

void WireReader::fail(std::size_t at, std::string_view problem) const {
  throw GraphWireError(what_ + " element " + std::to_string(at) + " is " + std::string(problem));
}

std::int64_t WireReader::takeInt(std::size_t at) const {
  if (at >= list_.size()) fail(at, "missing");
  const auto* value = list_[at].as<std::int64_t>();
  if (!value) fail(at, "not an integer");
  return *value;
}

std::int32_t WireReader::takeInt32(std::size_t at) const {
  const std::int64_t value = takeInt(at);
  // Checked before the cast, which would otherwise change the value silently.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    fail(at, "out of range");
  return static_cast<std::int32_t>(value);
}

double WireReader::takeNumber(std::size_t at) const {
  if (at >= list_.size()) fail(at, "missing");
  if (const auto* value = list_[at].as<double>()) return *value;
  // Whole numbers may arrive as integers, so these are accepted as well.
  if (const auto* value = list_[at].as<std::int64_t>()) return static_cast<double>(*value);
  fail(at, "not a number");
}

// Missing, null or of another type all read as false.
bool WireReader::takeTrue(std::size_t at) const {
  if (at >= list_.size()) return false;
  const auto* value = list_[at].as<bool>();
  return value && *value;
}

std::string WireReader::takeString(std::size_t at) const {
  if (at >= list_.size()) fail(at, "missing");
  auto* value = list_[at].as<std::string>();
  if (!value) fail(at, "not a text");
  // Moves the text out of the list, so an element can be taken once; peekString has to come before
  // it.
  return std::move(*value);
}

std::optional<std::string> WireReader::takeOptionalString(std::size_t at) const {
  if (at >= list_.size()) fail(at, "missing");
  // Null means no value, but a missing element is still an error.
  if (list_[at].isNull()) return std::nullopt;
  return takeString(at);
}

// The view points into the list and must not be used after the element has been taken.
std::string_view WireReader::peekString(std::size_t at) const {
  if (at >= list_.size()) return {};
  const auto* value = list_[at].as<std::string>();
  return value ? std::string_view(*value) : std::string_view();
}

WireList& WireReader::nested(std::size_t at) const {
  if (at >= list_.size()) fail(at, "missing");
  auto* value = list_[at].as<WireList>();
  if (!value) fail(at, "not a list");
  return *value;
}

}  // namespace qavro::graph
