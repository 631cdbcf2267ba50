#pragma once

// The library's side of three host channels: the application menu and window
// ("vardle/app_menu"), the global quick-capture panel and its hot keys
// ("vardle/quick_capture") and links opened from outside ("vardle/deep_links").
//
// Each bridge is stateless apart from its transport (the process's host
// channels unless one is given). Every call completes through an optional
// `done`; callers may ignore it. Unless a method says otherwise, a missing host
// handler completes with nothing, and any other host error (HostCallError) is
// passed on unchanged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vardle_platform_bridge/host_channel.h"

namespace vardle::bridge {

namespace channels {
inline constexpr const char* kAppMenu = "vardle/app_menu";
inline constexpr const char* kQuickCapture = "vardle/quick_capture";
inline constexpr const char* kDeepLinks = "vardle/deep_links";
inline constexpr const char* kUpdates = "vardle/updates";
inline constexpr const char* kFolders = "vardle/folders";
inline constexpr const char* kClipboard = "vardle/clipboard";
}  // namespace channels

// Installs on `channel` a handler that passes the text argument of calls of
// `method` to `handler` and ignores every other call (another method, or an
// argument that is not text). Every call is answered with nothing. An empty
// handler removes the channel's handler.
void setTextCallHandler(const MethodChannel& channel, const std::string& method,
                        std::function<void(const std::string&)> handler);

class AppMenuBridge {
 public:
  explicit AppMenuBridge(std::shared_ptr<HostChannels> channels = processHostChannels())
      : channel_(std::move(channels), channels::kAppMenu) {}

  // "windowReady": the window may be shown now.
  void windowReady(Done<Nothing> done = {}) const;
  // "settingsTitle" and "helpTitle": the titles of the two menu items the host adds.
  void setSettingsTitle(const std::string& title, Done<Nothing> done = {}) const;
  void setHelpTitle(const std::string& title, Done<Nothing> done = {}) const;
  // "keyboardToWindow": the host makes the library's view the first responder.
  void keyboardToWindow(Done<Nothing> done = {}) const;
  // Handles "command" (text: a command id such as "help.features"); empty removes it.
  void setHandler(std::function<void(const std::string& commandId)> handler) const;

 private:
  MethodChannel channel_;
};

// The colours of the main window that the quick-capture panel takes over, as
// 32-bit ARGB values, and the interface text scale (scaled 13-point text size
// divided by 13).
struct QuickCaptureAppearance {
  bool dark = false;
  std::uint32_t surface = 0;
  std::uint32_t field = 0;
  std::uint32_t text = 0;
  std::uint32_t muted = 0;
  std::uint32_t accent = 0;
  std::uint32_t onAccent = 0;
  std::uint32_t border = 0;
  double scale = 1.0;

  // The map sent as "appearance", keys in the order of the fields above.
  Json toJson() const;
};

class QuickCaptureBridge {
 public:
  explicit QuickCaptureBridge(std::shared_ptr<HostChannels> channels = processHostChannels())
      : channel_(std::move(channels), channels::kQuickCapture) {}

  // "language": true for English panel texts.
  void setLanguage(bool english, Done<Nothing> done = {}) const;
  // "appearance": restyles the panel.
  void setAppearance(const QuickCaptureAppearance& appearance, Done<Nothing> done = {}) const;
  // "recordShortcut": true suspends the global hot keys while the user records one.
  void recordShortcut(bool recording, Done<Nothing> done = {}) const;
  // "shortcutSettings": the map {platform, enabled, registrationFailed,
  // bindings, defaults}, or none when the host answers nothing or has no
  // handler. An answer that is neither a map nor nothing fails with TypeError
  // "Shortcut settings are not a map".
  void shortcutSettings(Done<std::optional<Json>> done) const;
  // "saveShortcuts" with {"enabled", "bindings"}; the binding maps are the
  // host's and travel unchanged. A missing handler is passed on as
  // MissingHandlerError, like every host error.
  void saveShortcuts(Json bindings, bool enabled, Done<Nothing> done = {}) const;

 private:
  MethodChannel channel_;
};

class DeepLinkBridge {
 public:
  explicit DeepLinkBridge(std::shared_ptr<HostChannels> channels = processHostChannels())
      : channel_(std::move(channels), channels::kDeepLinks) {}

  // Handles "open" (text: the opened link); empty removes it.
  void setHandler(std::function<void(const std::string& link)> handler) const;
  // "takePending": the first link queued before the library was ready, or
  // none (also without a host handler). Tells the host that it may send
  // "open" calls from now on. An answer that is neither text nor nothing fails
  // with TypeError "Pending link is not text".
  void takePending(Done<std::optional<std::string>> done) const;

 private:
  MethodChannel channel_;
};

}  // namespace vardle::bridge
