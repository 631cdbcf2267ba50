/*
 * Gives keyboard focus back to the shortcut layer after a focus change; mayReclaim is asked again
 * in the deferred step, because focus may have moved on by then.
 */
#include "desktop_home/focus_routing.h"

namespace qavro::home {

void ShortcutFocusReclaimer::focusChanged() {
  if (!home_()) return;
  FocusSnapshot now = hooks_.snapshot();
  if (!now.appActive) return;
  if (keysInText_ && !now.inText && hooks_.keyboardToWindow) hooks_.keyboardToWindow();
  keysInText_ = now.inText;
  if (!mayReclaim(now)) return;
  hooks_.defer([hooks = hooks_, home = home_] {
    if (!home()) return;
    if (mayReclaim(hooks.snapshot())) hooks.focusShortcutLayer();
  });
}

}  // namespace qavro::home
