#pragma once

// The vault changes behind the structure menus, drag and drop and the bulk
// menu: the parent, pin mark and status of projects and topics, and where
// documents are filed. Each change reads the loaded revision graph, builds
// the new states and commits them as one transaction through `commit` (in
// the program: the command bus and the vault worker's "commit"), then
// reloads the vault; what was committed stays after a reopen. The writer
// stamps `updatedAt` on every written state with its own clock.
//
// Operations (commit names) and their reports, all through `error`:
//   changeEntityStructure  "structure_project" / "structure_topic"
//   bulkEntities           "structure_entities"
//   changeFiling           "file_document"
//   bulkFile               "file_documents"; when documents without one
//                          head were skipped, `status` shows "{0} abgelegt,
//                          {1} übersprungen" with the filed and the skipped
//   archiveEntity          "archive_project" / "archive_topic"; afterwards
//                          `status` shows "„{0}“ archiviert" with the name
//   mergeEntities          "merge_entities"; afterwards `status` shows
//                          "„{0}“ zusammengeführt" with the source's name
//                          ("Ohne Namen" without one); a source without one
//                          head, a target equal to the source or of another
//                          kind is reported as "Änderung nicht gespeichert:
//                          {0}", a target inside the source's subtree as
//                          "Ein Eintrag kann nicht unter sich selbst
//                          liegen."; both write nothing
//   - refused (no message, false): `refused` holds, or no vault or writer;
//   - "Eintrag hat einen Konflikt oder ist nicht verfügbar.": the object has
//     not exactly one head or is of the wrong kind;
//   - "Ein Eintrag kann nicht unter sich selbst liegen.": a new parent that
//     is the entry itself or one of its descendants; nothing is written;
//   - "Änderung nicht gespeichert: {0}" (structure, batches) and
//     "Ablage nicht gespeichert: {0}" (one filing): the commit or the reload
//     failed, with `describe` of the failure.
// Every operation answers true exactly when its commit went through. Every
// change but the merge is a batch of the document operations' commit road
// (documents::CommitHelpers::commitBatch): it saves the open documents first
// and stops silently when that does not succeed, collects the single heads
// (read in the vault worker when `worker` is set, yielding to the event loop
// on `timers` during long batches), stamps one `updatedAt` and commits one
// transaction under the running mark; a batch that changes nothing answers false. The merge saves
// first too and commits its plan through CommitHelpers::commitMany.
//
// Threads: user-interface thread only; the hooks answer there.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_document_list/structure_actions.h"
#include "desktop_documents/commit_helpers.h"
#include "desktop_state/container.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/json.h"
#include "vardle_storage/people/entity_merge.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/outcome.h"

namespace vardle {
class VaultWriter;
}

namespace qavro::document_list {

template <typename T>
using Answer = std::function<void(vardle::worker::Outcome<T>)>;

// `commit` and `reload` are required; every other hook may be empty.
struct StructureWriteHooks {
  // True while another operation runs or the vault is read-only.
  std::function<bool()> refused;
  // Sets and clears the window's running mark around a batch (from the end
  // of its save to the end of its reload).
  std::function<void(bool running)> setOperationRunning;
  // Saves the open documents; true when nothing is left unsaved. Empty:
  // nothing to save.
  std::function<device::AsyncResult<bool>()> save;
  // One transaction of `states` with `parents` (object id -> expected heads).
  std::function<void(const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
                     vardle::JsonArray states, Answer<std::string> done)>
      commit;
  // The merge's clock (null: the system clock) and the redirect's id (empty:
  // a new vault id).
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  std::function<std::string()> newId;
  // Loads the vault anew after a commit.
  std::function<void(Answer<vardle::worker::Nothing> done)> reload;
  std::function<void(const std::string& message)> error;
  // A success text for the status line.
  std::function<void(const std::string& message)> status;
  std::function<std::string(std::exception_ptr failure)> describe;
  // A place documents were just filed under (the recent places).
  std::function<void(const std::string& placeId)> rememberPlace;
  // After a committed filing change of one document: the open view of it
  // takes the new head (done when it has; at once when the document is not
  // the open one). Runs under the running mark, which is taken again at once
  // where the batch left it and kept until the answer is there; the change
  // answers then. The opening must therefore not be refused as busy.
  std::function<device::AsyncResult<void>(const std::string& documentId)> refiled;
  // The vault worker that reads head states off the user-interface thread;
  // none: they are read there.
  std::shared_ptr<vault_worker::VaultWorkerCalls> worker;
  // The zero-length timers between the turns of a long batch; none: a batch
  // collects without yielding. Outlives the writes.
  ui::TimeSource* timers = nullptr;
};

// What a change of one entry's structure sets; unset members stay.
struct EntityStructureChange {
  bool setParent = false;
  MaybeId parentId;  // with setParent; none is the top level
  std::optional<bool> pinned;
  std::optional<std::string> status;  // "active", "paused" or "done"
};

// One document's filing change; unset members change nothing.
struct FilingRequest {
  MaybeId add;
  MaybeId primary;
  MaybeId remove;
};

class StructureWrites : public std::enable_shared_from_this<StructureWrites> {
 public:
  // `container` holds the open vault and outlives the writes.
  static std::shared_ptr<StructureWrites> create(state::Container& container, StructureWriteHooks hooks);
  ~StructureWrites();
  StructureWrites(const StructureWrites&) = delete;
  StructureWrites& operator=(const StructureWrites&) = delete;

  Done changeEntityStructure(const std::string& id, const EntityStructureChange& change);
  Done bulkEntities(const std::vector<std::string>& ids, const BulkEntityOptions& options);
  Done changeFiling(const std::string& documentId, const FilingRequest& request);
  // False at once when target equals source; with `keep` the source stays.
  Done fileDocument(const std::string& documentId, const std::string& targetId, const MaybeId& sourceId,
                    bool keep);
  // Without keep each document leaves its source; with a target each is
  // filed there too (a batch does not make the target primary when the
  // document has other projects).
  Done bulkFile(const std::vector<std::pair<std::string, MaybeId>>& documents, const MaybeId& targetId,
                bool keep);

  // Saves first; the entry must have one head of `kind`. Sets its data's
  // `archived` (never cleared again), which takes it out of the structure.
  Done archiveEntity(const std::string& kind, const std::string& id);

  // Saves first, then merges the project or topic `sourceId` into
  // `targetId` in one commit: the documents filed directly under the source
  // and the terms scoped to it move to the target, its direct children go
  // under the target, the source goes to the trash and a redirect leads its
  // links to the target.
  Done mergeEntities(const std::string& sourceId, const std::string& targetId);

  // At most three projects or topics the document's single head points to
  // (references, referenced documents' and the parent's filing), heaviest
  // first; none without a vault or for a document without one head. Reads
  // only, answers at once.
  std::vector<std::string> suggestFiling(const std::string& documentId) const;

  // `base` with moveEntity, pinEntity, setEntityStatus, fileDocument,
  // removeFiling, setPrimary, bulkFile, bulkEntities, archiveEntity and
  // suggestFiling running here.
  StructureActions actions(StructureActions base);

 private:
  struct Batch;
  StructureWrites(state::Container& container, StructureWriteHooks hooks);
  bool refused() const;
  void unavailable() const;
  // "{text}" with the failure described, to the status line.
  void report(const char* text, std::exception_ptr failure) const;
  void commitBatch(std::shared_ptr<Batch> batch);
  // Commits `writes` in one transaction, reloads, then runs the batch's
  // `committed` and answers its promise.
  void commitWrites(const vardle::VaultWriter& writer, std::shared_ptr<Batch> batch,
                    const std::vector<vardle::entity_merge::MergeWrite>& writes);
  std::vector<vardle::entity_merge::MergeWrite> planMerge(const state::VaultSession& session,
                                                          const std::string& sourceId,
                                                          const std::string& targetId) const;
  Done afterSave(std::function<Done()> next);
  Done afterRefiling(const std::string& documentId, const Done& committed);

  class HookAccess;

  state::Container& container_;
  StructureWriteHooks hooks_;
  std::unique_ptr<HookAccess> access_;
  std::shared_ptr<documents::CommitHelpers> helpers_;
};

}  // namespace qavro::document_list
