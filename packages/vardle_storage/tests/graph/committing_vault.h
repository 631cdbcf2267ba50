#pragma once

// A vault whose writer keeps a graph memo, as the vault worker's does, and
// commits one document at a time: a new document, or a new title for one it
// committed before. Its opens share the memo, so a commit extends the graph
// of the open before it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle::storage_test {

class CommittingVault {
 public:
  // A new vault in `<scratch>/vault` holding `documents` documents, committed
  // together.
  CommittingVault(const std::filesystem::path& scratch, int documents)
      : writer(VaultWriter::create(scratch / "vault", scratch / "local", {}, sourcesWithMemo())),
        source_(scratch / "source") {
    withMemo_.memo = writer.memo();
    for (int i = 0; i < documents; ++i)
      documents_.push_back(source_.newDocument(2));
    writer.beginWrite().commitSnapshots(documents_, {}, "edit_document");
  }

  // The writer's graph after the last commit.
  std::shared_ptr<VaultGraph> open() const { return vault_graph::open(writer.vaultDirectory(), withMemo_); }
  // A graph of the same folder opened without the memo.
  std::shared_ptr<VaultGraph> openCold() const { return testkit::openGraph(writer.vaultDirectory()); }

  // Commits a new document; returns its id.
  std::string commitNew() {
    std::vector<Json> states{source_.newDocument(2)};
    writer.beginWrite().commitSnapshots(states, {}, "edit_document");
    documents_.push_back(states.front());
    return states.front()["id"].asString();
  }

  // Commits document `index` (modulo the count) with a new title, on its
  // head in `graph`; returns its id.
  std::string commitRetitled(std::size_t index, const VaultGraph& graph, const std::string& title) {
    Json& document = documents_[index % documents_.size()];
    const std::string id = document["id"].asString();
    Json data = document["data"];
    data.mutableObject().set("title", title);
    std::vector<Json> states{document};
    states.front().mutableObject().set("data", data);
    writer.beginWrite().commitSnapshots(states, {{id, {graph.heads(id).front()->revisionHash()}}},
                                        "edit_document");
    document = states.front();
    return id;
  }

  // The documents as last committed.
  const std::vector<Json>& documents() const { return documents_; }

  VaultWriter writer;

 private:
  vault_graph::OpenOptions withMemo_ = testkit::realOpenOptions();
  testkit::VaultFolder source_;  // only a source of documents
  std::vector<Json> documents_;
};

}  // namespace vardle::storage_test
