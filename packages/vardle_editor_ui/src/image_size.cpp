/*
 * Checks a picture's size against the decode limits and picks the pixel width to decode it at.
 */
#include "vardle_editor_ui/image_size.h"

#include <algorithm>
#include <cmath>

namespace vardle::editor::image_size {

bool withinDecodeLimits(const PixelSize& size) {
  return size.width <= kMaxSide && size.height <= kMaxSide &&
         std::uint64_t(size.width) * size.height <= kMaxPixels;
}

int imageDecodeWidth(std::optional<double> intrinsicWidth, double layoutWidth, double devicePixelRatio) {
  const bool known = intrinsicWidth && std::isfinite(*intrinsicWidth) && *intrinsicWidth >= 1;
  double target = layoutWidth * devicePixelRatio;
  // With layout width 300, ratio 2 and intrinsic width 3000, the target rises from 600 to 1500, is
  // capped at 1200, and the bucket is 1200.
  if (known) target = std::min(std::max(target, *intrinsicWidth / 2), 2 * layoutWidth * devicePixelRatio);
  int bucket = 2400;
  if (std::isfinite(target))
    bucket = static_cast<int>(std::clamp(std::ceil(target / 400) * 400, 400.0, 2400.0));
  if (known) return static_cast<int>(std::min<double>(bucket, std::ceil(*intrinsicWidth)));
  return bucket;
}

}  // namespace vardle::editor::image_size
