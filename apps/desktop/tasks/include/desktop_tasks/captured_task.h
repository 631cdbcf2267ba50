#pragma once

// Stores a captured task as the last root block of the vault's task inbox
// document, in one commit "create_inline_task" on the inbox's single head:
//
//   {"id": new id, "type": "task", "attrs": {"task": {"status": "todo",
//    "priority": "normal", "plannedDate": null, "due": when, "assigneeIds":
//    [], "completedAt": null, "reminders": [], "recurrence": null}},
//    "runs": [{"kind": "text", "text": title, "marks": {}}], "children": [],
//    "extensions": {}}
//
// The steps: give up (false, no message) while an operation runs, a capture
// is being stored, the vault is read-only or there is no writer; save the
// open documents and give up unless that succeeded with the window still
// shown and the same writer (then check again); the inbox must have exactly
// one head, a "document" not deleted, else "Aufgaben-Inbox ist nicht
// eindeutig verfügbar."; a new id already among its blocks: "Neue
// Aufgaben-ID kollidiert mit einem vorhandenen Block."; "updatedAt" becomes
// now. While the commit runs the whole window is marked busy when the inbox
// is open in a document view, else only the capture (so a second capture
// gives up). A failed commit: "Aufgabe konnte nicht veröffentlicht oder
// aktualisiert werden." and false. A landed commit yields true: the vault
// is reloaded (a failed reload only shows "Gespeichert; Ansicht konnte
// nicht aktualisiert werden."), the history packing is armed and, when
// asked, the task list shows the inbox view (no due) or the open view.
// Messages go to the status line, translated.
//
// Threads: user-interface thread; the hooks' answers settle there.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_tasks/task_list_query.h"
#include "vardle_domain/json.h"
#include "vardle_worker/clock.h"

namespace vardle {
class VaultWriter;
}

namespace qavro::tasks {

inline constexpr char kInboxUnavailable[] = "Aufgaben-Inbox ist nicht eindeutig verfügbar.";
inline constexpr char kCapturedIdCollides[] = "Neue Aufgaben-ID kollidiert mit einem vorhandenen Block.";
inline constexpr char kCapturedTaskFailed[] = "Aufgabe konnte nicht veröffentlicht oder aktualisiert werden.";

// The single head of an object: its revision hash and state.
struct CaptureHead {
  std::string revision;
  vardle::Json state;
};

struct CapturedTaskHooks {
  std::function<bool()> operationRunning;
  std::function<bool()> readOnly;
  std::function<std::shared_ptr<const vardle::VaultWriter>()> writer;
  std::function<bool()> shown;
  // Saves the open documents; true when nothing is left unsaved.
  std::function<device::AsyncResult<bool>()> save;
  // The id of the vault's task inbox document, none without one.
  std::function<std::optional<std::string>()> inboxId;
  // The object's head with its state when it has exactly one; else none.
  std::function<device::AsyncResult<std::optional<CaptureHead>>(const std::string& id)> singleHead;
  // Whether the document is open in the main or the second view.
  std::function<bool(const std::string& documentId)> openInView;
  // Marks the whole window busy (with a rebuild) until the result is dropped.
  std::function<std::shared_ptr<void>()> markWindowBusy;
  // Commits `state` on `expectedHead` under `operation`; the transaction.
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, vardle::Json state,
                                                 std::string expectedHead, std::string operation)>
      commit;
  std::function<device::AsyncResult<void>()> reload;
  std::function<void()> schedulePack;
  std::function<void(const std::string& message)> error;
  std::function<void(TaskView view)> showTaskView;
  std::function<std::string()> newId;
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
};

class CapturedTaskStore : public std::enable_shared_from_this<CapturedTaskStore> {
 public:
  static std::shared_ptr<CapturedTaskStore> create(CapturedTaskHooks hooks);

  // True when the task is in the vault.
  device::AsyncResult<bool> persist(std::string title, vardle::Json when, bool showInTaskView);
  // A captured task is being stored.
  bool busy() const { return busy_; }

  // The inbox state with the task appended; none when the block id is
  // taken already.
  static std::optional<vardle::Json> withCapturedTask(const vardle::Json& inbox, const std::string& blockId,
                                                      const std::string& title, const vardle::Json& when,
                                                      const std::string& updatedAt);

 private:
  explicit CapturedTaskStore(CapturedTaskHooks hooks) : hooks_(std::move(hooks)) {}
  struct Run;
  bool refused() const;
  void afterSave(const std::shared_ptr<Run>& run);
  void commitTo(const std::shared_ptr<Run>& run, const CaptureHead& head);
  void landed(const std::shared_ptr<Run>& run);

  CapturedTaskHooks hooks_;
  bool busy_ = false;
};

}  // namespace qavro::tasks
