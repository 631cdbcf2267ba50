#pragma once

// The notification facility on a desktop whose notification service (the
// freedesktop one on the session bus) shows a notification at once and keeps
// no schedule: this adapter keeps the schedule itself and shows each pending
// notification at its instant while the program runs. "Pending" is that
// list, in scheduling order; a notification that has been shown is no
// longer pending. A click on a shown notification (its "default" action)
// hands its payload to the response handler. There is no launch payload:
// nothing outlives the process.
//
// Permission: the service's presence counts as granted. `initialize` asks the
// service for its information until it answers once; no answer within
// 2 s, an error or an absent service makes it false, and a later call asks
// again. Nothing here waits on the bus: every call returns at once and
// the answers come later on the same thread.
//
// Threads: the user-interface thread; the bus and the timers answer there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_reminders/reminder_delivery.h"
#include "desktop_reminders/reminder_notifications.h"

namespace qavro::reminders {

// The notification service as the adapter talks to it.
class NotificationBus {
 public:
  virtual ~NotificationBus() = default;
  // Whether the service answers (within the bus's timeout).
  virtual void probe(std::function<void(bool present)> done) = 0;
  // Shows a notification with the one action "default"; `done` gets the
  // service's id for it, or none when the call failed.
  virtual void notify(const std::string& title, const std::string& body,
                      std::function<void(std::optional<std::uint32_t> serviceId)> done) = 0;
  // Called with (service id, action key) for every action the user invoked,
  // and with (service id, "") when the service closed a notification.
  virtual void onEvent(std::function<void(std::uint32_t serviceId, const std::string& action)> handler) = 0;
};

class LocalReminderNotifications final : public NotificationFacility {
 public:
  LocalReminderNotifications(std::shared_ptr<NotificationBus> bus, ReminderTimers& timers,
                             std::function<Instant()> now);
  ~LocalReminderNotifications() override;

  void initialize(std::function<void(const std::string& payload)> onResponse,
                  std::function<void(bool ready)> done) override;
  std::optional<std::string> launchPayload() override { return std::nullopt; }
  std::vector<ScheduledNotice> pending() override;
  void cancel(int id) override;
  void schedule(int id, const std::string& title, const std::string& body, Instant at,
                const std::string& payload) override;
  void requestPermission(std::function<void(bool granted)> done) override;

  bool ready() const noexcept { return ready_; }
  // Shown notifications whose click is still awaited.
  std::size_t shownCount() const noexcept { return shown_.size(); }

 private:
  struct Pending {
    int id = 0;
    std::string title, body, payload;
    Instant at;
    std::uint64_t timer = 0;
  };
  void probed(std::uint64_t probe, bool present);
  void arm(Pending& entry);
  void show(int id);

  std::shared_ptr<NotificationBus> bus_;
  ReminderTimers& timers_;
  std::function<Instant()> now_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool ready_ = false;
  bool probing_ = false;
  std::uint64_t probe_ = 0;
  std::uint64_t probeTimer_ = 0;
  std::vector<std::function<void(bool)>> waiting_;
  std::function<void(const std::string&)> onResponse_;
  std::vector<Pending> pending_;
  std::map<std::uint32_t, std::string> shown_;  // service id -> payload
};

}  // namespace qavro::reminders
