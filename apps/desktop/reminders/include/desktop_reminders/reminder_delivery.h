#pragma once

// In-app delivery of the open vault's reminders. The delivery keeps the
// current sorted occurrences, refreshed from the vault worker after every
// load of the vault, and shows each due one once per device as a notice
// "Erinnerung" with "Öffnen" (opens the deep link) and "In 10 Minuten"
// (snoozes it on this device), recording a receipt in the device ledger
// after the notice.
//
// Refresh: each request counts a generation; a reply is dropped when a newer
// request was made, the open vault's folder or graph changed meanwhile, the
// request failed, or the reply has no signature. When what the check
// depends on (folder, vault id, the `systemNotifications` preference, the
// signature) changed, one check runs 1 s later, followed by the notification
// sync; twenty refreshes within a second give one check.
//
// Check: does nothing while a check runs, without a ledger (a vault opened
// without its writer has none), graph or writer; while the open document
// has unsaved edits it retries every 2 s. Walks the occurrences up to now;
// a snoozed one is due at the snooze's end and receipted under that
// instant. A failure of the ledger ends the check with "Lokaler
// Erinnerungszustand konnte nicht geprüft werden: {0}" in the status line.
//
// Threads: the user-interface thread; the host's functions are called there.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_reminders/device_reminder_ledger.h"
#include "desktop_reminders/reminder_collection.h"

namespace qavro::reminders {

inline constexpr auto kRefreshDelay = std::chrono::milliseconds(1000);
inline constexpr auto kDirtyRetry = std::chrono::milliseconds(2000);
inline constexpr auto kSnoozeLength = std::chrono::seconds(600);

// The program's one-shot timers (the kit's time source in the window, a
// manual one in tests).
class ReminderTimers {
 public:
  virtual ~ReminderTimers() = default;
  // Ids are never 0.
  virtual std::uint64_t start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel(std::uint64_t id) = 0;
};

// The open vault as the delivery sees it.
struct OpenVault {
  std::string root;
  std::string vaultId;
  const void* graph = nullptr;  // identity of the loaded graph
  bool writable = false;        // opened with its writer
};

struct ReminderNotice {
  std::string id;  // the handled key
  std::string title;
  std::string text;
  std::function<void()> open;
  std::function<void()> snooze;
};

struct ReminderRequest {
  std::string root;
  std::string zone;
  std::vector<std::string> meetingTypes;
  std::optional<std::string> signature;
};

// What the delivery asks of the window; every member is required.
struct DeliveryHost {
  std::function<bool()> alive;
  std::function<std::optional<OpenVault>()> openVault;
  std::function<bool()> dirty;
  std::function<std::string()> workspaceZone;  // "UTC" when unset
  std::function<std::vector<std::string>()> meetingTypes;
  std::function<bool()> systemNotifications;
  std::function<void(ReminderNotice)> showNotice;
  std::function<void(const std::string& message)> status;
  std::function<std::string(const std::exception_ptr&)> describeError;
  std::function<void(const std::string& link)> openLink;
  // Sends the worker's "reminders"; `done` gets the answer, or none on failure.
  std::function<void(const ReminderRequest&, std::function<void(std::optional<ReminderAnswer>)>)> request;
  std::function<Instant()> now;
  // The notification sync after a check that showed a notice, and after a
  // changed refresh; may be empty.
  std::function<void()> syncNotifications;
};

// "vardle://vault/<vaultId>/object/<target>".
std::string reminderDeepLink(const std::string& vaultId, const std::string& target);

class ReminderDelivery {
 public:
  ReminderDelivery(DeliveryHost host, ReminderTimers& timers);
  ~ReminderDelivery();
  ReminderDelivery(const ReminderDelivery&) = delete;
  ReminderDelivery& operator=(const ReminderDelivery&) = delete;

  // Vault activation: the new vault's ledger (null for a vault without its
  // writer); forgets the occurrences and the signature.
  void activate(std::shared_ptr<DeviceReminderLedger> ledger);
  // Asks the worker for the occurrences; returns at once.
  void scheduleRefresh();
  void checkDueReminders();
  // Snoozes the occurrence (its own `at`) by 10 minutes on this device.
  void snoozeReminder(const std::string& id, const std::string& at);
  // Stops the refresh and retry timers.
  void cancelTimers();

  const Occurrences& occurrences() const;
  const std::optional<std::string>& signature() const noexcept { return signature_; }
  bool checking() const noexcept { return checking_; }

 private:
  void applyAnswer(std::uint64_t generation, const OpenVault& sent,
                   const std::optional<ReminderAnswer>& answer);
  void runCheck(const OpenVault& vault);

  DeliveryHost host_;
  ReminderTimers& timers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<DeviceReminderLedger> ledger_;
  SharedOccurrences occurrences_;
  std::optional<std::string> signature_;
  std::uint64_t generation_ = 0;
  std::optional<std::string> refreshKey_;
  std::uint64_t refreshTimer_ = 0;
  std::uint64_t retryTimer_ = 0;
  bool checking_ = false;
  std::set<std::string> handled_;
};

}  // namespace qavro::reminders
