#pragma once

// Texts of the pane's widgets (UTF-8 to QString, through the translation
// lookup where they are the program's own) and the look of its cards.

#include <QPainter>
#include <QString>
#include <QWidget>
#include <string>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/tokens.h"

namespace qavro::pane {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline QString trq(const char* text) { return q(l10n::tr(text)); }

// A card of the pane (meeting header, slash menu): the list colour inside a
// hairline with rounded corners.
inline void paintCard(QWidget& card, double radius) {
  const ui::MTokens tokens = ui::MTokens::of(&card);
  QPainter painter(&card);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(tokens.line(), 1));
  painter.setBrush(tokens.listColor());
  painter.drawRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace qavro::pane
