/*
 * Converts editor style values to their Qt counterparts and formats dates and byte counts for
 * display.
 */
#include "vardle_editor_ui/style.h"

#include "vardle_domain/byte_count.h"
#include "vardle_domain/document_templates.h"

namespace vardle::editor::style {

std::string germanDate(std::string_view isoDate) { return document_templates::germanDate(isoDate); }

QString formatBytes(std::int64_t bytes, bool germanInterface) {
  return QString::fromStdString(formatByteCount(bytes, germanInterface ? ',' : '.'));
}

// fromRgba keeps the alpha bits of the packed value.
QColor qColor(Color argb) { return QColor::fromRgba(argb); }

SpanStyle spanStyle(const TextStyle& style) {
  SpanStyle out;
  if (style.fontFamily) out.fontFamily = QString::fromStdString(*style.fontFamily);
  out.fontSize = style.fontSize;
  out.fontWeight = style.fontWeight;
  out.italic = style.italic;
  out.height = style.height;
  if (style.color) out.color = qColor(*style.color);
  // A given decoration sets both flags, so underline also switches an inherited strike-through
  // off; without one, both stay unset and inherit.
  if (style.decoration) {
    out.underline = *style.decoration == TextDecoration::underline;
    out.lineThrough = *style.decoration == TextDecoration::lineThrough;
  }
  if (style.decorationColor) out.decorationColor = qColor(*style.decorationColor);
  return out;
}

}  // namespace vardle::editor::style
