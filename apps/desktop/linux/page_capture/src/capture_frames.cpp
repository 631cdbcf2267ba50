/*
 * Turns maps of named values into bytes and back, and wraps them in frames that carry a request
 * id. A payload is a 4-byte entry count followed by entries of tag, key length, key and value,
 * with all numbers big-endian. A frame puts a 4-byte length and an 8-byte id before the payload,
 * and that length counts the id but not itself. Decoding goes through one bounds-checked reader
 * and gives nothing on malformed input, never a partial map. The reply builders at the end produce
 * maps for the same encoding.
 */
#include "page_capture_service/capture_frames.h"

#include <bit>
#include <cstring>

namespace qavro::page_capture {

namespace {

// These values are part of the byte format, so both ends must agree on them.
enum : std::uint8_t { kIntegerTag = 1, kRealTag = 2, kTextTag = 3, kBytesTag = 4 };

// Writes the highest byte first: 300 in two bytes becomes 0x01 0x2C. Bits above the given width
// are dropped, so a key must stay below 65536 bytes and a value's data below 4 GiB.
void putBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Reads the payload front to back; every read fails once the bytes run out.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint64_t> number(int width) {
    // `at_` never passes the end, so the subtraction cannot wrap. Adding `at_` and a huge length
    // instead could.
    if (bytes_.size() - at_ < static_cast<std::size_t>(width)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes_[at_++]);
    return value;
  }
  // The piece points into the payload and is valid only as long as those bytes are; `readValue`
  // and `decodeMap` copy it.
  std::optional<std::string_view> run(std::size_t length) {
    if (bytes_.size() - at_ < length) return std::nullopt;
    const std::string_view piece = bytes_.substr(at_, length);
    at_ += length;
    return piece;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::optional<CaptureValue> readValue(PayloadReader& reader, std::uint8_t tag) {
  if (tag == kIntegerTag || tag == kRealTag) {
    const auto bits = reader.number(8);
    if (!bits) return std::nullopt;
    if (tag == kIntegerTag) return CaptureValue(static_cast<std::int64_t>(*bits));
    // Reinterprets the bits instead of converting the number, so the double returns exactly as
    // `appendMap` wrote it.
    return CaptureValue(std::bit_cast<double>(*bits));
  }
  if (tag != kTextTag && tag != kBytesTag) return std::nullopt;
  const auto length = reader.number(4);
  if (!length) return std::nullopt;
  const auto data = reader.run(*length);
  if (!data) return std::nullopt;
  if (tag == kTextTag) return CaptureValue(std::string(*data));
  return CaptureValue(CaptureBytes{std::string(*data)});
}

}  // namespace

namespace {

// Must match `appendMap` byte for byte, because `encodeMapFrame` writes the length before the
// payload exists. For {"status": 200} it is 4 + 3 + 6 + 8 = 21, where 3 is the tag and the key
// length.
std::size_t encodedSize(const CaptureMap& map) {
  std::size_t size = 4;
  for (const auto& [key, value] : map) {
    size += 3 + key.size();
    if (const auto* text = std::get_if<std::string>(&value))
      size += 4 + text->size();
    else if (const auto* bytes = std::get_if<CaptureBytes>(&value))
      size += 4 + bytes->data.size();
    else
      size += 8;
  }
  return size;
}

void appendMap(std::string& out, const CaptureMap& map) {
  putBigEndian(out, map.size(), 4);
  for (const auto& [key, value] : map) {
    const std::uint8_t tag = std::visit(
        [](const auto& held) -> std::uint8_t {
          using Held = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<Held, std::int64_t>) return kIntegerTag;
          if constexpr (std::is_same_v<Held, double>) return kRealTag;
          if constexpr (std::is_same_v<Held, std::string>) return kTextTag;
          // Only `CaptureBytes` is left here. Having its own type keeps binary data apart from
          // text, though both hold a string.
          return kBytesTag;
        },
        value);
    out.push_back(static_cast<char>(tag));
    putBigEndian(out, key.size(), 2);
    out.append(key);
    if (const auto* integer = std::get_if<std::int64_t>(&value))
      putBigEndian(out, static_cast<std::uint64_t>(*integer), 8);
    if (const auto* real = std::get_if<double>(&value))
      putBigEndian(out, std::bit_cast<std::uint64_t>(*real), 8);
    const std::string* data = nullptr;
    if (const auto* text = std::get_if<std::string>(&value)) data = text;
    if (const auto* bytes = std::get_if<CaptureBytes>(&value)) data = &bytes->data;
    if (data != nullptr) {
      putBigEndian(out, data->size(), 4);
      out.append(*data);
    }
  }
}

}  // namespace

std::string encodeMap(const CaptureMap& map) {
  std::string out;
  out.reserve(encodedSize(map));
  appendMap(out, map);
  return out;
}

// Encodes straight into the frame, which spares the second copy that `encodeMap` followed by
// `encodeFrame` would make.
std::string encodeMapFrame(std::uint64_t id, const CaptureMap& map) {
  const std::size_t size = encodedSize(map);
  std::string frame;
  frame.reserve(kFrameHeaderBytes + size);
  putBigEndian(frame, size + 8, 4);
  putBigEndian(frame, id, 8);
  appendMap(frame, map);
  return frame;
}

std::optional<CaptureMap> decodeMap(std::string_view payload) {
  PayloadReader reader(payload);
  const auto count = reader.number(4);
  if (!count) return std::nullopt;
  CaptureMap map;
  // The count is not used to reserve memory. An entry takes at least three bytes, so an
  // exaggerated count soon runs out of input and fails.
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto tag = reader.number(1);
    const auto keyLength = tag ? reader.number(2) : std::nullopt;
    const auto key = keyLength ? reader.run(*keyLength) : std::nullopt;
    if (!key) return std::nullopt;
    auto value = readValue(reader, static_cast<std::uint8_t>(*tag));
    // A repeated key makes `emplace` report false, and the whole payload is rejected.
    if (!value || !map.emplace(std::string(*key), std::move(*value)).second) return std::nullopt;
  }
  // Bytes left after the last entry are an error too.
  if (!reader.done()) return std::nullopt;
  return map;
}

std::string encodeFrame(std::uint64_t id, std::string_view payload) {
  std::string frame;
  frame.reserve(kFrameHeaderBytes + payload.size());
  putBigEndian(frame, payload.size() + 8, 4);
  putBigEndian(frame, id, 8);
  frame.append(payload);
  return frame;
}

std::optional<FrameHeader> readFrameHeader(std::string_view bytes) {
  // Shorter input is allowed: with 10 bytes the length can be read but the id cannot, and the
  // result is nothing.
  PayloadReader reader(bytes.substr(0, kFrameHeaderBytes));
  const auto length = reader.number(4);
  const auto id = reader.number(8);
  // The length includes the 8-byte id, so 8 means an empty payload and anything less is
  // impossible.
  if (!length || !id || *length < 8 || *length > kMaxFrameBytes) return std::nullopt;
  return FrameHeader{static_cast<std::uint32_t>(*length), *id};
}

// Null means either a missing key or a value of another type. The pointer refers into the map and
// lasts only as long as the entry.
const std::string* textAt(const CaptureMap& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : std::get_if<std::string>(&found->second);
}

std::optional<std::int64_t> integerAt(const CaptureMap& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  if (const auto* integer = std::get_if<std::int64_t>(&found->second)) return *integer;
  return std::nullopt;
}

CaptureMap failureReply(std::string_view code, std::int64_t status) {
  return CaptureMap{{"error", std::string(code)}, {"status", status}};
}

CaptureMap successReply(std::int64_t status, std::string finalUrl, std::string contentType,
                        std::string body) {
  // Built member by member: an initializer list would copy the body.
  CaptureMap reply;
  reply.emplace("status", status);
  reply.emplace("finalUrl", std::move(finalUrl));
  reply.emplace("contentType", std::move(contentType));
  // Wrapped as bytes so that the body is sent with the binary tag and not as text.
  reply.emplace("body", CaptureBytes{std::move(body)});
  return reply;
}

}  // namespace qavro::page_capture
