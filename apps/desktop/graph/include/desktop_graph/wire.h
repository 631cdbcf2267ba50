#pragma once

// The values that cross between the vault worker, the graph worker and its
// client: positional lists of nulls, booleans, integers, doubles, texts,
// nested lists and typed columns (texts, optional texts, Uint8, Int32,
// Float32, Float64). A message is a `WireList`; it is moved into the
// receiving port, so a column travels without a copy.
//
// Every message from a port is untrusted. The readers below check the type
// of each element as they take it and throw `GraphWireError` (a FormatError)
// with the text "Malformed graph message" followed by what was wrong; the
// receiver fails that one message and goes on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vardle_domain/errors.h"

namespace qavro::graph {

using StringList = std::vector<std::string>;
using OptionalStringList = std::vector<std::optional<std::string>>;
using Uint8List = std::vector<std::uint8_t>;
using Int32List = std::vector<std::int32_t>;
using Float32List = std::vector<float>;
using Float64List = std::vector<double>;

struct Wire;
using WireList = std::vector<Wire>;

struct Wire {
  using Content = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, StringList,
                               OptionalStringList, Uint8List, Int32List, Float32List, Float64List, WireList>;

  Wire() : content(nullptr) {}
  Wire(std::nullptr_t) : content(nullptr) {}
  Wire(bool value) : content(value) {}
  Wire(int value) : content(std::int64_t(value)) {}
  Wire(std::int64_t value) : content(value) {}
  Wire(double value) : content(value) {}
  Wire(const char* value) : content(std::string(value)) {}
  Wire(std::string value) : content(std::move(value)) {}
  Wire(std::optional<std::string> value) {
    if (value)
      content = std::move(*value);
    else
      content = nullptr;
  }
  Wire(StringList value) : content(std::move(value)) {}
  Wire(OptionalStringList value) : content(std::move(value)) {}
  Wire(Uint8List value) : content(std::move(value)) {}
  Wire(Int32List value) : content(std::move(value)) {}
  Wire(Float32List value) : content(std::move(value)) {}
  Wire(Float64List value) : content(std::move(value)) {}
  Wire(WireList value) : content(std::move(value)) {}

  bool isNull() const noexcept { return std::holds_alternative<std::nullptr_t>(content); }
  template <typename T>
  const T* as() const noexcept {
    return std::get_if<T>(&content);
  }
  template <typename T>
  T* as() noexcept {
    return std::get_if<T>(&content);
  }

  friend bool operator==(const Wire&, const Wire&) = default;

  Content content;
};

class GraphWireError : public vardle::FormatError {
 public:
  explicit GraphWireError(std::string_view what);
};

// Reads the elements of one message in order. `take*` throws GraphWireError
// when the element is missing or of another type; the columns are moved out
// of the message.
class WireReader {
 public:
  // `what` names the record in error texts ("graph scene").
  WireReader(WireList& list, std::string_view what) : list_(list), what_(what) {}

  std::size_t size() const noexcept { return list_.size(); }
  // Throws unless the list has exactly (or at least) `count` elements.
  void expectSize(std::size_t count) const;
  void expectSizeBetween(std::size_t least, std::size_t most) const;

  std::int64_t takeInt(std::size_t at) const;
  // An integer that fits 32 bits.
  std::int32_t takeInt32(std::size_t at) const;
  // A double, or an integer read as a double.
  double takeNumber(std::size_t at) const;
  bool takeTrue(std::size_t at) const;  // true exactly for the boolean true
  std::string takeString(std::size_t at) const;
  std::optional<std::string> takeOptionalString(std::size_t at) const;
  std::string_view peekString(std::size_t at) const;  // "" when not a text

  template <typename T>
  T takeColumn(std::size_t at) const {
    if (at >= list_.size()) fail(at, "missing");
    T* column = list_[at].as<T>();
    if (!column) fail(at, "of another type");
    return std::move(*column);
  }
  // A column of `count` entries.
  template <typename T>
  T takeColumn(std::size_t at, std::size_t count) const {
    T column = takeColumn<T>(at);
    if (column.size() != count) fail(at, "of another length");
    return column;
  }
  WireList& nested(std::size_t at) const;

  [[noreturn]] void fail(std::size_t at, std::string_view problem) const;

 private:
  WireList& list_;
  std::string what_;
};

}  // namespace qavro::graph
