#pragma once

// The program's updater: checks the signed update feed (update_feed.h),
// keeps two items in the Qavro menu, serves "vardle/updates" and shows an
// announced update in a dialog of its own. It never downloads or installs
// anything and never runs a program: "Download-Seite öffnen" hands the
// feed's https page to the desktop's opener.
//
// Configured (`isConfigured` of the settings): the menu gets, below its
// first item, the check item ("Nach Updates suchen …" / "Check for
// Updates…", or "Update auf Version v verfügbar …" / "Update to Version v
// Available…" while an announced version waits, key "menu-check-updates")
// and the checkable "Automatisch nach Updates suchen" / "Check for Updates
// Automatically" ("menu-automatic-updates"; its title keeps the language it
// was made in). Not configured: no items, and "state" says so.
//
// A check fetches the feed and its signature in a one-shot job and accepts
// the feed only when the signature verifies under the configured key, the
// version is newer than the running one, and the serial is not below the
// last accepted one (the same serial only for the same version, so a feed
// seen before is announced again until the update is installed). Anything
// else is dropped with the log line "Qavro update check aborted (code N)":
//   1 the feed or its signature could not be fetched (network, timeout,
//     HTTP status other than 200), 2 larger than 1 MiB, 3 the signature does
//     not verify, 4 the feed is no feed, 5 not newer than the running
//     version, 6 a serial below (or equal for another version) the last
//     accepted one.
// Automatic checks run once after the window is shown and every 24 hours
// while the program runs, when switched on (off until the user switches
// them on; stored in the host's settings file with the accepted serial and
// the language). An automatic check that finds an update announces it:
// `pendingVersion` is set, the check item retitled and "availableVersion"
// sent to the application. Choosing the check item then shows the dialog
// ("update-dialog": the version as its title, the notes as plain text,
// "Später" ("update-later") and the primary "Download-Seite öffnen"
// ("update-open-page")), which clears the pending version and sends
// "availableVersion" with null. A check the user starts shows the dialog
// at once, or "Kein Update verfügbar." / "Updates konnten nicht geprüft
// werden." (fetch failures) in a dialog "Updates" with "Schließen"
// ("update-ok").
//
// "vardle/updates": "language" (text or nothing: "de"/"en" stored, else
// removed and the system's first language decides) answers null;
// "state" answers {"configured": true, "automaticChecks", "canCheck" (no
// check running), "availableVersion" (text or null)} or {"configured":
// false}; "checkForUpdates" starts a check the user asked for;
// "setAutomaticChecks" takes a boolean (else error "BAD_ARGS") — all three
// answer null, and unconfigured they do nothing; other methods get the
// not-implemented reply when configured, null otherwise.
//
// Threads: user-interface thread; only the fetch runs elsewhere.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_host/update_feed.h"
#include "desktop_host/update_fetch.h"
#include "desktop_ui/time_source.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_worker/event_loop.h"

class QAction;
class QMenu;
class QWidget;

namespace qavro::host {

inline constexpr std::chrono::hours kAutomaticCheckInterval{24};

struct UpdaterSetup {
  std::optional<updates::UpdateSettings> settings;
  std::string runningVersion;
  // The host's settings file (automatic checks, accepted serial, language).
  QString settingsFile;
  // Fetches one address; runs on a job thread. Empty: libcurl.
  std::function<updates::Fetched(const std::string& address)> fetch;
  // Opens an https page with the desktop's opener; empty: QDesktopServices.
  std::function<void(const std::string& address)> openPage;
  // The system's preferred languages, first first; empty: QLocale's.
  std::function<QStringList()> systemLanguages;
  // Timers of the automatic checks; null: the kit's time source.
  ui::TimeSource* timers = nullptr;
};

class AppUpdater final : public QObject {
  Q_OBJECT
 public:
  // `menu` is the Qavro menu, `place` the window dialogs go over; `loop`
  // runs the fetch's answer on this thread.
  AppUpdater(std::shared_ptr<vardle::bridge::InProcessHost> channels, QMenu* menu, QWidget* place,
             vardle::worker::Executor loop, UpdaterSetup setup, QObject* parent = nullptr);
  ~AppUpdater() override;

  bool configured() const { return configured_; }
  bool german() const { return german_; }
  const std::optional<std::string>& pendingVersion() const { return pendingVersion_; }
  bool automaticChecks() const;
  bool checking() const { return checking_; }
  QAction* checkItem() const { return checkItem_; }
  QAction* automaticItem() const { return automaticItem_; }

  // The window is shown: the first automatic check, when switched on.
  void windowShown();
  // A check; `userAsked` shows its outcome.
  void check(bool userAsked);
  void setAutomaticChecks(bool on);
  void setLanguage(const std::optional<std::string>& language);

 private:
  // Its number is the code of the log line "Qavro update check aborted (code N)".
  enum class Verdict { update, fetchFailed, tooLarge, badSignature, badFeed, notNewer, replay };
  struct CheckResult {
    Verdict verdict = Verdict::fetchFailed;
    std::optional<updates::UpdateFeed> feed;
  };

  void installMenuItems(QMenu* menu);
  void refreshMenu();
  void handle(const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer);
  void finishCheck(bool userAsked, const CheckResult& result);
  CheckResult judge(updates::Fetched feed, updates::Fetched signature) const;
  void announce(const std::optional<std::string>& version);
  void showUpdate(updates::UpdateFeed feed);
  void showMessage(const QString& text);
  void scheduleAutomatic(std::chrono::milliseconds delay);
  bool systemGerman() const;

  std::shared_ptr<vardle::bridge::InProcessHost> channels_;
  QPointer<QWidget> place_;
  vardle::worker::Executor loop_;
  UpdaterSetup setup_;
  bool configured_ = false;
  bool german_ = true;
  bool checking_ = false;
  bool windowShown_ = false;
  std::optional<std::string> pendingVersion_;
  std::optional<updates::UpdateFeed> pendingFeed_;
  QPointer<QAction> checkItem_;
  QPointer<QAction> automaticItem_;
  ui::TimerId automaticTimer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::host
