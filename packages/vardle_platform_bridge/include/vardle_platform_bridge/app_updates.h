#pragma once

// The library's side of the software updater channel "vardle/updates".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace vardle::bridge {

struct AppUpdateState {
  bool configured = false;                      // the host has a working updater
  bool automaticChecks = false;                 // the updater checks on its own
  bool canCheck = false;                        // a check can start now
  std::optional<std::string> availableVersion;  // an update the updater announced

  // (false, false, false, none): also the state without a host.
  static AppUpdateState notConfigured() { return {}; }

  friend bool operator==(const AppUpdateState&, const AppUpdateState&) = default;
};

class AppUpdatesBridge {
 public:
  explicit AppUpdatesBridge(std::shared_ptr<HostChannels> channels = processHostChannels())
      : channel_(std::move(channels), channels::kUpdates) {}

  // "language": "de" or "en", or none for the system language.
  void setLanguage(const std::optional<std::string>& language, Done<Nothing> done = {}) const;

  // "state". A map answer whose `configured` is exactly true gives the
  // configured state: `automaticChecks` and `canCheck` true only when exactly
  // true, `availableVersion` when text (any other value but nothing fails with
  // TypeError "Available version is not text"). Any other answer, and a
  // missing handler, give the not-configured state; host errors are passed on.
  void state(Done<AppUpdateState> done) const;

  // "checkForUpdates".
  void checkForUpdates(Done<Nothing> done = {}) const;
  // "setAutomaticChecks"; every failure is passed on, a missing handler too.
  void setAutomaticChecks(bool on, Done<Nothing> done = {}) const;

  // Handles "availableVersion" from the host: the version text, or none when
  // the update session ended (an argument that is not text counts as none).
  // Other methods are ignored. An empty handler removes it.
  void setAvailableVersionHandler(std::function<void(const std::optional<std::string>&)> handler) const;

 private:
  MethodChannel channel_;
};

}  // namespace vardle::bridge
