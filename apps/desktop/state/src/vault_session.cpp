/*
 * Holds an open vault as a session whose parts are replaced together, and publishes it to the rest
 * of the app. A reload builds a new session around new contents and sets it as the controller's
 * state. The identity provider reduces the session to its directory, so a reload yields the same
 * identity.
 */
#include "desktop_state/vault_session.h"

namespace qavro::state {

VaultSession::VaultSession(std::string directory, std::shared_ptr<const vardle::VaultWriter> writer,
                           std::shared_ptr<vardle::LocalWriterLock> writerLock,
                           std::shared_ptr<const vardle::RecoveryJournal> journal,
                           std::shared_ptr<const VaultContents> contents)
    : directory_(std::move(directory)),
      writer_(std::move(writer)),
      writerLock_(std::move(writerLock)),
      journal_(std::move(journal)),
      contents_(std::move(contents)) {
  // Only the contents are required here; the writer, lock and journal are accepted even when null.
  if (!contents_) throw vardle::ArgumentError("Vault session needs contents");
}

// The new session shares the same writer, lock and journal, so the lock is not released and taken
// again. Null contents throw from the constructor.
VaultSessionPtr VaultSession::withContents(std::shared_ptr<const VaultContents> contents) const {
  return std::make_shared<const VaultSession>(directory_, writer_, writerLock_, journal_,
                                              std::move(contents));
}

void VaultSessionController::reloaded(std::shared_ptr<const VaultContents> contents) {
  // Contents that arrive when no session is open are dropped, as there is nothing to attach them
  // to.
  if (!state()) return;
  setState(state()->withContents(std::move(contents)));
}

namespace vault_session {

const NotifierProvider<VaultSessionController> vaultSessionProvider(
    "vaultSessionProvider", [](BuildContext&) { return std::make_shared<VaultSessionController>(); });

const Provider<std::optional<std::string>> vaultIdentityProvider(
    "vaultIdentityProvider", [](BuildContext& context) -> std::optional<std::string> {
      const VaultSessionPtr& session = context.watch(vaultSessionProvider);
      if (!session) return std::nullopt;
      return session->directory();
    });

}  // namespace vault_session
}  // namespace qavro::state
