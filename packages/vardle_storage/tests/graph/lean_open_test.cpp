// Lean opens against plain opens of the same folders: whatever a lean graph
// keeps or drops, readers must get exactly the heads, states, issues and
// unresolved revisions a plain open gives. (Random histories of every kind
// of open, lean ones included, are compared in the graph open differential
// test.)

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/lean_graph.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle {
namespace {

using storage_test::edited;
using storage_test::Processors;
using storage_test::ScratchDirectory;

// What readers of a graph can see, by value.
struct GraphFacts {
  std::map<std::string, std::vector<std::string>> heads;
  // Revision hash to the hash of its state, for every resolved revision.
  std::map<std::string, std::string> stateHashes;
  std::vector<std::string> issues;
  std::vector<std::string> unresolved;
};

void expectSameFacts(const GraphFacts& actual, const GraphFacts& expected) {
  EXPECT_EQ(actual.heads, expected.heads);
  EXPECT_EQ(actual.stateHashes, expected.stateHashes);
  EXPECT_EQ(actual.issues, expected.issues);
  EXPECT_EQ(actual.unresolved, expected.unresolved);
}

GraphFacts factsOf(const VaultGraph& graph) {
  GraphFacts facts;
  for (const std::string& objectId : graph.objectIds())
    for (const RevisionStatePtr& head : graph.heads(objectId))
      facts.heads[objectId].push_back(head->revisionHash());
  // An extended graph lists an object's entries in the order they were
  // added, a full build in transaction order: heads compare as sets.
  for (auto& [objectId, heads] : facts.heads)
    std::sort(heads.begin(), heads.end());
  // Reading a state keeps it (so a child rebuilds from its loaded base); what
  // was not loaded before is dropped again afterwards, so that looking does
  // not change what a later check finds loaded.
  std::vector<RevisionStatePtr> loadedHere;
  for (const auto& [hash, state] : graph.states()) {
    if (!state->isLoaded()) loadedHere.push_back(state);
    facts.stateHashes[hash] = canonical::jsonHash(state->state());
  }
  for (const RevisionStatePtr& state : loadedHere)
    state->release();
  facts.issues = graph.issues();
  for (const auto& member : graph.unresolved())
    facts.unresolved.push_back(member.first);
  std::sort(facts.unresolved.begin(), facts.unresolved.end());
  return facts;
}

using storage_test::nothingLoaded;

vault_graph::OpenOptions leanOptions(std::shared_ptr<VaultGraphMemo> memo = nullptr) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.lean = true;
  options.memo = std::move(memo);
  return options;
}

TEST(LeanOpen, KeepsItsOwnKeyInTheMemo) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  for (const int blocks : {0, 29, 30, 199, 200})
    vault.commit({testkit::snapshotRevision(vault.newDocument(blocks), {}, vault.author())});
  auto memo = std::make_shared<VaultGraphMemo>();
  vault_graph::OpenOptions plain = vardle::testkit::realOpenOptions();
  plain.memo = memo;
  const std::shared_ptr<VaultGraph> first = vault_graph::open(vault.directory(), plain);
  const std::shared_ptr<VaultGraph> lean = vault_graph::open(vault.directory(), leanOptions(memo));
  EXPECT_NE(first, lean);
  EXPECT_EQ(memo->graphKey(), vault_graph::openKey(vault.directory(), true));
  EXPECT_TRUE(nothingLoaded(*lean));
  expectSameFacts(factsOf(*lean), factsOf(*first));
}

// The owner rules of a lean open read the current states from what the
// chain build checked (every head here is a delta, whose state the build
// rebuilt), not from the files again: they must find what a plain open
// finds. Two documents hold the same blocks from their first snapshots; one
// of them is then edited or deleted by a delta, or its copy of the blocks is
// only in an older revision. Seen in the state the build rebuilt before the
// delta's, a deletion would still claim the blocks.
TEST(LeanOpen, OwnerRulesReadTheHeadsTheBuildChecked) {
  struct Case {
    const char* name;
    bool deleteSecond;  // the second document's head deletes it
    std::vector<std::string> issues;
  };
  const Case cases[] = {
      {"both heads claim the blocks", false, {"duplicate_block_owner"}},
      {"the second document is deleted at its head", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int edits : {1, 3}) {
      SCOPED_TRACE(edits);
      ScratchDirectory scratch;
      testkit::VaultFolder vault(scratch / "vault");
      const Json first = vault.newDocument(3);
      Json second = first;
      second.mutableObject().set("id", vault.nextId());
      for (Json state : {first, second}) {
        Json revision = testkit::snapshotRevision(state, {}, vault.author());
        vault.commit({revision});
        for (int n = 1; n <= edits; ++n) {
          Json next = edited(state, n);
          if (n == edits && c.deleteSecond && state["id"] == second["id"])
            next.mutableObject().set("deletedAt", "2026-03-28T10:00:00.000Z");
          revision = testkit::deltaRevision(revision["revisionHash"].asString(), state, next, vault.author());
          vault.commit({revision});
          state = next;
        }
      }
      for (const std::size_t processors : {1, 4}) {
        Processors machine(processors);
        const std::shared_ptr<VaultGraph> plain =
            vault_graph::open(vault.directory(), vardle::testkit::realOpenOptions());
        EXPECT_EQ(plain->issues(), c.issues);
        const std::shared_ptr<VaultGraph> lean = vault_graph::open(vault.directory(), leanOptions());
        EXPECT_EQ(lean->issues(), c.issues) << processors << " processors";
        EXPECT_TRUE(nothingLoaded(*lean));
        expectSameFacts(factsOf(*lean), factsOf(*plain));
      }
    }
  }
}

// One document edited by `count` single-delta transactions after the memo's
// lean open.
std::shared_ptr<VaultGraph> extendByDeltas(const std::string& directory, int count) {
  testkit::VaultFolder vault(directory);
  Json state = vault.newDocument(30);
  Json revision = testkit::snapshotRevision(state, {}, vault.author());
  vault.commit({revision});
  auto memo = std::make_shared<VaultGraphMemo>();
  const std::shared_ptr<VaultGraph> previous = vault_graph::open(directory, leanOptions(memo));
  for (int n = 0; n < count; ++n) {
    const Json next = edited(state, n % 28 + 1);
    revision = testkit::deltaRevision(revision["revisionHash"].asString(), state, next, vault.author());
    vault.commit({revision});
    state = next;
  }
  std::shared_ptr<VaultGraph> graph = vault_graph::open(directory, leanOptions(memo));
  EXPECT_EQ(graph->heads(state["id"].asString()).front()->state(), state);
  EXPECT_TRUE(nothingLoaded(*graph) || graph->heads(state["id"].asString()).front()->isLoaded());
  if (graph->baseGeneration()) {
    EXPECT_EQ(*graph->baseGeneration(), previous->generation());
  }
  return graph;
}

// A file written anew with the same bytes, as a sync service does (a new
// file renamed over the old one, at a later time).
void rewriteAsSyncDoes(const std::string& path) {
  const auto before = std::filesystem::last_write_time(path);
  std::filesystem::copy_file(path, path + ".sync");
  std::filesystem::rename(path + ".sync", path);
  std::filesystem::last_write_time(path, before + std::chrono::seconds(5));
}

// The stage names of a timing line ("list fast ..."), without "parallel",
// which depends on the machine.
std::string stageNames(const std::string& line) {
  std::string names;
  for (std::size_t at = line.find(' '); at != std::string::npos;) {
    const std::size_t equals = line.find('=', at);
    const std::string name = line.substr(at + 1, equals - at - 1);
    if (name != "parallel") names += (names.empty() ? "" : " ") + name;
    at = line.find(' ', equals);
  }
  return names;
}

// The options of lean opens through a memo of their own with a cache folder
// in `scratch`, as the program makes them, on a clock by which every file
// already written is settled; each open's timing line goes to `lines`.
vault_graph::OpenOptions programOptions(const ScratchDirectory& scratch, std::vector<std::string>& lines) {
  vault_graph::OpenOptions options = leanOptions(std::make_shared<VaultGraphMemo>());
  options.fileSystem = std::make_shared<testkit::SettledTimestamps>();
  options.cacheDirectory = scratch / "cache";
  options.timing = true;
  options.timingSink = [&lines](const std::string& line) { lines.push_back(line); };
  return options;
}

// Lean opens through the vault worker's memo with a cache folder, as the
// program makes them. After a sync service rewrote files with the same
// bytes, the memo's graph is handed out again (the same transactions at the
// same paths: its states' spills hold): the last open's record is carried
// over with the files' new statuses, read again but for nothing else. Once
// files move (the same transactions, at other paths), the memo's states
// spill against files that are gone: the open builds anew, and the next
// rewrite is served from the new graph, whose states spill against the new
// paths. Every graph reads as a plain open of the same files.
TEST(LeanOpen, AfterASyncRewriteServesTheMemosGraphUntilFilesMove) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  std::vector<std::string> files;
  for (const int blocks : {29, 30, 200, 200})
    files.push_back(vault.transactionPath(
        vault.commit({testkit::snapshotRevision(vault.newDocument(blocks), {}, vault.author())})));
  std::vector<std::string> lines;
  vault_graph::OpenOptions options = programOptions(scratch, lines);
  const auto open = [&] {
    lines.clear();
    std::shared_ptr<VaultGraph> graph = vault_graph::open(vault.directory(), options);
    EXPECT_TRUE(nothingLoaded(*graph));
    return graph;
  };
  const auto expectPlain = [&](const VaultGraph& graph) {
    expectSameFacts(factsOf(graph),
                    factsOf(*vault_graph::open(vault.directory(), testkit::realOpenOptions())));
  };
  constexpr char kServed[] = "unchanged";

  const std::shared_ptr<VaultGraph> first = open();
  rewriteAsSyncDoes(files[2]);
  EXPECT_EQ(open(), first);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(stageNames(lines.front()), kServed);
  rewriteAsSyncDoes(files[3]);
  EXPECT_EQ(open(), first);
  expectPlain(*first);

  for (const std::size_t moved : {2u, 3u}) {
    const std::string renamed = vault.looseDirectory() + "/moved-" + std::to_string(moved) + ".json";
    std::filesystem::rename(files[moved], renamed);
    files[moved] = renamed;
  }
  const std::shared_ptr<VaultGraph> rebuilt = open();
  EXPECT_NE(rebuilt, first);
  expectPlain(*rebuilt);
  rewriteAsSyncDoes(files[1]);
  EXPECT_EQ(open(), rebuilt);
  EXPECT_EQ(lines.empty() ? "" : stageNames(lines.front()), kServed);
  expectPlain(*rebuilt);
}

// The same opens after files changed on disk between two of them: the open
// through the memo, the one right after it, and a new process's open with
// the cache folder the memo saved all read as a cold open of the folder.
// A file written anew that still holds the transaction it held (its bytes
// again, or another text of the same record) leaves the last open's record
// standing and is all the open reads; any other change is read as before.
// A file replaced keeping its size and time is taken at its status, as the
// memo took it before: such opens read as a cold open before the change.
TEST(LeanOpen, AfterFilesChangeOnDiskReadsAsAColdOpen) {
  struct Vault {
    testkit::VaultFolder folder;
    std::vector<std::string> snapshots;  // one file per document
    std::vector<std::string> deltas;     // one file per document, after its snapshot
  };
  struct Case {
    const char* name;
    std::function<void(Vault&)> change;
    // Whether the record of the last open is carried over, unread but for
    // the files written anew.
    bool carried;
    // Whether the change is one the memo is meant to take at the files'
    // statuses (what a cold open gave before the change).
    bool takenByStatus = false;
  };
  const auto laterTime = [](const std::string& path, const auto before) {
    std::filesystem::last_write_time(path, before + std::chrono::seconds(5));
  };
  // Another text of the file's record: its canonical form.
  const auto asCanonicalText = [&](const std::string& path) {
    const auto before = std::filesystem::last_write_time(path);
    storage_test::writeText(
        path, canonical::canonicalJson(strict_json::parseVaultJson(storage_test::readText(path))));
    laterTime(path, before);
  };
  const Case cases[] = {
      {"one file written anew with the same bytes", [](Vault& v) { rewriteAsSyncDoes(v.snapshots[2]); },
       true},
      {"one file written anew as another text of its record",
       [&](Vault& v) { asCanonicalText(v.snapshots[1]); }, true},
      {"one file changed",
       [&](Vault& v) {
         const auto before = std::filesystem::last_write_time(v.snapshots[3]);
         testkit::flipByte(v.snapshots[3], 40);
         laterTime(v.snapshots[3], before);
       },
       false},
      {"a file written anew holding another file's transaction",
       [&](Vault& v) {
         const auto before = std::filesystem::last_write_time(v.deltas[2]);
         storage_test::writeText(v.deltas[2], storage_test::readText(v.deltas[3]));
         laterTime(v.deltas[2], before);
       },
       false},
      {"one file added",
       [](Vault& v) {
         v.folder.commit({testkit::snapshotRevision(v.folder.newDocument(4), {}, v.folder.author())});
       },
       false},
      {"one file removed", [](Vault& v) { std::filesystem::remove(v.deltas[1]); }, false},
      {"a file added beside one removed, as many files as before",
       [](Vault& v) {
         std::filesystem::remove(v.deltas[1]);
         v.folder.commit({testkit::snapshotRevision(v.folder.newDocument(4), {}, v.folder.author())});
       },
       false},
      {"a file added beside one written anew",
       [](Vault& v) {
         rewriteAsSyncDoes(v.snapshots[2]);
         v.folder.commit({testkit::snapshotRevision(v.folder.newDocument(4), {}, v.folder.author())});
       },
       false},
      {"a file replaced keeping its size and time, beside one written anew",
       [](Vault& v) {
         const auto before = std::filesystem::last_write_time(v.deltas[0]);
         testkit::flipByte(v.deltas[0], 40);
         std::filesystem::last_write_time(v.deltas[0], before);
         rewriteAsSyncDoes(v.snapshots[0]);
       },
       true, true},
      {"a file written anew beside one removed",
       [](Vault& v) {
         rewriteAsSyncDoes(v.snapshots[1]);
         std::filesystem::remove(v.deltas[3]);
       },
       false},
      {"several changes between two opens",
       [&](Vault& v) {
         rewriteAsSyncDoes(v.snapshots[0]);
         rewriteAsSyncDoes(v.deltas[2]);
         asCanonicalText(v.snapshots[3]);
         v.folder.commit({testkit::snapshotRevision(v.folder.newDocument(4), {}, v.folder.author())});
       },
       false},
  };
  const auto coldOutcome = [](const std::string& directory) {
    storage_test::OpenOutcome outcome;
    try {
      outcome = storage_test::outcomeOfGraph(*storage_test::quietOpen(directory));
    } catch (const Error& error) {
      outcome.failure = error.what();
    }
    return outcome;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    Vault vault{testkit::VaultFolder(scratch / "vault"), {}, {}};
    for (int d = 0; d < 5; ++d) {
      const Json state = vault.folder.newDocument(d % 2 == 0 ? 40 : 3);
      const Json snapshot = testkit::snapshotRevision(state, {}, vault.folder.author());
      vault.snapshots.push_back(vault.folder.transactionPath(vault.folder.commit({snapshot})));
      const Json delta = testkit::deltaRevision(snapshot["revisionHash"].asString(), state, edited(state, 1),
                                                vault.folder.author());
      vault.deltas.push_back(vault.folder.transactionPath(vault.folder.commit({delta})));
    }
    std::vector<std::string> lines;
    vault_graph::OpenOptions options = programOptions(scratch, lines);
    const auto open = [&] {
      lines.clear();
      std::shared_ptr<VaultGraph> graph = vault_graph::open(vault.folder.directory(), options);
      EXPECT_TRUE(nothingLoaded(*graph));
      return graph;
    };
    const std::shared_ptr<VaultGraph> first = open();
    ASSERT_TRUE(first->issues().empty());
    options.memo->flushCache(*FileSystem::posix());
    const storage_test::OpenOutcome before = coldOutcome(vault.folder.directory());

    c.change(vault);
    const storage_test::OpenOutcome expected =
        c.takenByStatus ? before : coldOutcome(vault.folder.directory());
    const std::shared_ptr<VaultGraph> changed = open();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(stageNames(lines.front()) == "unchanged", c.carried) << lines.front();
    EXPECT_EQ(changed == first, c.carried);
    EXPECT_EQ(storage_test::outcomeOfGraph(*changed), expected) << "through the memo";

    const std::shared_ptr<VaultGraph> again = open();
    if (changed->issues().empty()) {
      EXPECT_EQ(again, changed);
      EXPECT_EQ(lines.empty() ? "" : stageNames(lines.front()), "unchanged");
    }
    EXPECT_EQ(storage_test::outcomeOfGraph(*again), expected) << "through the memo, once more";

    options.memo->flushCache(*FileSystem::posix());
    options.memo = std::make_shared<VaultGraphMemo>();
    EXPECT_EQ(storage_test::outcomeOfGraph(*open()), expected) << "in a new process";
  }
}

// A file written anew at a time the open cannot vouch for yet (within one
// timestamp tick of the open, here a time ahead of the clock) is carried
// over, but its status does not vouch for it: replaced later keeping its
// size and time, it is read again, and the open reads as a cold one.
TEST(LeanOpen, AFileCarriedOverWithinATickIsReadAgain) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  std::vector<std::string> files;
  for (int d = 0; d < 3; ++d)
    files.push_back(vault.transactionPath(
        vault.commit({testkit::snapshotRevision(vault.newDocument(3), {}, vault.author())})));
  std::vector<std::string> lines;
  vault_graph::OpenOptions options = programOptions(scratch, lines);
  const std::shared_ptr<VaultGraph> first = vault_graph::open(vault.directory(), options);
  ASSERT_TRUE(first->issues().empty());

  // Two hours ahead of the clock: one ahead of the settled file system's.
  const auto ahead = std::filesystem::file_time_type::clock::now() + std::chrono::hours(2);
  std::filesystem::copy_file(files[1], files[1] + ".sync");
  std::filesystem::rename(files[1] + ".sync", files[1]);
  std::filesystem::last_write_time(files[1], ahead);
  EXPECT_EQ(vault_graph::open(vault.directory(), options), first);
  ASSERT_NE(options.memo->openRecord(), nullptr);

  testkit::flipByte(files[1], 40);
  std::filesystem::last_write_time(files[1], ahead);
  const std::shared_ptr<VaultGraph> replaced = vault_graph::open(vault.directory(), options);
  EXPECT_FALSE(replaced->issues().empty());
  EXPECT_EQ(storage_test::outcomeOfGraph(*replaced),
            storage_test::outcomeOfGraph(*storage_test::quietOpen(vault.directory())));
}

TEST(LeanOpen, ExtendsByAtMost256Transactions) {
  ScratchDirectory scratch;
  EXPECT_TRUE(extendByDeltas(scratch / "256", 256)->baseGeneration().has_value());
  EXPECT_FALSE(extendByDeltas(scratch / "257", 257)->baseGeneration().has_value());
}

// A lean open gathers the facts of the current versions its readers did not
// meet, file by file: the files go to worker threads from 8 files on, on
// machines with more than 2 processors; fewer stay on the opening thread.
TEST(LeanOpen, GathersHeadFactsOnWorkersFromEightFiles) {
  struct Case {
    int documents;
    std::size_t processors;
    bool workers;
  };
  // The genesis file holds the inbox document too: one file more than
  // documents.
  for (const Case& c : {Case{6, 16, false}, Case{7, 16, true}, Case{7, 3, true}, Case{7, 2, false}}) {
    SCOPED_TRACE(std::to_string(c.documents + 1) + " files on " + std::to_string(c.processors) +
                 " processors");
    ScratchDirectory scratch;
    testkit::VaultFolder vault(scratch / "vault");
    std::map<std::string, std::string> expected;  // object id to the hash of its state
    for (int d = 0; d < c.documents; ++d) {
      const Json state = vault.newDocument(2);
      vault.commit({testkit::snapshotRevision(state, {}, vault.author())});
      expected[state["id"].asString()] = canonical::jsonHash(state);
    }
    Processors processors(c.processors);  // fewer than 16 files: read one by one
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto options = leanOptions();
    options.inspectRead = [&](const std::string&, const std::string&, const Json& state) {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      return Json(canonical::jsonHash(state));
    };
    const std::shared_ptr<VaultGraph> graph = vault_graph::open(vault.directory(), options);
    lean_graph::releaseReadWindow();
    const StringMap<Json> facts = graph->takeReadInspections();
    for (const auto& [objectId, hash] : expected)
      EXPECT_EQ(facts.at(graph->heads(objectId).front()->revisionHash()), Json(hash));
    EXPECT_EQ(facts.size(), expected.size() + 2) << "and the genesis objects";
    EXPECT_TRUE(threads.contains(std::this_thread::get_id())) << "settings stay in memory";
    EXPECT_EQ(threads.size() > 1, c.workers);
    EXPECT_TRUE(nothingLoaded(*graph));
  }
}

// Only the current versions' facts are asked for: a lean open keeps none of
// a revision that another accepted revision continues, and the readers do
// not even inspect a snapshot that a file read before names as parent (how
// many that is depends on the order the threads read in; ParentsNamed's
// own test fixes it). A snapshot whose child is accepted but fails to
// rebuild stays current, and its facts are gathered after the build
// instead. The facts of a current version the build checks (a delta on top)
// are taken by the build from the state it checked.
TEST(LeanOpen, KeepsTheReadersFactsOfCurrentVersionsOnly) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  std::map<std::string, std::string> expected;  // current revision hash to the hash of its state
  std::set<std::string> older;
  std::string keptByABrokenChild;
  constexpr int kDocuments = 18;  // with the genesis file, enough files to read in parallel
  for (int d = 0; d < kDocuments; ++d) {
    const Json first = vault.newDocument(2);
    const Json created = testkit::snapshotRevision(first, {}, vault.author());
    vault.commit({created}, "create_document");
    older.insert(created["revisionHash"].asString());
    const Json second = edited(first, 20);
    const Json edit = testkit::snapshotRevision(second, {created["revisionHash"].asString()}, vault.author());
    vault.commit({edit});
    const std::string editedHash = edit["revisionHash"].asString();
    if (d % 3 != 0) {
      expected[editedHash] = canonical::jsonHash(second);
      continue;
    }
    // A delta on top, checked only by the build: for one document it names
    // a state its change does not give, so the edited snapshot stays current.
    const Json third = edited(first, 21);
    Json delta = testkit::deltaRevision(editedHash, second, third, vault.author());
    if (d == 3) {
      delta.mutableObject().set("stateHash", Json(std::string(64, 'e')));
      delta = testkit::rehashRevision(delta);
      expected[editedHash] = canonical::jsonHash(second);
      keptByABrokenChild = editedHash;
    } else {
      older.insert(editedHash);
      expected[delta["revisionHash"].asString()] = canonical::jsonHash(third);
    }
    vault.commit({delta});
  }
  Processors processors(3);
  auto options = leanOptions();
  std::mutex mutex;
  std::multiset<std::string> inspected;
  std::set<std::string> inspectedAfterTheBuild;
  bool built = false;
  options.resolved = [&](const VaultGraph&) {
    std::lock_guard lock(mutex);
    built = true;
  };
  options.inspectRead = [&](const std::string&, const std::string& revisionHash, const Json& state) {
    std::lock_guard lock(mutex);
    inspected.insert(revisionHash);
    if (built) inspectedAfterTheBuild.insert(revisionHash);
    return Json(canonical::jsonHash(state));
  };
  const std::shared_ptr<VaultGraph> graph = vault_graph::open(vault.directory(), options);
  lean_graph::releaseReadWindow();
  ASSERT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"});
  const StringMap<Json> facts = graph->takeReadInspections();
  for (const auto& [revisionHash, stateHash] : expected) {
    ASSERT_TRUE(facts.contains(revisionHash)) << revisionHash;
    EXPECT_EQ(facts.at(revisionHash), Json(stateHash));
  }
  for (const std::string& revisionHash : older) {
    EXPECT_LE(inspected.count(revisionHash), 1u) << "the readers met " << revisionHash;
    EXPECT_FALSE(facts.contains(revisionHash)) << "kept the facts of " << revisionHash;
  }
  EXPECT_TRUE(inspected.contains(keptByABrokenChild));
  EXPECT_EQ(facts.size(), expected.size() + 2) << "and the genesis objects";
  // Facts are let go of while the files are read, but never those of a
  // current version whose child is not accepted: each is inspected once, by
  // the readers; only the snapshot under the delta that fails to rebuild is
  // inspected after the build (and by the readers too unless they had read
  // that delta before it).
  for (const auto& [revisionHash, stateHash] : expected) {
    if (revisionHash != keptByABrokenChild) {
      EXPECT_EQ(inspected.count(revisionHash), 1u) << revisionHash;
      continue;
    }
    EXPECT_GE(inspected.count(revisionHash), 1u);
    EXPECT_LE(inspected.count(revisionHash), 2u);
  }
  // The deltas on top are inspected where the build checks them, while it
  // holds their states: none is read back from its file after the build.
  EXPECT_EQ(inspectedAfterTheBuild, std::set<std::string>{keptByABrokenChild});
}

}  // namespace
}  // namespace vardle
