#include "shadow.h"

#include <QPainter>
#include <vector>

namespace qavro::ui {
namespace {

// One pass of a box blur of `radius` over the alpha channel along rows
// (horizontal) or columns.
void boxBlur(std::vector<float>& alpha, int width, int height, int radius, bool horizontal) {
  const int lines = horizontal ? height : width;
  const int length = horizontal ? width : height;
  std::vector<float> line(static_cast<std::size_t>(length));
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> float& {
      const int x = horizontal ? i : l;
      const int y = horizontal ? l : i;
      return alpha[static_cast<std::size_t>(y * width + x)];
    };
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
      sum += (i >= 0 && i < length) ? at(i) : 0.0f;
    for (int i = 0; i < length; ++i) {
      line[static_cast<std::size_t>(i)] = sum * scale;
      const int out = i - radius;
      const int in = i + radius + 1;
      if (out >= 0) sum -= at(out);
      if (in < length) sum += at(in);
    }
    for (int i = 0; i < length; ++i)
      at(i) = line[static_cast<std::size_t>(i)];
  }
}

}  // namespace

QImage shadowImage(QSize box, int radius, int blur, const QColor& color) {
  const int width = box.width() + 2 * blur;
  const int height = box.height() + 2 * blur;
  QImage shape(width, height, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  {
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(blur, blur, box.width(), box.height()), radius, radius);
  }
  std::vector<float> alpha(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
    for (int x = 0; x < width; ++x)
      alpha[static_cast<std::size_t>(y * width + x)] = qAlpha(row[x]) / 255.0f;
  }
  // Three box passes approximate a Gaussian whose extent is the blur.
  const int pass = std::max(1, blur / 3);
  for (int i = 0; i < 3; ++i) {
    boxBlur(alpha, width, height, pass, true);
    boxBlur(alpha, width, height, pass, false);
  }
  QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const float a = alpha[static_cast<std::size_t>(y * width + x)] * static_cast<float>(color.alphaF());
      const int a8 = static_cast<int>(a * 255.0f + 0.5f);
      row[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a8));
    }
  }
  return result;
}

}  // namespace qavro::ui
