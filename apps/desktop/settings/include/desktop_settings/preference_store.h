#pragma once

// The one road through which the window stores changed preferences, and the
// language of the host's own surfaces.
//
// `store`: when the language changes, `updateCaptureLanguage` starts (not
// waited for); the holder takes the new preferences at once (every screen
// rebuilds with them) and queues the write of `app-preferences.json`; when
// `systemNotifications` changes the reminder schedule is rebuilt; when
// `similaritySearch` changes `similaritySearchChanged` runs. A failed write
// shows "Einstellung nicht gespeichert: {0}" with the failure's text; the
// new values stay in effect.
//
// `updateCaptureLanguage`, each step after the previous one answered: the
// quick-capture panel's language (true for English), the menu titles
// "Qavro-Hilfe" and "Einstellungen …" in the resolved language, and the
// stored choice to the updater ("de", "en", or none for the system). A host
// without a handler is no error; a failing step ends the sequence.
//
// Threads: user-interface thread only (the write's failure arrives there).

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop_device/preferences_controller.h"
#include "vardle_platform_bridge/host_channel.h"

namespace qavro::settings {

struct PreferenceStoreHooks {
  std::shared_ptr<device::PreferencesController> preferences;
  std::shared_ptr<vardle::bridge::HostChannels> channels;
  // The machine's locale name; default l10n::systemLocaleName.
  std::function<std::string()> systemLocale;
  // Rebuilds the reminder schedule under the new setting.
  std::function<void()> refreshReminders;
  std::function<void(bool on)> similaritySearchChanged;
  std::function<void(const std::string& message)> status;
  std::function<std::string(std::exception_ptr)> describe;
  // Runs `task` on the user-interface thread (the write completes elsewhere).
  std::function<void(std::function<void()> task)> post;
};

class PreferenceStore : public std::enable_shared_from_this<PreferenceStore> {
 public:
  explicit PreferenceStore(PreferenceStoreHooks hooks) : hooks_(std::move(hooks)) {}

  void store(const device::AppPreferences& preferences);
  // `done` when the last step answered or a step failed.
  void updateCaptureLanguage(device::AppLanguage language, std::function<void()> done = {});

 private:
  PreferenceStoreHooks hooks_;
};

}  // namespace qavro::settings

namespace qavro::settings {

// Whether `name` is a zone of the time-zone database as the zone field lists
// it (or "UTC"): the name is looked up in that list before the database is
// asked, so no text reaches it as a path.
bool isKnownWorkZone(std::string_view name);

}  // namespace qavro::settings
