#pragma once

// The messages between the host and the page capture program.
//
// A frame is a 4-byte big-endian length, an 8-byte big-endian call id and
// `length - 8` bytes of payload. A payload is a map from text keys to
// values: a 4-byte entry count, then per entry a type byte (1 integer,
// 2 real, 3 text, 4 bytes), a 2-byte key length, the key, and the value
// (integers and reals in 8 big-endian bytes, text and bytes as a 4-byte
// length and the bytes). Keys are unique. Everything is checked when read: a
// payload that does not read back exactly is no map.
//
// Requests: {"method": "fetch" or "render", "url": text, "maxBytes":
// integer, "timeout": real (render)}. Replies: exactly {"error": text,
// "status": integer} or exactly {"status", "finalUrl", "contentType",
// "body": bytes}, before which a page's body may come in frames {"part":
// bytes} (the success reply's "body" then holds the rest). An empty reply
// payload means the program could not answer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qavro::page_capture {

// Raw bytes, kept apart from text.
struct CaptureBytes {
  std::string data;
  bool operator==(const CaptureBytes&) const = default;
};

using CaptureValue = std::variant<std::int64_t, double, std::string, CaptureBytes>;
using CaptureMap = std::map<std::string, CaptureValue, std::less<>>;

inline constexpr std::size_t kFrameHeaderBytes = 12;
// The largest frame either side accepts: the largest body and room for the rest.
inline constexpr std::uint32_t kMaxFrameBytes = (64u << 20) + (1u << 20);

std::string encodeMap(const CaptureMap& map);
std::optional<CaptureMap> decodeMap(std::string_view payload);

// A whole frame: header and payload.
std::string encodeFrame(std::uint64_t id, std::string_view payload);
// The same for `map` encoded as its payload, built in place (one buffer of
// about the map's size; a reply's body is copied once, not twice).
std::string encodeMapFrame(std::uint64_t id, const CaptureMap& map);

struct FrameHeader {
  std::uint32_t length = 0;  // id and payload
  std::uint64_t id = 0;
};
// Reads the first kFrameHeaderBytes of `bytes`; nothing when the length is
// below 8 or above kMaxFrameBytes.
std::optional<FrameHeader> readFrameHeader(std::string_view bytes);

// Accessors that answer nothing for a missing key or another type.
const std::string* textAt(const CaptureMap& map, std::string_view key);
std::optional<std::int64_t> integerAt(const CaptureMap& map, std::string_view key);

// The two reply shapes.
CaptureMap failureReply(std::string_view code, std::int64_t status);
CaptureMap successReply(std::int64_t status, std::string finalUrl, std::string contentType, std::string body);

}  // namespace qavro::page_capture
