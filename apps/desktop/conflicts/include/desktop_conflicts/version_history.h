#pragma once

// The version history of one stored object (a document, person, project,
// topic or term) and adopting an older version as the new current one.
//
// showVersionHistory(services, id):
//   1. does nothing while an operation runs, after a failed save, without a
//      graph or with an object without revisions;
//   2. shows the dialog "Versionsverlauf" (history_dialog.h) over the
//      versions newest first (document_history::objectHistory reversed),
//      the older of the two newest selected at first; their kinds, titles
//      and comparisons come from `rows` and `diff` (the vault worker), so
//      that the dialog loads no revision state itself;
//   3. for a chosen version: the document open in the main view is closed
//      when it is this object, then `publish` commits, on the single head,
//      the chosen version's state (from `versionState`) with the head's
//      `createdAt`, no `deletedAt` and `updatedAt` now (operation
//      "restore_version"); "Ältere Fassung als neue Version übernommen."
//      when it landed, else "Version nicht übernommen; die aktuelle Fassung
//      bleibt.";
//   4. a document that was closed for it, or whose restore landed, is shown
//      again in the documents section.
//
// "Als neue Version übernehmen" is offered only for an older version of an
// object with one head, while no operation runs and the vault is writable.
// The future completes when it ended; it never fails.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_conflicts/history_dialog.h"
#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/clock.h"

namespace qavro::conflicts {

inline constexpr char kRestoreOperation[] = "restore_version";
inline constexpr char kVersionAdopted[] = "Ältere Fassung als neue Version übernommen.";
inline constexpr char kVersionNotAdopted[] = "Version nicht übernommen; die aktuelle Fassung bleibt.";

// Every hook must be set.
struct HistoryServices {
  std::function<bool()> shown;
  std::function<bool()> running;
  std::function<bool()> readOnly;  // the vault's files block writes
  std::function<device::AsyncResult<bool>()> save;
  std::function<std::shared_ptr<const vardle::VaultGraph>()> graph;
  // The vault worker's answers about the object's versions.
  std::function<HistoryLoaders(const std::string& objectId)> loaders;
  std::function<device::AsyncResult<std::optional<std::string>>(HistoryDialogContent content,
                                                                HistoryLoaders loaders)>
      ask;
  // The state of one revision, read off the user-interface thread.
  std::function<device::AsyncResult<vardle::Json>(const std::string& revisionHash)> versionState;
  // The document open in the main view, if any, and closing it there.
  std::function<std::optional<std::string>()> openDocument;
  std::function<device::AsyncResult<void>()> detach;
  // `change` committed on the object's single head; whether it landed.
  std::function<device::AsyncResult<bool>(const std::string& objectId,
                                          std::function<vardle::Json(const vardle::Json&)> change,
                                          std::string operation)>
      publish;
  std::function<void()> showDocuments;
  std::function<void(const std::string& documentId)> open;
  std::function<void(const std::string& message)> status;  // already translated
  std::shared_ptr<const vardle::worker::Clock> clock;
};

device::AsyncResult<void> showVersionHistory(std::shared_ptr<const HistoryServices> services,
                                             const std::string& objectId);

// The dialog's content for the object: its versions newest first, the
// selection and the current head; none without revisions.
std::optional<HistoryDialogContent> historyContent(const vardle::VaultGraph& graph,
                                                   const std::string& objectId, bool adoptable);

}  // namespace qavro::conflicts
