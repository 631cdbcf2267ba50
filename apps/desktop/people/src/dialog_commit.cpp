/*
 * Waits for the commit, then for a reload of the vault, and ends in at most one of the two
 * callbacks, `stored` or `kept`.
 */
#include "dialog_commit.h"

#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_people/collection_entities.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people {

void afterDialogCommit(const std::shared_ptr<PeopleOperations>& road,
                       const device::AsyncResult<void>& committed, std::string objectId, vardle::Json state,
                       std::function<void()> stored, std::function<void(std::exception_ptr failure)> kept) {
  // The operations are held weakly, so a pending commit does not keep them alive; `committed` is
  // captured so that its failure can still be read later.
  committed.whenReady([weak = std::weak_ptr(road), committed, objectId = std::move(objectId),
                       state = std::move(state), stored = std::move(stored), kept = std::move(kept)] {
    const auto road = weak.lock();
    if (!road) return;
    const auto reloaded = road->reload();
    // The reload also runs after a failed commit, because the comparison below needs the heads as
    // they are now.
    reloaded.whenReady([weak, failure = committed.failure(), reloaded, objectId, state, stored, kept] {
      const auto road = weak.lock();
      if (!road) return;
      if (!failure) {
        if (reloaded.failure()) road->status(l10n::tr(kSavedViewStale));
        return stored();
      }
      // The commit may have landed although its answer says otherwise: the reloaded vault tells.
      const auto current = reloaded.failure() ? nullptr : road->contents();
      // Without contents or a graph the list stays empty. No head or two heads both miss the size
      // check, so the failure goes to `kept`.
      const auto heads = current && current->graph ? current->graph->heads(objectId)
                                                   : std::vector<vardle::RevisionStatePtr>{};
      if (heads.size() == 1 && jobs::sameDraftContent(state, heads.front()->state())) return stored();
      kept(failure);
    });
  });
}

}  // namespace qavro::people
