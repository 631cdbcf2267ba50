#include "shadow.h"

#include <QPainter>
#include <algorithm>
#include <vector>

#include "kept_answers.h"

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

// How far the three box passes of `blur` reach beyond the shape.
int blurReach(int blur) { return 3 * std::max(1, blur / 3); }

// The column (or row) of `piece` that output position `at` of `length`
// takes: the first `middle` and the last `pieceLength - middle - 1` come as
// they lie, every position between them from `middle`.
int stretchedFrom(int at, int length, int pieceLength, int middle) {
  if (at <= middle) return at;
  const int fromEnd = length - at;
  if (fromEnd <= pieceLength - middle - 1) return pieceLength - fromEnd;
  return middle;
}

}  // namespace

QImage blurredShadow(QSize box, int radius, int blur, const QColor& color) {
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

QImage shadowImage(QSize box, int radius, int blur, const QColor& color) {
  // Along a straight side, further from the corners than the blur reaches,
  // every column (row) of the shadow is the same. A box longer than its two
  // corners and that reach takes the shadow of the shortest such box and
  // repeats its middle column (row): a blur over the whole box cost a frame
  // of a dialog that grows with its contents.
  const int core = 2 * (radius + blurReach(blur)) + 1;
  if (box.width() <= core && box.height() <= core) return blurredShadow(box, radius, blur, color);
  // The piece depends on the box only through its size, at most the core:
  // a dialog or menu that changes size keeps its blurred piece.
  const QSize pieceSize(std::min(box.width(), core), std::min(box.height(), core));
  static kept::Answers<kept::Key<int, int, int, int, quint64>, QImage> pieces;
  const QImage piece =
      pieces.get({{pieceSize.width(), pieceSize.height(), radius, blur, quint64(color.rgba64())}},
                 [&] { return blurredShadow(pieceSize, radius, blur, color); });
  const int width = box.width() + 2 * blur;
  const int height = box.height() + 2 * blur;
  const int middleColumn = piece.width() / 2;
  const int middleRow = piece.height() / 2;
  // A row: the piece's columns up to the middle one, that one repeated, the
  // rest of the piece's columns.
  const int left = std::min(width, middleColumn + 1);
  const int right = std::min(width - left, piece.width() - middleColumn - 1);
  QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(
        piece.constScanLine(stretchedFrom(y, height, piece.height(), middleRow)));
    auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
    std::copy(from, from + left, row);
    std::fill(row + left, row + width - right, from[middleColumn]);
    std::copy(from + piece.width() - right, from + piece.width(), row + width - right);
  }
  return result;
}

}  // namespace qavro::ui
