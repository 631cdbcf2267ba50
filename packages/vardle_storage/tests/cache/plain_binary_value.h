#pragma once

// The binary cache value's bytes written the plainest way, straight from the
// layout that binary_value.h states: every distinct string once, in the order
// of its first use (a member's key before its value), then the tree; the
// header's length and checksum over the payload. An oracle for the codec's
// own writers, sharing nothing with them but the checksum.

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/cache/binary_value.h"

namespace vardle::storage_test {

class PlainBinaryValue {
 public:
  static std::string of(const Json& value) {
    PlainBinaryValue plain;
    plain.write(value);
    std::string payload;
    varint(payload, plain.texts_.size());
    for (const std::string& text : plain.texts_) {
      varint(payload, text.size());
      payload += text;
    }
    payload += plain.tree_;
    std::string bytes = "VDBV";
    bytes.push_back('\x01');
    bytes.append(8, '\0');
    bytes += payload;
    put32(bytes, 5, static_cast<std::uint32_t>(payload.size()));
    put32(bytes, 9, binary_value::checksumOf(payload));
    return bytes;
  }

 private:
  static void varint(std::string& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7)
      out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    out.push_back(static_cast<char>(value));
  }
  static void put32(std::string& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
      out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  void text(const std::string& text) {
    auto found = numbers_.find(text);
    if (found == numbers_.end()) {
      found = numbers_.emplace(text, texts_.size()).first;
      texts_.push_back(text);
    }
    varint(tree_, found->second);
  }
  void write(const Json& value) {
    switch (value.kind()) {
      case JsonKind::Null:
        tree_.push_back('\x00');
        return;
      case JsonKind::Bool:
        tree_.push_back(value.asBool() ? '\x02' : '\x01');
        return;
      case JsonKind::Int:
        tree_.push_back('\x03');
        varint(tree_, binary_value::zigZag(value.asInt()));
        return;
      case JsonKind::Double: {
        tree_.push_back('\x04');
        const auto bits = std::bit_cast<std::uint64_t>(value.asDouble());
        for (int i = 0; i < 8; ++i)
          tree_.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        return;
      }
      case JsonKind::String:
        tree_.push_back('\x05');
        text(value.asString());
        return;
      case JsonKind::Array:
        tree_.push_back('\x06');
        varint(tree_, value.asArray().size());
        for (const Json& item : value.asArray())
          write(item);
        return;
      case JsonKind::Object:
        tree_.push_back('\x07');
        varint(tree_, value.asObject().size());
        for (const auto& [key, member] : value.asObject()) {
          text(key);
          write(member);
        }
        return;
    }
  }

  std::map<std::string, std::uint64_t> numbers_;
  std::vector<std::string> texts_;
  std::string tree_;
};

}  // namespace vardle::storage_test
