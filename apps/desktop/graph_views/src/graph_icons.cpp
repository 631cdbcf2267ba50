/*
 * Queues icon glyphs during painting and draws them in as few calls as their glyphs and tints
 * allow. add sorts each placement into the batch of its glyph, and flush hands the sink one
 * drawAtlas call per glyph and tint, then empties the queues. The images come from two caches:
 * glyphImage renders a glyph once in white, and tinted colours a copy of it. Nothing reaches the
 * sink until flush runs.
 */
#include "desktop_graph_views/graph_icons.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <memory>

#include "desktop_ui/document_types.h"
#include "desktop_ui/icons.h"

namespace qavro::graphview {
namespace {

// Gives no glyph for a null icon or for a name without a code point.
std::optional<IconGlyph> glyphOfIcon(const ui::MIcon& icon) {
  if (icon.isNull()) return std::nullopt;
  const auto point = ui::icons::codepoint(icon.name.toStdString());
  if (!point) return std::nullopt;
  return IconGlyph{*point, ui::icons::font(icon.style, GraphIcons::kCell).family()};
}

std::optional<IconGlyph> kitDocumentTypeIcon(const std::optional<std::string>& type) {
  return glyphOfIcon(ui::documentTypeIcon(type.value_or(std::string())));
}

}  // namespace

// An empty function selects the kit's lookup, where a missing type is asked for as an empty
// string.
GraphIcons::GraphIcons(DocumentTypeIcon documentTypeIcon)
    : documentTypeIcon_(documentTypeIcon ? std::move(documentTypeIcon)
                                         : DocumentTypeIcon(kitDocumentTypeIcon)) {
  ui::icons::ensureLoaded();
}

// The kind glyphs are looked up once: painters ask for them per node and frame.
std::optional<IconGlyph> GraphIcons::person() {
  // The first result stays for the whole run, even when no glyph was found.
  static const auto glyph = glyphOfIcon(ui::MIcon::rounded("person_outline"));
  return glyph;
}
std::optional<IconGlyph> GraphIcons::project() {
  static const auto glyph = glyphOfIcon(ui::MIcon::outlined("folder"));
  return glyph;
}
std::optional<IconGlyph> GraphIcons::topic() {
  static const auto glyph = glyphOfIcon(ui::MIcon::rounded("grid_view"));
  return glyph;
}
std::optional<IconGlyph> GraphIcons::term() {
  static const auto glyph = glyphOfIcon(ui::MIcon::outlined("sell"));
  return glyph;
}
std::optional<IconGlyph> GraphIcons::site() {
  static const auto glyph = glyphOfIcon(ui::MIcon::rounded("public"));
  return glyph;
}

void GraphIcons::add(const IconGlyph& glyph, QPointF center, const QColor& color, double size) {
  auto found =
      std::find_if(batches_.begin(), batches_.end(), [&](const auto& b) { return b.first == glyph; });
  if (found == batches_.end()) {
    batches_.emplace_back(glyph, Batch{});
    // Appending may invalidate iterators, so the new entry is looked up afresh.
    found = std::prev(batches_.end());
  }
  const QColor rgb = color.toRgb();
  // Alpha travels as the placement's opacity while the tint is stored opaque, so colours differing
  // only in alpha share one image and one draw. placements and tints run in parallel: index i in
  // both belongs to the same icon.
  found->second.placements.push_back(AtlasPlacement{center, size / kCell, rgb.alphaF()});
  found->second.tints.push_back(rgb.rgb() | 0xFF000000u);
}

std::size_t GraphIcons::queued() const {
  std::size_t total = 0;
  for (const auto& [glyph, batch] : batches_)
    total += batch.placements.size();
  return total;
}

const QImage& GraphIcons::glyphImage(const IconGlyph& glyph) {
  if (const auto found = glyphImages_.find(glyph); found != glyphImages_.end()) return found->second;
  QImage image(kCell, kCell, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is moved into the cache.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(glyph.family);
    font.setPixelSize(kCell);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const char32_t point = glyph.codePoint;
    const QString text = QString::fromUcs4(&point, 1);
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text), height = metrics.height();
    // drawText expects the baseline, so the ascent is added to the centred top edge: in a cell of
    // 100, text 80 high with ascent 60 would sit at 10 + 60 = 70.
    painter.drawText(QPointF((kCell - width) / 2, (kCell - height) / 2 + metrics.ascent()), text);
  }
  ++rendered_;
  return glyphImages_.emplace(glyph, std::move(image)).first->second;
}

const QPixmap& GraphIcons::tinted(const IconGlyph& glyph, QRgb rgb) {
  const auto key = std::make_pair(glyph, rgb);
  if (const auto found = tintedImages_.find(key); found != tintedImages_.end()) return found->second;
  // The tint multiplies the white glyph: the glyph takes the tint's colour.
  QImage image = glyphImage(glyph).copy();
  {
    QPainter painter(&image);
    // SourceIn keeps the glyph's coverage and replaces its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), QColor::fromRgb(rgb));
  }
  // A long session with many distinct tints keeps a bounded set.
  if (tintedImages_.size() > 512) tintedImages_.clear();
  // Clearing comes before the insertion, so the returned reference is valid, but a later call may
  // drop it; flush uses it at once.
  return tintedImages_.emplace(key, QPixmap::fromImage(image)).first->second;
}

// Tints queued as red, blue, red for one glyph give two draws, red with two placements and then
// blue with one, so overlapping icons need not stack in the order they were added.
void GraphIcons::flush(PaintSink& sink) {
  std::vector<AtlasPlacement> group;
  for (auto& [glyph, batch] : batches_) {
    if (batch.placements.empty()) continue;
    // One draw per tint of this glyph, in the order the tints were first queued.
    std::vector<QRgb> order;
    for (QRgb tint : batch.tints)
      if (std::find(order.begin(), order.end(), tint) == order.end()) order.push_back(tint);
    for (QRgb tint : order) {
      group.clear();
      for (std::size_t i = 0; i < batch.placements.size(); ++i)
        if (batch.tints[i] == tint) group.push_back(batch.placements[i]);
      sink.drawAtlas(tinted(glyph, tint), group, tint);
    }
    // The batch itself stays, so the next frame finds its glyph again and refills the emptied
    // vectors.
    batch.placements.clear();
    batch.tints.clear();
  }
}

// Drops icons still queued as well as both caches; later use renders the glyphs again.
void GraphIcons::dispose() {
  glyphImages_.clear();
  tintedImages_.clear();
  batches_.clear();
}

}  // namespace qavro::graphview
