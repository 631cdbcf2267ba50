#pragma once

// The places a document is offered for filing: suggestions from what its
// content points to, and the recent places of the open vault that the
// device keeps in its preferences ("recentPlaces": vault id -> place ids,
// newest first, at most eight; never written into the vault).
//
// Threads: user-interface thread only.

#include <memory>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_documents/commit_helpers.h"
#include "desktop_state/container.h"
#include "desktop_state/read_models.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::workflow {

// At most three project or topic ids for the document, best first: places
// it references (3 each), the filing of the documents it references (1
// each) and of its parent document (3 each), never a place it is filed
// under or an id that is no project or topic of `kinds`. Empty unless the
// document has exactly one head.
std::vector<std::string> filingSuggestionsIn(const vardle::VaultGraph& graph,
                                             const std::map<std::string, std::string>& kinds,
                                             const std::string& documentId);

// The same for the open vault, after the head's state was loaded in the
// vault worker (one round trip when only its summary is at hand). Empty
// without an open vault; never fails.
device::AsyncResult<std::vector<std::string>> filingSuggestionsFor(
    state::Container& container, const std::shared_ptr<documents::CommitHelpers>& helpers,
    const std::string& documentId);

// The open vault's recent places in the device preferences. Without an open
// vault or without preferences it lists nothing and remembers nothing.
class RecentPlaces {
 public:
  RecentPlaces(state::Container* container, std::shared_ptr<device::PreferencesController> preferences);

  // The stored places, newest first, as stored (also those that are no
  // longer projects or topics).
  std::vector<std::string> stored() const;
  // The stored places that are still projects or topics of the entity
  // structure, in stored order.
  std::vector<std::string> list() const;
  // Makes `placeId` the newest place (its kind unchecked); stores the
  // preferences only when the list changed.
  void remember(const std::string& placeId) const;

 private:
  std::optional<std::string> vaultId() const;

  state::Container* container_;
  std::shared_ptr<device::PreferencesController> preferences_;
};

}  // namespace qavro::workflow
