#pragma once

// System-wide key grabs for the quick-capture panel, and the desktop
// session's focus around it.
//
// `GlobalHotKeys` is the seam: `grab` takes one binding exclusively for an id
// or refuses it; `releaseAll` lets every grab go. A press of a grabbed
// combination calls the `pressed` handler with its id (on the user-interface
// thread, from the event loop).
//
// X11 (`x11HotKeys`): each binding is grabbed on the root window for every
// key code of its keysym and every lock variant (none, Lock, Num Lock, both),
// each grab checked with the server; a refusal of any variant (another client
// holds it: BadAccess) releases the variants grabbed so far and refuses the
// whole binding, so no half-grabbed key stays. Presses arrive through a
// native event filter; a keyboard mapping change re-grabs every binding
// under its new key codes. The focus keeper remembers the window that had
// the input focus when the panel opened and gives the focus back to it when
// the panel hides: X11 has no window that takes keys without activating.
//
// In a Wayland session (XDG_SESSION_TYPE "wayland" or WAYLAND_DISPLAY set,
// even with XWayland's X connection, whose grabs would see only keys typed
// into X windows) or without an X connection (an off-screen platform)
// `systemHotKeys` gives keys that refuse every grab and report `unavailableReason`
// "Globale Tastenkürzel gibt es unter Wayland nicht; Qavro läuft sonst
// normal." (translated); nothing is grabbed.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_settings/linux_hot_keys.h"

namespace qavro::host {

inline constexpr const char* kNoGlobalKeysReason =
    "Globale Tastenkürzel gibt es unter Wayland nicht; Qavro läuft sonst normal.";

class GlobalHotKeys {
 public:
  virtual ~GlobalHotKeys() = default;

  // None when grabs may work; the reason when this session allows none.
  virtual std::optional<std::string> unavailableReason() const = 0;
  // Grabs `key` for `id` (all variants or none); false when refused.
  virtual bool grab(int id, const settings::HotKey& key) = 0;
  virtual void releaseAll() = 0;
  virtual void setPressed(std::function<void(int id)> pressed) = 0;

  // Before the panel takes the focus / after it hid.
  virtual void rememberFocus() {}
  virtual void returnFocus() {}
};

// Grabs on the X server of this application's connection; none when the
// application has no X connection.
std::unique_ptr<GlobalHotKeys> x11HotKeys();
// Keys of a session without grabs.
std::unique_ptr<GlobalHotKeys> unavailableHotKeys(std::string reason);
// x11HotKeys, else unavailableHotKeys with the translated reason above.
std::unique_ptr<GlobalHotKeys> systemHotKeys();

// Asks the window manager to show the native window `window` (not mapped
// yet) on every desktop; nothing without an X connection.
void showOnAllDesktops(unsigned long window);

}  // namespace qavro::host
