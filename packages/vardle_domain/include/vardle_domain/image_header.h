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

}  // namespace vardle::image_header
