#pragma once

// Popup menus of the kit and the button that opens one.
//
// showMMenu() puts a menu route over the window of the opener: a transparent
// layer (a click on it closes the menu without a choice) with the menu card
// placed next to an anchor rectangle by placeMenu(). The card lists typed
// entries (items, dividers, headers); only enabled items can be highlighted
// and chosen. Keys, in the card: Down and Up move the highlight without
// wrapping, Home and Page Up go to the first item, End and Page Down to the
// last; Enter, keypad Enter and Space (while no type-ahead is pending)
// choose the highlighted item; Escape and Tab close without a choice;
// printable characters without Control search the labels by prefix (see
// TypeAheadBuffer); other key repeats are swallowed.
//
// The route emits finished() once with the chosen item's value or an
// invalid QVariant: at the moment it closes, or with afterClose set only when
// its closing fade has ended. Keyboard focus goes back to where it was when
// the menu opened. Everything here lives on the UI thread.

#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <variant>
#include <vector>

#include "desktop_ui/dialog.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/pressable.h"
#include "desktop_ui/time_source.h"

class QPropertyAnimation;
class QScrollArea;

namespace qavro::ui {

// A choosable row. The detail is a short text at the right end (shortcuts);
// checked marks the current choice; destructive colours the row with the
// error colour; key becomes the object name of the row's accessibility node.
struct MMenuItem {
  QVariant value;
  QString label;
  MIcon icon{};
  QString detail{};
  bool enabled = true;
  bool checked = false;
  bool destructive = false;
  QString key{};
};
// A separating line.
struct MMenuDivider {};
// A small heading, never highlighted or chosen.
struct MMenuHeader {
  QString label;
};
using MMenuEntry = std::variant<MMenuItem, MMenuDivider, MMenuHeader>;
using MMenuEntries = std::vector<MMenuEntry>;

namespace menu {

// Margin to the overlay's edges, gap to the anchor, largest panel size and
// the least panel width.
inline constexpr int kEdge = 8;
inline constexpr int kGap = 4;
inline constexpr int kMaxWidth = 420;
inline constexpr int kMaxHeight = 440;
inline constexpr int kMinWidth = 180;
// The type-ahead buffer empties this long after the last typed character.
inline constexpr std::chrono::milliseconds kTypeAheadPause{900};

// The panel's rectangle in an overlay of `overlay` size for a panel that
// wants `wanted` (its size is first limited to min(420, W - 16) x
// min(440, H - 16)): left-aligned with the anchor but kept 8 px inside the
// right edge and never left of 8; 4 px below the anchor, else 4 px above
// it, else 8 px above the bottom edge (at least 8 px below the top).
QRect placeMenu(const QRect& anchor, QSize overlay, QSize wanted);

// The least panel width for an anchor: max(180, anchor width).
int minimumWidth(const QRect& anchor);

// Whether entry `i` is an enabled item.
bool selectable(const MMenuEntries& entries, int i);
// The first selectable index from start + step on in steps of `step`, or
// `start` when there is none (no wrap-around).
int nextSelectable(const MMenuEntries& entries, int start, int step);

// The index a type-ahead `buffer` moves to among `count` entries from
// `current` (-1: none): the search starts after `current` for a one-letter
// buffer and at `current` itself for a longer one (a growing prefix may
// still match it), wraps around once, and takes the first index that
// `matches` accepts whose lower-case label starts with `buffer`. -1 when
// none matches.
int typeAheadIndex(int count, int current, const QString& buffer,
                   const std::function<bool(int index, const QString& lowerPrefix)>& matches);

// The rectangle of `widget` in its window's coordinates (the anchor of a
// menu opened at it).
QRect mRectOf(const QWidget* widget);

}  // namespace menu

// The type-ahead text of a menu or select: characters are appended in lower
// case; the buffer empties 900 ms after the last one (a timer of the kit's
// TimeSource, cancelled with the buffer).
class TypeAheadBuffer {
 public:
  TypeAheadBuffer() = default;
  ~TypeAheadBuffer();
  TypeAheadBuffer(const TypeAheadBuffer&) = delete;
  TypeAheadBuffer& operator=(const TypeAheadBuffer&) = delete;

  // Appends `text` and restarts the pause; returns the buffer.
  const QString& append(const QString& text);
  bool isEmpty() const { return buffer_.isEmpty(); }
  const QString& text() const { return buffer_; }

 private:
  QString buffer_;
  TimerId timer_ = 0;
};

struct MenuOptions {
  // The item to highlight first (when it is an enabled item).
  QVariant initialValue{};
  QString semanticLabel{};
  // Deliver the result only after the closing fade.
  bool afterClose = false;
};

class MMenuPanel;

class MMenuRoute final : public OverlayRoute {
  Q_OBJECT
 public:
  MMenuRoute(QWidget* window, const QRect& anchor, MMenuEntries entries, MenuOptions options);
  ~MMenuRoute() override;

  MMenuPanel* panel() const { return panel_; }
  // Closes with `value` (invalid: no choice). Returns false when closing.
  bool close(const QVariant& value = {});
  // Moves the anchor (window coordinates) and places the panel again.
  void setAnchor(const QRect& anchor);

 Q_SIGNALS:
  void finished(const QVariant& value);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();
  void deliver();

  QRect anchor_;
  MenuOptions options_;
  MMenuPanel* panel_;
  QPointer<QWidget> previousFocus_;
  QVariant result_;
  bool delivered_ = false;
  QPropertyAnimation* fade_ = nullptr;
};

// The card of a menu: rows in a scroll area, keyboard navigation and
// type-ahead. Object name "m-menu"; the rows widget is "m-menu-rows".
class MMenuPanel final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPadding = 4;
  static constexpr int kRadius = 8;

  MMenuPanel(MMenuEntries entries, const QVariant& initialValue, int minimumWidth, MMenuRoute& route);
  ~MMenuPanel() override;

  int highlighted() const { return highlighted_; }
  const MMenuEntries& entries() const { return entries_; }
  // The panel's natural size: widest row (at least the minimum width) by the
  // rows' height, with padding; not yet limited by the overlay.
  QSize wantedSize() const;
  // Geometry of row `i` inside the rows widget.
  QRect rowRect(int i) const;
  QWidget* rows() const { return rows_; }
  QScrollArea* scrollArea() const { return scroll_; }

  void move(int i);
  void choose(int i);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void typeAhead(const QString& character);
  void reveal();

  MMenuEntries entries_;
  int minimumWidth_;
  MMenuRoute& route_;
  int highlighted_ = -1;
  TypeAheadBuffer typeAhead_;
  QScrollArea* scroll_;
  QWidget* rows_;
  std::vector<int> tops_;  // top of every row, plus the end
};

// Opens a menu of `entries` at `anchor` (window coordinates of `opener`'s
// window). `onResult`, when given, is connected to finished().
MMenuRoute* showMMenu(QWidget* opener, const QRect& anchor, MMenuEntries entries, MenuOptions options = {},
                      std::function<void(const QVariant&)> onResult = {});

// A button that opens a menu under itself and reports the choice through
// selected(). With an icon it is a 30 px icon button whose tooltip and
// accessibility label are `label`; without one it shows `child` and uses the
// label as tooltip only. The entries are asked for anew at every opening.
class MMenuButton final : public MPressable {
  Q_OBJECT
 public:
  using Entries = std::function<MMenuEntries()>;
  MMenuButton(Entries entries, const QString& label, const MIcon& icon, QWidget* parent = nullptr);
  MMenuButton(Entries entries, const QString& label, QWidget* child, QWidget* parent = nullptr);

  // Opens the menu (what a click does).
  MMenuRoute* open();

 Q_SIGNALS:
  void selected(const QVariant& value);

 protected:
  void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                 const MTokens& tokens) override;
  QSize faceSizeHint() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Entries entries_;
  QString label_;
  MIcon icon_;
  QWidget* child_ = nullptr;
};

}  // namespace qavro::ui
