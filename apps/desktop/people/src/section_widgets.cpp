/*
 * Small factories for the labels, rules, buttons and loading bars of a column. They pass the
 * caller's parent on to the new widget, and the label and rule take their colours from the
 * parent's tokens once, when they are built.
 */
#include "section_widgets.h"

#include <QFrame>
#include <chrono>

#include "desktop_ui/progress.h"
#include "desktop_ui/show_after.h"
#include "desktop_ui/tokens.h"

namespace qavro::people {

QLabel* sectionText(const QString& text, int pixelSize, int weight, QWidget* parent, bool muted) {
  auto* label = new QLabel(parent);
  // Set before the text, so that Qt does not guess from the content whether it is rich text.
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

QFrame* sectionRule(QWidget* parent, bool vertical) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::NoFrame);
  if (vertical)
    line->setFixedWidth(1);
  else
    line->setFixedHeight(1);
  // A plain child widget paints no background of its own; filling it with the Window colour is
  // what makes the line visible.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, ui::MTokens::of(parent).line());
  line->setPalette(palette);
  return line;
}

ui::MButton* sectionButton(const QString& label, const QString& key, bool enabled, std::function<void()> run,
                           QWidget* parent, ui::MButtonKind kind) {
  auto* button = new ui::MButton(kind, label, parent);
  button->setObjectName(key);
  // Tests run before the next line moves it away.
  button->setEnabled(enabled && static_cast<bool>(run));
  if (run) QObject::connect(button, &QAbstractButton::clicked, button, std::move(run));
  return button;
}

QWidget* sectionLoadingBar(QWidget* parent, const char* key) {
  auto* bar = new ui::MProgressBar();
  auto* delayed = new ui::ShowAfter(std::chrono::milliseconds(300), bar, parent);
  delayed->setObjectName(key);
  return delayed;
}

}  // namespace qavro::people
