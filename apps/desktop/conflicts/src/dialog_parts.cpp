/*
 * Builds the translated strings and wrapping labels of the conflict screens. The muted look takes
 * its colour from the tokens of the given parent, so muted lines need a suitable parent, while the
 * plain and bold looks don't read it.
 */
#include "dialog_parts.h"

#include "desktop_ui/tokens.h"

namespace qavro::conflicts {

QString conflictText(const char* text, std::initializer_list<l10n::TrArgument> arguments) {
  return QString::fromStdString(l10n::tr(text, arguments));
}

QLabel* conflictLine(const QString& text, QWidget* parent, LineLook look) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (look == LineLook::muted) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::MTokens::of(parent).muted());
    label->setPalette(palette);
  } else if (look == LineLook::bold) {
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
  }
  return label;
}

}  // namespace qavro::conflicts
