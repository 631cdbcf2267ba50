#pragma once

// The open vault as every screen sees it: its folder, writer, writer lock,
// recovery journal and the contents last loaded, held by `vaultSessionProvider`
// (none while no vault is open). The home screen opens, reloads and closes it;
// holders that describe the view of one vault watch `vaultIdentityProvider`
// and start over when another vault is opened or the vault is closed.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_state/container.h"
#include "vardle_storage/graph/task_projection.h"

namespace vardle {
class VaultGraph;
class VaultWriter;
class LocalWriterLock;
class RecoveryJournal;
}  // namespace vardle

namespace qavro::vault_worker {
struct VaultReadModels;
}

namespace qavro::state {

// The unpacked graph reply of the vault worker. Immutable once built.
struct VaultContents {
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::vector<vardle::TaskProjection> tasks;     // every task, by title then task id
  std::optional<std::string> taskInboxId;        // receives quickly captured tasks
  std::optional<std::string> workspaceTimeZone;  // readers use "UTC" without one
  std::vector<std::string> people;
  std::map<std::string, std::vector<std::string>> meetingIdsByPerson;
  std::vector<std::string> projects;
  std::vector<std::string> topics;
  std::vector<std::string> terms;
  std::vector<std::string> savedViews;
  // Entity id -> filed document ids, in the worker's own form, which the
  // structure of the document list takes as it is.
  std::unordered_map<std::string, std::vector<std::string>> documentIdsByEntity;
  // The worker's read models of this vault; null until the worker has built
  // any for the vault path, which readers take as the empty read models.
  std::shared_ptr<const vault_worker::VaultReadModels> readModels;
};

class VaultSession {
 public:
  // `writer` and `writerLock` are null for a vault opened read-only (another
  // process holds the writer lock).
  VaultSession(std::string directory, std::shared_ptr<const vardle::VaultWriter> writer,
               std::shared_ptr<vardle::LocalWriterLock> writerLock,
               std::shared_ptr<const vardle::RecoveryJournal> journal,
               std::shared_ptr<const VaultContents> contents);

  const std::string& directory() const noexcept { return directory_; }
  const std::shared_ptr<const vardle::VaultWriter>& writer() const noexcept { return writer_; }
  const std::shared_ptr<vardle::LocalWriterLock>& writerLock() const noexcept { return writerLock_; }
  const std::shared_ptr<const vardle::RecoveryJournal>& journal() const noexcept { return journal_; }
  const VaultContents& contents() const noexcept { return *contents_; }
  // The same contents as a shared object: its identity changes exactly when
  // the contents are replaced.
  const std::shared_ptr<const VaultContents>& sharedContents() const noexcept { return contents_; }

  // The same vault with other contents (a reload).
  std::shared_ptr<const VaultSession> withContents(std::shared_ptr<const VaultContents> contents) const;

 private:
  std::string directory_;
  std::shared_ptr<const vardle::VaultWriter> writer_;
  std::shared_ptr<vardle::LocalWriterLock> writerLock_;
  std::shared_ptr<const vardle::RecoveryJournal> journal_;
  std::shared_ptr<const VaultContents> contents_;
};

using VaultSessionPtr = std::shared_ptr<const VaultSession>;

// Holds the open vault session, or null.
class VaultSessionController final : public Notifier<VaultSessionPtr> {
 public:
  VaultSessionController() : Notifier(nullptr) {}
  // The home screen sets the session when it activates a vault.
  void set(VaultSessionPtr session) { setState(std::move(session)); }
  // No vault open. The home screen releases the writer lock itself.
  void close() { setState(nullptr); }
  // Replaces the contents of the open session; nothing without one.
  void reloaded(std::shared_ptr<const VaultContents> contents);
};

namespace vault_session {
extern const NotifierProvider<VaultSessionController> vaultSessionProvider;
// The folder path of the open vault, or none: what holders of one vault's
// view watch. A reload keeps it.
extern const Provider<std::optional<std::string>> vaultIdentityProvider;
}  // namespace vault_session

}  // namespace qavro::state
