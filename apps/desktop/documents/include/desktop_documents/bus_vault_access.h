#pragma once

// The pipeline's VaultAccess in the application: commits go through the
// vault command bus to the vault worker (so the bus's listeners hear of
// them), recovery branches run through the bus as a job of their own, and
// reloads are the home screen's. Failures reach the pipeline as the very
// objects that were thrown (the bus's cause), so "Stale aggregate revision"
// keeps its message.
//
// Threads: user-interface thread; callbacks settle there.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_documents/document_pipeline.h"
#include "desktop_state/vault_commands.h"

namespace qavro::documents {

class BusVaultAccess final : public VaultAccess {
 public:
  struct Sources {
    // The open vault: `vaultSessionProvider`'s value.
    std::function<state::VaultSessionPtr()> vault;
    // Loads the open vault's contents anew after a local save.
    std::function<void(Callback<Nothing>)> reload;
    // Writes a recovery branch off the user-interface thread (a one-shot
    // worker running VaultWriter::publishRecoveryBranch on a copy of the
    // writer); the new revision's hash.
    std::function<void(const vardle::VaultWriter&, vardle::Json, std::vector<std::string>,
                       Callback<std::string>)>
        publishBranch;
    // The live link redirects of the open vault.
    std::function<std::vector<vardle::block_redirects::ActiveRedirect>()> activeRedirects;
  };

  // `bus` must not be null; every source must be set.
  BusVaultAccess(std::shared_ptr<state::VaultCommandBus> bus, Sources sources);

  state::VaultSessionPtr vault() const override { return sources_.vault(); }
  void commit(const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
              vardle::JsonArray states, std::optional<std::string> operationId,
              Callback<std::string> done) override;
  void publishBranch(const vardle::VaultWriter& writer, vardle::Json state,
                     std::vector<std::string> baseHeads, Callback<std::string> done) override;
  void reload(Callback<Nothing> done) override { sources_.reload(std::move(done)); }
  std::vector<vardle::block_redirects::ActiveRedirect> activeRedirects() const override {
    return sources_.activeRedirects ? sources_.activeRedirects()
                                    : std::vector<vardle::block_redirects::ActiveRedirect>{};
  }

 private:
  std::shared_ptr<state::VaultCommandBus> bus_;
  Sources sources_;
};

}  // namespace qavro::documents
