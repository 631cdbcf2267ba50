#pragma once

// A vault created by the vault writer in a fresh temporary folder (removed
// with the object), with the one live document of a new vault (the task
// inbox) to edit.

#include <string>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::testkit {

class TemporaryVault {
 public:
  TemporaryVault() {
    writer = vardle::VaultWriter::create(scratch_ / "vault", scratch_ / "local", {}, realSources());
    inboxId = graph()->currentDocumentHeads().keys().front();
  }
  TemporaryVault(const TemporaryVault&) = delete;
  TemporaryVault& operator=(const TemporaryVault&) = delete;

  std::string path() const { return writer.vaultDirectory(); }
  // Another per-device folder: a writer of the same vault as another replica.
  std::string otherLocal() const { return scratch_ / "other-local"; }

  std::shared_ptr<vardle::VaultGraph> graph() const { return vardle::testkit::openGraph(path()); }
  std::vector<std::string> inboxHeads() const {
    std::vector<std::string> hashes;
    for (const auto& head : graph()->heads(inboxId))
      hashes.push_back(head->revisionHash());
    return hashes;
  }
  // The inbox's head state with a new title.
  vardle::Json inboxTitled(const std::string& title) const {
    vardle::Json state = graph()->heads(inboxId).front()->state();
    vardle::Json data = state["data"];
    data.mutableObject().set("title", vardle::Json(title));
    state.mutableObject().set("data", std::move(data));
    return state;
  }

  vardle::VaultWriter writer{"", "", "", "", realSources()};
  std::string inboxId;

 private:
  ScratchDirectory scratch_;
};

}  // namespace vardle::testkit
