/*
 * Wraps a single-line or multi-line toolkit editor in a field that paints its own box, outline,
 * prefix icon, caret and note text. buildEditor() creates exactly one of line_ and multi_, and the
 * rest of MTextField reaches it through editor() or by testing line_. User edits come back through
 * the editor's signals to the callbacks in options_, while focus changes arrive through
 * eventFilter(). Height follows from the visible lines plus the note, so whatever alters either
 * must call updateGeometry(). The editor itself is placed only in resizeEvent().
 */
#include "desktop_ui/text_field.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleHints>
#include <QTextBlock>
#include <cmath>

#include "desktop_ui/text_style.h"
#include "desktop_ui/time_source.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kFieldRadius = 6;
constexpr int kFieldFontSize = 13;
constexpr double kFieldLineHeight = 1.3;
constexpr int kFieldPadX = 8;
constexpr int kFieldPadY = 7;
constexpr int kFieldDensePadY = 5;
constexpr int kBorderlessPad = 4;
constexpr int kPrefixSlot = 30;
constexpr int kPrefixIconSize = 15;
constexpr int kNoteFontSize = 12;
constexpr int kNoteInsetLeft = 2;
constexpr int kNoteInsetTop = 4;
constexpr qreal kCaretWidth = 1.5;

// The toolkit's own caret, drawn zero wide: the field draws its own.
class NoToolkitCaret final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TextCursorWidth) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// One style instance serves all single-line editors, because QWidget::setStyle() does not take
// ownership. The application owns it, and the QPointer turns null once it is destroyed, so a later
// call builds a new one instead of using a dangling pointer.
QStyle* noToolkitCaret() {
  static QPointer<NoToolkitCaret> style;
  if (!style) style = new NoToolkitCaret;  // base: the application's style
  if (!style->parent()) style->setParent(qApp);
  return style;
}

// The field's caret: 1.5 px in the accent colour, shown while the editor has
// the focus and blinking at the platform's rate on the kit's time source; an
// edit or a move shows it at once.
class AccentCaret {
 public:
  explicit AccentCaret(QWidget* surface) : surface_(surface) {}
  // The timer callback captures this, so it must not outlive the caret.
  ~AccentCaret() { timeSource().cancel(timer_); }
  AccentCaret(const AccentCaret&) = delete;
  AccentCaret& operator=(const AccentCaret&) = delete;

  bool shown() const { return shown_; }
  // Cancelling first keeps a single blink chain alive. The caret then stays visible for a full
  // half period after each restart, which holds it steady during typing.
  void restart(bool focused) {
    timeSource().cancel(timer_);
    timer_ = 0;
    shown_ = focused;
    if (focused) blinkLater();
    surface_->update();
  }
  // Fills the caret's strip, centred on `cursor`'s middle.
  void paint(QPainter& painter, const QRect& cursor, const QWidget* place) const {
    // QRect::center() gives a whole pixel, and adding 0.5 moves to that pixel's middle. For a
    // centre of 10 the strip runs from 9.75 to 11.25.
    const QRectF strip(cursor.center().x() + 0.5 - kCaretWidth / 2, cursor.top(), kCaretWidth,
                       cursor.height());
    painter.fillRect(strip, MTokens::of(place).accent());
  }

 private:
  void blinkLater() {
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash <= 0) return;  // the platform asks for a steady caret
    // The flash time covers one on and one off phase, so each lasts half: 1000 ms gives 500 ms
    // each. The timer is single-shot and rearms itself, reading the platform's rate afresh each
    // time.
    timer_ = timeSource().startSingleShot(std::chrono::milliseconds(flash / 2), [this] {
      timer_ = 0;
      shown_ = !shown_;
      surface_->update();
      blinkLater();
    });
  }

  QWidget* surface_;
  TimerId timer_ = 0;
  bool shown_ = false;
};

// A toolkit editor that draws the accent caret over its own painting.
template <typename Editor>
class CaretEditor final : public Editor {
 public:
  // The Editor base is complete before caret_ is initialised, so surface() can already return the
  // viewport. The signals are connected in the body, after caret_ exists, since their handlers use
  // it.
  explicit CaretEditor(QWidget* parent) : Editor(parent), caret_(surface()) { hideToolkitCaret(); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    Editor::paintEvent(event);
    if (!caret_.shown() || this->isReadOnly() || selecting()) return;
    // The painter opens on the surface, not on this: a QPlainTextEdit paints its text in the
    // viewport, and cursorRect() is in viewport coordinates.
    QPainter painter(surface());
    caret_.paint(painter, this->cursorRect(), this);
  }
  void focusInEvent(QFocusEvent* event) override {
    Editor::focusInEvent(event);
    caret_.restart(true);
  }
  void focusOutEvent(QFocusEvent* event) override {
    Editor::focusOutEvent(event);
    caret_.restart(false);
  }

 private:
  // Where the editor paints its text; the toolkit's caret drawn zero wide;
  // whether text is selected (no caret then).
  QWidget* surface();
  void hideToolkitCaret();
  bool selecting() const;

  AccentCaret caret_;
};

// These specialisations have to stand before buildEditor(), the first code to instantiate
// CaretEditor for either editor.
template <>
QWidget* CaretEditor<QLineEdit>::surface() {
  return this;
}
template <>
void CaretEditor<QLineEdit>::hideToolkitCaret() {
  setStyle(noToolkitCaret());
  connect(this, &QLineEdit::cursorPositionChanged, this, [this] { caret_.restart(hasFocus()); });
  // Deleting forwards changes the text but leaves the cursor where it is, so the cursor signal
  // alone would miss it.
  connect(this, &QLineEdit::textChanged, this, [this] { caret_.restart(hasFocus()); });
}
template <>
bool CaretEditor<QLineEdit>::selecting() const {
  return hasSelectedText();
}

template <>
QWidget* CaretEditor<QPlainTextEdit>::surface() {
  return viewport();
}
template <>
void CaretEditor<QPlainTextEdit>::hideToolkitCaret() {
  setCursorWidth(0);
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { caret_.restart(hasFocus()); });
}
template <>
bool CaretEditor<QPlainTextEdit>::selecting() const {
  return textCursor().hasSelection();
}

}  // namespace

MTextField::MTextField(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Must come first, as everything below that calls editor() needs the widget to exist.
  buildEditor();
  const QString name = options_.label.isEmpty() ? options_.hint : options_.label;
  setAccessibleName(name);
  editor()->setAccessibleName(name);
  editor()->setEnabled(options_.enabled);
  // Focus given to the field lands in the editor, so callers can treat the field as the focusable
  // widget.
  setFocusProxy(editor());
  setFocusPolicy(options_.enabled ? Qt::StrongFocus : Qt::NoFocus);
}

void MTextField::buildEditor() {
  const QFont font = kitFont(this, kFieldFontSize);
  if (!isMultiline()) {
    line_ = new CaretEditor<QLineEdit>(this);
    line_->setFrame(false);
    line_->setText(options_.text);
    line_->setPlaceholderText(options_.hint);
    line_->setReadOnly(options_.readOnly);
    line_->setFont(font);
    line_->setTextMargins(0, 0, 0, 0);
    if (options_.maxLength) line_->setMaxLength(*options_.maxLength);
    // textEdited fires for user input only, so setText() on this editor does not reach onChanged.
    connect(line_, &QLineEdit::textEdited, this, [this](const QString& text) {
      if (options_.onChanged) options_.onChanged(text);
    });
    connect(line_, &QLineEdit::returnPressed, this, [this] {
      // Submitting keeps the focus in the field.
      if (options_.onSubmitted) options_.onSubmitted(line_->text());
    });
    line_->installEventFilter(this);
  } else {
    multi_ = new CaretEditor<QPlainTextEdit>(this);
    multi_->setFrameShape(QFrame::NoFrame);
    multi_->setPlainText(options_.text);
    multi_->setPlaceholderText(options_.hint);
    multi_->setReadOnly(options_.readOnly);
    multi_->setFont(font);
    // Tab moves on to the next widget instead of inserting a tab character.
    multi_->setTabChangesFocus(true);
    // Without the document's own margin, the text lines up with the padding that boxHeight() and
    // resizeEvent() allow for.
    multi_->document()->setDocumentMargin(0);
    multi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    multi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    multi_->viewport()->setAutoFillBackground(false);
    connect(multi_, &QPlainTextEdit::textChanged, this, [this] {
      // The cut comes first, so the new height and the text passed to onChanged already respect
      // the limit. Unlike textEdited, this signal also fires for changes made in code, which is
      // why setText() blocks it.
      enforceMaxLength();
      if (options_.minLines) updateGeometry();
      if (options_.onChanged) options_.onChanged(multi_->toPlainText());
    });
    multi_->installEventFilter(this);
  }
  editor()->setAutoFillBackground(false);
  applyColors();
}

// Drops the excess from the end of the text, wherever the typing happened. With a limit of 5,
// typing X after the "a" of "abcde" gives "aXbcd" with the cursor still after the X; a cursor
// beyond the limit moves back to it.
void MTextField::enforceMaxLength() {
  if (!options_.maxLength) return;
  const QString text = multi_->toPlainText();
  if (text.size() <= *options_.maxLength) return;
  QTextCursor cursor = multi_->textCursor();
  const int position = std::min(cursor.position(), *options_.maxLength);
  // Replacing the text would emit textChanged again and re-enter the handler that called this
  // method.
  const QSignalBlocker block(multi_);
  multi_->setPlainText(text.left(*options_.maxLength));
  cursor = multi_->textCursor();
  cursor.setPosition(position);
  multi_->setTextCursor(cursor);
}

QWidget* MTextField::editor() const {
  if (line_ != nullptr) return line_;
  return multi_;
}

QString MTextField::text() const { return line_ != nullptr ? line_->text() : multi_->toPlainText(); }

void MTextField::setText(const QString& text) {
  // Like the single-line editor, onChanged reports the user's edits only.
  if (line_ != nullptr) {
    line_->setText(text);
  } else {
    const QSignalBlocker quiet(multi_);
    multi_->setPlainText(text);
    // The blocked signal skips the handler that normally updates the geometry, so it is done here.
    updateGeometry();
  }
}

void MTextField::setErrorText(const QString& errorText) {
  options_.errorText = errorText;
  // The note can change the height and the error also recolours the outline, so both layout and
  // paint are refreshed.
  updateGeometry();
  update();
}

void MTextField::setHelpText(const QString& helpText) {
  options_.helpText = helpText;
  updateGeometry();
  update();
}

bool MTextField::hasEditorFocus() const { return focused_; }

void MTextField::applyColors() {
  const MTokens tokens = MTokens::of(this);
  QPalette palette = editor()->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Text, tokens.text());
  palette.setColor(QPalette::Disabled, QPalette::Text, withOpacity(tokens.text(), 0.5));
  palette.setColor(QPalette::PlaceholderText, withOpacity(tokens.muted(), 0.8));
  palette.setColor(QPalette::Highlight, tokens.selection());
  palette.setColor(QPalette::HighlightedText, tokens.text());
  // paintEvent() calls this method each time, and setting a palette triggers another repaint; the
  // comparison stops that from looping.
  if (palette != editor()->palette()) editor()->setPalette(palette);
}

// 13 * 1.3 = 16.9, rounded up to 17.
int MTextField::lineHeight() const { return static_cast<int>(std::ceil(kFieldFontSize * kFieldLineHeight)); }

// Without minLines the height is fixed at maxLines, or one line if that is not positive. With
// minLines it follows the text's blocks: for 2 to 6 lines, 1 block gives 2, 4 give 4 and 9 give 6.
// A maxLines of zero or less removes the upper bound; a positive one must not be below minLines,
// as std::clamp requires.
int MTextField::visibleLines() const {
  if (!isMultiline()) return 1;
  if (!options_.minLines) return options_.maxLines > 0 ? options_.maxLines : 1;
  const int lines = multi_->document()->blockCount();
  const int upper = options_.maxLines > 0 ? options_.maxLines : std::max(lines, *options_.minLines);
  return std::clamp(lines, *options_.minLines, upper);
}

// One line is 17 + 14 = 31 high, 27 when dense and 25 when borderless, which takes precedence over
// dense.
int MTextField::boxHeight() const {
  const int padY = options_.borderless ? kBorderlessPad : options_.dense ? kFieldDensePadY : kFieldPadY;
  return visibleLines() * lineHeight() + 2 * padY;
}

QString MTextField::noteText() const {
  return options_.errorText.isEmpty() ? options_.helpText : options_.errorText;
}

// The height depends on the current width through wrapping. The limits of 2 lines for help and 8
// for errors must match those passed to drawWrapped() in paintEvent().
int MTextField::noteHeight() const {
  const QString note = noteText();
  if (note.isEmpty()) return 0;
  const QFont font = kitFont(this, kNoteFontSize);
  const int maxLines = options_.errorText.isEmpty() ? 2 : 8;
  const qreal available = std::max(1, width() - kNoteInsetLeft);
  return kNoteInsetTop + static_cast<int>(std::ceil(wrappedHeight(note, font, available, maxLines)));
}

QRect MTextField::boxRect() const { return QRect(0, 0, width(), boxHeight()); }

QSize MTextField::sizeHint() const { return {200, boxHeight() + noteHeight()}; }
QSize MTextField::minimumSizeHint() const { return {60, boxHeight() + noteHeight()}; }

void MTextField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int padX = options_.borderless ? kBorderlessPad : kFieldPadX;
  const int padY = options_.borderless ? kBorderlessPad : options_.dense ? kFieldDensePadY : kFieldPadY;
  const int left = options_.prefixIcon.isNull() ? padX : kPrefixSlot;
  // The padding is chosen as in boxHeight(), so the editor's height comes out as exactly
  // visibleLines() * lineHeight(). A prefix icon's slot replaces the left padding.
  editor()->setGeometry(left, padY, std::max(0, width() - left - padX), boxHeight() - 2 * padY);
  // A new width can rewrap the note and so change the height the hints report.
  updateGeometry();
}

void MTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (options_.autofocus && !autofocusDone_ && options_.enabled) {
    // Set once, so hiding and showing the field again does not pull the focus back.
    autofocusDone_ = true;
    setProperty("qavroAutofocused", true);
    editor()->setFocus(Qt::OtherFocusReason);
  }
}

bool MTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool focused = event->type() == QEvent::FocusIn;
    if (focused != focused_) {
      focused_ = focused;
      update();
    }
  }
  // The filter only observes: the base returns false, so the editor still handles its focus
  // events.
  return QWidget::eventFilter(watched, event);
}

void MTextField::paintEvent(QPaintEvent*) {
  applyColors();
  const MTokens tokens = MTokens::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(boxRect());

  // An error outranks focus, and focus outranks borderless. The disabled check comes last and
  // overrides them all, so a disabled field with an error shows its error colour only in the note.
  QColor outline = tokens.fieldLine();
  if (!options_.errorText.isEmpty()) {
    outline = tokens.error();
  } else if (focused_) {
    outline = tokens.focus();
  } else if (options_.borderless) {
    outline = Qt::transparent;
  }
  qreal outlineWidth = focused_ ? 2 : 1;
  if (!options_.enabled) {
    outline = tokens.line();
    outlineWidth = 1;
  }
  // A borderless field gets its fill only while focused.
  if (!options_.borderless || focused_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.field());
    painter.drawRoundedRect(box, kFieldRadius, kFieldRadius);
  }
  if (outline.alpha() > 0) {
    // A pen is centred on its path, so the path is inset by half its width to keep the stroke
    // inside the box. At width 2 the inset is 1 and the radius 5, which leaves the outer corner at
    // 6.
    const qreal half = outlineWidth / 2;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outline, outlineWidth));
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), kFieldRadius - half, kFieldRadius - half);
  }
  if (!options_.prefixIcon.isNull()) {
    icons::paint(painter, QRectF(0, 0, kPrefixSlot, box.height()), options_.prefixIcon, kPrefixIconSize,
                 tokens.muted());
  }
  const QString note = noteText();
  if (!note.isEmpty()) {
    const bool error = !options_.errorText.isEmpty();
    const QRectF noteBox(kNoteInsetLeft, box.bottom() + kNoteInsetTop, width() - kNoteInsetLeft,
                         noteHeight());
    drawWrapped(painter, noteBox, note, kitFont(this, kNoteFontSize), error ? tokens.error() : tokens.muted(),
                error ? 8 : 2);
  }
}

}  // namespace qavro::ui
