#include "desktop_state/projected_contents.h"

namespace qavro::state {
namespace {

template <typename T>
T valueOr(const std::shared_ptr<const T>& shared) {
  return shared ? *shared : T{};
}

}  // namespace

std::shared_ptr<VaultContents> projectedContents(const vault_worker::ProjectionResult& result) {
  auto contents = std::make_shared<VaultContents>();
  contents->graph = result.graph;
  contents->tasks = valueOr(result.tasks);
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
  if (result.membersByContainer) {
    for (const auto& [entity, ids] : *result.membersByContainer)
      contents->documentIdsByEntity[entity] = ids;
  }
  contents->readModels = result.readModels;
  return contents;
}

}  // namespace qavro::state
