#pragma once

// The width at which the editor decodes a picture for display, its decode
// limits, and the picture header reader of the domain under the names the
// editor uses (vardle_domain/image_header.h).
//
// Pure functions, any thread.

#include <cstdint>
#include <optional>

#include "vardle_domain/image_header.h"

namespace vardle::editor::image_size {

using vardle::image_header::imageDimensions;
using vardle::image_header::PixelSize;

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
