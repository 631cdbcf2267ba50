#pragma once

// The window's reminders: the in-app notices of due reminders with their
// device ledger, and the system notifications of future ones through the
// program's one notification adapter. It follows the open vault (a new vault
// gets its ledger, or none when opened without its writer; every load asks
// the vault worker for the occurrences, a newly opened vault once the window
// has painted it, after_pending_paint.h) and the preference
// `systemNotifications`.
//
// `refreshReminders` is the entry point for whoever changes what reminders
// depend on outside a vault load (the settings' reminder row, the
// notification switch): it asks the worker again and, when anything
// changed, checks and reschedules a second later.
//
// Threads: user-interface thread.

#include <functional>
#include <memory>
#include <string>

#include "desktop_app/app_root.h"
#include "desktop_home/home_services.h"
#include "desktop_reminders/reminder_notifications.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::lifecycle {
class VaultLifecycleController;
}

namespace qavro::host {

// The process-wide notification adapter over the session bus's service.
reminders::NotificationFacility& reminderNotifications();

class WindowReminders final : public home::Reminders {
 public:
  // Opens a document of the open vault at a block (a task's reminder opens
  // its task there).
  using OpenAt = std::function<void(const std::string& documentId, const std::string& blockId)>;
  WindowReminders(app::AppContext& context, std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                  OpenAt openAt, reminders::NotificationFacility& facility = reminderNotifications());
  ~WindowReminders() override;

  // Starts following the vault and the preference; until then nothing runs.
  void attach(home::HomeScreen& screen);
  void detach();

  void refreshReminders();
  // Whether system notices may show reminders: the preference is on, the
  // notification service ready and permission granted (asked once per run).
  void allowNativeReminders(std::function<void(bool allowed)> done);

  void checkDueReminders() override;
  device::AsyncResult<void> initializeNotifications() override;
  // The calls of the host's capture panel go to `handler` (quick capture's
  // wiring sets it); without one they are answered as not handled.
  using CaptureHandler = std::function<void(const vardle::bridge::MethodCall&, vardle::bridge::Answer)>;
  void setQuickCaptureHandler(CaptureHandler handler) { captureHandler_ = std::move(handler); }
  void handleQuickCapture(const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) override;
  void cancelTimers() override;

  const reminders::ReminderDelivery& delivery() const;

 private:
  struct Parts;
  std::shared_ptr<Parts> parts_;
  CaptureHandler captureHandler_;
};

}  // namespace qavro::host
