/*
 * Turns the vault worker's projection result into the contents object that the screens read. Lists
 * and maps are copied out of their shared pointers, and a null one becomes an empty one, while the
 * graph and the read models stay shared.
 */
#include "desktop_state/projected_contents.h"

#include <future>

#include "vardle_worker/job_threads.h"
#include "vardle_worker/worker_pool.h"

namespace qavro::state {
namespace {

template <typename T>
T valueOr(const std::shared_ptr<const T>& shared) {
  return shared ? *shared : T{};
}

}  // namespace

std::shared_ptr<VaultContents> projectedContents(const vault_worker::ProjectionResult& result) {
  auto contents = std::make_shared<VaultContents>();
  // The task rows, the largest copy, are copied on a second processor while
  // this thread copies the lists and maps.
  std::future<std::vector<vardle::TaskProjection>> rows;
  // With a single processor a second thread would gain nothing, so the rows are copied here.
  if (result.tasks && vardle::worker::processorCount() > 1) {
    // The lambda holds its own shared pointer, which keeps the rows alive until the copy is done.
    rows = vardle::worker::besideOrNow([tasks = result.tasks] { return *tasks; }, "contents-rows");
  } else {
    contents->tasks = valueOr(result.tasks);
  }
  contents->graph = result.graph;
  contents->taskInboxId = result.taskInboxDocumentId;
  contents->workspaceTimeZone = result.timeZone;
  contents->people = valueOr(result.people);
  contents->projects = valueOr(result.projects);
  contents->topics = valueOr(result.topics);
  contents->terms = valueOr(result.terms);
  contents->savedViews = valueOr(result.savedViews);
  if (result.meetingsByPerson) {
    for (const auto& [person, ids] : *result.meetingsByPerson)
      contents->meetingIdsByPerson[person] = ids;
  }
  if (result.membersByContainer) contents->documentIdsByEntity = *result.membersByContainer;
  contents->readModels = result.readModels;
  // Waits for the copy, so the contents are complete before anyone else sees them.
  if (rows.valid()) contents->tasks = rows.get();
  return contents;
}

}  // namespace qavro::state
