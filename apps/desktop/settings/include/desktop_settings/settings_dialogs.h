#pragma once

// The two settings dialogs of the main window, sharing one frame: the
// general tab ("Einstellungen", the device's preferences, the updater's
// automatic checks and the open vault's working time zone) and the tab
// "Tastenkürzel" (the shortcut settings with the key recorder). Choosing the
// other tab closes one dialog and opens the other; closing the shortcut tab
// in any way opens the general tab again, and the sequence ends when the
// general tab closes ("Fertig", Escape, the close button or the barrier).
//
// Keys of the general tab: "prefs-theme", "prefs-language",
// "prefs-date-style", "prefs-text-scale", "prefs-editor-scale",
// "prefs-reduce-motion", "prefs-expand-aliases", "prefs-aliases-as-links",
// "prefs-typing-shortcuts", "prefs-mark-terms",
// "prefs-expand-terms-on-export", "prefs-page-captures",
// "prefs-similarity-search", "prefs-system-notifications",
// "prefs-automatic-updates" (only with a configured updater),
// "workspace-zone-" + the zone (only with a writable vault open and no long
// operation running), "prefs-close"; the tab switch "settings-tab-general" /
// "settings-tab-shortcuts".
//
// Keys of the shortcut tab: "shortcut-search", "shortcut-recording",
// "shortcut-message", "shortcut-accept-conflict", "shortcut-global-enabled",
// "shortcut-global-unavailable", "shortcut-row-global-" + kind,
// "shortcut-record-global-" + kind, "shortcut-restore-global-" + kind,
// "shortcut-row-" + id, "shortcut-keys-" + id, "shortcut-record-" + id,
// "shortcut-restore-" + id, "shortcut-overlap-" + n, "shortcut-reset-all",
// "shortcut-export", "shortcut-import", "shortcut-cancel", "shortcut-save".
//
// Nothing here throws out of a dialog: a host error at opening, a failing
// export and a failing import read end as a message.
//
// Threads: user-interface thread only.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/preferences_controller.h"
#include "desktop_device/shortcut_registry.h"
#include "desktop_settings/shortcut_editor.h"
#include "vardle_platform_bridge/app_updates.h"
#include "vardle_platform_bridge/host_channel.h"

class QKeyEvent;

namespace qavro::settings {

using Folder = std::optional<std::string>;

// What the dialogs read and change of the window. Empty hooks do nothing or
// answer their default.
struct SettingsServices {
  QWidget* place = nullptr;  // the dialogs open over its window
  std::shared_ptr<device::PreferencesController> preferences;
  // Stores changed preferences (PreferenceStore::store).
  std::function<void(const device::AppPreferences&)> storePreferences;
  // The updater as the host reports it, and its setting; `done` with the
  // host's state afterwards (the checkbox shows it).
  std::function<vardle::bridge::AppUpdateState()> updateState;
  std::function<void(bool on, std::function<void()> done)> setAutomaticChecks;
  // The section "Wissensordner": a vault open, writable, no long operation.
  std::function<bool()> zoneEditable;
  std::function<std::string()> workspaceTimeZone;  // default "UTC"
  std::function<void(const std::string& zone)> setWorkspaceTimeZone;
  // The profile in force and how a saved one takes over.
  std::function<device::ShortcutProfile()> shortcuts;
  std::function<void(const device::ShortcutProfile& profile)> takeShortcuts;
  std::string shortcutFile;
  // "vardle/quick_capture" (shortcutSettings, recordShortcut, saveShortcuts).
  std::shared_ptr<vardle::bridge::HostChannels> channels;
  // A folder for the export (title), a file for the import; none when cancelled.
  std::function<void(const std::string& title, std::function<void(Folder)> done)> pickDirectory;
  std::function<void(std::function<void(Folder)> done)> chooseImportFile;
  // The status line and the home screen's presence.
  std::function<void(const std::string& message)> status;
  std::function<bool()> mounted;
  std::function<std::string(std::exception_ptr)> describe;
};

// The general tab, then the loop between the tabs; `closed` when it ends.
void editPreferences(std::shared_ptr<const SettingsServices> services, std::function<void()> closed = {});
// The shortcut tab alone ("Tastenkürzel"), or as the second tab
// ("Einstellungen" with the tab switch); `closed` with true when the user
// chose the tab "Allgemein".
void editShortcuts(std::shared_ptr<const SettingsServices> services, bool fromPreferences,
                   std::function<void(bool toGeneral)> closed = {});

// The tab switch: "Allgemein" (false) and "Tastenkürzel" (true); choosing
// the one not selected runs `onSwitch`.
QWidget* settingsTabs(std::function<void()> onSwitch, bool shortcutsSelected);
// A section heading: the title with its first character upper-cased.
QWidget* settingsSection(const QString& title);

// Runs `next` on the turn after `route` is destroyed (its closing fade and
// its focus restore over), at once when it is null.
void whenGone(QObject* route, std::function<void()> next);

// A key event of the recording prompt as the recorder reads it.
RecorderKey recorderKeyOf(const QKeyEvent& event);

}  // namespace qavro::settings
