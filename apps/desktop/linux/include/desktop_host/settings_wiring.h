#pragma once

// The settings in the window: "workspace.settings" (Strg+, and the host
// menu's "Einstellungen …") and "settings.appearance" open the general tab,
// "settings.shortcuts" the shortcut settings; preferences changed anywhere
// are stored through the one PreferenceStore, which also tells the host's
// surfaces the interface language once the first frame is up.
//
//   parts->settings = std::make_unique<SettingsWiring>(context, *screen, *commands, reminders,
//                                                      similaritySwitched, documents, census);
//
// `similaritySearchSwitched` hears the preference `similaritySearch` change
// (on: the semantic sync is armed; off: it is cancelled and the worker shut
// down).
//
// The registrations last as long as the object.
//
// Threads: user-interface thread.

#include <functional>
#include <memory>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_services.h"
#include "desktop_host/wiring_census.h"

namespace qavro::settings {
class PreferenceStore;
struct SettingsServices;
}  // namespace qavro::settings

namespace qavro::host {

class DocumentWiring;
class WindowReminders;

class SettingsWiring {
 public:
  SettingsWiring(app::AppContext& context, home::HomeScreen& screen, home::CommandTable& commands,
                 std::shared_ptr<WindowReminders> reminders,
                 std::function<void(bool on)> similaritySearchSwitched,
                 std::shared_ptr<DocumentWiring> documents, const std::shared_ptr<WiringCensus>& census);
  ~SettingsWiring();

  const std::shared_ptr<settings::PreferenceStore>& store() const { return store_; }

 private:
  std::shared_ptr<settings::PreferenceStore> store_;
  std::shared_ptr<const settings::SettingsServices> services_;
  std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
