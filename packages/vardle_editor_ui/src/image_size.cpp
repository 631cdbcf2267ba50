#include "vardle_editor_ui/image_size.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vardle::editor::image_size {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool hasSignature(Bytes bytes, std::size_t offset, std::string_view signature) {
  if (bytes.size() < offset + signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i)
    if (bytes[offset + i] != static_cast<std::uint8_t>(signature[i])) return false;
  return true;
}

std::uint32_t be16(Bytes b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t(b[at + 1]) << 8 | b[at]; }
std::uint32_t be32(Bytes b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

std::optional<PixelSize> accepted(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width >= 65536 || height >= 65536) return std::nullopt;
  return PixelSize{width, height};
}

// The answer of a format whose header matched; none means "matched but no
// usable size", which ends the search.
using Matched = std::optional<std::optional<PixelSize>>;

Matched png(Bytes b) {
  static constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
  if (!hasSignature(b, 0, kSignature) || b.size() < 24) return std::nullopt;
  return accepted(be32(b, 16), be32(b, 20));
}

Matched gif(Bytes b) {
  if (!(hasSignature(b, 0, "GIF87a") || hasSignature(b, 0, "GIF89a")) || b.size() < 10) return std::nullopt;
  return accepted(le16(b, 6), le16(b, 8));
}

Matched webp(Bytes b) {
  if (!hasSignature(b, 0, "RIFF") || !hasSignature(b, 8, "WEBP")) return std::nullopt;
  if (hasSignature(b, 12, "VP8 ") && b.size() >= 30)
    return accepted(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  if (hasSignature(b, 12, "VP8L") && b.size() >= 25) {
    const std::uint32_t width = ((b[22] & 0x3Fu) << 8 | b[21]) + 1;
    const std::uint32_t height =
        ((b[24] & 0x0Fu) << 10 | std::uint32_t(b[23]) << 2 | (b[22] & 0xC0u) >> 6) + 1;
    return accepted(width, height);
  }
  if (hasSignature(b, 12, "VP8X") && b.size() >= 30) {
    const std::uint32_t width = (b[24] | std::uint32_t(b[25]) << 8 | std::uint32_t(b[26]) << 16) + 1;
    const std::uint32_t height = (b[27] | std::uint32_t(b[28]) << 8 | std::uint32_t(b[29]) << 16) + 1;
    return accepted(width, height);
  }
  return Matched{std::in_place};  // matched, no usable size
}

bool isStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<PixelSize> jpeg(Bytes b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  while (p + 9 < b.size()) {
    if (b[p] != 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t marker = b[p + 1];
    if (marker == 0xFF) {
      ++p;
    } else if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
    } else if (isStartOfFrame(marker)) {
      const std::uint32_t height = be16(b, p + 5);
      const std::uint32_t width = be16(b, p + 7);
      if (width == 0 || height == 0) return std::nullopt;
      return PixelSize{width, height};
    } else {
      const std::uint32_t length = be16(b, p + 2);
      if (length < 2) return std::nullopt;
      p += length + 2;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> imageDimensions(std::span<const std::uint8_t> bytes) {
  for (const auto& format : {png, gif, webp})
    if (const Matched matched = format(bytes)) return *matched;
  return jpeg(bytes);
}

bool withinDecodeLimits(const PixelSize& size) {
  return size.width <= kMaxSide && size.height <= kMaxSide &&
         std::uint64_t(size.width) * size.height <= kMaxPixels;
}

int imageDecodeWidth(std::optional<double> intrinsicWidth, double layoutWidth, double devicePixelRatio) {
  const bool known = intrinsicWidth && std::isfinite(*intrinsicWidth) && *intrinsicWidth >= 1;
  double target = layoutWidth * devicePixelRatio;
  if (known) target = std::min(std::max(target, *intrinsicWidth / 2), 2 * layoutWidth * devicePixelRatio);
  int bucket = 2400;
  if (std::isfinite(target))
    bucket = static_cast<int>(std::clamp(std::ceil(target / 400) * 400, 400.0, 2400.0));
  if (known) return static_cast<int>(std::min<double>(bucket, std::ceil(*intrinsicWidth)));
  return bucket;
}

}  // namespace vardle::editor::image_size
