#pragma once

// System notifications for the open vault's future reminders. The sync keeps
// the notification facility's schedule in step with the current occurrences:
// it plans one notification per future occurrence (at most 60, earliest
// first, within the budget that notifications of other vaults leave),
// cancels this vault's notifications that are no longer planned, schedules
// the missing ones and leaves every other notification alone. A planned
// notification carries the occurrence's deep link as its payload and only a
// generic text per kind ("Ein Termin steht an.", "Ein Geburtstag steht an.",
// "Eine Aufgabe benötigt deine Aufmerksamkeit."), never a title or a name.
//
// The preference `systemNotifications` switches it: off, nothing is planned,
// so the next sync cancels this vault's notifications without asking for
// permission. Permission is asked at most once per run; a refusal is
// reported once per run ("Systembenachrichtigungen sind nicht erlaubt. ...",
// operation "notification_permission" "denied") and leaves the schedule as
// it is. A facility that is absent or fails to start schedules and cancels
// nothing and shows nothing; a failure while talking to it shows
// "Systemerinnerungen konnten nicht geplant werden; die In-App-Prüfung
// bleibt aktiv.". A sync asked for while one runs runs once more afterwards.
//
// Threads: the user-interface thread; the facility answers there.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_reminders/reminder_collection.h"
#include "desktop_reminders/reminder_delivery.h"

namespace qavro::reminders {

inline constexpr std::size_t kNotificationBudget = 60;
inline constexpr char kProductName[] = "Qavro";

// One pending notification as the facility reports it.
struct ScheduledNotice {
  int id = 0;
  std::optional<std::string> payload;
  friend bool operator==(const ScheduledNotice&, const ScheduledNotice&) = default;
};

// The operating system's local notification facility, as the one adapter of
// the program reaches it (LocalReminderNotifications).
class NotificationFacility {
 public:
  virtual ~NotificationFacility() = default;
  // Starts the facility once; `onResponse` gets the payload of a clicked
  // notification. `done` gets true when it is ready (at once when it was).
  virtual void initialize(std::function<void(const std::string& payload)> onResponse,
                          std::function<void(bool ready)> done) = 0;
  // The payload of the notification that launched the program, if any.
  virtual std::optional<std::string> launchPayload() = 0;
  // Only after a successful initialisation. Failures throw.
  virtual std::vector<ScheduledNotice> pending() = 0;
  virtual void cancel(int id) = 0;
  // `at` must lie in the future and `id` be non-negative.
  virtual void schedule(int id, const std::string& title, const std::string& body, Instant at,
                        const std::string& payload) = 0;
  virtual void requestPermission(std::function<void(bool granted)> done) = 0;
};

struct PlannedNotification {
  int id = 0;
  Instant at;
  std::string payload;
  std::string kind;  // "meeting", "birthday" or "task"
};

// The low 31 bits of the first 8 hexadecimal digits of jsonHash([vault id,
// occurrence id, occurrence at]).
int notificationId(const std::string& vaultId, const ReminderOccurrence& occurrence);
// "meeting", "birthday" or "task".
std::string notificationKind(const ReminderOccurrence& occurrence);
// The translated body of a kind.
std::string notificationBody(const std::string& kind);
// The occurrences after `now`, in order, one per id (the earlier keeps a
// colliding id), at most 60.
std::vector<PlannedNotification> plannedNotifications(const Occurrences& sorted, const std::string& vaultId,
                                                      Instant now);

// What the sync asks of the window; every member is required.
struct SyncHost {
  std::function<bool()> alive;
  std::function<std::optional<OpenVault>()> openVault;
  std::function<bool()> dirty;
  std::function<bool()> systemNotifications;
  std::function<const Occurrences&()> occurrences;
  std::function<Instant()> now;
  std::function<void(const std::string& message)> status;
  std::function<void(const std::string& operation, const std::string& outcome)> logOperation;
  // Opens a clicked notification's deep link (as coming from a reminder).
  std::function<void(const std::string& link)> openReminderLink;
};

class ReminderNotificationSync {
 public:
  ReminderNotificationSync(SyncHost host, NotificationFacility& facility);
  ~ReminderNotificationSync();
  ReminderNotificationSync(const ReminderNotificationSync&) = delete;
  ReminderNotificationSync& operator=(const ReminderNotificationSync&) = delete;

  // Starts the facility once per run and opens a launch payload.
  void initializeNotifications(std::function<void(bool ready)> done);
  // The preference is on, the facility ready and permission granted (asked
  // once per run).
  void allowNativeReminders(std::function<void(bool allowed)> done);
  // One reconciliation of the schedule; returns at once.
  void syncNativeReminderSchedule();

  bool syncing() const noexcept { return syncing_; }

 private:
  void afterPermission(const OpenVault& vault, std::vector<PlannedNotification> planned, bool allowed);
  void reconcile(const OpenVault& vault, std::vector<PlannedNotification> planned);
  void finish();

  SyncHost host_;
  NotificationFacility& facility_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool notificationsReady_ = false;
  bool permissionWarned_ = false;
  std::optional<bool> permission_;
  bool permissionAsked_ = false;
  std::vector<std::function<void(bool)>> permissionWaiters_;
  bool syncing_ = false;
  bool syncAgain_ = false;
};

}  // namespace qavro::reminders
