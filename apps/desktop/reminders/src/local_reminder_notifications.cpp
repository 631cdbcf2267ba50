/*
 * Holds the planned notifications in memory, one timer each, and hands a notification to the bus
 * when its instant comes. A probe must first find the service; callers that ask meanwhile wait for
 * that one answer. A notification then moves from pending_ to shown_, keyed by the service's id,
 * where a click finds its payload. The schedule ends with the object.
 */
#include "desktop_reminders/local_reminder_notifications.h"

#include <algorithm>

namespace qavro::reminders {

namespace {

// Timers take milliseconds; far instants wait in steps of a day.
constexpr auto kLongestWait = std::chrono::hours(24);
constexpr auto kProbeTimeout = std::chrono::milliseconds(2000);

}  // namespace

LocalReminderNotifications::LocalReminderNotifications(std::shared_ptr<NotificationBus> bus,
                                                       ReminderTimers& timers, std::function<Instant()> now)
    : bus_(std::move(bus)), timers_(timers), now_(std::move(now)) {}

// The timers call back with a bare `this`, so they must be cancelled here; the bus callbacks look
// at alive_ instead.
LocalReminderNotifications::~LocalReminderNotifications() {
  *alive_ = false;
  if (probeTimer_) timers_.cancel(probeTimer_);
  for (Pending& entry : pending_)
    if (entry.timer) timers_.cancel(entry.timer);
}

void LocalReminderNotifications::initialize(std::function<void(const std::string&)> onResponse,
                                            std::function<void(bool)> done) {
  if (ready_) return done(true);
  onResponse_ = std::move(onResponse);
  waiting_.push_back(std::move(done));
  if (probing_) return;
  probing_ = true;
  // The number tells this probe's answer from a late one of an earlier probe that timed out.
  const std::uint64_t probe = ++probe_;
  std::weak_ptr<bool> alive = alive_;
  // A service that does not answer in time counts as absent; its late
  // answer is dropped.
  probeTimer_ = timers_.start(kProbeTimeout, [this, probe] { probed(probe, false); });
  bus_->probe([this, alive, probe](bool present) {
    if (alive.expired() || !*alive.lock()) return;
    probed(probe, present);
  });
}

void LocalReminderNotifications::probed(std::uint64_t probe, bool present) {
  if (probe != probe_ || !probing_) return;
  probing_ = false;
  if (probeTimer_) timers_.cancel(std::exchange(probeTimer_, 0));
  std::weak_ptr<bool> alive = alive_;
  // ready_ is set here and not cleared again, so the bus gets its event handler once. After a
  // failed probe the next initialize asks again.
  if (present && !ready_) {
    ready_ = true;
    bus_->onEvent([this, alive](std::uint32_t serviceId, const std::string& action) {
      if (alive.expired() || !*alive.lock()) return;
      const auto found = shown_.find(serviceId);
      if (found == shown_.end()) return;
      // Copied first, since erasing the entry ends its text.
      const std::string payload = found->second;
      if (action.empty()) {
        shown_.erase(found);
        return;
      }
      if (action != "default") return;
      shown_.erase(found);
      if (onResponse_) onResponse_(payload);
    });
  }
  // The list is emptied before the calls, so a waiter that asks again joins a new list instead of
  // changing this one.
  for (auto& waiter : std::exchange(waiting_, {}))
    waiter(ready_);
}

std::vector<ScheduledNotice> LocalReminderNotifications::pending() {
  std::vector<ScheduledNotice> notices;
  notices.reserve(pending_.size());
  for (const Pending& entry : pending_)
    notices.push_back(ScheduledNotice{entry.id, entry.payload});
  return notices;
}

void LocalReminderNotifications::cancel(int id) {
  const auto found =
      std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
  if (found == pending_.end()) return;
  if (found->timer) timers_.cancel(found->timer);
  pending_.erase(found);
}

void LocalReminderNotifications::schedule(int id, const std::string& title, const std::string& body,
                                          Instant at, const std::string& payload) {
  if (id < 0) throw std::invalid_argument("Notification id out of range");
  if (at <= now_()) throw std::invalid_argument("Notification instant not in the future");
  // Replaces an entry with the same id, so cancel and show find at most one.
  cancel(id);
  pending_.push_back(Pending{.id = id, .title = title, .body = body, .payload = payload, .at = at});
  arm(pending_.back());
}

void LocalReminderNotifications::arm(Pending& entry) {
  // Rounded up, so the wait does not end before the instant. An instant 30 hours ahead waits 24
  // hours; show then finds it still ahead and arms the remaining 6.
  const auto wait = std::min<std::chrono::milliseconds>(
      std::chrono::ceil<std::chrono::milliseconds>(entry.at - now_()), kLongestWait);
  const int id = entry.id;
  entry.timer = timers_.start(std::max(wait, std::chrono::milliseconds(1)), [this, id] { show(id); });
}

void LocalReminderNotifications::show(int id) {
  const auto found =
      std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
  if (found == pending_.end()) return;
  found->timer = 0;
  if (found->at > now_()) return arm(*found);
  // Taken out before the bus is asked, so a notification is handed over once, even when the
  // service gives no id for it.
  Pending entry = *found;
  pending_.erase(found);
  std::weak_ptr<bool> alive = alive_;
  bus_->notify(entry.title, entry.body,
               [this, alive, payload = entry.payload](std::optional<std::uint32_t> serviceId) {
                 if (alive.expired() || !*alive.lock() || !serviceId) return;
                 shown_[*serviceId] = payload;
               });
}

void LocalReminderNotifications::requestPermission(std::function<void(bool)> done) {
  // The service's presence is the permission.
  initialize(onResponse_, std::move(done));
}

}  // namespace qavro::reminders
