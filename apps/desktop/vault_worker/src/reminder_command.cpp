/*
 * Answers a reminders request inside the vault worker and wraps the same request for callers
 * outside it. reminderArguments lays out four positional arguments, remindersInWorker passes them
 * to the worker, and ReminderCollectors::answer reads them back by the same positions, so both
 * ends must change together. Answers carry a signature that the caller can send back to learn that
 * nothing has changed.
 */
#include "desktop_vault_worker/reminder_command.h"

#include "command_arguments.h"
#include "desktop_vault_worker/graph_command.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::vault_worker {

using command_arguments::string;

ReminderAnswer ReminderCollectors::answer(VaultWorkerState& worker, GraphCommandState& graphs,
                                          const Arguments& arguments) {
  const std::string& vaultPath = string(arguments, 0);
  const std::string& zone = string(arguments, 1);
  const std::set<std::string> meetingTypes = command_arguments::textSet(arguments, 2);
  // The signature is optional: a missing or null fourth argument asks for the occurrences, and
  // anything else that isn't a string is rejected before the vault is looked up.
  const Json known = arguments.size() > 3 ? arguments[3].json() : Json();
  if (!known.isNull() && !known.isString()) command_arguments::invalid();

  const std::shared_ptr<vardle::VaultGraph> graph = worker.graphOf(vaultPath);
  const SharedTaskRows rows = graphs.projections().sortedTasksOf(vaultPath);
  if (!graph || !rows) return {};
  auto found = collectors_.find(vaultPath);
  if (found == collectors_.end())
    found = collectors_.emplace(vaultPath, reminders::ReminderCollector(log_)).first;
  const vardle::worker::Instant now = graphs.projections().clock().wallNow();
  reminders::ReminderCollection collection = found->second.collect(*graph, rows, zone, now, meetingTypes);
  // The collection is computed either way, so a match spares the caller the occurrences, not the
  // work: known "s1" against a collection signed "s1" returns "s1" with null occurrences.
  if (known.isString() && known.asString() == collection.signature) return {collection.signature, nullptr};
  return {collection.signature, std::move(collection.occurrences)};
}

Arguments reminderArguments(const std::string& vaultPath, const std::string& zoneName,
                            const std::vector<std::string>& meetingTypes,
                            const std::optional<std::string>& signature) {
  return Arguments{Json(vaultPath), Json(zoneName), command_arguments::textList(meetingTypes),
                   signature ? Json(*signature) : Json()};
}

void remindersInWorker(VaultWorkerCalls& worker, const Arguments& arguments,
                       std::function<void(vardle::worker::Outcome<ReminderAnswer>)> done) {
  worker.call("reminders", arguments, [done = std::move(done)](vardle::worker::Outcome<Value> outcome) {
    if (!outcome.ok()) return done(vardle::worker::Outcome<ReminderAnswer>::failure(outcome.error()));
    const ReminderAnswer* answer = outcome.get().as<ReminderAnswer>();
    // A successful outcome may still hold another type, so a mismatch is turned into a failure.
    if (!answer)
      return done(vardle::worker::Outcome<ReminderAnswer>::failure(
          std::make_exception_ptr(vardle::StateError(kInvalidArguments))));
    done(vardle::worker::Outcome<ReminderAnswer>::success(*answer));
  });
}

}  // namespace qavro::vault_worker
