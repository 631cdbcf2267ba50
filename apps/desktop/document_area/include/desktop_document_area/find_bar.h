#pragma once

// The find and replace bar above the main editor ("find-bar"): the query
// field ("find-query", placeholder "Suchen"), the counter, previous and next
// ("find-previous", "find-next"), the replace part ("find-replacement",
// "find-replace-one", "find-replace-all", or "find-open-replace" to show
// it) and the close button ("find-close"). Escape closes the bar and gives
// the focus back to the editor; Enter and Shift+Enter step forward and back.
// After "Replace all" no match is current: the editor's selection collapses
// at its end. The bar closes when another document opens in the main view,
// whose matches it never found.
//
// The bar drives a `FindSession` on the controller of the editor view that
// `FindBarHooks::editor` answers and hands the matches and the current one to
// that view as find highlights while it is open; closing clears them (the
// query stays for the next opening). Replacing is refused while `blocked`
// answers true (an operation is busy or the vault is read-only).
//
// UI thread only. The editor view may change or go away between calls; the
// bar asks for it each time.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "desktop_document_area/find_state.h"

namespace vardle::editor {
class BlockEditorView;
}

namespace qavro::ui {
class MButton;
class MIconButton;
class MTextField;
}  // namespace qavro::ui

class QLabel;

namespace qavro::document_area {

struct FindBarHooks {
  std::function<vardle::editor::BlockEditorView*()> editor;
  std::function<bool()> blocked;
  std::function<void(const std::string& text)> status;  // the status line
  // Runs after the next frame (focusing the field); none: at once.
  std::function<void(std::function<void()>)> afterFrame;
  std::function<void()> changed;  // the bar opened or closed
};

class FindBar final : public QWidget {
  Q_OBJECT
 public:
  explicit FindBar(FindBarHooks hooks, QWidget* parent = nullptr);
  ~FindBar() override;

  bool isOpen() const { return open_; }
  bool replaceOpen() const { return replaceOpen_; }
  FindSession& session() { return session_; }
  QString counterText() const;

  // Opens the bar (false without an editor: the key goes on). A selection
  // within one block becomes the query.
  bool openFind(bool replace);
  // Closes the bar and clears the highlights; the focus goes to the editor
  // unless `focusEditor` is false (another document took the editor's place).
  void closeFind();
  void closeFind(bool focusEditor);
  // Finds again for the field's text; selects the current match when `select`.
  void updateFind(bool select = true);
  void stepFind(int step);
  void replaceCurrent();
  void replaceAll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void bindEditor();
  void showMatch();
  void present();
  void pushHighlights();
  bool blocked() const { return hooks_.blocked && hooks_.blocked(); }
  vardle::editor::BlockEditorView* editor() const { return hooks_.editor ? hooks_.editor() : nullptr; }

  FindBarHooks hooks_;
  FindSession session_;
  // The view whose controller the session is attached to; when it is gone
  // the controller may be gone too, and the session forgets it untouched.
  QPointer<vardle::editor::BlockEditorView> boundView_;
  bool open_ = false;
  bool replaceOpen_ = false;
  ui::MTextField* query_ = nullptr;
  QLabel* counter_ = nullptr;
  ui::MIconButton* previous_ = nullptr;
  ui::MIconButton* next_ = nullptr;
  ui::MTextField* replacement_ = nullptr;
  ui::MButton* replaceOne_ = nullptr;
  ui::MButton* replaceAll_ = nullptr;
  ui::MButton* openReplace_ = nullptr;
  ui::MIconButton* close_ = nullptr;
};

}  // namespace qavro::document_area
