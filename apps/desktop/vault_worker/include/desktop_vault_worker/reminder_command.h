#pragma once

// The vault worker's "reminders" command and what the interface side sends
// and receives with it.
//
// "reminders" (vault path, workspace zone name, meeting document types (list
// of texts), the signature the caller holds (text or null)) collects the
// vault's reminder occurrences from the graph and the sorted task rows of its
// last "graph" run, with the vault's collector (created on first use, kept
// with its caches until "forget"), at the worker clock's wall time. The
// payload is a `ReminderAnswer`: no signature and no list before the first
// "graph" run; the signature without the list when it equals the caller's;
// else both. Lines about dropped occurrences go to the command's log.
//
// Threads: the collectors live on the worker's loop; the answer's list is
// immutable and shared with the caller.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "desktop_reminders/reminder_collection.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "desktop_vault_worker/vault_worker_service.h"

namespace qavro::vault_worker {

class GraphCommandState;

using reminders::ReminderAnswer;

// One collector per vault path.
class ReminderCollectors {
 public:
  explicit ReminderCollectors(reminders::ReminderCollector::Log log = {}) : log_(std::move(log)) {}
  ReminderAnswer answer(VaultWorkerState& worker, GraphCommandState& graphs, const Arguments& arguments);
  void forget(const std::string& vaultPath) { collectors_.erase(vaultPath); }

 private:
  reminders::ReminderCollector::Log log_;
  std::unordered_map<std::string, reminders::ReminderCollector> collectors_;
};

// The arguments of a "reminders" call.
Arguments reminderArguments(const std::string& vaultPath, const std::string& zoneName,
                            const std::vector<std::string>& meetingTypes,
                            const std::optional<std::string>& signature);

// Calls "reminders"; `done` gets the answer or the failure.
void remindersInWorker(VaultWorkerCalls& worker, const Arguments& arguments,
                       std::function<void(vardle::worker::Outcome<ReminderAnswer>)> done);

}  // namespace qavro::vault_worker
