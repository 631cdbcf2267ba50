#pragma once

// The node icons of both graph canvases: icon-font glyphs, each rendered
// once into a 64 x 64 white image. During a frame the painters queue
// (glyph, centre, colour, size) entries with `add`; `flush` draws them with
// one atlas draw per glyph and colour (the colour's alpha goes into each
// placement's opacity) and empties the queue. Images live until `dispose`.
// UI thread only (images are made with QPainter on the calling thread).

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_graph_views/paint_sink.h"

namespace qavro::graphview {

// A glyph of an icon font.
struct IconGlyph {
  char32_t codePoint = 0;
  QString family;
  friend bool operator==(const IconGlyph&, const IconGlyph&) = default;
  friend bool operator<(const IconGlyph& a, const IconGlyph& b) {
    return a.codePoint != b.codePoint ? a.codePoint < b.codePoint : a.family < b.family;
  }
};

class GraphIcons {
 public:
  static constexpr int kCell = 64;
  using DocumentTypeIcon = std::function<std::optional<IconGlyph>(const std::optional<std::string>& type)>;

  // `documentTypeIcon` finds the glyph of a document node; empty: the kit's
  // document type icons.
  explicit GraphIcons(DocumentTypeIcon documentTypeIcon = {});

  const DocumentTypeIcon& documentTypeIcon() const { return documentTypeIcon_; }
  // The glyphs of the other kinds (Material Icons, rounded and outlined).
  static std::optional<IconGlyph> person();
  static std::optional<IconGlyph> project();
  static std::optional<IconGlyph> topic();
  static std::optional<IconGlyph> term();
  static std::optional<IconGlyph> site();

  // Queues one icon whose glyph cell is `size` x `size` centred on `center`.
  void add(const IconGlyph& glyph, QPointF center, const QColor& color, double size);
  void flush(PaintSink& sink);
  void dispose();

  std::size_t queued() const;
  std::size_t imagesRendered() const { return rendered_; }
  // The white image of `glyph` (rendered on first use).
  const QImage& glyphImage(const IconGlyph& glyph);

 private:
  struct Batch {
    std::vector<AtlasPlacement> placements;
    std::vector<QRgb> tints;
  };
  const QPixmap& tinted(const IconGlyph& glyph, QRgb rgb);

  DocumentTypeIcon documentTypeIcon_;
  std::map<IconGlyph, QImage> glyphImages_;
  std::map<std::pair<IconGlyph, QRgb>, QPixmap> tintedImages_;
  std::vector<std::pair<IconGlyph, Batch>> batches_;  // in the order first queued
  std::size_t rendered_ = 0;
};

}  // namespace qavro::graphview
