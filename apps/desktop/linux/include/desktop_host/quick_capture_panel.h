#pragma once

// The quick-capture panel's window: a frameless tool window above all
// others, 430 wide, on every desktop (_NET_WM_STATE_STICKY under X11), with
// a header (the kind's symbol, the heading and the close button), the
// one-line input in a rounded frame, and a footer with the preview (at most
// three lines) and Save (at least 92 × 30). It holds no capture state: the
// controller (quick_capture.h) fills it and listens to its signals.
//
// Keys: "quick-capture-panel", "quick-capture-icon", "quick-capture-heading",
// "quick-capture-close", "quick-capture-input-surface", "quick-capture-input",
// "quick-capture-preview", "quick-capture-save". All texts are plain text.
//
// Escape hides the window when `canClose` says so. `hidden` follows every
// hide, whatever its cause.
//
// Threads: user-interface thread only.

#include <QColor>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qavro::host {

// The panel's colours and text scale.
struct PanelLook {
  bool dark = false;
  double scale = 1.0;
  QColor accent;
  QColor onAccent;
  QColor muted;
  QColor field;
  QColor text;
  QColor surface;
  QColor border;
};

struct PanelTexts {
  QString heading;
  QString placeholder;
  QString close;
  QString save;
};

class QuickCapturePanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 430;
  static constexpr int kInitialHeight = 156;

  QuickCapturePanel();

  void setCanClose(std::function<bool()> canClose) { canClose_ = std::move(canClose); }
  // The kind's symbol: an icon font glyph name.
  void setSymbol(const char* glyph);
  void setTexts(const PanelTexts& texts);
  void setLook(const PanelLook& look);
  void setInput(const QString& text);
  QString input() const;
  void setInputEnabled(bool enabled);
  void focusInput();
  QString preview() const;
  void setPreview(const QString& text);
  void setSaveEnabled(bool enabled);
  bool saveEnabled() const;
  // The height the layout needs at the panel's width.
  int fittingHeight() const;

 Q_SIGNALS:
  void edited(const QString& text);
  void submitRequested();
  void closeRequested();
  void hidden();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void restyle();

  std::function<bool()> canClose_ = [] { return true; };
  PanelLook look_;
  QLabel* icon_;
  QLabel* heading_;
  QPushButton* dismiss_;
  QWidget* inputSurface_;
  QLineEdit* input_;
  QLabel* preview_;
  QPushButton* save_;
};

}  // namespace qavro::host
