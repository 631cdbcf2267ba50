/*
 * Leads from a request for the version history to an adopted older version. showVersionHistory
 * saves, collects the versions with historyContent and asks the user; adoptVersion then loads the
 * chosen state and publishes it on top of the current one. The steps run one after another, and
 * after a wait the chain goes on only while services->shown() holds. The returned result just says
 * that the chain has ended; whether a version was adopted is reported through services->status.
 */
#include "desktop_conflicts/version_history.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::conflicts {

using vardle::Json;

namespace {

using HistoryServicesPtr = std::shared_ptr<const HistoryServices>;

// Once a version was chosen: its state loaded, the object closed when it is
// the open document, the state published as the new head, and a document
// that was open or whose restore landed shown again.
device::AsyncResult<void> adoptVersion(const HistoryServicesPtr& services, const std::string& objectId,
                                       const std::string& chosen) {
  device::AsyncPromise<void> promise;
  const auto loaded = services->versionState(chosen);
  loaded.whenReady([services, objectId, loaded, promise]() mutable {
    if (!services->shown()) return promise.complete();
    // Checked before detach, so a version that cannot be loaded leaves the open document as it is.
    if (loaded.failure() || !loaded.get().isObject()) {
      services->status(l10n::tr(kVersionNotAdopted));
      return promise.complete();
    }
    const Json older = loaded.get();
    const std::optional<std::string> open = services->openDocument();
    const bool wasOpen = open && *open == objectId;
    // When another document is open, or none, an already completed result takes the place of
    // detach, so both cases continue in the same callback.
    const auto detached = wasOpen ? services->detach() : device::AsyncResult<void>::completed();
    detached.whenReady([services, objectId, older, wasOpen, promise]() mutable {
      if (!services->shown()) return promise.complete();
      // Passed as a function of the current state, so the restored state is built on what publish
      // hands in. The time is read when the function runs, not when the version was chosen.
      auto change = [older, clock = services->clock](const Json& current) {
        return vardle::document_history::revertedState(current, older, clock->wallNow());
      };
      const auto published = services->publish(objectId, std::move(change), kRestoreOperation);
      published.whenReady([services, objectId, older, wasOpen, published, promise]() mutable {
        // A publish that ends without a failure but with a false result counts as not adopted.
        const bool landed = !published.failure() && published.get();
        if (!services->shown()) return promise.complete();
        services->status(l10n::tr(landed ? kVersionAdopted : kVersionNotAdopted));
        const bool document = older["kind"].isString() && older["kind"].asString() == "document";
        // A document that was open is opened again even after a failed publish, because detach had
        // closed it. One that was not open is shown only if the restore landed.
        if (document && (wasOpen || landed)) {
          services->showDocuments();
          services->open(objectId);
        }
        promise.complete();
      });
    });
  });
  return promise.result();
}

}  // namespace

// Gives none for an object without history, so the versions in a returned content are not empty.
std::optional<HistoryDialogContent> historyContent(const vardle::VaultGraph& graph,
                                                   const std::string& objectId, bool adoptable) {
  const auto history = vardle::document_history::objectHistory(graph, objectId);
  if (history.empty()) return std::nullopt;
  HistoryDialogContent content;
  for (auto at = history.rbegin(); at != history.rend(); ++at) {
    const Json revision = (*at)->revision();
    content.versions.push_back(
        {(*at)->revisionHash(), revision["authoredAt"].isString() ? revision["authoredAt"].asString() : ""});
  }
  // Preselects the version before the latest, since the latest cannot be adopted. A history with a
  // single version selects index 0.
  content.selected = content.versions.size() >= 2 ? 1 : 0;
  const auto heads = graph.heads(objectId);
  // With several heads there is no single current version; leaving it unset turns off adopting and
  // the comparison with the current version in the dialog.
  if (heads.size() == 1) content.current = heads.front()->revisionHash();
  content.adoptable = adoptable;
  return content;
}

// Does nothing while another operation is running. The result completes on each path, also when
// saving fails or the user cancels.
device::AsyncResult<void> showVersionHistory(HistoryServicesPtr services, const std::string& objectId) {
  if (services->running()) return device::AsyncResult<void>::completed();
  device::AsyncPromise<void> promise;
  const auto saved = services->save();
  saved.whenReady([services, objectId, saved, promise]() mutable {
    // The graph is read only after a successful save, so that the list includes the latest edits.
    if (saved.failure() || !saved.get() || !services->shown()) return promise.complete();
    const auto graph = services->graph();
    if (!graph) return promise.complete();
    // running() is asked again because an operation may have started during the save. In that
    // case, or when read-only, the dialog still opens but offers no adoption.
    std::optional<HistoryDialogContent> content =
        historyContent(*graph, objectId, !services->running() && !services->readOnly());
    if (!content) return promise.complete();
    const auto answer = services->ask(std::move(*content), services->loaders(objectId));
    answer.whenReady([services, objectId, answer, promise]() mutable {
      if (answer.failure() || !answer.get() || !services->shown()) return promise.complete();
      const auto done = adoptVersion(services, objectId, *answer.get());
      done.whenReady([promise]() mutable { promise.complete(); });
    });
  });
  return promise.result();
}

}  // namespace qavro::conflicts
