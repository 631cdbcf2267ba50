#pragma once

// Pixel sizes read from image file headers, without decoding anything: the
// one reader of picture headers, for the editor's pictures and the exports.
//
// `imageDimensions` knows PNG (the IHDR after the signature), GIF (the
// logical screen), WebP ("VP8 ", "VP8L" and "VP8X" chunks) and JPEG (the
// first start-of-frame marker, walking the segments by their lengths). It
// reads at most 30 bytes of the first three formats. A size is accepted only
// when both sides are in 1..65535; a truncated header, an unknown format, a
// zero or oversized side or a damaged JPEG segment length give none. Once a
// format's signature and minimum length matched, no other format is tried
// (a "RIFF" file without "WEBP" still falls through to the JPEG test).
//
// `imageFormat` names the format from the signature alone, and
// `boundedImageDimensions` is the size of an image that may be stored or
// laid out: a known format whose header reads, each side in 1..16,384 and at
// most 100,000,000 pixels (web page images, local pictures, exported PDFs).
//
// Pure functions over untrusted bytes: no allocation beyond the result, any
// thread.

#include <cstdint>
#include <optional>
#include <span>

namespace vardle::image_header {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

std::optional<PixelSize> imageDimensions(std::span<const std::uint8_t> bytes);
// The size fields of the header as they stand, zero and oversized sides
// included (a check that names a lying header's sides in its refusal);
// none where `imageDimensions` finds no header fields at all.
std::optional<PixelSize> declaredImageDimensions(std::span<const std::uint8_t> bytes);

enum class ImageFormat { png, jpeg, gif, webp };

// The longest side and the most pixels an image may have to be taken in.
inline constexpr std::uint32_t kLongestSide = 16'384;
inline constexpr std::uint64_t kMostPixels = 100'000'000;

// The format whose signature opens the bytes: 89 50 4E 47 0D 0A 1A 0A (PNG),
// FF D8 FF (JPEG), "GIF8" (GIF), "RIFF" with "WEBP" at offset 8 (WebP);
// none for anything else (SVG, AVIF, BMP, text).
std::optional<ImageFormat> imageFormat(std::span<const std::uint8_t> bytes);

// True when both sides are in 1..kLongestSide and their product is at most
// kMostPixels.
bool withinPixelLimits(PixelSize size) noexcept;

// `imageDimensions` of bytes whose signature names a format, when the size
// is within the pixel limits; none otherwise.
std::optional<PixelSize> boundedImageDimensions(std::span<const std::uint8_t> bytes);

}  // namespace vardle::image_header
