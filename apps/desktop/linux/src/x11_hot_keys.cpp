/*
 * Global key bindings on X11 are held as passive grabs on the root window, made over the
 * connection Qt already has open. grab() turns a keysym into key codes and claims each of them
 * with every lock variant, and the native event filter looks key presses up in the same table and
 * hands the binding's id to the callback. A keyboard mapping change drops all grabs and takes them
 * again from the remembered bindings. Where no such grabs can be had, a stand-by implementation
 * refuses every binding and gives a reason. The end of the code marks a window as present on every
 * desktop through window manager properties.
 */
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "desktop_host/global_hot_keys.h"
#include "desktop_i18n/l10n.h"

namespace qavro::host {
namespace {

namespace x11_mask = settings::x11_mask;

// The lock modifiers a grab is repeated with, so that Caps Lock or Num Lock
// being on does not hide the key.
constexpr std::uint16_t kLockVariants[] = {0, x11_mask::kLock, x11_mask::kNumLock,
                                           x11_mask::kLock | x11_mask::kNumLock};

// Lets callers work with one interface whether or not keys can be grabbed: every grab() reports
// failure, and a callback passed to setPressed() is dropped because no press will ever be
// delivered.
class UnavailableHotKeys final : public GlobalHotKeys {
 public:
  explicit UnavailableHotKeys(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> unavailableReason() const override { return reason_; }
  bool grab(int, const settings::HotKey&) override { return false; }
  void releaseAll() override {}
  void setPressed(std::function<void(int)>) override {}

 private:
  std::string reason_;
};

struct KeySymbolsFree {
  void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};

// The connection is borrowed from Qt and never closed here. Key presses for the grabs therefore
// arrive through Qt's own event loop, which is why this class is also a native event filter.
class X11HotKeys final : public GlobalHotKeys, public QAbstractNativeEventFilter {
 public:
  explicit X11HotKeys(xcb_connection_t* connection)
      : connection_(connection),
        root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root),
        symbols_(xcb_key_symbols_alloc(connection)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~X11HotKeys() override {
    // The application object may already be gone at this point, so the pointer is checked before
    // the filter is removed.
    if (QCoreApplication* application = QCoreApplication::instance())
      application->removeNativeEventFilter(this);
    // The server keeps passive grabs until the client's connection closes, and that connection can
    // outlive this object, so they are given back explicitly.
    releaseAll();
  }

  std::optional<std::string> unavailableReason() const override { return std::nullopt; }

  // All or nothing: the binding is recorded only if every key code was granted with every lock
  // variant. A keysym found on two key codes needs 2 x 4 = 8 grabs; if the sixth is refused, the
  // five already taken are undone and false is returned. A keysym that no key produces counts as
  // refused.
  bool grab(int id, const settings::HotKey& key) override {
    std::vector<Grab> taken;
    const std::vector<xcb_keycode_t> codes = keyCodesOf(key.keysym);
    bool refused = codes.empty();
    for (const xcb_keycode_t code : codes) {
      for (const std::uint16_t variant : kLockVariants) {
        const auto modifiers = static_cast<std::uint16_t>(key.modifiers | variant);
        // The checked form with xcb_request_check() waits for the server's verdict, so a
        // combination another client already holds shows up here as an error. Asynchronous modes
        // keep keyboard and pointer events flowing while the grab is active.
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 0, root_, modifiers, code,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
          std::free(error);
          refused = true;
          break;
        }
        taken.push_back({code, modifiers});
      }
      // The inner break leaves only the lock variants; this one stops the remaining key codes too.
      if (refused) break;
    }
    if (refused) {
      for (const Grab& grab : taken)
        ungrab(grab);
      xcb_flush(connection_);
      return false;
    }
    xcb_flush(connection_);
    keys_[id] = key;
    // The table stores the mask without lock bits, so the four grabs of one key code fall on the
    // same entry: eight grabs on two key codes leave two entries.
    for (const Grab& grab : taken)
      grabs_[{grab.code, static_cast<std::uint16_t>(key.modifiers)}] = id;
    return true;
  }

  void releaseAll() override {
    // Each entry stands for four grabs, so the lock variants are combined with the stored mask
    // again to name exactly the modifiers grab() used.
    for (const auto& [grab, id] : grabs_)
      for (const std::uint16_t variant : kLockVariants)
        ungrab({grab.first, static_cast<std::uint16_t>(grab.second | variant)});
    xcb_flush(connection_);
    grabs_.clear();
    keys_.clear();
  }

  void setPressed(std::function<void(int)> pressed) override { pressed_ = std::move(pressed); }

  // Call this before taking the focus away; returnFocus() uses what is noted here. If the server
  // gives no reply, the earlier value stays.
  void rememberFocus() override {
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_);
    if (xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection_, cookie, nullptr)) {
      previousFocus_ = reply->focus;
      std::free(reply);
    }
  }

  void returnFocus() override {
    // These two values mean "no focus" and "focus follows the pointer". Neither is a window that
    // could be given the focus back.
    if (previousFocus_ == XCB_NONE || previousFocus_ == XCB_INPUT_FOCUS_POINTER_ROOT) return;
    // The window may be gone meanwhile: the error is dropped.
    const xcb_void_cookie_t cookie = xcb_set_input_focus_checked(
        connection_, XCB_INPUT_FOCUS_POINTER_ROOT, std::exchange(previousFocus_, XCB_NONE), XCB_CURRENT_TIME);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) std::free(error);
  }

  // Returning true consumes the event, which happens only for a press that matches a binding.
  // Mapping changes are acted on but passed along, so that Qt sees them as well.
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only tells whether the event came through SendEvent; without it the rest
    // compares directly with the event codes.
    const std::uint8_t type = event->response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY) {
      remap(reinterpret_cast<xcb_mapping_notify_event_t*>(event));
      return false;
    }
    if (type != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The grabs are made with owner_events 0, so their presses are reported relative to the root
    // window. Presses reported for another window are ordinary typing.
    if (press->event != root_) return false;
    // The low eight bits of the state are the modifiers; mouse buttons and the keyboard group sit
    // above them. Removing the lock bits as well gives the form in which grab() stored the mask,
    // so a press with Num Lock on finds the same entry as one without.
    const auto modifiers =
        static_cast<std::uint16_t>(press->state & ~(x11_mask::kLock | x11_mask::kNumLock) & 0xFF);
    const auto found = grabs_.find({press->detail, modifiers});
    if (found == grabs_.end()) return false;
    if (pressed_) pressed_(found->second);
    return true;
  }

 private:
  struct Grab {
    xcb_keycode_t code;
    std::uint16_t modifiers;
  };

  // The library returns an allocated list ended by XCB_NO_SYMBOL, or null if no key carries the
  // keysym. Both null and missing symbol tables give an empty result, which grab() treats as a
  // refusal.
  std::vector<xcb_keycode_t> keyCodesOf(std::uint32_t keysym) const {
    std::vector<xcb_keycode_t> codes;
    if (!symbols_) return codes;
    xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols_.get(), keysym);
    for (xcb_keycode_t* code = found; code != nullptr && *code != XCB_NO_SYMBOL; ++code)
      codes.push_back(*code);
    std::free(found);
    return codes;
  }

  void ungrab(const Grab& grab) { xcb_ungrab_key(connection_, grab.code, root_, grab.modifiers); }

  // The keyboard's layout changed: the same keysyms now sit on other key
  // codes. A binding the server refuses now stays released.
  void remap(xcb_mapping_notify_event_t* event) {
    // A pointer mapping concerns mouse buttons only and moves no key.
    if (!symbols_ || event->request == XCB_MAPPING_POINTER) return;
    // The cached symbol table has to be refreshed first, since grab() below looks key codes up in
    // it.
    xcb_refresh_keyboard_mapping(symbols_.get(), event);
    // A copy is needed because releaseAll() empties keys_ and grab() fills it again during the
    // loop. A binding that fails is absent from keys_ afterwards, so the next mapping change does
    // not retry it.
    const std::map<int, settings::HotKey> keys = keys_;
    releaseAll();
    for (const auto& [id, key] : keys)
      grab(id, key);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree> symbols_;
  std::map<int, settings::HotKey> keys_;
  // (key code, binding mask) to id; each grabbed with every lock variant.
  std::map<std::pair<xcb_keycode_t, std::uint16_t>, int> grabs_;
  std::function<void(int)> pressed_;
  xcb_window_t previousFocus_ = XCB_NONE;
};

}  // namespace

// Null means that Qt is not running as a GUI application on an X11 connection; systemHotKeys()
// turns that into the unavailable variant.
std::unique_ptr<GlobalHotKeys> x11HotKeys() {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return nullptr;
  auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return nullptr;
  return std::make_unique<X11HotKeys>(x11->connection());
}

std::unique_ptr<GlobalHotKeys> unavailableHotKeys(std::string reason) {
  return std::make_unique<UnavailableHotKeys>(std::move(reason));
}

// A Wayland session: an X connection there is XWayland's, whose grabs see
// only the keys typed into X windows.
bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type != nullptr && std::strcmp(type, "wayland") == 0) || (display != nullptr && *display != '\0');
}

// The session type is asked first because an X connection can exist under Wayland too. The result
// is never null, so callers need only look at unavailableReason().
std::unique_ptr<GlobalHotKeys> systemHotKeys() {
  if (waylandSession()) return unavailableHotKeys(l10n::tr(kNoGlobalKeysReason));
  if (std::unique_ptr<GlobalHotKeys> keys = x11HotKeys()) return keys;
  return unavailableHotKeys(l10n::tr(kNoGlobalKeysReason));
}

namespace {

// Waits for the server's reply. The 0 asks for the atom to be created if it does not exist yet, so
// XCB_ATOM_NONE comes back only when the request itself fails.
xcb_atom_t internedAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

void showOnAllDesktops(unsigned long window) {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection() || window == 0) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t state = internedAtom(connection, "_NET_WM_STATE");
  const xcb_atom_t sticky = internedAtom(connection, "_NET_WM_STATE_STICKY");
  if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;
  // Appending keeps the states already set on the window, where replacing would wipe them.
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window), state,
                      XCB_ATOM_ATOM, 32, 1, &sticky);
  // Every desktop, for window managers that read the desktop number.
  const xcb_atom_t desktop = internedAtom(connection, "_NET_WM_DESKTOP");
  // In the window manager conventions this value in the desktop property stands for all desktops,
  // not for a desktop with that number.
  const std::uint32_t all = 0xFFFFFFFF;
  if (desktop != XCB_ATOM_NONE)
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), desktop,
                        XCB_ATOM_CARDINAL, 32, 1, &all);
  xcb_flush(connection);
}

}  // namespace qavro::host
