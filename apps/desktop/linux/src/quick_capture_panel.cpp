/*
 * Builds a frameless window that stays on top, with a heading row, one text field, and a footer
 * holding a preview and a save button. It does not interpret the text: typing, submitting and the
 * close button go out as signals, and the owner answers through the setters for texts, preview and
 * enabled state. A look is applied in two steps, fonts first and then one style sheet per element.
 * Showing the window puts it on all desktops, and hiding it from within the program is reported by
 * a signal.
 */
#include "desktop_host/quick_capture_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "desktop_host/global_hot_keys.h"
#include "desktop_ui/icons.h"

namespace qavro::host {
namespace {

// An unknown icon name gives an empty string. Converting from UCS-4 also handles code points above
// U+FFFF, which take two QChars.
QString glyphText(const char* name) {
  const std::optional<char32_t> point = ui::icons::codepoint(name);
  return point ? QString::fromUcs4(&*point, 1) : QString();
}

// HexRgb drops the alpha channel, so a translucent colour is drawn opaque.
QString cssColor(const QColor& color) { return color.name(QColor::HexRgb); }

// Rounds to the nearest pixel and never returns less than 1, because Qt needs a positive pixel
// size: 13 at a scale of 1.25 is 16.25 and gives 16.
int scaledPixels(double pixels, double scale) { return std::max(1, int(std::lround(pixels * scale))); }

}  // namespace

QuickCapturePanel::QuickCapturePanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      icon_(new QLabel),
      heading_(new QLabel),
      dismiss_(new QPushButton),
      inputSurface_(new QWidget),
      input_(new QLineEdit),
      preview_(new QLabel),
      save_(new QPushButton) {
  setObjectName("quick-capture-panel");
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setFixedWidth(kWidth);
  resize(kWidth, kInitialHeight);
  icon_->setObjectName("quick-capture-icon");
  heading_->setObjectName("quick-capture-heading");
  dismiss_->setObjectName("quick-capture-close");
  inputSurface_->setObjectName("quick-capture-input-surface");
  input_->setObjectName("quick-capture-input");
  preview_->setObjectName("quick-capture-preview");
  save_->setObjectName("quick-capture-save");
  // Plain text keeps Qt from detecting rich text, so typed characters such as angle brackets
  // echoed in the preview appear literally.
  for (QLabel* label : {icon_, heading_, preview_})
    label->setTextFormat(Qt::PlainText);

  icon_->setFixedSize(20, 20);
  icon_->setAlignment(Qt::AlignCenter);
  dismiss_->setFixedSize(24, 24);
  dismiss_->setFlat(true);
  dismiss_->setText(glyphText("close"));
  // Neither button takes focus, so a click on one leaves the caret in the input field.
  dismiss_->setFocusPolicy(Qt::NoFocus);
  auto* header = new QHBoxLayout;
  header->setSpacing(9);
  header->addWidget(icon_);
  header->addWidget(heading_);
  header->addStretch(1);
  header->addWidget(dismiss_);

  input_->setFrame(false);
  auto* surface = new QHBoxLayout(inputSurface_);
  surface->setContentsMargins(10, 8, 10, 8);
  surface->addWidget(input_);
  inputSurface_->setAttribute(Qt::WA_StyledBackground);

  preview_->setWordWrap(true);
  preview_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  save_->setMinimumSize(92, 30);
  save_->setFocusPolicy(Qt::NoFocus);
  auto* footer = new QHBoxLayout;
  footer->setSpacing(12);
  footer->addWidget(preview_, 1, Qt::AlignVCenter);
  footer->addWidget(save_, 0, Qt::AlignVCenter);

  auto* content = new QVBoxLayout(this);
  content->setContentsMargins(16, 14, 16, 14);
  content->setSpacing(10);
  // Without a constraint the layout does not force a minimum size on the window; its height has to
  // be set separately, and fittingHeight supplies the value.
  content->setSizeConstraint(QLayout::SetNoConstraint);
  content->addLayout(header);
  content->addWidget(inputSurface_);
  content->addLayout(footer);
  // A QWidget subclass paints the background from its style sheet only with this attribute; the
  // input surface needs it for the same reason.
  setAttribute(Qt::WA_StyledBackground);

  // textEdited fires for the user's typing but not for setText, so setInput does not come back as
  // an edited signal.
  connect(input_, &QLineEdit::textEdited, this, &QuickCapturePanel::edited);
  // Return emits the same signal as the save button, but also while that button is disabled. A
  // receiver therefore cannot take the signal as proof that saving is currently allowed.
  connect(input_, &QLineEdit::returnPressed, this, &QuickCapturePanel::submitRequested);
  connect(save_, &QPushButton::clicked, this, &QuickCapturePanel::submitRequested);
  connect(dismiss_, &QPushButton::clicked, this, &QuickCapturePanel::closeRequested);
  save_->setEnabled(false);
}

void QuickCapturePanel::setSymbol(const char* glyph) { icon_->setText(glyphText(glyph)); }

void QuickCapturePanel::setTexts(const PanelTexts& texts) {
  setWindowTitle(texts.heading);
  heading_->setText(texts.heading);
  input_->setAccessibleName(texts.heading);
  input_->setPlaceholderText(texts.placeholder);
  dismiss_->setAccessibleName(texts.close);
  dismiss_->setToolTip(texts.close);
  save_->setText(texts.save);
}

// Each font starts from the widget's own font and a fixed base size, so repeated calls do not
// compound the scale. The two icon fonts keep fixed sizes to match their fixed boxes. restyle
// comes last and reads the colours from look_, which must be set by then.
void QuickCapturePanel::setLook(const PanelLook& look) {
  look_ = look;
  QFont heading = font();
  heading.setPixelSize(scaledPixels(16, look.scale));
  heading.setWeight(QFont::DemiBold);
  heading_->setFont(heading);
  QFont input = font();
  input.setPixelSize(scaledPixels(13, look.scale));
  input_->setFont(input);
  QFont preview = font();
  preview.setPixelSize(scaledPixels(11, look.scale));
  preview_->setFont(preview);
  // Caps the preview at three lines; with a line spacing of 14 pixels that is 42, and longer text
  // is cut off rather than growing the panel.
  preview_->setMaximumHeight(QFontMetrics(preview).lineSpacing() * 3);
  QFont save = input;
  save.setWeight(QFont::DemiBold);
  save_->setFont(save);
  icon_->setFont(ui::icons::font(ui::IconStyle::outlined, 20));
  dismiss_->setFont(ui::icons::font(ui::IconStyle::outlined, 18));
  // No sheet in restyle names a placeholder colour, so the muted tone is handed over through the
  // palette.
  QPalette palette = input_->palette();
  palette.setColor(QPalette::PlaceholderText, look.muted);
  palette.setColor(QPalette::Text, look.text);
  input_->setPalette(palette);
  restyle();
}

// Each element carries its own sheet: a sheet set on the window alone does
// not reach children already polished under the former one.
void QuickCapturePanel::restyle() {
  const QString accent = cssColor(look_.accent), muted = cssColor(look_.muted), field = cssColor(look_.field),
                text = cssColor(look_.text);
  // The id selector keeps the background and border on the panel itself; a bare rule would be
  // inherited by the child widgets and frame each of them.
  setStyleSheet(QString("#quick-capture-panel { background: %1; border: 1px solid %2; border-radius: 12px; }")
                    .arg(cssColor(look_.surface), cssColor(look_.border)));
  heading_->setStyleSheet(QString("color: %1;").arg(text));
  icon_->setStyleSheet(QString("color: %1;").arg(accent));
  dismiss_->setStyleSheet(
      QString("QPushButton { color: %1; border: none; background: transparent; }").arg(muted));
  inputSurface_->setStyleSheet(
      QString("#quick-capture-input-surface { background: %1; border: 1px solid %2; border-radius: 7px; }")
          .arg(field, accent));
  input_->setStyleSheet(QString("QLineEdit { color: %1; background: transparent; border: none; }").arg(text));
  preview_->setStyleSheet(QString("color: %1;").arg(muted));
  save_->setStyleSheet(QString("QPushButton { border: none; border-radius: 7px; padding: 0 14px; }"
                               "QPushButton:enabled { background: %1; color: %2; }"
                               "QPushButton:disabled { background: %3; color: %4; }")
                           .arg(accent, cssColor(look_.onAccent), field, muted));
}

void QuickCapturePanel::setInput(const QString& text) { input_->setText(text); }
QString QuickCapturePanel::input() const { return input_->text(); }
void QuickCapturePanel::setInputEnabled(bool enabled) { input_->setEnabled(enabled); }

void QuickCapturePanel::focusInput() {
  raise();
  activateWindow();
  input_->setFocus(Qt::OtherFocusReason);
}

QString QuickCapturePanel::preview() const { return preview_->text(); }
void QuickCapturePanel::setPreview(const QString& text) { preview_->setText(text); }

void QuickCapturePanel::setSaveEnabled(bool enabled) { save_->setEnabled(enabled); }

bool QuickCapturePanel::saveEnabled() const { return save_->isEnabled(); }

// Activating the layout first applies pending changes, such as a new preview text, before
// measuring. The wrapped preview makes the height depend on the width, so it is computed for the
// fixed kWidth where the layout supports that.
int QuickCapturePanel::fittingHeight() const {
  QLayout* content = layout();
  content->activate();
  return content->hasHeightForWidth() ? content->totalHeightForWidth(kWidth)
                                      : content->totalSizeHint().height();
}

// Escape is consumed even when canClose_ refuses, so it does not travel on to the base class.
// Unlike the close button, which only emits closeRequested, it hides the panel directly.
void QuickCapturePanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (canClose_()) hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

void QuickCapturePanel::showEvent(QShowEvent* event) {
  // winId creates the native window if there is none yet, so the call has a valid handle before
  // the base class handles the event.
  showOnAllDesktops(static_cast<unsigned long>(winId()));
  QWidget::showEvent(event);
}

void QuickCapturePanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Spontaneous hides come from the window system, for example on minimising, and are not
  // reported; only a hide made by the program emits hidden.
  if (!event->spontaneous()) Q_EMIT hidden();
}

}  // namespace qavro::host
