#pragma once

// The stack of notice cards at the top right of the home screen: 340 px wide,
// 56 px below the top and 16 px from the right edge, newest first with 8 px
// between cards. Each card (key "notice-<id>") shows a bell, the title, a
// close button (key "notice-close-<id>"), the text and the actions (keys
// "notice-action-<n>-<id>", n counting from 0); pressing
// an action closes the notice first and then runs it; Escape inside a card
// closes that card. With no notices the layer is hidden.
//
// Threads: user-interface thread only.

#include <QString>
#include <QWidget>

namespace qavro::home {

class HomeScreen;
struct Notice;

class NoticeLayer final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 340;
  static constexpr int kTop = 56;
  static constexpr int kRight = 16;
  static constexpr int kGap = 8;

  NoticeLayer(HomeScreen& home, QWidget* parent);

  // Builds the cards of the home screen's queue afresh.
  void rebuild();
  // Keeps the layer in its corner of the parent.
  void place();
  // Tells assistive technology about a new notice.
  void announce(const QString& text);

 private:
  QWidget* card(const Notice& notice);

  HomeScreen& home_;
};

}  // namespace qavro::home
