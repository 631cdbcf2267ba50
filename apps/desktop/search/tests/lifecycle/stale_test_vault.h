#pragma once

// Test vaults for the stale-document count: a real vault whose graph is
// opened through one memo, so each open after a commit derives from the one
// before, and the indexed revisions written straight into an index file.

#include <memory>
#include <string>
#include <vector>

#include "vardle_index/search_index.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::search::testing {

using vardle::Json;

// A vault whose graph is opened through one memo, so each open after a
// commit derives from the one before.
class StaleVault {
 public:
  StaleVault() { memo_ = std::make_shared<vardle::VaultGraphMemo>(); }

  std::shared_ptr<const vardle::VaultGraph> open() {
    vardle::vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.memo = memo_;
    return vardle::vault_graph::open(vault_.path(), options);
  }

  // Commits the states; each one's expected heads are its current heads.
  void commit(std::vector<Json> states) {
    const auto graph = open();
    vardle::VaultWriter::ExpectedHeads expected;
    for (const Json& state : states) {
      std::vector<std::string> heads;
      for (const auto& head : graph->heads(state["id"].asString()))
        heads.push_back(head->revisionHash());
      expected[state["id"].asString()] = heads;
    }
    vault_.writer.beginWrite().commitSnapshots(states, expected, "edit");
  }

  // Its one block's id: the document's with another first group.
  Json document(const std::string& id, const std::string& title) const {
    const std::string block = "11111111" + id.substr(8);
    return vardle::testkit::smallDocument(id, {block}, {vardle::testkit::paragraphBlock(block, title)},
                                          title);
  }
  Json deleted(const std::string& id) const {
    Json state = document(id, "weg");
    state.mutableObject().set("deletedAt", Json("2026-01-03T00:00:00.000Z"));
    return state;
  }

 private:
  vardle::testkit::TemporaryVault vault_;
  std::shared_ptr<vardle::VaultGraphMemo> memo_;
};

// Records `revision` as the indexed revision of `id` in the index's file.
inline void recordIndexedRevision(vardle::db::Connection& connection, const std::string& id,
                                  const std::string& revision) {
  vardle::db::Statement insert = connection.prepare(
      "INSERT OR REPLACE INTO indexed_documents (document_id, vault_id, title, title_key, document_type, "
      "state_hash, revision_hash, created_at, updated_at, event_start) VALUES (?, 'v', 't', 't', 'note', "
      "'s', ?, '2026-01-01', '2026-01-02', NULL)");
  insert.bind(1, id).bind(2, revision);
  insert.step();
}

}  // namespace qavro::search::testing
