// Every way of opening a vault that reuses earlier work (a memo kept across
// opens, the verified-transaction cache of a new process, both at once, and
// the extension of a memo's graph) must give exactly what a plain cold open
// of the same folder gives: the same heads, states (by hash), issues and
// unresolved revisions, or the same failure. Seeded random histories grow one
// step at a time and every opener looks after every step.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../filesystem_test_support.h"
#include "../graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/vault_graph_memo.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/random_history.h"

namespace vardle {
namespace {

using storage_test::ScratchDirectory;

// What an open shows of a vault, in a form that compares as a whole.
struct OpenOutcome {
  std::string failure;
  std::map<std::string, std::vector<std::string>> heads;
  std::map<std::string, std::string> stateHashes;
  std::vector<std::string> issues;
  std::vector<std::string> unresolved;

  friend bool operator==(const OpenOutcome&, const OpenOutcome&) = default;
};

std::string describe(const OpenOutcome& outcome) {
  std::string text = "failure: " + outcome.failure + "\nissues:";
  for (const std::string& issue : outcome.issues)
    text += " " + issue;
  text += "\nunresolved: " + std::to_string(outcome.unresolved.size()) + "\nheads:";
  for (const auto& [object, heads] : outcome.heads) {
    text += "\n  " + object + ":";
    for (const std::string& head : heads)
      text += " " + head.substr(0, 8);
  }
  text += "\nstates: " + std::to_string(outcome.stateHashes.size());
  return text;
}

OpenOutcome outcomeOf(const std::function<std::shared_ptr<VaultGraph>()>& open) {
  OpenOutcome outcome;
  std::shared_ptr<VaultGraph> graph;
  try {
    graph = open();
  } catch (const Error& error) {
    outcome.failure = error.what();
    return outcome;
  }
  for (const std::string& objectId : graph->objectIds()) {
    std::vector<std::string>& heads = outcome.heads[objectId];
    for (const RevisionStatePtr& head : graph->heads(objectId))
      heads.push_back(head->revisionHash());
    std::sort(heads.begin(), heads.end());
  }
  for (const auto& [hash, state] : graph->states())
    outcome.stateHashes[hash] = digest::sha256Hex(canonical::canonicalJson(state->state()));
  outcome.issues = graph->issues();
  std::sort(outcome.issues.begin(), outcome.issues.end());
  for (const auto& [hash, revision] : graph->unresolved())
    outcome.unresolved.push_back(hash);
  std::sort(outcome.unresolved.begin(), outcome.unresolved.end());
  return outcome;
}

struct Opener {
  const char* name;
  std::shared_ptr<VaultGraphMemo> memo;  // kept across opens; null for none
  std::string cacheDirectory;            // empty for none
  bool newProcess = false;               // a fresh memo at every open
};

void runHistory(std::uint64_t seed, int steps, std::size_t processors) {
  ScratchDirectory scratch;
  storage_test::Processors machine(processors);
  testkit::RandomHistory history(scratch.path() + "/vault", seed);
  const std::string vault = history.vault().directory();
  std::vector<Opener> openers{
      {"memo", std::make_shared<VaultGraphMemo>(), ""},
      {"cache", nullptr, scratch.path() + "/cache-plain"},
      {"cache in a new process", nullptr, scratch.path() + "/cache-fresh", true},
      {"memo and cache", std::make_shared<VaultGraphMemo>(), scratch.path() + "/cache-memo"},
  };
  std::string steps_taken;
  for (int step = 0; step < steps; ++step) {
    steps_taken += " " + history.step();
    const OpenOutcome cold = outcomeOf([&] { return storage_test::quietOpen(vault); });
    for (Opener& opener : openers) {
      if (opener.newProcess) opener.memo = std::make_shared<VaultGraphMemo>();
      const OpenOutcome reused = outcomeOf([&] {
        return storage_test::quietOpen(vault, opener.memo, opener.cacheDirectory);
      });
      if (opener.memo) opener.memo->flushCache();
      ASSERT_EQ(reused, cold) << opener.name << " after steps" << steps_taken << "\n--- reused\n"
                              << describe(reused) << "\n--- cold\n"
                              << describe(cold);
    }
  }
}

TEST(GraphOpenDifferential, ReusingOpensAgreeWithAColdOpenReadingOneByOne) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed)
    runHistory(seed, 14, 2);
}

TEST(GraphOpenDifferential, ReusingOpensAgreeWithAColdOpenReadingInParallel) {
  for (std::uint64_t seed = 101; seed <= 102; ++seed)
    runHistory(seed, 20, 4);
}

}  // namespace
}  // namespace vardle
