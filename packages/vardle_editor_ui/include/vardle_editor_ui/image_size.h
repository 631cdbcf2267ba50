#pragma once

// Pixel sizes read from image file headers, without decoding anything, and
// the width at which the editor decodes a picture for display.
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

namespace vardle::editor::image_size {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

std::optional<PixelSize> imageDimensions(std::span<const std::uint8_t> bytes);

// The limits of a picture the editor keeps and decodes: at most 16384 pixels
// per side and 100 million pixels (10000 x 10000 is the largest square).
inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::uint64_t kMaxPixels = 100'000'000;
bool withinDecodeLimits(const PixelSize& size);

// The width in physical pixels at which a picture of `intrinsicWidth` (none,
// NaN or below 1: unknown) is decoded for a layout width in logical pixels at
// `devicePixelRatio`: the layout's physical width, raised toward half the
// picture's width but at most doubled, rounded up to a multiple of 400 in
// 400..2400, and never wider than the picture.
int imageDecodeWidth(std::optional<double> intrinsicWidth, double layoutWidth, double devicePixelRatio);

}  // namespace vardle::editor::image_size
