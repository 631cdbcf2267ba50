/*
 * Applies changed preferences and carries the language choice to the host, and checks time-zone
 * names. A store call compares old and new values, updates the holder, then runs the hooks whose
 * setting changed; the write finishes later and reports only a failure. The language sequence is a
 * chain of callbacks in which each answer starts the next step.
 */
#include "desktop_settings/preference_store.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "vardle_platform_bridge/app_updates.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::settings {

using vardle::bridge::Nothing;
using vardle::bridge::Outcome;

namespace {

// `german` in `language` (de or en), before the interface is rebuilt in it.
std::string titleIn(l10n::AppLanguage language, std::string_view german) {
  // A text without an English entry falls back to the German one.
  if (language == l10n::AppLanguage::en)
    if (const auto english = l10n::englishFor(german)) return std::string(*english);
  return std::string(german);
}

}  // namespace

void PreferenceStore::store(const device::AppPreferences& preferences) {
  // This copy keeps the old values for the comparisons that follow the update; `before` refers
  // into it.
  const device::AppPreferences current = hooks_.preferences->state();
  const auto& before = current.values();
  const auto& after = preferences.values();
  if (after.language != before.language) updateCaptureLanguage(after.language);
  device::AsyncResult<void> written = hooks_.preferences->update(preferences);
  // Runs after the update, so the schedule is rebuilt from a holder that already has the new
  // setting.
  if (after.systemNotifications != before.systemNotifications && hooks_.refreshReminders)
    hooks_.refreshReminders();
  if (after.similaritySearch != before.similaritySearch && hooks_.similaritySearchChanged)
    hooks_.similaritySearchChanged(after.similaritySearch);
  std::weak_ptr<PreferenceStore> weak = weak_from_this();
  written.whenReady([weak, written] {
    const auto self = weak.lock();
    if (!self) return;
    const std::exception_ptr failure = written.failure();
    if (!failure) return;
    // The report may run later through `post`, so it keeps only a weak reference and locks again;
    // a store destroyed in between shows nothing.
    auto report = [weak, failure] {
      const auto live = weak.lock();
      if (!live || !live->hooks_.status) return;
      std::string text;
      if (live->hooks_.describe) {
        text = live->hooks_.describe(failure);
      } else {
        // Without `describe` the text comes from what(); an exception of another type leaves it
        // empty, and the message still appears.
        try {
          std::rethrow_exception(failure);
        } catch (const std::exception& error) {
          text = error.what();
        } catch (...) {
        }
      }
      live->hooks_.status(l10n::tr("Einstellung nicht gespeichert: {0}", {text}));
    };
    if (self->hooks_.post)
      self->hooks_.post(std::move(report));
    else
      report();
  });
}

void PreferenceStore::updateCaptureLanguage(device::AppLanguage language, std::function<void()> done) {
  const std::string locale = hooks_.systemLocale ? hooks_.systemLocale() : l10n::systemLocaleName();
  const l10n::AppLanguage resolved = l10n::resolveLanguage(language, locale);
  const auto channels = hooks_.channels ? hooks_.channels : vardle::bridge::processHostChannels();
  const vardle::bridge::QuickCaptureBridge capture(channels);
  const vardle::bridge::AppMenuBridge menu(channels);
  const vardle::bridge::AppUpdatesBridge updates(channels);
  // Stays empty for the system choice, whereas the panel and the menu get the language resolved
  // from the locale.
  std::optional<std::string> stored;
  if (language != l10n::AppLanguage::system) stored = std::string(l10n::appLanguageName(language));
  // The nested callbacks are copied, so they share one `done` through this pointer.
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  auto end = [finish] {
    if (*finish) (*finish)();
  };
  // Capturing by value keeps copies of the menu and updater bridges alive after this function has
  // returned. Each failed outcome goes straight to `end`, so the later steps are not sent.
  capture.setLanguage(resolved == l10n::AppLanguage::en, [=](Outcome<Nothing> first) {
    if (!first.ok()) return end();
    menu.setHelpTitle(titleIn(resolved, "Qavro-Hilfe"), [=](Outcome<Nothing> second) {
      if (!second.ok()) return end();
      menu.setSettingsTitle(titleIn(resolved, "Einstellungen …"), [=](Outcome<Nothing> third) {
        if (!third.ok()) return end();
        // The last outcome is not examined, because `end` follows either way.
        updates.setLanguage(stored, [=](Outcome<Nothing>) { end(); });
      });
    });
  });
}

bool isKnownWorkZone(std::string_view name) {
  if (name != "UTC") {
    const auto zones = i18n::meetingTimeZones();
    if (std::find(zones.begin(), zones.end(), name) == zones.end()) return false;
  }
  // A listed name whose zone cannot be loaded throws here and counts as unknown.
  try {
    i18n::meetingLocation(name);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qavro::settings
