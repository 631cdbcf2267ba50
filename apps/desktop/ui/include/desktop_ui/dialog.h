#pragma once

// Every modal dialog of the application: showMDialog() puts a route over the
// whole window (a black barrier at alpha 0.28 with the dialog card centred on
// it) and MDialog draws the card: a titled header with a close button, the
// content, and right-aligned action buttons.
//
// Keys inside a dialog: Escape closes it (also when the barrier does not
// dismiss); Enter and keypad Enter run the default action, the onPressed of
// the last primary MButton among the actions, except with Shift held, while
// the focus is in a text editor (single-line fields submit on their own), on
// key repeats, or when that button is disabled. Keyboard focus stays inside
// the topmost dialog: a focus change that leaves it is followed by focus
// returning to the element last focused in it, or to the card itself.
//
// Routes stack per window; only the topmost one that is not closing is
// current. All of it lives on the UI thread.

#include <QMargins>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "desktop_ui/animation.h"
#include "desktop_ui/time_source.h"

namespace qavro::ui {

class MButton;
class MIconButton;
class MDialog;

// A layer over a whole window that takes input while it is on top: dialogs
// now, popup menus later. Owned by the window; deletes itself after closing.
class OverlayRoute : public QWidget {
  Q_OBJECT
 public:
  explicit OverlayRoute(QWidget* window);
  ~OverlayRoute() override;

  // The topmost route of `window` that is not closing, or nullptr.
  static OverlayRoute* current(const QWidget* window);
  // The route that holds `widget`, or nullptr.
  static OverlayRoute* enclosing(const QWidget* widget);

  bool isCurrent() const { return current(window_) == this; }
  bool isClosing() const { return closing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void markClosing() { closing_ = true; }

 private:
  QWidget* window_;
  bool closing_ = false;
  std::uint64_t order_;
};

struct DialogOptions {
  // A click on the barrier closes the dialog (with no result).
  bool barrierDismissible = true;
  // Transition length; absent: 120 ms, or none under reduced motion.
  std::optional<std::chrono::milliseconds> transition{};
};

class DialogRoute final : public OverlayRoute {
  Q_OBJECT
 public:
  using Closed = std::function<void(const QVariant& result)>;
  DialogRoute(QWidget* window, DialogOptions options);

  // Closes with `result` unless a close guard refuses; an invalid QVariant is
  // "no result" (barrier, Escape, close button). Returns whether it closed.
  bool requestClose(const QVariant& result = {});
  // QDialog's words for the same: accept closes with `result` (default
  // true), reject without one.
  bool accept(const QVariant& result = true) { return requestClose(result); }
  bool reject() { return requestClose(); }
  // A guard that may refuse close requests.
  void setCloseGuard(std::function<bool()> guard) { guard_ = std::move(guard); }
  MDialog* dialog() const { return dialog_; }
  void setDialog(MDialog* dialog);
  // 0 to 1 while opening, 1 to 0 while closing.
  double transition() const;

 Q_SIGNALS:
  // Emitted once when the route closes (at the start of its closing
  // transition), with the result or an invalid QVariant.
  void finished(const QVariant& result);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // A card whose content asks for another size is placed anew.
  bool event(QEvent* event) override;

 private:
  void layOutCard();
  void finishTransition();

  DialogOptions options_;
  std::function<bool()> guard_;
  QPointer<MDialog> dialog_;
  // Where the focus was when the dialog opened; it goes back there on close.
  QPointer<QWidget> previousFocus_;
  std::chrono::milliseconds length_;
  Progress progress_{this};
  TimerId transitionDone_ = 0;
  friend class MDialog;
};

// Shows the dialog that `build` makes (the route is its parent) over the
// window of `place` (QDialog::open's part). `onClosed`, when given, is
// connected to the route's finished() signal.
DialogRoute* showMDialog(QWidget* place, const std::function<MDialog*(DialogRoute& route)>& build,
                         DialogOptions options = {}, DialogRoute::Closed onClosed = {});

class MDialogHeader final : public QWidget {
  Q_OBJECT
 public:
  // The close button's clicked() closes the dialog that holds the header.
  MDialogHeader(const QString& title, QWidget* parent = nullptr);
  MIconButton* closeButton() const { return close_; }

 private:
  MIconButton* close_;
};

class MDialog final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWindowMargin = 48;
  static constexpr double kMaxHeightFraction = 0.85;

  struct Options {
    QString title{};
    // The body of the standard layout; owned by the dialog.
    QWidget* content = nullptr;
    // Buttons of the standard layout, usually cancel then the primary one.
    std::vector<QWidget*> actions{};
    int width = 440;
    QMargins padding{22, 20, 22, 18};
    bool scrollable = false;
    // A custom body that replaces content and actions.
    QWidget* body = nullptr;
  };

  MDialog(Options options, DialogRoute& route);

  // What Enter activates: the last primary MButton among the actions
  // (nullptr when that button is disabled or there is none).
  MButton* defaultButton() const;
  // Whether the focused widget lies inside a text editor, and inside one
  // that takes more than one line.
  static bool focusInText();
  static bool focusInMultilineText();
  MDialogHeader* header() const { return header_; }

  // The card's size for a window of `windowSize`.
  QSize cardSize(QSize windowSize) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void buildStandard();
  void buildCustom();
  void keepFocus();
  void trackFocus(QWidget* now);

  Options options_;
  DialogRoute& route_;
  MDialogHeader* header_ = nullptr;
  QPointer<QWidget> lastFocused_;
};

}  // namespace qavro::ui
