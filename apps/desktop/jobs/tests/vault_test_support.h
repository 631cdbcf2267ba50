#pragma once

// A temporary vault with helpers to commit documents and to make the states
// that only two machines writing at once produce: conflicts and blocks held
// by two live documents.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::jobs::test {

using vardle::Json;
using vardle::VaultWriter;

class JobVault {
 public:
  std::string path() const { return vault_.path(); }
  VaultWriter& writer() { return vault_.writer; }
  const std::string& inboxId() const { return vault_.inboxId; }
  vardle::testkit::TemporaryVault& temporary() { return vault_; }
  std::shared_ptr<vardle::VaultGraph> graph() const { return vault_.graph(); }

  std::vector<std::string> heads(const std::string& objectId) const {
    std::vector<std::string> hashes;
    for (const auto& head : vault_.graph()->heads(objectId))
      hashes.push_back(head->revisionHash());
    return hashes;
  }
  Json headState(const std::string& objectId) const {
    return vault_.graph()->heads(objectId).front()->state();
  }

  // Commits `states` on the current heads of their objects (none for new
  // ones); the transaction hash.
  std::string commit(std::vector<Json> states) { return commitWith(vault_.writer, std::move(states)); }
  std::string commitWith(VaultWriter& writer, std::vector<Json> states) const {
    VaultWriter::ExpectedHeads expected;
    for (const Json& state : states) {
      const auto current = heads(state["id"].asString());
      if (!current.empty()) expected[state["id"].asString()] = current;
    }
    return writer.beginWrite().commitSnapshots(states, expected, "edit_document");
  }

  // Commits `first` through a second replica of this machine and, while that
  // commit is staged (its checks passed, nothing published), `second` through
  // the vault's own writer: both land, as when two machines wrote at once.
  // On one object this makes a conflict.
  void commitTogether(std::vector<Json> first, std::vector<Json> second) {
    auto fired = std::make_shared<bool>(false);
    VaultWriter::Sources sources = vardle::testkit::realSources();
    sources.afterWriteStep = [&, fired](std::string_view step) {
      if (step != "staged" || *fired) return;
      *fired = true;
      commit(second);
    };
    VaultWriter other = VaultWriter::open(path(), vault_.otherLocal(), sources);
    commitWith(other, std::move(first));
  }

 private:
  vardle::testkit::TemporaryVault vault_;
};

// A note `id` whose root paragraphs have the given block ids.
inline Json noteWithBlocks(const std::string& id, const std::vector<std::string>& blockIds,
                           const std::string& title = "Notiz") {
  std::vector<Json> blocks;
  for (const std::string& blockId : blockIds)
    blocks.push_back(vardle::testkit::paragraphBlock(blockId, "text"));
  return vardle::testkit::smallDocument(id, blockIds, blocks, title);
}

inline Json trashed(Json state) {
  state.mutableObject().set("deletedAt", Json("2026-01-03T00:00:00.000000Z"));
  return state;
}

}  // namespace qavro::jobs::test
