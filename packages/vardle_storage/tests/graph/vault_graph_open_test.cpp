/*
 * Builds vaults on disk in scratch folders, opens them with vault_graph::open and checks the graph
 * that comes back or the message of the failure. The listing test stands apart: it calls
 * listRevisionFolders directly. A vault is written and damaged first, then the processor count and
 * open options are set, and only then does the open run. The expectations separate damage that
 * fails the whole open, such as a missing genesis, from damage that is recorded in the graph's
 * issues while the other revisions stay readable. Several tests repeat one vault under different
 * processor counts, because files may be read one by one or in parallel.
 */
#include "vardle_storage/graph/vault_graph_open.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "pack_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::ScratchDirectory;
using testkit::VaultFolder;

using storage_test::edited;
using storage_test::Processors;

using storage_test::revisionHashOf;

using storage_test::openQuietly;

// A vault whose documents were edited as people do: a snapshot, then deltas.
struct EditedGraphVault {
  // Commits one transaction per revision, so document d owns the files from index d * (editsEach +
  // 1): its snapshot first, then its deltas. With one edit each, files[3] is the delta of the
  // second document.
  explicit EditedGraphVault(const std::string& directory, int documents, int editsEach = 1)
      : vault(directory) {
    for (int d = 0; d < documents; ++d) {
      Json state = vault.newDocument(4);
      Json revision = testkit::snapshotRevision(state, {}, vault.author());
      files.push_back(vault.transactionPath(vault.commit({revision})));
      for (int e = 1; e <= editsEach; ++e) {
        Json next = edited(state, e);
        Json delta = testkit::deltaRevision(revisionHashOf(revision), state, next, vault.author());
        files.push_back(vault.transactionPath(vault.commit({delta})));
        // Moving both on makes the next delta build on this one. Left at the snapshot, the deltas
        // would become siblings and the document would have several heads.
        state = next;
        revision = delta;
      }
      // With editsEach at 0 the loop above does not run, and the head is the snapshot itself.
      heads.push_back(revisionHashOf(revision));
    }
  }
  VaultFolder vault;
  std::vector<std::string> files;  // transaction files other than the genesis
  // One entry per document, in creation order: heads[d] is the hash of its last revision.
  std::vector<std::string> heads;
};

using storage_test::failureOf;

// What two graphs must agree on when they were opened from the same files.
struct GraphShape {
  // Holds the revision hashes only, so equal shapes do not compare the content of the states.
  std::vector<std::string> states;
  std::vector<std::string> unresolved;
  std::vector<std::string> transactions;
  std::vector<std::string> issues;
  std::vector<std::string> order;
  // Vectors compare element by element, so the same issues recorded in a different order already
  // count as a difference.
  bool operator==(const GraphShape&) const = default;
};

GraphShape shapeOf(const VaultGraph& graph) {
  // The values go to the members in declaration order, and the two empty lists are filled below.
  // All five members have the same type, so reordering them in the struct would still compile and
  // put the lists in the wrong places.
  GraphShape shape{graph.states().keys(), {}, {}, graph.issues(), graph.baseOrder()};
  for (const auto& member : graph.unresolved())
    shape.unresolved.push_back(member.first);
  for (const auto& member : graph.transactions())
    shape.transactions.push_back(member.first);
  return shape;
}

TEST(VaultGraphOpen, NewVaultOpensCleanly) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch.path());
  // The trailing slash checks that the folder path need not be given in one exact form.
  const auto graph = openQuietly(scratch.path() + "/");
  EXPECT_EQ(graph->vaultId(), vault.vaultId());
  EXPECT_FALSE(graph->isIncomplete());
  // The genesis is the only transaction here and carries both revisions. The comparison also fixes
  // their order, settings before inbox.
  EXPECT_EQ(graph->states().keys(),
            (std::vector<std::string>{vault.settingsRevisionHash(), vault.inboxRevisionHash()}));
  EXPECT_TRUE(graph->unsupportedFeatures().empty());
  EXPECT_EQ(graph->storageOrder().size(), 2u);
}

TEST(VaultGraphOpen, ParallelAndSequentialReadsGiveTheSameGraph) {
  ScratchDirectory scratch;
  EditedGraphVault fixture(scratch.path(), 10, 2);  // 30 files besides the genesis
  // One damaged file, so the issue paths of both readers are compared too.
  testkit::truncateFile(fixture.files[7], 10);
  std::vector<GraphShape> shapes;
  int inspected = 0;
  for (const std::size_t processors : {1u, 2u, 16u}) {
    SCOPED_TRACE(processors);
    Processors fake(processors);
    auto options = storage_test::quietOpenOptions();
    // Returning the hash gives the graph one value to keep per inspected revision, so the size of
    // the result counts the calls.
    options.inspectRead = [](const std::string&, const std::string& hash, const Json&) { return Json(hash); };
    const auto graph = vault_graph::open(scratch.path(), options);
    shapes.push_back(shapeOf(*graph));
    EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_transaction"});
    const auto inspections = graph->takeReadInspections();
    // Only parallel readers inspect; one processor never reads in parallel,
    // two do (the opening thread and one worker).
    if (processors == 1) {
      EXPECT_TRUE(inspections.empty());
    } else {
      inspected = static_cast<int>(inspections.size());
      // The genesis counts twice because it carries two revisions. The deltas add nothing to the
      // count.
      EXPECT_EQ(inspections.size(), 10u + 2u);  // ten documents' snapshots and the genesis
    }
  }
  // The first comparison sets the sequential reader against the parallel one, the second sets two
  // processors against sixteen.
  EXPECT_EQ(shapes[0], shapes[1]);
  EXPECT_EQ(shapes[1], shapes[2]);
  EXPECT_GT(inspected, 0);
}

TEST(VaultGraphOpen, FifteenFilesAreReadInOrderSixteenInParallel) {
  // No edits are asked for, so each document is a single file and the count can be moved by
  // exactly one.
  for (const int documents : {14, 15}) {  // 15 or 16 files with the genesis
    SCOPED_TRACE(documents);
    ScratchDirectory scratch;
    EditedGraphVault fixture(scratch.path(), documents, 0);
    // Four processors in both rounds, so the number of files alone decides which reader runs.
    Processors fake(4);
    auto options = storage_test::quietOpenOptions();
    std::vector<std::string> lines;
    options.timing = true;
    options.timingSink = [&](const std::string& line) { lines.push_back(line); };
    const auto graph = vault_graph::open(scratch.path(), options);
    ASSERT_EQ(lines.size(), 1u);
    // The timing line names a parallel part only when the parallel reader ran, which makes it
    // visible from outside which way was taken. Both sides are booleans: the text must be found
    // for 15 documents and must be absent for 14.
    EXPECT_EQ(lines[0].find(" parallel=") != std::string::npos, documents == 15) << lines[0];
    EXPECT_FALSE(graph->isIncomplete());
  }
}

TEST(VaultGraphOpen, TimingLineListsTheStagesInOrder) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch.path());
  auto clock = std::make_shared<worker::ManualClock>();
  // The clock moves 3 ms whenever it is read, so a stage shows 3 when its start and end are
  // neighbouring readings. One more reading inside a stage would turn its figure into 6 and fail
  // the comparison below.
  clock->stepEachReading(std::chrono::milliseconds(3));
  auto options = storage_test::quietOpenOptions();
  options.timing = true;
  options.clock = clock;
  std::vector<std::string> lines;
  options.timingSink = [&](const std::string& line) { lines.push_back(line); };
  vault_graph::open(scratch.path(), options);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "graph_open list=3 fast=3 read=3 packs=3 fingerprint=3 chain=3 spill=3 resolve=3 owners=3");
  // The sink stays set, so the unchanged count of one line shows that the flag alone switches the
  // reporting off.
  options.timing = false;
  vault_graph::open(scratch.path(), options);
  EXPECT_EQ(lines.size(), 1u);
}

TEST(VaultGraphOpen, ManifestAndFolderFailuresFailTheOpen) {
  struct Case {
    const char* name;
    std::function<void(VaultFolder&)> damage;
    const char* message;
  };
  // Three different causes end in the same message: no revision folders at all, a manifest naming
  // another hash, and a genesis file cut short. In each of them no usable transaction matches the
  // hash in the manifest.
  const Case cases[] = {
      {"foreign format version",
       [](VaultFolder& v) {
         Json manifest = v.manifest();
         manifest.mutableObject().set("formatVersion", 2);
         v.writeManifest(manifest);
       },
       vault_messages::kSchemaValidationFailed},
      {"manifest missing", [](VaultFolder& v) { fs::remove(v.directory() + "/workspace.json"); },
       "Expected regular JSON file"},
      {"revision folder is a link",
       [](VaultFolder& v) {
         // The real folder is moved and stays reachable through the link, so its files could still
         // be read. The failure therefore comes from the link itself and not from missing content.
         fs::rename(v.directory() + "/revisions/loose", v.directory() + "/elsewhere");
         fs::create_directory_symlink(v.directory() + "/elsewhere", v.directory() + "/revisions/loose");
       },
       vault_messages::kRevisionDirectoryIsSymlink},
      {"pack folder is a link",
       [](VaultFolder& v) {
         fs::create_directories(v.directory() + "/elsewhere");
         // The link leads to an existing, empty folder, so there is no bad pack that could be the
         // cause instead.
         fs::create_directory_symlink(v.directory() + "/elsewhere", v.directory() + "/revisions/packs");
       },
       vault_messages::kPackDirectoryIsSymlink},
      {"no revision folders", [](VaultFolder& v) { fs::remove_all(v.directory() + "/revisions"); },
       vault_messages::kGenesisMissing},
      {"genesis of another hash",
       [](VaultFolder& v) {
         Json manifest = v.manifest();
         manifest.mutableObject().set("genesisTransactionHash", std::string(64, 'a'));
         v.writeManifest(manifest);
       },
       vault_messages::kGenesisMissing},
      {"genesis file damaged",
       [](VaultFolder& v) { testkit::truncateFile(v.transactionPath(v.genesis()), 20); },
       vault_messages::kGenesisMissing},
      {"genesis state damaged",
       [](VaultFolder& v) {
         Json genesis = v.genesis();
         JsonArray revisions = genesis["revisions"].asArray();
         Json revision = revisions[1];
         // The revision and then the transaction are hashed again after this change. The only
         // mismatch left is the one between the state and its hash, so the open gets as far as
         // checking the state.
         revision.mutableObject().set("stateHash", std::string(64, 'b'));
         revisions[1] = testkit::rehashRevision(revision);
         genesis.mutableObject().set("revisions", Json(std::move(revisions)));
         genesis = testkit::rehashTransaction(genesis);
         v.writeTransaction(genesis);
         Json manifest = v.manifest();
         // The new transaction hash must go into the manifest too. Otherwise the open would end
         // with kGenesisMissing, as in the case of the other hash above.
         manifest.mutableObject().set("genesisTransactionHash", genesis["transactionHash"]);
         v.writeManifest(manifest);
       },
       vault_messages::kInvalidGenesisState},
      {"pending thinning record that does not verify", [](VaultFolder&) {},
       vault_messages::kInvalidThinningRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    VaultFolder vault(scratch.path());
    c.damage(vault);
    auto options = storage_test::quietOpenOptions();
    // This record needs the vault's ID, which exists only once the vault is built, so it cannot be
    // made in the table. The case is picked by the start of its name: renaming it would leave the
    // record out and the open would have nothing to reject.
    if (std::string(c.name).starts_with("pending"))
      options.pendingThinningRecord = Json::object({{"vaultId", vault.vaultId()}});
    EXPECT_EQ(failureOf([&] { vault_graph::open(scratch.path(), options); }), c.message);
  }
}

// A damaged transaction file costs only that file, in either reader.
TEST(VaultGraphOpen, DamagedTransactionFilesBecomeIssues) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* issue;
  };
  const Case cases[] = {
      {"byte flipped", [](const std::string& p) { testkit::flipByte(p, fs::file_size(p) / 2); },
       "invalid_transaction"},
      {"truncated", [](const std::string& p) { testkit::truncateFile(p, fs::file_size(p) - 1); },
       "invalid_transaction"},
      {"empty", [](const std::string& p) { testkit::truncateFile(p, 0); }, "invalid_transaction"},
      {"symbolic link", [](const std::string& p) { testkit::replaceWithSymlink(p, p + ".saved"); },
       "non_regular_transaction"},
      {"directory in its place", [](const std::string& p) { testkit::replaceWithDirectory(p); },
       "non_regular_transaction"},
  };
  // With one edit each, 3 documents make 7 files with the genesis and 20 make 41, which lie on
  // either side of the sixteen files that start parallel reading.
  for (const int documents : {3, 20}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (documents > 15 ? " (parallel)" : " (sequential)"));
      ScratchDirectory scratch;
      EditedGraphVault fixture(scratch.path(), documents);
      // The delta of the second document: its snapshot stays, its head is lost.
      const std::string victim = fixture.files[3];
      // The symbolic link case points at this undamaged copy, so the file is refused for being a
      // link although its content is good. In the other cases the copy just lies there, and it
      // must cause no issue of its own.
      fs::copy_file(victim, victim + ".saved");
      c.damage(victim);
      Processors fake(8);
      const auto graph = openQuietly(scratch.path());
      EXPECT_EQ(graph->issues(), std::vector<std::string>{c.issue});
      EXPECT_FALSE(graph->states().contains(fixture.heads[1]));
      EXPECT_TRUE(graph->states().contains(fixture.heads[0]));
      // The lost delta was the last of its chain, so no other revision waits for it as a parent.
      EXPECT_TRUE(graph->unresolved().empty());
      EXPECT_EQ(graph->transactions().size(), fixture.files.size());  // less one, plus the genesis
    }
  }
}

TEST(VaultGraphOpen, OtherEntriesAndPacks) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch.path());
  // Neither this file nor the readme in the pack folder may raise an issue: only the file with a
  // pack's name is expected to be reported.
  testkit::writeJsonFile(vault.looseDirectory() + "/notes.txt", Json::object());
  fs::create_directories(scratch.path() + "/revisions/packs");
  {
    // The inner block closes the stream, so the two bytes are on disk before the open reads them.
    std::ofstream pack(scratch.path() + "/revisions/packs/" + std::string(64, 'c') + ".zip");
    pack << "PK";
  }
  std::ofstream(scratch.path() + "/revisions/packs/readme.txt") << "x";
  const auto graph = openQuietly(scratch.path());
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_pack"});
  EXPECT_EQ(graph->states().size(), 2u);
}

// Listings sort by UTF-16 code units, which differs from byte order where a
// character beyond U+FFFF (a surrogate pair) meets one from U+E000 to U+FFFF.
TEST(VaultGraphOpen, ListingsSortByCodeUnits) {
  struct Case {
    const char* name;
    std::vector<std::string> expected;  // file names below one folder, in listing order
  };
  // In the second case the last two names start with the bytes F0 and EF, so byte order would swap
  // them. As UTF-16 the four-byte character begins with a surrogate between D800 and DBFF, which
  // is below the unit of the three-byte one, so it comes first.
  const Case cases[] = {
      {"ascii", {"B.json", "a.json", "a0.json", "ab.json"}},
      {"beyond the basic plane", {"B.json", "a.json", "\xF0\x9F\x98\x80.json", "\xEF\xBC\xA1.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string folder = scratch.path() + "/revisions/loose/r";
    fs::create_directories(folder);
    // Files are created in reverse of the expected order, so a listing that merely kept creation
    // order would fail.
    for (auto name = c.expected.rbegin(); name != c.expected.rend(); ++name)
      std::ofstream(folder + "/" + *name) << "{}";
    // Entries that are not regular files are skipped, and the folder with its slash is cut off to
    // leave the bare file name.
    std::vector<std::string> listed;
    for (const auto& entry :
         vault_graph::listRevisionFolders(scratch.path(), *vardle::FileSystem::posix()).loose)
      if (entry.regularFile) listed.push_back(entry.path.substr(folder.size() + 1));
    EXPECT_EQ(listed, c.expected);
  }
}

TEST(VaultGraphOpen, StateThatDoesNotVerifyFailsItsTransactionOnly) {
  ScratchDirectory scratch;
  EditedGraphVault fixture(scratch.path(), 2);
  Json state = fixture.vault.newDocument(3);
  Json good = testkit::snapshotRevision(state, {}, fixture.vault.author());
  Json bad = testkit::snapshotRevision(fixture.vault.newDocument(3), {}, fixture.vault.author());
  // Hashing the revision again afterwards keeps its own hash valid, so only the check of its state
  // can fail.
  bad.mutableObject().set("stateHash", std::string(64, 'd'));
  bad = testkit::rehashRevision(bad);
  // Both revisions share one transaction, so the bad one takes the good one down with it.
  fixture.vault.commit({good, bad});
  // This transaction is itself intact, but its delta builds on the good revision of the failed
  // one.
  const Json child = fixture.vault.commit(
      {testkit::deltaRevision(revisionHashOf(good), state, edited(state, 1), fixture.vault.author())});
  for (const std::size_t processors : {2u, 16u}) {
    SCOPED_TRACE(processors);
    Processors fake(processors);
    const auto graph = openQuietly(scratch.path());
    // One issue is recorded for the failed transaction. The good revision and its child are not
    // reported as further issues; they show up as unresolved instead.
    EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"});
    EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(good)));
    EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(child["revisions"][0])));
    // The documents of the fixture have no link to the failed transaction and must still resolve.
    EXPECT_TRUE(graph->states().contains(fixture.heads[1]));
  }
}

TEST(VaultGraphOpen, TransactionIdCollision) {
  ScratchDirectory scratch;
  EditedGraphVault fixture(scratch.path(), 8);  // 16 files and the genesis
  const Json original = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), fixture.files[0]);
  // Made by hand because the ID must repeat that of files[0] while the revision inside is a
  // different one.
  Json twin = testkit::makeTransaction(
      fixture.vault.vaultId(), original["transactionId"].asString(),
      {testkit::snapshotRevision(fixture.vault.newDocument(2), {}, fixture.vault.author())});
  testkit::writeJsonFile(fixture.vault.looseDirectory() + "/zz-twin.json", twin);
  {
    // Read one after another, the second file fails the whole open.
    Processors fake(1);
    EXPECT_EQ(failureOf([&] { openQuietly(scratch.path()); }), vault_messages::kTransactionIdCollision);
  }
  // Taken from a parallel reader's result, only that file is lost.
  Processors fake(4);
  const auto graph = openQuietly(scratch.path());
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_transaction"});
}

// Problems across objects and in the thinning folder are recorded; the open
// still returns every revision it could verify.
TEST(VaultGraphOpen, VaultWideProblemsBecomeIssues) {
  struct Case {
    const char* name;
    std::function<void(VaultFolder&)> make;
    const char* issue;
  };
  const Case cases[] = {
      {"block claimed by two documents",
       [](VaultFolder& v) {
         const Json first = v.newDocument(3);
         // The copy keeps the blocks of the first document and changes only the ID, so both
         // documents hold the same blocks.
         Json second = first;
         second.mutableObject().set("id", v.nextId());
         v.commit({testkit::snapshotRevision(first, {}, v.author())});
         v.commit({testkit::snapshotRevision(second, {}, v.author())});
       },
       "duplicate_block_owner"},
      {"topics that are each other's parent",
       [](VaultFolder& v) {
         const std::string a = v.nextId();
         const std::string b = v.nextId();
         // The pairs are (a, b) and (b, a): the first topic names b as its parent and the second
         // names a, which closes the circle. Each is committed alone, so the problem can be seen
         // only across transactions.
         for (const auto& [id, parent] : {std::pair{a, b}, std::pair{b, a}}) {
           Json topic = testkit::aggregate("topic", 3);
           topic.mutableObject().set("id", id);
           Json data = topic["data"];
           data.mutableObject().set("parentTopicId", parent);
           topic.mutableObject().set("data", data);
           v.commit({testkit::snapshotRevision(topic, {}, v.author())});
         }
       },
       "topic_cycle"},
      {"unreadable thinning record",
       [](VaultFolder& v) {
         // An empty object is readable JSON, so what is rejected here is a record without its
         // content.
         testkit::writeJsonFile(v.directory() + "/revisions/thinning/broken.json", Json::object());
       },
       "invalid_thinning_record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    VaultFolder vault(scratch.path());
    c.make(vault);
    const auto graph = openQuietly(scratch.path());
    EXPECT_EQ(graph->issues(), std::vector<std::string>{c.issue});
    EXPECT_TRUE(graph->unresolved().empty());
    // Apart from the genesis, each transaction here carries one revision. Two committed documents
    // give 3 transactions and 4 states; the thinning case has 1 and 2.
    EXPECT_EQ(graph->states().size(), graph->transactions().size() + 1);  // the genesis carries two
  }
}

namespace {

// The document with the blocks of `source` in place of its own.
Json withBlocksOf(Json document, const Json& source) {
  // Both fields are replaced together so that the root list and the block map come from the same
  // source. The document keeps its own ID, so the result can serve as the next state of the same
  // document.
  Json data = document["data"];
  data.mutableObject().set("blocksById", source["data"]["blocksById"]);
  data.mutableObject().set("rootBlockIds", source["data"]["rootBlockIds"]);
  document.mutableObject().set("data", std::move(data));
  return document;
}

}  // namespace

// The owner rules judge the heads as the deltas built them, not the
// snapshots those deltas edited: whichever the processor count and whether
// the open is lean. Documents a and b start as snapshots of blocks of their
// own; then deltas move blocks between them.
TEST(VaultGraphOpen, OwnerRulesJudgeTheStatesDeltasBuilt) {
  struct Case {
    const char* name;
    bool aGivesUpItsBlocks;  // a's delta takes the blocks of a document never committed
    bool bTakesTheBlocksOfA;
    std::vector<std::string> issues;
  };
  // Judging the snapshots would get the first case wrong by finding no clash. Mixing a's snapshot
  // with b's delta would get the second wrong by reporting a clash that a's own delta has removed.
  // The third has a delta but no clash.
  const Case cases[] = {
      {"b's delta takes a's blocks", false, true, {"duplicate_block_owner"}},
      {"a's delta gives its blocks up and b's takes them", true, true, {}},
      {"a's delta gives its blocks up", true, false, {}},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    VaultFolder vault(scratch.path());
    const Json a = vault.newDocument(3);
    const Json b = vault.newDocument(2);
    // Never committed, so its blocks have no owner in the vault and a can take them without
    // causing an issue.
    const Json elsewhere = vault.newDocument(2);
    const Json aSnapshot = testkit::snapshotRevision(a, {}, vault.author());
    const Json bSnapshot = testkit::snapshotRevision(b, {}, vault.author());
    vault.commit({aSnapshot});
    vault.commit({bSnapshot});
    if (c.aGivesUpItsBlocks)
      vault.commit({testkit::deltaRevision(aSnapshot["revisionHash"].asString(), a,
                                           withBlocksOf(a, elsewhere), vault.author())});
    if (c.bTakesTheBlocksOfA)
      vault.commit({testkit::deltaRevision(bSnapshot["revisionHash"].asString(), b, withBlocksOf(b, a),
                                           vault.author())});
    // The files are written once per case, and all six opens read the same ones, so a difference
    // can only come from the processor count or the lean option.
    for (const std::size_t processors : {1u, 2u, 4u}) {
      for (const bool lean : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", " << processors << " processors" << (lean ? ", lean" : ""));
        Processors fake(processors);
        vault_graph::OpenOptions options = storage_test::quietOpenOptions();
        options.lean = lean;
        const auto graph = vault_graph::open(scratch.path(), options);
        EXPECT_EQ(graph->issues(), c.issues);
        EXPECT_TRUE(graph->unresolved().empty());
      }
    }
  }
}

// A caller may look at the graph once its revisions are resolved: on the
// opening thread, once, before the owner rules add their issue; an open that
// returns the memo's kept graph builds nothing and tells nothing.
TEST(VaultGraphOpen, TellsTheResolvedGraphBeforeTheOwnerRules) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch.path());
  const Json first = vault.newDocument(3);
  Json second = first;
  second.mutableObject().set("id", vault.nextId());
  // Two documents with the same blocks give the owner rules something to report, which makes the
  // moment of the call visible in the issue list.
  vault.commit({testkit::snapshotRevision(first, {}, vault.author())});
  vault.commit({testkit::snapshotRevision(second, {}, vault.author())});

  int told = 0;
  const VaultGraph* toldGraph = nullptr;
  std::vector<std::string> issuesWhenTold;
  std::size_t statesWhenTold = 0;
  std::thread::id toldOn;
  vault_graph::OpenOptions options{.fileSystem = FileSystem::posix()};
  // The callback stores into the locals above by reference and stays in the options for the later
  // opens too, so those locals must outlive all of them.
  options.resolved = [&](const VaultGraph& graph) {
    ++told;
    toldGraph = &graph;
    issuesWhenTold = graph.issues();
    statesWhenTold = graph.states().size();
    toldOn = std::this_thread::get_id();
  };
  const auto graph = vault_graph::open(scratch.path(), options);
  EXPECT_EQ(told, 1);
  // The address must match: the caller is shown the very graph that is returned, not a copy.
  EXPECT_EQ(toldGraph, graph.get());
  EXPECT_EQ(toldOn, std::this_thread::get_id());
  // The duplicate owner is missing here and present in the returned graph, so the call came before
  // the owner rules. The equal state counts below show that resolving was already finished by
  // then.
  EXPECT_EQ(issuesWhenTold, std::vector<std::string>{});
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"duplicate_block_owner"});
  EXPECT_EQ(statesWhenTold, graph->states().size());

  ScratchDirectory cleanScratch;
  VaultFolder clean(cleanScratch.path());
  clean.commit({testkit::snapshotRevision(clean.newDocument(2), {}, clean.author())});
  options.memo = std::make_shared<VaultGraphMemo>();
  // The callback is still the same one, so the count starts again for the opens that use the memo.
  told = 0;
  const auto opened = vault_graph::open(cleanScratch.path(), options);
  EXPECT_EQ(told, 1);
  // This compares pointers: the second open must return the same graph object, and the count must
  // stay at one.
  EXPECT_EQ(vault_graph::open(cleanScratch.path(), options), opened);
  EXPECT_EQ(told, 1);
}

// A thinning record that removed the middle of a chain, with the kept head
// anchored on the surviving snapshot.
Json thinningRecord(const VaultFolder& vault, const Json& removedTx, const std::string& kept,
                    const std::string& ancestor, const Json& anchorPayload) {
  // Only the first revision of the removed transaction is listed, so the transaction passed in
  // should carry just one.
  Json removed = Json::object({{"transactionId", removedTx["transactionId"]},
                               {"transactionHash", removedTx["transactionHash"]},
                               {"day", "2026-01-01"},
                               {"revisions", Json::array({removedTx["revisions"][0]["revisionHash"]})}});
  // The object ID is taken from the removed revision, so the kept revision must belong to the same
  // document. The anchor's payload must lead from the ancestor's state straight to the kept one.
  Json keptEntry = Json::object({{"revisionHash", kept},
                                 {"objectId", removedTx["revisions"][0]["objectId"]},
                                 {"ancestors", Json::array({ancestor})},
                                 {"anchor", Json::object({{"base", ancestor}, {"payload", anchorPayload}})}});
  return storage_test::thinningRecordOf(vault.vaultId(), vault.replicaId(), Json::array({removed}),
                                        Json::array({keptEntry}));
}

TEST(VaultGraphOpen, ThinnedHistoryIsBridgedByAnchors) {
  struct Case {
    const char* name;
    bool keepRemovedFile;
    bool pending;
  };
  const Case cases[] = {
      {"record on disk, removed file gone", false, false},
      {"record on disk, removed file still there", true, false},
      {"pending record", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    VaultFolder vault(scratch.path());
    const Json s0 = vault.newDocument(3);
    const Json r0 = testkit::snapshotRevision(s0, {}, vault.author());
    const Json r1 = testkit::deltaRevision(revisionHashOf(r0), s0, edited(s0, 1), vault.author());
    // The chain is r0, r1, r2, and r2 names r1 as its parent. Once r1 is gone, r2 can be rebuilt
    // only through the anchor.
    const Json r2 = testkit::deltaRevision(revisionHashOf(r1), edited(s0, 1), edited(s0, 2), vault.author());
    vault.commit({r0});
    const Json removedTx = vault.commit({r1});
    vault.commit({r2});
    // Only the payload of this delta is used; the revision itself is never committed. It goes from
    // s0 directly to the second edit, so applying it does not need r1.
    const Json anchor =
        testkit::deltaRevision(revisionHashOf(r0), s0, edited(s0, 2), vault.author())["payload"];
    const Json record = thinningRecord(vault, removedTx, revisionHashOf(r2), revisionHashOf(r0), anchor);
    if (!c.keepRemovedFile) fs::remove(vault.transactionPath(removedTx));
    auto options = storage_test::quietOpenOptions();
    // A pending record is passed in the options and not written to disk, yet it must have the same
    // effect as one in the thinning folder.
    if (c.pending)
      options.pendingThinningRecord = record;
    else
      testkit::writeJsonFile(
          scratch.path() + "/revisions/thinning/" + record["recordId"].asString() + ".json", record);
    const auto graph = vault_graph::open(scratch.path(), options);
    EXPECT_FALSE(graph->isIncomplete()) << (graph->issues().empty() ? "" : graph->issues()[0]);
    // This matters most where the removed file is still on disk: the record alone must keep that
    // transaction out of the graph.
    EXPECT_FALSE(graph->transactions().contains(removedTx["transactionId"].asString()));
    // The graph reports the surviving ancestor as the parent, although r2 was written as a delta
    // on r1.
    EXPECT_EQ(graph->parentsOf(revisionHashOf(r2)), std::vector<std::string>{revisionHashOf(r0)});
    const auto heads = graph->heads(s0["id"].asString());
    ASSERT_EQ(heads.size(), 1u);
    // The state comes out as the second edit, so bridging the gap has not changed the content of
    // the head.
    EXPECT_EQ(heads[0]->state(), edited(s0, 2));
  }
}

}  // namespace
}  // namespace vardle
