#pragma once

// The small widgets the people, project and topic screens build their
// columns from: plain-text labels, hairlines and the detail buttons.

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <functional>

#include "desktop_ui/buttons.h"
#include "desktop_ui/tokens.h"

namespace qavro::people::view_widgets {

// A label of user or program text that is never read as markup.
inline QLabel* plainLabel(const QString& text, int pixelSize, int weight, QWidget* parent,
                          bool muted = false) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  if (muted) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::MTokens::of(parent).muted());
    label->setPalette(palette);
  }
  return label;
}

inline QFrame* hairline(QWidget* parent, bool vertical = false) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::NoFrame);
  if (vertical)
    line->setFixedWidth(1);
  else
    line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, ui::MTokens::of(parent).line());
  line->setPalette(palette);
  return line;
}

inline ui::MButton* detailButton(const QString& label, const QString& key, bool enabled,
                                 std::function<void()> run, QWidget* parent,
                                 ui::MButtonKind kind = ui::MButtonKind::secondary) {
  auto* button = new ui::MButton(kind, label, parent);
  button->setObjectName(key);
  button->setEnabled(enabled && static_cast<bool>(run));
  if (run) QObject::connect(button, &QAbstractButton::clicked, button, std::move(run));
  return button;
}

}  // namespace qavro::people::view_widgets
