/*
 * Brings the scheduled system notifications into line with the coming occurrences of the open
 * vault. A sync makes a plan, readies the facility, asks for permission if there is something to
 * schedule, and then cancels or schedules the difference to what is pending. The steps are chained
 * by callbacks, so syncing_ stays set until finish; a sync requested meanwhile sets syncAgain_ and
 * finish starts another pass. Later callbacks check alive_ before they touch the object.
 */
#include "desktop_reminders/reminder_notifications.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/canonical.h"

namespace qavro::reminders {

namespace {

// The closing slash matters: without it the prefix for vault "a" would also match links of vault
// "ab".
std::string vaultPrefix(const std::string& vaultId) { return "vardle://vault/" + vaultId + "/"; }

}  // namespace

// Derived from the content alone, so a later run finds the same id for the same occurrence and
// reconcile can recognise what is already scheduled.
int notificationId(const std::string& vaultId, const ReminderOccurrence& occurrence) {
  const std::string hash = vardle::canonical::jsonHash(
      vardle::Json::array({vardle::Json(vaultId), vardle::Json(occurrence.id), vardle::Json(occurrence.at)}));
  // Eight hex digits fill 32 bits; the mask below clears the top one to keep the id non-negative.
  // "80000001" thus becomes 1 and "ffffffff" becomes 2147483647.
  const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(hash.substr(0, 8), nullptr, 16));
  return static_cast<int>(value & 0x7fffffffU);
}

std::string notificationKind(const ReminderOccurrence& occurrence) {
  // Tested first, so a meeting stays a meeting even if its id has the birthday prefix.
  if (occurrence.meeting) return "meeting";
  if (occurrence.id.starts_with("birthday:")) return "birthday";
  return "task";
}

std::string notificationBody(const std::string& kind) {
  if (kind == "meeting") return l10n::tr("Ein Termin steht an.");
  if (kind == "birthday") return l10n::tr("Ein Geburtstag steht an.");
  return l10n::tr("Eine Aufgabe benötigt deine Aufmerksamkeit.");
}

std::vector<PlannedNotification> plannedNotifications(const Occurrences& sorted, const std::string& vaultId,
                                                      Instant now) {
  std::vector<PlannedNotification> planned;
  std::set<int> ids;
  for (const OccurrencePtr& occurrence : sorted) {
    // Needs the input sorted by instant; the budget then goes to the nearest occurrences.
    if (planned.size() >= kNotificationBudget) break;
    // An occurrence at exactly now is left out, as runCheck already counts it as due.
    if (occurrence->instant <= now) continue;
    const int id = notificationId(vaultId, *occurrence);
    // Two occurrences can share an id through a repeat or a hash collision; the earlier one keeps
    // it.
    if (!ids.insert(id).second) continue;
    planned.push_back(PlannedNotification{.id = id,
                                          .at = occurrence->instant,
                                          .payload = reminderDeepLink(vaultId, occurrence->target),
                                          .kind = notificationKind(*occurrence)});
  }
  return planned;
}

ReminderNotificationSync::ReminderNotificationSync(SyncHost host, NotificationFacility& facility)
    : host_(std::move(host)), facility_(facility) {}

ReminderNotificationSync::~ReminderNotificationSync() { *alive_ = false; }

void ReminderNotificationSync::initializeNotifications(std::function<void(bool)> done) {
  // Calls done before returning, so callers must be ready for an immediate answer as well as a
  // late one.
  if (notificationsReady_) return done(true);
  std::weak_ptr<bool> alive = alive_;
  facility_.initialize(
      [this, alive](const std::string& payload) {
        if (!alive.expired() && *alive.lock() && host_.alive()) host_.openReminderLink(payload);
      },
      [this, alive, done = std::move(done)](bool ready) {
        if (alive.expired() || !*alive.lock()) return done(false);
        if (!ready) return done(false);
        // Two initializations may overlap; the payload that launched the app is opened for the
        // first to succeed and not again.
        const bool first = !notificationsReady_;
        notificationsReady_ = true;
        if (first && host_.alive())
          if (const std::optional<std::string> payload = facility_.launchPayload())
            host_.openReminderLink(*payload);
        done(true);
      });
}

void ReminderNotificationSync::allowNativeReminders(std::function<void(bool)> done) {
  if (!host_.systemNotifications()) return done(false);
  std::weak_ptr<bool> alive = alive_;
  initializeNotifications([this, alive, done = std::move(done)](bool ready) mutable {
    if (!ready || alive.expired() || !*alive.lock()) return done(false);
    if (permission_) return done(*permission_);
    // Callers that arrive while the question is open wait here, so the user is asked once. The
    // answer stays in permission_ and serves later calls directly.
    permissionWaiters_.push_back(std::move(done));
    if (permissionAsked_) return;
    permissionAsked_ = true;
    facility_.requestPermission([this, alive](bool granted) {
      if (alive.expired() || !*alive.lock()) return;
      // Set before the waiters run, so one that calls allowNativeReminders again gets its answer
      // at once.
      permission_ = granted;
      for (auto& waiter : std::exchange(permissionWaiters_, {}))
        waiter(granted);
    });
  });
}

void ReminderNotificationSync::syncNativeReminderSchedule() {
  if (syncing_) {
    syncAgain_ = true;
    return;
  }
  if (!host_.alive()) return;
  const std::optional<OpenVault> vault = host_.openVault();
  // These returns come before syncing_ is set, so they need no finish.
  if (!vault || !vault->graph || !vault->writable || host_.dirty()) return;
  syncing_ = true;
  const Instant now = host_.now();
  std::vector<PlannedNotification> planned;
  // With system notifications switched off the plan stays empty, and reconcile then cancels this
  // vault's pending entries.
  if (host_.systemNotifications()) planned = plannedNotifications(host_.occurrences(), vault->vaultId, now);
  std::weak_ptr<bool> alive = alive_;
  const auto live = [alive] { return !alive.expired() && *alive.lock(); };
  // Cancelling needs no permission, so an empty plan does not bring up the question.
  if (planned.empty()) {
    initializeNotifications([this, live, vault = *vault](bool ready) {
      if (!live()) return;
      if (!ready) return finish();
      reconcile(vault, {});
    });
    return;
  }
  allowNativeReminders([this, live, vault = *vault, planned = std::move(planned)](bool allowed) mutable {
    if (!live()) return;
    afterPermission(vault, std::move(planned), allowed);
  });
}

void ReminderNotificationSync::afterPermission(const OpenVault& vault,
                                               std::vector<PlannedNotification> planned, bool allowed) {
  if (allowed) return reconcile(vault, std::move(planned));
  // Warns once per object, and just for a real refusal: allowed is also false when notifications
  // are off or the facility did not get ready.
  if (host_.systemNotifications() && notificationsReady_ && !permissionWarned_) {
    permissionWarned_ = true;
    host_.logOperation("notification_permission", "denied");
    host_.status(
        l10n::tr("Systembenachrichtigungen sind nicht erlaubt. Erinnerungen erscheinen nur in der App, "
                 "solange sie läuft."));
  }
  finish();
}

void ReminderNotificationSync::reconcile(const OpenVault& vault, std::vector<PlannedNotification> planned) {
  try {
    // The permission question may have stayed open for a while; a plan for a vault that is no
    // longer open is dropped.
    const std::optional<OpenVault> current = host_.openVault();
    if (host_.alive() && current && current->vaultId == vault.vaultId && current->root == vault.root) {
      const std::vector<ScheduledNotice> pending = facility_.pending();
      const std::string prefix = vaultPrefix(vault.vaultId);
      std::unordered_map<int, std::string> ours;
      std::set<int> foreign;
      for (const ScheduledNotice& notice : pending) {
        // Entries with no payload or with another prefix are not ours: they are left alone but
        // take up part of the budget.
        if (notice.payload && notice.payload->starts_with(prefix))
          ours[notice.id] = *notice.payload;
        else
          foreign.insert(notice.id);
      }
      // The min keeps the unsigned subtraction from wrapping round when foreign entries exceed the
      // budget; the result is then 0.
      const std::size_t budget = kNotificationBudget - std::min(kNotificationBudget, foreign.size());
      // Cuts from the end, so the latest reminders go first. Must come before byId, which holds
      // pointers into planned.
      if (planned.size() > budget) planned.resize(budget);
      std::unordered_map<int, const PlannedNotification*> byId;
      for (const PlannedNotification& entry : planned)
        byId[entry.id] = &entry;
      // Cancels before scheduling: an entry whose target changed keeps its id, is cancelled here
      // and scheduled again below with the new payload.
      for (const auto& [id, payload] : ours) {
        const auto found = byId.find(id);
        if (found == byId.end() || found->second->payload != payload) facility_.cancel(id);
      }
      for (const PlannedNotification& entry : planned) {
        const auto scheduled = ours.find(entry.id);
        if (scheduled != ours.end() && scheduled->second == entry.payload) continue;
        // Scheduling under this id could disturb an entry that is not ours.
        if (foreign.contains(entry.id)) continue;
        // The clock is read again because time has passed since planning: an entry for 07:01 is
        // skipped if permission came at 07:02.
        if (entry.at <= host_.now()) continue;
        facility_.schedule(entry.id, kProductName, notificationBody(entry.kind), entry.at, entry.payload);
      }
    }
  } catch (const std::exception&) {
    if (host_.alive())
      host_.status(
          l10n::tr("Systemerinnerungen konnten nicht geplant werden; die In-App-Prüfung bleibt aktiv."));
  }
  // Reached after success, a vault change and a reported error alike; otherwise syncing_ would
  // stay set and block later syncs.
  finish();
}

void ReminderNotificationSync::finish() {
  syncing_ = false;
  if (!syncAgain_) return;
  // Cleared before the new pass, so a request during that pass is noted afresh. Five requests
  // during one sync still lead to one more pass.
  syncAgain_ = false;
  syncNativeReminderSchedule();
}

}  // namespace qavro::reminders
