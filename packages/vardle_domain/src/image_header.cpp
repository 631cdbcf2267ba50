/*
 * Finds an image's format and pixel size from its leading bytes, without decoding any pixels.
 * declaredImageDimensions tries PNG, GIF and WebP by signature, then JPEG, and gives the size as
 * written. imageDimensions drops unusable sizes from that answer, and boundedImageDimensions also
 * asks for a known format and for the limits of withinPixelLimits. The field readers index the
 * span unchecked, so each format tests the length before it reads.
 */
#include "vardle_domain/image_header.h"

#include <string_view>

namespace vardle::image_header {

namespace {

using HeaderBytes = std::span<const std::uint8_t>;

bool hasHeaderSignature(HeaderBytes bytes, std::size_t offset, std::string_view signature) {
  if (bytes.size() < offset + signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i)
    if (bytes[offset + i] != static_cast<std::uint8_t>(signature[i])) return false;
  return true;
}

// The caller must have checked that at + 1 lies within b. The bytes 01 02 read as 258 here and as
// 513 in headerLe16.
std::uint32_t headerBe16(HeaderBytes b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t headerLe16(HeaderBytes b, std::size_t at) { return std::uint32_t(b[at + 1]) << 8 | b[at]; }
std::uint32_t headerBe32(HeaderBytes b, std::size_t at) {
  return headerBe16(b, at) << 16 | headerBe16(b, at + 2);
}

std::optional<PixelSize> acceptedPixelSize(PixelSize size) {
  // 65535 still passes and 65536 does not. WebP's 24-bit sides and PNG's 32-bit ones can exceed
  // this.
  if (size.width == 0 || size.height == 0 || size.width >= 65536 || size.height >= 65536) return std::nullopt;
  return size;
}

// The answer of a format whose header matched, its fields as they stand;
// none means "matched but no size", which ends the search.
using MatchedHeader = std::optional<std::optional<PixelSize>>;

MatchedHeader pngHeader(HeaderBytes b) {
  static constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
  if (!hasHeaderSignature(b, 0, kSignature) || b.size() < 24) return std::nullopt;
  return std::optional(PixelSize{headerBe32(b, 16), headerBe32(b, 20)});
}

MatchedHeader gifHeader(HeaderBytes b) {
  if (!(hasHeaderSignature(b, 0, "GIF87a") || hasHeaderSignature(b, 0, "GIF89a")) || b.size() < 10)
    return std::nullopt;
  return std::optional(PixelSize{headerLe16(b, 6), headerLe16(b, 8)});
}

MatchedHeader webpHeader(HeaderBytes b) {
  if (!hasHeaderSignature(b, 0, "RIFF") || !hasHeaderSignature(b, 8, "WEBP")) return std::nullopt;
  // The low 14 bits are the side; the upper two hold a scaling hint and are masked off.
  if (hasHeaderSignature(b, 12, "VP8 ") && b.size() >= 30)
    return std::optional(PixelSize{headerLe16(b, 26) & 0x3FFF, headerLe16(b, 28) & 0x3FFF});
  if (hasHeaderSignature(b, 12, "VP8L") && b.size() >= 25) {
    // Both sides are stored less one, as 14-bit numbers packed back to back. Bytes 21 to 24 of FF
    // 00 01 00 give width 255 + 1 = 256 and height (1 << 2) + 1 = 5.
    const std::uint32_t width = ((b[22] & 0x3Fu) << 8 | b[21]) + 1;
    const std::uint32_t height =
        ((b[24] & 0x0Fu) << 10 | std::uint32_t(b[23]) << 2 | (b[22] & 0xC0u) >> 6) + 1;
    return std::optional(PixelSize{width, height});
  }
  if (hasHeaderSignature(b, 12, "VP8X") && b.size() >= 30) {
    const std::uint32_t width = (b[24] | std::uint32_t(b[25]) << 8 | std::uint32_t(b[26]) << 16) + 1;
    const std::uint32_t height = (b[27] | std::uint32_t(b[28]) << 8 | std::uint32_t(b[29]) << 16) + 1;
    return std::optional(PixelSize{width, height});
  }
  return MatchedHeader{std::in_place};  // matched, no usable size
}

bool isJpegStartOfFrame(std::uint8_t marker) {
  // C4, C8 and CC lie in the range but are not frame headers: Huffman tables, a reserved code and
  // arithmetic coding conditions.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<PixelSize> jpegHeader(HeaderBytes b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  // The furthest byte a pass reads is p + 8, the low byte of the width, so this bound keeps the
  // reads inside the span.
  while (p + 9 < b.size()) {
    if (b[p] != 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t marker = b[p + 1];
    if (marker == 0xFF) {
      // FF may be repeated as fill, so step by one: the second FF can itself begin the marker.
      ++p;
    } else if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      // These markers stand alone and have no length field to skip by.
      p += 2;
    } else if (isJpegStartOfFrame(marker)) {
      return PixelSize{headerBe16(b, p + 7), headerBe16(b, p + 5)};
    } else {
      // The length counts its own two bytes but not the marker's, hence the + 2 below: a length of
      // 16 moves p by 18.
      const std::uint32_t length = headerBe16(b, p + 2);
      if (length < 2) return std::nullopt;
      p += length + 2;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> declaredImageDimensions(std::span<const std::uint8_t> bytes) {
  // The outer optional says whether the format matched. A WebP without a usable size therefore
  // ends the search here with no size and is not tried as JPEG.
  for (const auto& format : {pngHeader, gifHeader, webpHeader})
    if (const MatchedHeader matched = format(bytes)) return *matched;
  return jpegHeader(bytes);
}

std::optional<PixelSize> imageDimensions(std::span<const std::uint8_t> bytes) {
  const std::optional<PixelSize> declared = declaredImageDimensions(bytes);
  return declared ? acceptedPixelSize(*declared) : std::nullopt;
}

std::optional<ImageFormat> imageFormat(std::span<const std::uint8_t> bytes) {
  if (hasHeaderSignature(bytes, 0, std::string_view("\x89PNG\r\n\x1a\n", 8))) return ImageFormat::png;
  if (hasHeaderSignature(bytes, 0, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (hasHeaderSignature(bytes, 0, "GIF8")) return ImageFormat::gif;
  if (hasHeaderSignature(bytes, 0, "RIFF") && hasHeaderSignature(bytes, 8, "WEBP")) return ImageFormat::webp;
  return std::nullopt;
}

// The product is taken in 64 bits, since 65536 by 65536 would wrap to 0 in 32.
bool withinPixelLimits(PixelSize size) noexcept {
  return size.width >= 1 && size.height >= 1 && size.width <= kLongestSide && size.height <= kLongestSide &&
         std::uint64_t(size.width) * size.height <= kMostPixels;
}

std::optional<PixelSize> boundedImageDimensions(std::span<const std::uint8_t> bytes) {
  if (!imageFormat(bytes)) return std::nullopt;
  const std::optional<PixelSize> size = imageDimensions(bytes);
  if (!size || !withinPixelLimits(*size)) return std::nullopt;
  return size;
}

}  // namespace vardle::image_header
