/*
 * Drives the vault writer's commits against real vaults in scratch directories. A test hands
 * states and the heads it expects to beginWrite().commitSnapshots, then checks the result through
 * a newly opened graph or by reading the stored files. The CommitTest cases share one writer and a
 * step hook, which lets a test interfere between two write steps of a commit. The delta chain test
 * instead builds a saved chain, changes the vault on disk and lets a newly opened writer save on
 * top. Refusal tests take their picture of the vault after all setup and just before the refused
 * call, so that the comparison covers that call alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;
using storage_test::expectFormatError;
using storage_test::filesBelow;
using storage_test::fileText;
using storage_test::fixedSources;
using storage_test::ScratchDirectory;

namespace {

// A document that a newly created vault already holds, with the title "Aufgaben-Inbox" and one
// head, so tests can edit it without creating anything first.
constexpr char kInboxId[] = "00000000-0000-4000-8000-000000000004";
// Author and directory name for transactions the tests put on disk themselves, as if a sync had
// delivered them.
constexpr char kOtherReplica[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// Takes the state by value and puts a changed copy of `data` back, so the caller's state keeps its
// title. Nothing outside data.title changes, which keeps ids, creation time and extensions valid
// for a further save.
Json withTitle(Json state, const std::string& title) {
  Json data = state["data"];
  data.mutableObject().set("title", Json(title));
  state.mutableObject().set("data", std::move(data));
  return state;
}

// A new vault created by the writer, and helpers to look at it.
class CommitTest : public ::testing::Test {
 protected:
  // The writer gets the slot of duringStep, not its present content: a test can assign or clear
  // the hook later and the writer follows.
  CommitTest()
      : writer(VaultWriter::create(scratch / "vault", scratch / "local", {},
                                   testkit::withStepHookSlot(fixedSources(), duringStep))) {}

  std::string vault() const { return writer.vaultDirectory(); }
  // Opens the vault anew on each call, so that assertions rest on what is on disk and not on
  // anything the writer keeps in memory.
  std::shared_ptr<VaultGraph> graph() const { return testkit::openGraph(vault()); }

  // Hashes come in the order the graph lists the heads. `current` keeps the graph alive while the
  // loop uses its heads.
  std::vector<std::string> headsOf(const std::string& objectId) const {
    std::vector<std::string> hashes;
    const auto current = graph();
    for (const auto& head : current->heads(objectId))
      hashes.push_back(head->revisionHash());
    return hashes;
  }
  // Reads the first head, so the object must have at least one. While an object is in conflict
  // this shows just one of its two states.
  Json headState(const std::string& objectId) const { return graph()->heads(objectId).front()->state(); }

  // Commits `state` on top of its current heads.
  std::string save(Json state, VaultCommitOptions options = {}) {
    // The state is moved into the vector first, so the id has to be read from there. The heads are
    // read right before the commit, so a refusal in a test using this helper does not come from
    // stale heads. The commit stamps its time on this local vector, which is then dropped; a test
    // that needs the stamped state calls commitSnapshots itself or reads headState.
    std::vector<Json> states{std::move(state)};
    const std::string id = states[0]["id"].asString();
    return writer.beginWrite().commitSnapshots(states, {{id, headsOf(id)}}, "edit_document", options);
  }

  // Every file of the vault with its contents, to prove that nothing changed.
  std::vector<std::pair<std::string, std::string>> snapshotOfVault() const {
    // Pairs of relative path and content: an added, removed or altered file makes two snapshots
    // differ. The writer's local directory lies outside the vault and is not covered.
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& file : filesBelow(vault()))
      files.emplace_back(file, fileText(vault() + "/" + file));
    return files;
  }

  // commitSnapshots returns a transaction hash while the graph lists transactions by id, hence the
  // search. The result is a copy because the graph is released on return. An unknown hash marks
  // the test as failed and gives a null Json, so the caller's next checks still run.
  Json storedTransaction(const std::string& transactionHash) const {
    const auto current = graph();
    for (const auto& [id, tx] : current->transactions()) {
      if (tx["transactionHash"] == Json(transactionHash)) return tx;
    }
    ADD_FAILURE() << "no transaction " << transactionHash;
    return Json();
  }

  // The order of these members matters: the writer is built from the scratch paths and the hook
  // slot, so both must be constructed before it and destroyed after it.
  ScratchDirectory scratch;
  // Called after each write step of the writer while set.
  VaultStepHook duringStep;
  VaultWriter writer;
};

// One snapshot taken before the loop serves all cases: as a refused commit leaves the vault
// untouched, no case can influence the next.
TEST_F(CommitTest, RefusedCommitsWriteNothing) {
  const Json inbox = headState(kInboxId);
  const Json person = testkit::aggregate("person", 7);
  const std::string inboxHead = headsOf(kInboxId).front();
  struct Case {
    const char* name;
    std::vector<Json> states;
    VaultWriter::ExpectedHeads expected;
    std::string operationId;
    const char* message;
  };
  // An object without an entry in `expected` is taken to be new. So the inbox with no entry is
  // stale because it has a head, the person with the inbox's hash is stale because it has none,
  // and 64 times 'a' has the length of a hash but is no head of the inbox.
  const std::vector<Case> cases = {
      {"no states", {}, {}, "", vault_messages::kEmptyTransaction},
      {"upper-case operation id",
       {person},
       {},
       "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA",
       vault_messages::kInvalidOperationId},
      {"short operation id", {person}, {}, "0000", vault_messages::kInvalidOperationId},
      {"same object twice",
       {inbox, inbox},
       {{kInboxId, {inboxHead}}},
       "",
       vault_messages::kDuplicateAggregate},
      {"existing object expected new", {inbox}, {}, "", "Stale aggregate revision"},
      {"new object with expected heads",
       {person},
       {{person["id"].asString(), {inboxHead}}},
       "",
       "Stale aggregate revision"},
      {"outdated head", {inbox}, {{kInboxId, {std::string(64, 'a')}}}, "", "Stale aggregate revision"},
  };
  const auto before = snapshotOfVault();
  // Each case is copied because commitSnapshots takes the states as a changeable vector, while the
  // table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    VaultCommitOptions options;
    options.operationId = c.operationId;
    expectFormatError(
        [&] { writer.beginWrite().commitSnapshots(c.states, c.expected, "edit_document", options); },
        c.message);
    EXPECT_EQ(snapshotOfVault(), before);
  }
}

TEST_F(CommitTest, NewObjectGetsSnapshotWithoutParentsAndItsCopy) {
  std::vector<Json> states{testkit::aggregate("person", 3)};
  const std::string id = states[0]["id"].asString();
  // The empty expectation states that the person does not exist yet; for an object with a head the
  // same call would be refused as stale.
  const std::string hash = writer.beginWrite().commitSnapshots(states, {}, "edit_person");

  const Json tx = storedTransaction(hash);
  EXPECT_EQ(tx["operation"]["kind"], Json("edit_person"));
  const Json& revision = tx["revisions"][0];
  EXPECT_EQ(revision["parents"].size(), 0u);
  EXPECT_EQ(revision["payload"]["kind"], Json("snapshot"));
  EXPECT_EQ(revision["author"]["replicaId"], Json(writer.replicaId()));
  // The caller's state carries the commit time, as stored.
  EXPECT_EQ(states[0]["updatedAt"], revision["authoredAt"]);
  EXPECT_EQ(revision["payload"]["state"], states[0]);

  // The commit also writes a readable copy of the object. With a single head the displayed
  // revision and the one entry of the head list are the same hash, and the status is "clean".
  const Json copy =
      strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), vault() + "/entities/" + id + ".json");
  EXPECT_EQ(copy["status"], Json("clean"));
  EXPECT_EQ(copy["displayRevisionHash"], revision["revisionHash"]);
  EXPECT_EQ(copy["headRevisionHashes"], Json::array({revision["revisionHash"]}));
  EXPECT_EQ(copy["state"], states[0]);
  EXPECT_TRUE(graph()->issues().empty());
  // The transaction was staged here before it was published; a finished commit must leave nothing
  // behind.
  EXPECT_EQ(filesBelow(vault() + "/staging"), std::vector<std::string>{});
}

// By default a commit sets updatedAt to its own time, as the test above shows for a new object.
// The changed title makes this a real edit, so the unchanged time comes from the option and not
// from a save without content.
TEST_F(CommitTest, KeepUpdatedAtLeavesTheStateAlone) {
  const Json before = headState(kInboxId);
  VaultCommitOptions options;
  options.keepUpdatedAt = true;
  save(withTitle(before, "Behalten"), options);
  EXPECT_EQ(headState(kInboxId)["updatedAt"], before["updatedAt"]);
}

// The operation id becomes the transaction id, which is how a repeated save is recognised.
TEST_F(CommitTest, RetryWithSameOperationIdWritesNothing) {
  VaultCommitOptions options;
  options.operationId = "12345678-1234-4234-8234-123456789abc";
  const std::string first = save(withTitle(headState(kInboxId), "Erste"), options);
  const auto before = snapshotOfVault();

  // Even different states: the save was published already.
  std::vector<Json> states{withTitle(headState(kInboxId), "Zweite")};
  // The inbox has a head by now, so an empty expectation would be refused as stale. The call can
  // return the first hash only if the operation id is looked up before the heads are compared.
  EXPECT_EQ(writer.beginWrite().commitSnapshots(states, {}, "edit_document", options), first);
  EXPECT_EQ(snapshotOfVault(), before);
  EXPECT_EQ(storedTransaction(first)["transactionId"], Json(options.operationId));
}

TEST_F(CommitTest, CommitOverTwoHeadsEndsTheConflict) {
  // Base hash and foreign state are both taken before the local save. Taken afterwards, their edit
  // would follow ours and there would be no conflict.
  const std::string base = headsOf(kInboxId).front();
  const Json theirs = withTitle(headState(kInboxId), "Von dort");
  save(withTitle(headState(kInboxId), "Von hier"));
  // Another replica's edit of the same base revision arrives.
  const std::string theirId = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
  // The foreign revision names the old base as its parent, just as the local save does. Two
  // revisions with the same parent and no successor are the two heads expected below.
  const Json theirRevision = testkit::snapshotRevision(theirs, {base}, testkit::replicaAuthor(kOtherReplica));
  testkit::writeJsonFile(vault_layout::looseTransactionPath(vault(), kOtherReplica, theirId),
                         testkit::makeTransaction(writer.vaultId(), theirId, {theirRevision}));
  std::vector<std::string> heads = headsOf(kInboxId);
  ASSERT_EQ(heads.size(), 2u);

  // Expected heads in the reverse of sorted order are accepted.
  std::sort(heads.rbegin(), heads.rend());
  std::vector<Json> states{withTitle(headState(kInboxId), "Zusammen")};
  const std::string hash =
      writer.beginWrite().commitSnapshots(states, {{kInboxId, heads}}, "resolve_conflict");
  const Json revision = storedTransaction(hash)["revisions"][0];
  // Parents are stored in ascending order whatever order the caller used, so the expected list is
  // sorted again before comparing. A merge is stored whole, and since it names both heads as
  // parents it becomes the only head.
  std::sort(heads.begin(), heads.end());
  EXPECT_EQ(revision["parents"], Json::array({Json(heads[0]), Json(heads[1])}));
  EXPECT_EQ(revision["payload"]["kind"], Json("snapshot"));
  EXPECT_EQ(headsOf(kInboxId), std::vector<std::string>{revision["revisionHash"].asString()});
}

// Save 0 is a snapshot and saves 1 to 49 are deltas on top of it. Save 50 would be the fiftieth
// delta and is stored whole instead; save 51 is a delta again, which shows that the count restarts
// at the new snapshot.
TEST_F(CommitTest, DocumentChainHoldsFortyNineDeltasThenASnapshot) {
  std::vector<Json> states{testkit::documentState(40, 11)};
  const std::string id = states[0]["id"].asString();
  // Empty for the first save: an entry with no heads means a new object, just as a missing entry
  // does.
  std::vector<std::string> head;
  std::vector<std::string> kinds;
  // Known transaction ids let the test read each stored record directly,
  // without opening the graph again for every save.
  for (int save_ = 0; save_ <= 51; ++save_) {
    // The last group of the id needs twelve digits: ten zeros and the save number padded to two,
    // so save 7 ends in 000000000007. Each save needs its own id, or it would count as a retry and
    // write nothing.
    VaultCommitOptions options;
    options.operationId =
        "00000000-0000-4000-9000-" + std::string(10, '0') + (save_ < 10 ? "0" : "") + std::to_string(save_);
    // Builds on the state the last commit stamped, so that after the loop states[0] equals the
    // stored head including its updatedAt.
    states[0] = withTitle(states[0], "Fassung " + std::to_string(save_));
    writer.beginWrite().commitSnapshots(states, {{id, head}}, "edit_document", options);
    const Json revision = strict_json::readVaultJsonFile(
        *vardle::FileSystem::posix(),
        vault_layout::looseTransactionPath(vault(), writer.replicaId(), options.operationId))["revisions"][0];
    // The stored revision is the only head after this save and so the expected one for the next.
    head = {revision["revisionHash"].asString()};
    kinds.push_back(revision["payload"]["kind"].asString());
  }
  EXPECT_EQ(kinds[0], "snapshot");
  for (int i = 1; i <= 49; ++i)
    EXPECT_EQ(kinds[i], "document_delta") << "save " << i;
  EXPECT_EQ(kinds[50], "snapshot");
  EXPECT_EQ(kinds[51], "document_delta");
  EXPECT_EQ(headState(id), states[0]);
  EXPECT_TRUE(graph()->issues().empty());
}

TEST_F(CommitTest, MostlyReplacedDocumentIsStoredAsSnapshot) {
  std::vector<Json> states{testkit::documentState(30, 21)};
  const std::string id = states[0]["id"].asString();
  writer.beginWrite().commitSnapshots(states, {}, "edit_document");
  // Every block replaced: the delta is no smaller than the new state.
  Json replaced = testkit::documentState(30, 22);
  // The id makes this a save of the same document. The creation time has to be carried over as
  // well, since a changed one is refused before any payload matters.
  for (const char* header : {"id", "createdAt"})
    replaced.mutableObject().set(header, states[0][header]);
  const std::string hash = save(replaced);
  EXPECT_EQ(storedTransaction(hash)["revisions"][0]["payload"]["kind"], Json("snapshot"));
}

// A delta does not carry the extensions; a save that changes them is stored
// whole, never refused.
TEST_F(CommitTest, ChangesADeltaCannotCarryAreStoredAsSnapshots) {
  struct Case {
    const char* name;
    const char* member;
    Json value;
  };
  const Case cases[] = {
      {"extensions", "extensions", Json::object({{"qavro.structure", Json::object({{"pinned", true}})}})},
  };
  // Each case gets its own seed and thus its own document, so cases added to the table do not
  // build on each other.
  std::uint64_t seed = 51;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> states{testkit::documentState(6, seed++)};
    const std::string id = states[0]["id"].asString();
    writer.beginWrite().commitSnapshots(states, {}, "edit_document");
    // The title changes together with the member. A delta could carry the title alone, so the
    // later check of the member proves that it was not silently dropped.
    Json changed = withTitle(states[0], "Geändert");
    changed.mutableObject().set(c.member, c.value);
    const std::string hash = save(changed);
    EXPECT_EQ(storedTransaction(hash)["revisions"][0]["payload"]["kind"], Json("snapshot"));
    EXPECT_EQ(headState(id)[c.member], c.value);
    EXPECT_FALSE(graph()->isIncomplete());
  }
}

// Kind, creation time and schema version never change for an object: a save
// of a document that changes one of them against its parent is refused.
TEST_F(CommitTest, ChangedImmutableHeaderIsRefused) {
  std::vector<Json> documents{testkit::documentState(6, 61)};
  writer.beginWrite().commitSnapshots(documents, {}, "edit_document");
  // First case: same document and kind, but another creation time.
  Json created = withTitle(documents[0], "Geändert");
  created.mutableObject().set("createdAt", Json("2020-02-02T02:02:02.000Z"));

  std::vector<Json> people{testkit::aggregate("person", 62)};
  writer.beginWrite().commitSnapshots(people, {}, "edit_person");
  // Second case: a document takes over the identity of a stored person. Copying the id, creation
  // time and schema version leaves the kind as the one immutable header that differs, so the
  // refusal must come from it.
  Json turnedDocument = testkit::documentState(6, 63);
  for (const char* header : {"id", "createdAt", "schemaVersion"})
    turnedDocument.mutableObject().set(header, people[0][header]);

  const auto before = snapshotOfVault();
  for (const Json& changed : {created, turnedDocument}) {
    expectFormatError([&] { save(changed); }, "Immutable aggregate header changed");
    EXPECT_EQ(snapshotOfVault(), before);
  }
}

// Large integral numbers are written as integer digits that are not their
// exact value (2^60 as 1152921504606847000); the staged transaction is read
// back before it is published, so such a state must survive the round trip.
TEST_F(CommitTest, StateWithLargeIntegralNumbersIsCommittedAndReadBack) {
  // The values sit in the extensions, which the caller fills freely. All three are integral but
  // beyond 2^53, where a double no longer holds every integer.
  const Json numbers = Json::object({{"qavro.numbers", Json::object({{"twoToThe60", Json(std::pow(2.0, 60))},
                                                                     {"large", Json(1.2345678901234567e17)},
                                                                     {"negative", Json(-1e20)}})}});
  std::vector<Json> states{testkit::documentState(4, 77)};
  states[0].mutableObject().set("extensions", numbers);
  const std::string id = states[0]["id"].asString();
  const std::string hash = writer.beginWrite().commitSnapshots(states, {}, "edit_document");

  // 2^60 is exactly 1152921504606846976. The text is 24 higher, but neighbouring doubles there are
  // at least 128 apart, so it parses back to the same number.
  EXPECT_NE(fileText(vault() + "/documents/" + id + ".json").find("1152921504606847000"), std::string::npos);
  EXPECT_EQ(headState(id)["extensions"], numbers);
  EXPECT_EQ(storedTransaction(hash)["revisions"][0]["payload"]["state"]["extensions"], numbers);
  EXPECT_FALSE(graph()->isIncomplete());
  // A second save starts from the numbers as read back from disk, so they must also survive as the
  // base of a later revision.
  const std::string edited = save(withTitle(headState(id), "Zahlen"));
  EXPECT_EQ(headState(id)["extensions"], numbers);
  EXPECT_FALSE(storedTransaction(edited).isNull());
}

TEST_F(CommitTest, DeltaBaseComesFromTheGraphOnceEvictedFromRecentStates) {
  // Nine documents saved after the first push its state out of the writer's
  // private copies; its next save still stores a correct delta.
  std::vector<std::string> ids;
  // Ten documents with seeds 100 to 109; the first is the one that has waited longest when the
  // loop ends.
  for (int i = 0; i < 10; ++i) {
    std::vector<Json> states{testkit::documentState(20, 100 + i)};
    ids.push_back(states[0]["id"].asString());
    writer.beginWrite().commitSnapshots(states, {}, "edit_document");
  }
  // Only the title differs from the stored head, so a delta is the natural payload provided the
  // writer can still obtain the base state. Reading the title back through the graph shows that
  // the delta was made against the right one.
  const std::string hash = save(withTitle(headState(ids[0]), "Wieder da"));
  const Json revision = storedTransaction(hash)["revisions"][0];
  EXPECT_EQ(revision["payload"]["kind"], Json("document_delta"));
  EXPECT_EQ(headState(ids[0])["data"]["title"], Json("Wieder da"));
  EXPECT_TRUE(graph()->issues().empty());
}

TEST_F(CommitTest, TimingLineOnlyForWrittenCommitsWhenOn) {
  std::vector<std::string> lines;
  // Opens another writer on the same vault, with new sources and therefore without the fixture's
  // step hook. The two writers get different id prefixes: an id used twice would look like the
  // retry of a published save, which writes nothing.
  const auto timedWriter = [&](bool on, const std::string& idPrefix) {
    VaultWriter::Sources sources = testkit::numberedSources(idPrefix);
    sources.commitTiming = on;
    sources.timingSink = [&](const std::string& line) { lines.push_back(line); };
    return VaultWriter::open(vault(), scratch / "local", std::move(sources));
  };
  writer = timedWriter(false, "9000");
  save(withTitle(headState(kInboxId), "Aus"));
  EXPECT_TRUE(lines.empty());

  writer = timedWriter(true, "9001");
  save(withTitle(headState(kInboxId), "An"));
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> stages;
  std::string entries = lines[0].substr(std::string("commit ").size());
  ASSERT_EQ(lines[0].rfind("commit ", 0), 0u);
  // Splits the rest of the line at spaces and keeps the name before each '='; "graph=3
  // revisions=5" would give "graph" and "revisions". The times themselves vary from run to run and
  // are not checked. The bound includes entries.size(), so a trailing space yields an empty entry
  // and fails the check for '='.
  for (std::size_t start = 0; start <= entries.size();) {
    std::size_t end = entries.find(' ', start);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(start, end - start);
    stages.push_back(entry.substr(0, entry.find('=')));
    EXPECT_NE(entry.find('='), std::string::npos) << entry;
    start = end + 1;
  }
  EXPECT_EQ(stages,
            (std::vector<std::string>{"graph", "revisions", "owners", "mirrors", "publish", "materialize"}));

  // A refused commit writes no line.
  std::vector<Json> stale{headState(kInboxId)};
  // The inbox exists, so the missing expected heads make this commit stale.
  EXPECT_THROW(writer.beginWrite().commitSnapshots(stale, {}, "edit_document"), FormatError);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(CommitTest, HandEditedCopyBlocksTheCommitButAMissingOneDoesNot) {
  const std::string copyPath = vault() + "/documents/" + kInboxId + ".json";
  Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copyPath);
  // Only the state inside the copy changes while its revision hash stays, so the copy claims to
  // show a revision whose content it no longer has. Committing over it would lose the hand edit.
  copy.mutableObject().set("state", withTitle(copy["state"], "Von Hand"));
  testkit::writeJsonFile(copyPath, copy);
  const auto before = snapshotOfVault();
  expectFormatError([&] { save(withTitle(headState(kInboxId), "Neu")); },
                    vault_messages::kMaterializedDiffersFromHistory);
  EXPECT_EQ(snapshotOfVault(), before);

  // A missing copy holds no edit that could be lost. The commit takes the state from history and
  // writes the copy again for the new head.
  std::filesystem::remove(copyPath);
  const std::string hash = save(withTitle(headState(kInboxId), "Neu"));
  EXPECT_EQ(strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copyPath)["displayRevisionHash"],
            storedTransaction(hash)["revisions"][0]["revisionHash"]);
}

TEST_F(CommitTest, DamagedVaultIsRefused) {
  // A lone brace is no complete JSON, so this file cannot be read as a transaction. The save below
  // concerns an unrelated new person and is refused all the same: the condition applies to the
  // whole vault, not to the object saved.
  std::ofstream(
      vault_layout::looseTransactionPath(vault(), writer.replicaId(), "dddddddd-dddd-4ddd-8ddd-dddddddddddd"))
      << "{";
  expectFormatError([&] { save(testkit::aggregate("person", 5)); },
                    "Vault has unreadable or pending revisions");
}

TEST_F(CommitTest, BlockClaimedByTwoDocumentsIsRefused) {
  std::vector<Json> first{testkit::documentState(5, 31)};
  writer.beginWrite().commitSnapshots(first, {}, "edit_document");
  // A second document holding the very same blocks.
  Json copy = first[0];
  // With its own id the copy counts as a new object and passes the check of heads; what stands
  // against it is that its blocks already belong to the first document.
  copy.mutableObject().set("id", Json("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee"));
  const auto before = snapshotOfVault();
  expectFormatError([&] { save(copy); }, vault_messages::kBlockConflict);
  EXPECT_EQ(snapshotOfVault(), before);
}

TEST_F(CommitTest, UnsupportedFeatureOfTheVaultIsRefused) {
  Json manifest = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), vault() + "/workspace.json");
  // The manifest changes while the writer is already open, so the refusal cannot rest on what was
  // known when the vault was created.
  manifest.mutableObject().set("requiredFeatures", Json::array({"future-feature"}));
  testkit::writeJsonFile(vault() + "/workspace.json", manifest);
  const auto before = snapshotOfVault();
  expectFormatError([&] { save(testkit::aggregate("person", 9)); }, "Vault requires a newer app version");
  EXPECT_EQ(snapshotOfVault(), before);
}

TEST_F(CommitTest, StagedFileAlteredBeforeReadBackIsRefused) {
  // The step "staged" falls between writing the staged file and reading it back, the one moment in
  // which this change can be noticed before publishing.
  duringStep = [&](std::string_view step) {
    if (step != "staged") return;
    // Still valid JSON, but no longer the transaction that was hashed.
    for (const std::string& file : filesBelow(vault() + "/staging")) {
      const std::string path = vault() + "/staging/" + file;
      std::string text = fileText(path);
      // save() passes "edit_document" as the operation kind, so the text is present. The
      // replacement has the same 13 characters and leaves the JSON well formed; what no longer
      // fits is the hash computed earlier.
      text.replace(text.find("edit_document"), 13, "edit_documenx");
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
  };
  // The loose directory is what counts here: the altered transaction must not get there. What
  // remains in staging is left unchecked.
  const auto looseBefore = filesBelow(vault() + "/revisions/loose");
  expectFormatError([&] { save(withTitle(headState(kInboxId), "Kaputt")); },
                    vault_messages::kStagedTransactionFailed);
  EXPECT_EQ(filesBelow(vault() + "/revisions/loose"), looseBefore);
}

TEST_F(CommitTest, ExistingTargetIsNeverReplaced) {
  std::string target;
  // At "verified" the staged file has been read back but not yet moved. The hook puts a foreign
  // file at the very name the move will use, which is the staged file's own name in the replica's
  // loose directory. A plain POSIX rename would replace it without a word.
  duringStep = [&](std::string_view step) {
    if (step != "verified") return;
    const std::string staged = filesBelow(vault() + "/staging").front();
    target = vault_layout::join(vault_layout::replicaLooseDirectory(vault(), writer.replicaId()), staged);
    std::ofstream(target) << "theirs";
  };
  storage_test::expectStoreFailure([&] { save(withTitle(headState(kInboxId), "Meins")); },
                                   vault_messages::kTransactionTargetExists);
  EXPECT_EQ(fileText(target), "theirs");
}

// A crash after any write step leaves the old state or the complete new one;
// the vault keeps opening without issues and takes the next commit.
TEST_F(CommitTest, InterruptedCommitLeavesAWholeState) {
  // `published` tells whether a crash right after the step leaves the new revision in the vault.
  // The border is the rename: before it the transaction lies only in staging, after it the save
  // counts even if the copy was not written.
  struct Case {
    const char* step;
    bool published;
  };
  const Case cases[] = {
      {"staged", false}, {"verified", false}, {"renamed", true}, {"synced", true}, {"materialized", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::vector<std::string> oldHeads = headsOf(kInboxId);
    VaultCommitOptions options;
    // Five rounds, five ids ending in 0 to 4. A shared id would turn the later rounds into retries
    // of an earlier save.
    options.operationId = "aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(round++);
    duringStep = [&](std::string_view step) {
      if (step == c.step) throw std::runtime_error("crash");
    };
    const Json edited = withTitle(headState(kInboxId), std::string("Nach ") + c.step);
    EXPECT_THROW(save(edited, options), std::runtime_error);
    // The hook must go before the retry, or the retry would crash at the same step.
    duringStep = nullptr;

    const auto reopened = graph();
    EXPECT_TRUE(reopened->issues().empty());
    EXPECT_TRUE(reopened->unresolved().empty());
    const std::vector<std::string> heads = headsOf(kInboxId);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads != oldHeads, c.published);
    // An unpublished round still shows "Aufgaben-Inbox", because the last save of each round
    // restores that title for the next one.
    EXPECT_EQ(headState(kInboxId)["data"]["title"],
              c.published ? edited["data"]["title"] : Json("Aufgaben-Inbox"));

    // The retry of the same save completes it, writing it only when needed.
    const std::string hash = save(withTitle(headState(kInboxId), "Wiederholt"), options);
    // After "staged" and "verified" the retry writes "Wiederholt" now. From "renamed" on it finds
    // the transaction under its id and returns that one, so the new title is dropped. The
    // transaction id is the same either way.
    EXPECT_EQ(storedTransaction(hash)["transactionId"], Json(options.operationId));
    // A later save works on top of whatever stands now.
    save(withTitle(headState(kInboxId), "Aufgaben-Inbox"));
    EXPECT_TRUE(graph()->issues().empty());
  }
}

// A thinning record of the vault with the given removed transactions and
// kept revisions.
Json thinningRecord(const std::string& vaultId, JsonArray removed, JsonArray kept) {
  Json record = Json::object({{"formatId", "vardle/history-thinning"},
                              {"formatVersion", 1},
                              {"vaultId", Json(vaultId)},
                              {"recordId", "66666666-6666-4666-8666-666666666666"},
                              {"replicaId", kOtherReplica},
                              {"createdAt", "2026-04-01T00:00:00.000Z"},
                              {"retentionDays", 30},
                              {"cutoffDay", "2026-01-02"},
                              {"removedTransactions", Json(std::move(removed))},
                              {"kept", Json(std::move(kept))},
                              {"deletedBlocks", Json::object()}});
  // The hash covers the other members, so it is set last; a member changed after this would no
  // longer match it.
  record.mutableObject().set("recordHash", canonical::envelopeHash(record, "recordHash"));
  return record;
}

// Describes a revision that stays after thinning. The anchor supplies its state without the
// removed history: either a delta payload together with the hash of its base, or a snapshot
// payload with a null base.
Json keptRevision(const Json& revision, std::vector<std::string> ancestors, Json anchorBase,
                  Json anchorPayload) {
  JsonArray ancestorList(ancestors.begin(), ancestors.end());
  return Json::object(
      {{"revisionHash", revision["revisionHash"]},
       {"objectId", revision["objectId"]},
       {"ancestors", Json(std::move(ancestorList))},
       {"anchor", Json::object({{"base", std::move(anchorBase)}, {"payload", std::move(anchorPayload)}})}});
}

// A document saved three times by one writer (a snapshot, then two deltas),
// the vault then changed on disk as another replica, a sync or history
// thinning would change it.
struct SavedChain {
  std::string vault;
  std::string local;
  std::string vaultId;
  std::string documentId;
  std::vector<Json> transactions;  // one per save, oldest first
  std::vector<Json> states;        // as committed

  // Each save of the chain commits one document, so its transaction has exactly one revision.
  // `save` counts from 0 to 2 and is not checked.
  const Json& revision(std::size_t save) const { return transactions[save]["revisions"][0]; }
  std::string revisionHash(std::size_t save) const { return revision(save)["revisionHash"].asString(); }

  // Writes a transaction of another replica holding `revisions`.
  void writeForeign(const std::string& transactionId, std::vector<Json> revisions) const {
    // Changes the disk alone. The members of the chain keep describing the vault as it was first
    // saved.
    testkit::writeJsonFile(vault_layout::looseTransactionPath(vault, kOtherReplica, transactionId),
                           testkit::makeTransaction(vaultId, transactionId, std::move(revisions)));
  }
  void writeThinning(const Json& record) const {
    // The file is named after the record id, and thinningRecord uses the same id each time, so a
    // vault can take one such record.
    testkit::writeJsonFile(vault + "/revisions/thinning/" + record["recordId"].asString() + ".json", record);
  }
};

// The writer ends with this function, and its knowledge of the chain with it. Whoever opens the
// vault next has to learn the chain from disk.
SavedChain saveChain(const ScratchDirectory& scratch) {
  SavedChain chain{scratch / "vault", scratch / "local", {}, {}, {}, {}};
  VaultWriter writer = VaultWriter::create(chain.vault, chain.local, {}, fixedSources());
  chain.vaultId = writer.vaultId();
  std::vector<Json> states{testkit::documentState(12, 41)};
  chain.documentId = states[0]["id"].asString();
  std::vector<std::string> head;
  for (int save = 0; save < 3; ++save) {
    VaultCommitOptions options;
    // The ids end in 100 to 102, apart from the 200 used for the save under test, which would
    // otherwise pass for a retry.
    options.operationId = "00000000-0000-4000-9000-00000000010" + std::to_string(save);
    // The first save keeps the generated title. The others change nothing but the title, so each
    // delta stays far smaller than the twelve-block state.
    if (save > 0) states[0] = withTitle(states[0], "Fassung " + std::to_string(save));
    writer.beginWrite().commitSnapshots(states, {{chain.documentId, head}}, "edit_document", options);
    chain.transactions.push_back(strict_json::readVaultJsonFile(
        *vardle::FileSystem::posix(),
        vault_layout::looseTransactionPath(chain.vault, writer.replicaId(), options.operationId)));
    // Kept after the commit, so that it includes the stamped updatedAt. A delta built from these
    // states later has to match what the revisions really hold.
    chain.states.push_back(states[0]);
    // Reads the transaction appended just above, so the order of these steps matters.
    head = {chain.revisionHash(save)};
  }
  return chain;
}

// The writer measures the delta chain below a document's head to choose
// between a delta and a snapshot. A writer that did not write the chain
// itself (opened afresh here) walks it in the graph; what it meets there
// decides the payload or refuses the save.
TEST(CommitDeltaChain, ChainBelowTheHeadDecidesThePayloadOrRefusesTheSave) {
  const Json foreignAuthor = testkit::replicaAuthor(kOtherReplica);
  // `outcome` has two meanings: a payload kind means the save must succeed, any other text is the
  // message it must fail with. The loop below tells them apart by comparing with the two kinds.
  struct Case {
    const char* name;
    // Changes the vault and returns the document to save next.
    std::function<std::string(const SavedChain&)> alter;
    // The payload kind stored, or the message of the refusal.
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"intact chain", [](const SavedChain& c) { return c.documentId; }, "document_delta"},
      {"middle link thinned away",
       [](const SavedChain& c) {
         // The state of the kept head is anchored on the surviving snapshot.
         const Json& removed = c.transactions[1];
         // The delta leads from save 0 straight to save 2, past the revision about to disappear.
         const Json anchor = document_delta::makeDocumentDelta(c.revisionHash(0), c.states[0], c.states[2]);
         c.writeThinning(thinningRecord(
             c.vaultId,
             {Json::object({{"transactionId", removed["transactionId"]},
                            {"transactionHash", removed["transactionHash"]},
                            {"day", "1970-01-01"},
                            {"revisions", Json::array({Json(c.revisionHash(1))})}})},
             {keptRevision(c.revision(2), {c.revisionHash(0)}, Json(c.revisionHash(0)), anchor)}));
         // The record alone is not enough: the thinned transaction must also be gone from disk.
         // With the record in place the gap is explained, so the save goes through and starts
         // afresh with a snapshot.
         std::filesystem::remove(vault_layout::looseTransactionPath(
             c.vault, c.revision(1)["author"]["replicaId"].asString(), removed["transactionId"].asString()));
         return c.documentId;
       },
       "snapshot"},
      {"middle link lost without thinning",
       [](const SavedChain& c) {
         // The graph cannot give the later links a state, so the save is
         // refused before any chain is walked.
         const Json& lost = c.transactions[1];
         // Deletes the same file as the case above but writes no record. That difference alone
         // turns a snapshot into a refusal.
         std::filesystem::remove(vault_layout::looseTransactionPath(
             c.vault, c.revision(1)["author"]["replicaId"].asString(), lost["transactionId"].asString()));
         return c.documentId;
       },
       "Vault has unreadable or pending revisions"},
      {"merge of two revisions stored as a delta",
       [&](const SavedChain& c) {
         // Another replica wrote a merge of the last two revisions as a delta
         // on one of them; only its thinning anchor lets the graph accept it.
         const Json merged = withTitle(c.states[2], "Zusammengeführt");
         // The delta applies to save 2 but the revision names saves 1 and 2 as parents. The writer
         // stores its own merges whole, and a delta with two parents is no link of a simple chain.
         // Naming save 2 as a parent also keeps the merge the only head, as the loop demands.
         const Json merge = testkit::deltaRevision(c.revisionHash(2), c.states[2], merged, foreignAuthor,
                                                   {c.revisionHash(1), c.revisionHash(2)});
         c.writeForeign("cccccccc-cccc-4ccc-8ccc-000000000001", {merge});
         c.writeThinning(thinningRecord(c.vaultId, {},
                                        {keptRevision(merge, {}, Json(), testkit::snapshotPayload(merged))}));
         return c.documentId;
       },
       vault_messages::kInvalidDeltaChain},
      {"delta without a parent",
       [&](const SavedChain& c) {
         // A document whose first revision is a delta on a revision that
         // never existed, its state supplied by a thinning anchor.
         const Json base = testkit::documentState(4, 43);
         const Json first = withTitle(base, "Ohne Anfang");
         // The base hash of 64 times 'e' belongs to no revision in the vault. Emptying the parents
         // changes the revision, so its hash has to be computed again before the transaction and
         // the anchor refer to it.
         Json orphan = testkit::deltaRevision(std::string(64, 'e'), base, first, foreignAuthor);
         orphan.mutableObject().set("parents", Json::array());
         orphan = testkit::rehashRevision(orphan);
         c.writeForeign("cccccccc-cccc-4ccc-8ccc-000000000002", {orphan});
         c.writeThinning(thinningRecord(c.vaultId, {},
                                        {keptRevision(orphan, {}, Json(), testkit::snapshotPayload(first))}));
         // The document to save next is the foreign one; the chain written before stays intact and
         // plays no part.
         return first["id"].asString();
       },
       vault_messages::kInvalidDeltaChain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A vault of its own for each case, so the damage done by one never reaches the next.
    ScratchDirectory scratch;
    const SavedChain chain = saveChain(scratch);
    const std::string id = c.alter(chain);

    // Opened after the change, so the writer has no memory of the chain and meets the altered
    // vault as it is.
    VaultWriter fresh = VaultWriter::open(chain.vault, chain.local, vardle::testkit::realSources());
    const auto graph = testkit::openGraph(chain.vault);
    std::vector<std::string> heads;
    for (const auto& head : graph->heads(id))
      heads.push_back(head->revisionHash());
    ASSERT_EQ(heads.size(), 1u);
    std::vector<Json> states{withTitle(graph->heads(id).front()->state(), "Weiter")};

    const std::string outcome = c.outcome;
    if (outcome == "document_delta" || outcome == "snapshot") {
      ASSERT_FALSE(graph->isIncomplete());
      // The chosen id fixes the file name, so the stored record can be read directly.
      VaultCommitOptions options;
      options.operationId = "00000000-0000-4000-9000-000000000200";
      fresh.beginWrite().commitSnapshots(states, {{id, heads}}, "edit_document", options);
      const Json stored = strict_json::readVaultJsonFile(
          *vardle::FileSystem::posix(),
          vault_layout::looseTransactionPath(chain.vault, fresh.replicaId(), options.operationId));
      EXPECT_EQ(stored["revisions"][0]["payload"]["kind"], Json(outcome));
      const auto reopened = testkit::openGraph(chain.vault);
      EXPECT_FALSE(reopened->isIncomplete());
      EXPECT_EQ(reopened->heads(id).front()->state(), states[0]);
    } else {
      // Compares the list of files and not their contents: it shows that the refused save added or
      // removed nothing.
      const auto before = filesBelow(chain.vault);
      expectFormatError(
          [&] {
            fresh.beginWrite().commitSnapshots(states, {{id, heads}}, "edit_document");
          },
          outcome);
      EXPECT_EQ(filesBelow(chain.vault), before);
    }
  }
}

}  // namespace
