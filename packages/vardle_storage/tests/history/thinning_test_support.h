#pragma once

// Vaults with a history spread over several days, written through the real
// vault writer by one or more replicas, for the acknowledgement, planning and
// applying tests. Every writer reads one shared clock that moves on a second
// per reading, so that a test chooses the day each commit lands on.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "history_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/clock.h"

namespace vardle::thinning_test {

// 09:00 UTC on the `day`th day after 2026-03-01.
inline worker::Instant morningOf(int day) {
  using namespace std::chrono;
  return sys_days(year(2026) / March / 1) + days(day) + hours(9);
}

// The document without its last root block, and that block's id.
inline std::pair<Json, std::string> withoutLastBlock(Json state) {
  Json data = state["data"];
  JsonArray roots = data["rootBlockIds"].asArray();
  std::string dropped = roots.back().asString();
  roots.pop_back();
  JsonObject blocks = data["blocksById"].asObject();
  blocks.erase(dropped);
  data.mutableObject().set("rootBlockIds", Json(std::move(roots)));
  data.mutableObject().set("blocksById", Json(std::move(blocks)));
  state.mutableObject().set("data", std::move(data));
  return {std::move(state), std::move(dropped)};
}

class ThinningVault {
 public:
  explicit ThinningVault(std::shared_ptr<FileSystem> files = nullptr) : files_(std::move(files)) {
    writers_.emplace("a", VaultWriter::create(vault(), local("a"), {}, writerSources()));
  }

  std::string vault() const { return scratch_ / "vault"; }
  std::string local(const std::string& replica) const { return scratch_ / ("local-" + replica); }

  // The writer of a replica; a new name opens the vault as a new replica.
  VaultWriter& writer(const std::string& replica = "a") {
    auto found = writers_.find(replica);
    if (found == writers_.end())
      found = writers_.emplace(replica, VaultWriter::open(vault(), local(replica), writerSources())).first;
    return found->second;
  }
  std::string replicaId(const std::string& replica = "a") { return writer(replica).replicaId(); }

  // Commits from now on land on this day.
  void onDay(int day) { clock_->setWall(morningOf(day)); }
  worker::Instant now() const { return clock_->wallNow(); }

  std::shared_ptr<VaultGraph> graph() const {
    vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.fileSystem = files();
    return vault_graph::open(vault(), options);
  }

  // A new document of two paragraphs; returns its id.
  std::string createDocument(const std::string& title, const std::string& replica = "a") {
    const std::string id = ids::newVaultId();
    const std::string first = ids::newVaultId();
    const std::string second = ids::newVaultId();
    std::vector<Json> states{history_test::document(
        id, {first, second}, {history_test::block(first, "eins"), history_test::block(second, "zwei")},
        title)};
    writer(replica).beginWrite().commitSnapshots(states, {}, "create_document");
    return id;
  }

  // Commits the document's single head with a new title.
  void retitle(const std::string& id, const std::string& title, const std::string& replica = "a") {
    const RevisionStatePtr head = graph()->heads(id).front();
    Json state = head->state();
    Json data = state["data"];
    data.mutableObject().set("title", Json(title));
    state.mutableObject().set("data", std::move(data));
    std::vector<Json> states{std::move(state)};
    writer(replica).beginWrite().commitSnapshots(states, {{id, {head->revisionHash()}}}, "edit_document");
  }

  // Commits the document's head without its last root block.
  void dropLastBlock(const std::string& id, const std::string& replica = "a") {
    const RevisionStatePtr head = graph()->heads(id).front();
    std::vector<Json> states{withoutLastBlock(head->state()).first};
    writer(replica).beginWrite().commitSnapshots(states, {{id, {head->revisionHash()}}}, "edit_document");
  }

  // Object id to the canonical text of its head states (sorted by revision).
  static std::map<std::string, std::string> headTexts(const VaultGraph& graph) {
    std::map<std::string, std::string> texts;
    for (const std::string& objectId : graph.objectIds()) {
      std::map<std::string, std::string> heads;
      for (const RevisionStatePtr& head : graph.heads(objectId))
        heads.emplace(head->revisionHash(), canonical::canonicalJson(head->state()));
      std::string text;
      for (const auto& [hash, state] : heads)
        text += hash + "=" + state + "\n";
      texts.emplace(objectId, std::move(text));
    }
    return texts;
  }

  history_thinning::ThinningSources sources() const { return {clock_, nullptr, files()}; }

 private:
  // The file system the vault was given, or the real one.
  std::shared_ptr<FileSystem> files() const { return files_ ? files_ : FileSystem::posix(); }
  VaultWriter::Sources writerSources() const { return {clock_, nullptr, files()}; }

  storage_test::ScratchDirectory scratch_;
  std::shared_ptr<FileSystem> files_;
  std::shared_ptr<worker::ManualClock> clock_ = steppingClock();

  static std::shared_ptr<worker::ManualClock> steppingClock() {
    auto clock = std::make_shared<worker::ManualClock>(morningOf(0));
    clock->stepEachReading(std::chrono::seconds(1));
    return clock;
  }
  std::map<std::string, VaultWriter> writers_;
};

// The same graph with one more issue code, as an open that met a damaged
// file would have built it.
inline std::shared_ptr<VaultGraph> withIssue(const VaultGraph& graph, const std::string& code) {
  VaultGraph::Contents contents{
      .vaultId = graph.vaultId(),
      .states = graph.states(),
      .unresolved = graph.unresolved(),
      .transactions = graph.transactions(),
      .issues = graph.issues(),
      .unsupportedFeatures = graph.unsupportedFeatures(),
      .baseOrder = std::make_shared<const std::vector<std::string>>(graph.storageOrder()),
      .thinning = graph.thinning(),
      .anchors = graph.sharedAnchors()};
  contents.issues.push_back(code);
  return std::make_shared<VaultGraph>(std::move(contents));
}

}  // namespace vardle::thinning_test
