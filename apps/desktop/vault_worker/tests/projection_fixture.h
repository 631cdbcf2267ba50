#pragma once

// A vault built by the writer, with helpers to add and edit objects of every
// kind, and a projection state whose runs the tests drive by hand.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop_vault_worker/graph_projections.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::vault_worker::test {

using vardle::Json;

inline Json withData(Json state, std::string_view key, Json value) {
  Json data = state["data"];
  data.mutableObject().set(key, std::move(value));
  state.mutableObject().set("data", std::move(data));
  return state;
}

// The real file system, with timing as the environment says.
inline ProjectionEnvironment realEnvironment() { return {.files = vardle::FileSystem::posix()}; }

// The real file system and no timing lines, whatever the environment says.
inline ProjectionEnvironment quiet() {
  ProjectionEnvironment environment = realEnvironment();
  environment.timing = false;
  return environment;
}

class ProjectionVault {
 public:
  ProjectionVault() : cache(vault_.path() + "-device/graph-cache/one") {}

  std::string path() const { return vault_.path(); }
  const std::string& inboxId() const { return vault_.inboxId; }
  std::shared_ptr<vardle::VaultGraph> graph() const {
    vardle::vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.memo = memo_;
    return vardle::vault_graph::open(path(), options);
  }

  // Commits the states; their heads are read from the vault.
  void commit(std::vector<Json> states) {
    const auto graph = this->graph();
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states) {
      auto& list = heads[state["id"].asString()];
      for (const auto& head : graph->heads(state["id"].asString()))
        list.push_back(head->revisionHash());
    }
    vault_.writer.beginWrite().commitSnapshots(states, heads, "edit_document");
  }
  // A new object of the kind from the seeded generator; returns its id.
  std::string add(std::string_view kind, std::uint64_t seed, std::function<Json(Json)> change = {}) {
    Json state =
        kind == "document" ? vardle::testkit::documentState(2, seed) : vardle::testkit::aggregate(kind, seed);
    if (change) state = change(std::move(state));
    const std::string id = state["id"].asString();
    commit({state});
    return id;
  }
  Json head(const std::string& id) const { return graph()->heads(id).front()->state(); }
  void edit(const std::string& id, const std::function<Json(Json)>& change) { commit({change(head(id))}); }
  void editData(const std::string& id, std::string_view key, Json value) {
    edit(id, [&](Json state) { return withData(std::move(state), key, value); });
  }
  // Gives the document a second head on its previous revision.
  void conflict(const std::string& id, const std::string& title) {
    const auto graph = this->graph();
    const auto revisions = graph->revisionsOf(id);
    if (revisions.size() < 2) {
      editData(id, "title", Json(title + " first"));
    }
    const auto again = this->graph();
    const auto& all = again->revisionsOf(id);
    const std::string base = all[all.size() - 2].revisionHash();
    vault_.writer.beginWrite().publishRecoveryBranch(withData(head(id), "title", Json(title)), {base});
  }

  vardle::VaultWriter& writer() { return vault_.writer; }

 private:
  vardle::testkit::TemporaryVault vault_;
  std::shared_ptr<vardle::VaultGraphMemo> memo_ = std::make_shared<vardle::VaultGraphMemo>();

 public:
  std::string cache;
};

}  // namespace qavro::vault_worker::test
