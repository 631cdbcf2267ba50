/*
 * Carries the week report across the worker boundary. The client side packs its inputs into a
 * positional argument list and sends the "weekReview" call; the answering side unpacks that list,
 * picks live documents from the vault's projected facts and hands them to computeWeekReport.
 * Bodies are read from the vault's graph on demand, and states loaded for that are released once
 * the report is done.
 */
#include "desktop_vault_worker/week_review_command.h"

#include "command_arguments.h"
#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/graph_facts_streaming.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::vault_worker {
namespace {

// Measures bodies from the single head and remembers the states it loaded,
// to drop them again when it goes.
class WeekBodyMeasure {
 public:
  explicit WeekBodyMeasure(vardle::VaultGraph& graph) : graph_(graph) {}
  // A copy would release the same states a second time.
  WeekBodyMeasure(const WeekBodyMeasure&) = delete;
  WeekBodyMeasure& operator=(const WeekBodyMeasure&) = delete;
  ~WeekBodyMeasure() {
    for (const vardle::RevisionStatePtr& state : loaded_)
      state->release();
  }

  std::size_t operator()(const std::string& documentId) {
    const std::vector<vardle::RevisionStatePtr> heads = graph_.heads(documentId);
    // Without exactly one head there is no single body to measure. The nonzero answer keeps such a
    // meeting from being reported as having empty notes.
    if (heads.size() != 1) return 1;
    const vardle::RevisionStatePtr& head = heads.front();
    // Must be asked before state() below, which loads the state. States that were already loaded
    // are not recorded, so the destructor leaves them for their other users.
    if (!head->isLoaded()) loaded_.push_back(head);
    return week_review::bodyCharsOf(head->state());
  }

 private:
  vardle::VaultGraph& graph_;
  std::vector<vardle::RevisionStatePtr> loaded_;
};

}  // namespace

std::optional<week_review::WeekReport> weekReviewAnswer(VaultWorkerState& worker, GraphCommandState& graphs,
                                                        const Arguments& arguments,
                                                        const i18n::LocalZone& deviceZone) {
  // The positions must match weekReviewArguments: path, since, first day, last day, meeting types,
  // inbox.
  const std::string& vaultPath = command_arguments::string(arguments, 0);
  const week_review::WeekBounds week{.firstDay = command_arguments::string(arguments, 2),
                                     .since = command_arguments::string(arguments, 1),
                                     .lastDay = command_arguments::string(arguments, 3)};
  const std::set<std::string> meetingTypes = command_arguments::textSet(arguments, 4);
  // The inbox may be left out or null, both meaning none; any other value that is not text is
  // refused.
  const Json inbox = arguments.size() > 5 ? arguments[5].json() : Json();
  if (!inbox.isNull() && !inbox.isString()) command_arguments::invalid();
  const std::optional<std::string> taskInboxId =
      inbox.isString() ? std::optional<std::string>(inbox.asString()) : std::nullopt;

  const FactsMap* facts = graphs.projections().factsOf(vaultPath);
  const std::shared_ptr<vardle::VaultGraph> graph = worker.graphOf(vaultPath);
  // Without facts or a graph for the vault there is no answer, which differs from a report with
  // nothing in it.
  if (!facts || !graph) return std::nullopt;
  std::vector<week_review::WeekItem> items;
  for (const auto& [id, info] : orderedEntries(*facts)) {
    if (info->kind != "document" || info->archived || info->deleted || !info->summary) continue;
    // Items point into the facts, so these must stay unchanged until the report is computed.
    items.push_back({id, &*info->summary, &info->tasks});
  }
  WeekBodyMeasure measure(*graph);
  // Wrapped in a lambda by reference because the measure cannot be copied; it outlives the call
  // and then releases its states.
  return week_review::computeWeekReport([&measure](const std::string& id) { return measure(id); }, items,
                                        meetingTypes, taskInboxId, week, deviceZone);
}

Arguments weekReviewArguments(const std::string& vaultPath, const week_review::WeekBounds& week,
                              const std::vector<std::string>& meetingTypes,
                              const std::optional<std::string>& taskInboxId) {
  return Arguments{Json(vaultPath),
                   Json(week.since),
                   Json(week.firstDay),
                   Json(week.lastDay),
                   command_arguments::textList(meetingTypes),
                   taskInboxId ? Json(*taskInboxId) : Json()};
}

// Passes a failed call on as a failure. A success whose value holds no WeekReport reaches `done`
// as an empty answer, not as an error.
void weekReviewInWorker(
    VaultWorkerCalls& worker, const Arguments& arguments,
    std::function<void(vardle::worker::Outcome<std::optional<week_review::WeekReport>>)> done) {
  using Answer = std::optional<week_review::WeekReport>;
  worker.call("weekReview", arguments, [done = std::move(done)](vardle::worker::Outcome<Value> outcome) {
    if (!outcome.ok()) return done(vardle::worker::Outcome<Answer>::failure(outcome.error()));
    const week_review::WeekReport* report = outcome.get().as<week_review::WeekReport>();
    done(vardle::worker::Outcome<Answer>::success(report ? Answer(*report) : Answer()));
  });
}

}  // namespace qavro::vault_worker
