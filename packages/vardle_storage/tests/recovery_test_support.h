#pragma once

// Two replicas of one vault that make conflicts: a vault created by replica
// A, opened again in another per-device folder as replica B, and commits of
// one replica that the other does not see.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle::storage_test {

using testkit::numberedSources;

class TwoReplicas {
 public:
  TwoReplicas()
      : a_(VaultWriter::create(vault(), scratch_ / "device-a", {},
                               testkit::withStepHookSlot(numberedSources("8000"), duringStepOfA_))),
        b_(VaultWriter::open(vault(), scratch_ / "device-b", numberedSources("9000"))) {}

  std::string vault() const { return scratch_ / "vault"; }
  const ScratchDirectory& scratch() const { return scratch_; }
  VaultWriter& a() { return a_; }
  VaultWriter& b() { return b_; }

  std::shared_ptr<VaultGraph> graph() const { return testkit::openGraph(vault()); }

  std::vector<std::string> heads(const std::string& objectId) const {
    std::vector<std::string> hashes;
    for (const RevisionStatePtr& head : graph()->heads(objectId))
      hashes.push_back(head->revisionHash());
    std::sort(hashes.begin(), hashes.end());
    return hashes;
  }
  Json headState(const std::string& objectId) const { return graph()->heads(objectId).front()->state(); }

  // Commits new documents through A; returns their ids.
  void create(const std::vector<Json>& documents) {
    std::vector<Json> states = documents;
    a_.beginWrite().commitSnapshots(states, {}, "create_document");
  }

  // Commits `states` through `writer` on the current heads of their objects.
  std::string commit(VaultWriter& writer, std::vector<Json> states) {
    VaultWriter::ExpectedHeads expected;
    for (const Json& state : states)
      expected[state["id"].asString()] = heads(state["id"].asString());
    return writer.beginWrite().commitSnapshots(states, expected, "edit_document");
  }

  // A commits `mine` while, between its staging and its publication, B does
  // `theirs` without seeing A's transaction: the objects end with two heads.
  void race(std::vector<Json> mine, const std::function<void()>& theirs) {
    bool ran = false;
    duringStepOfA_ = [&](std::string_view step) {
      if (step != "staged" || ran) return;
      ran = true;
      theirs();
    };
    VaultWriter::ExpectedHeads expected;
    for (const Json& state : mine)
      expected[state["id"].asString()] = heads(state["id"].asString());
    a_.beginWrite().commitSnapshots(mine, expected, "edit_document");
    duringStepOfA_ = {};
  }

  // Every object of the vault has at most one head.
  bool oneHeadPerObject() const {
    const std::shared_ptr<VaultGraph> opened = graph();
    if (opened->isIncomplete()) return false;
    for (const std::string& id : opened->objectIds()) {
      if (opened->heads(id).size() > 1) return false;
    }
    return true;
  }

  std::size_t transactionCount() const { return graph()->transactions().size(); }

 private:
  ScratchDirectory scratch_;
  // Called after each write step of A while set.
  VaultStepHook duringStepOfA_;
  VaultWriter a_;
  VaultWriter b_;
};

inline Json titled(const std::string& id, const std::string& title) {
  return testkit::smallDocument(id, {}, {}, title);
}

}  // namespace vardle::storage_test
