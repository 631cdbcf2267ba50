#include "desktop_ui/view_helpers.h"

namespace qavro::ui {

QString cap(const QString& text) {
  if (text.isEmpty()) return text;
  // One code point: two UTF-16 units for a surrogate pair.
  const qsizetype first = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return text.left(first).toUpper() + text.mid(first);
}

}  // namespace qavro::ui
