#pragma once

// Gives the keyboard back to the window's shortcut layer.
//
// After a dialog, a menu or an overlay closed, after a pane was rebuilt or
// after a click on an empty spot, the toolkit can be left with no focused
// node, and then no key would reach a window shortcut. `focusChanged` runs
// after every focus change: it tells the host when the keyboard left text
// input, and, when nothing claims the focus, the application is active and
// no dialog or menu lies above the window, it asks for the shortcut layer's
// focus in a deferred task that checks everything again (so a focus request
// made by other code in between wins).
//
// Threads: user-interface thread only.

#include <functional>

#include "desktop_state/container.h"

namespace qavro::home {

// The focus situation at one moment.
struct FocusSnapshot {
  bool appActive = true;
  // The primary focus sits inside an editable text field or a block editor.
  bool inText = false;
  // Some node other than a focus scope (the window, a pane marker) has it.
  bool claimed = false;
  bool shortcutLayerFocused = false;
  // No dialog or menu route is open above the home screen.
  bool homeTopmost = true;
};

class ShortcutFocusReclaimer {
 public:
  struct Hooks {
    std::function<FocusSnapshot()> snapshot;
    std::function<void()> keyboardToWindow;
    // Runs the task after the current focus change settled, before the next
    // frame.
    std::function<void(std::function<void()>)> defer;
    std::function<void()> focusShortcutLayer;
  };

  ShortcutFocusReclaimer(Hooks hooks, state::Alive home) : hooks_(std::move(hooks)), home_(std::move(home)) {}

  void focusChanged();
  bool keysInText() const noexcept { return keysInText_; }

 private:
  static bool mayReclaim(const FocusSnapshot& now) {
    return now.appActive && !now.claimed && !now.shortcutLayerFocused && now.homeTopmost;
  }

  Hooks hooks_;
  state::Alive home_;
  bool keysInText_ = false;
};

}  // namespace qavro::home
