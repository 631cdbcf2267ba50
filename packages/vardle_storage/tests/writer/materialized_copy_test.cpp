/*
 * Pins down how the materialized copy of an object, a JSON file showing one revision's state, is
 * written and how an existing copy is checked before it is overwritten. The write tests go from a
 * revision and its state through the hash comparison and a temporary file to the published copy,
 * then read the folder back. The check tests open the graph of a committed vault, put a copy or
 * something else at the document's path, and look at whether the check accepts it or with which
 * error it refuses it. Most tests share a fixture whose vault has its history committed but no
 * copies yet, so a test that needs a copy has to make it first.
 */
#include "vardle_storage/writer/materialized_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
namespace mc = materialized_copy;
using storage_test::expectFormatError;
using storage_test::kTestVaultId;
using storage_test::ScratchDirectory;

constexpr char kFixedUuid[] = "33333333-3333-4333-8333-333333333333";
constexpr const auto& kDiffersFromRevision = vault_messages::kMaterializedStateDiffers;
constexpr char kNotRegular[] = "Materialized file is not regular";
constexpr const auto& kDiffersFromHistory = vault_messages::kMaterializedDiffersFromHistory;

// The same id comes back on each call, so the temporary name is predictable. Two writes of one
// object in a row still work, because the first has renamed its temporary file away; a leftover
// would make the second fail with EEXIST.
mc::IdSource fixedIds() {
  return [] { return std::string(kFixedUuid); };
}

using storage_test::entriesOf;
using storage_test::writeText;

// Sets a top-level member and recomputes no hash, which is how the tests get records whose parts
// disagree. The tables below build many variants from one record, so the original has to stay as
// it was.
Json withMember(const Json& record, std::string_view key, Json value) {
  Json copy = record;
  copy.mutableObject().set(key, std::move(value));
  return copy;
}

// The id stays the same while the state hash changes: the result is a further state of the same
// object and belongs at the same copy path.
Json edited(const Json& state, std::string_view updatedAt) {
  return withMember(state, "updatedAt", Json(updatedAt));
}

// ---------------------------------------------------------------------------
// The record and where it goes

TEST(MaterializedCopyRecord, HasTheFixedMembersInWriteOrderAroundTheStateAsGiven) {
  // The state's own member order is kept; only hashes use canonical order.
  const Json state =
      Json::object({{"kind", "person"}, {"id", "22222222-2222-4222-8222-222222222222"}, {"name", "Ada"}});
  // Written out instead of computed, so that a change to the canonical form or to the hash shows
  // up here. The golden text below contains the same digest.
  const std::string stateHash = "6df54604d42787f1504f769bbc79819e92dce467783a91ffcad82543853c7bc2";
  ASSERT_EQ(canonical::jsonHash(state), stateHash);
  const std::string revisionHash(64, 'a');
  // These three members are all the revision offers, so building and writing a copy may not depend
  // on any others.
  const Json revision = Json::object({{"objectId", "22222222-2222-4222-8222-222222222222"},
                                      {"revisionHash", revisionHash},
                                      {"stateHash", stateHash}});
  // The revision hash appears twice, as the one entry of the head list and as the displayed
  // revision. Any change to member order, spacing or the version number breaks this comparison.
  const std::string golden =
      R"({"formatId":"vardle/materialized","formatVersion":1,)"
      R"("vaultId":"11111111-1111-4111-8111-111111111111",)"
      R"("objectId":"22222222-2222-4222-8222-222222222222",)"
      R"("headRevisionHashes":["aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"],)"
      R"("status":"clean",)"
      R"("displayRevisionHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
      R"("stateHash":"6df54604d42787f1504f769bbc79819e92dce467783a91ffcad82543853c7bc2",)"
      R"("state":{"kind":"person","id":"22222222-2222-4222-8222-222222222222","name":"Ada"}})";

  EXPECT_EQ(json_text::compact(mc::copyRecord(kTestVaultId, revision, state)), golden);

  ScratchDirectory scratch;
  mc::writeCopy(scratch.path(), kTestVaultId, revision, state, fixedIds(), *vardle::FileSystem::posix());
  // The file holds exactly the compact text, with no indentation and no newline at the end.
  EXPECT_EQ(
      vardle::FileSystem::posix()->readFile(scratch / "entities/22222222-2222-4222-8222-222222222222.json"),
      golden);
  // The write creates the missing folder itself, and just the one this kind of object needs.
  EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{"entities"});
  EXPECT_EQ(entriesOf(scratch / "entities"),
            std::vector<std::string>{"22222222-2222-4222-8222-222222222222.json"});
}

TEST(MaterializedCopyRecord, DocumentsGoToTheirOwnFolderEveryOtherKindToEntities) {
  // Going through the testkit's list means that a kind added there is checked here too, and is
  // expected in entities unless this test is changed.
  for (std::string_view kind : testkit::aggregateKinds()) {
    SCOPED_TRACE(std::string(kind));
    const Json state = testkit::aggregate(kind, 7);
    const std::string folder = kind == "document" ? "documents" : "entities";
    EXPECT_EQ(mc::folderNameFor(state), folder);
    // The path is derived from the state's kind and id alone: a document gives
    // /v/documents/<id>.json, a person /v/entities/<id>.json. The folder /v does not have to
    // exist.
    EXPECT_EQ(mc::copyPath("/v", state), "/v/" + folder + "/" + state["id"].asString() + ".json");
  }
}

// ---------------------------------------------------------------------------
// A vault with a document in two revisions and a person, and its graph

struct CopyFixture : ::testing::Test {
  // The initializers below build on each other, and members are initialized in declaration order:
  // the vault needs the scratch folder, the revisions need the states and the vault's author, and
  // revision2 needs the hash of revision1. Moving a member above one it uses would read an object
  // that is not yet constructed.
  ScratchDirectory scratch;
  testkit::VaultFolder vault{scratch / "vault"};
  Json document1 = vault.newDocument(3);
  Json document2 = edited(document1, "2026-04-01T08:00:00.000Z");
  Json person = testkit::aggregate("person", 11);
  Json revision1 = testkit::snapshotRevision(document1, {}, vault.author());
  Json revision2 =
      testkit::snapshotRevision(document2, {revision1["revisionHash"].asString()}, vault.author());
  Json personRevision = testkit::snapshotRevision(person, {}, vault.author());
  Json firstTransaction;
  Json secondTransaction;

  // The order matters, since revision2 refers to revision1 by hash. The first transaction carries
  // two revisions, document then person, and the writeCopies tests rely on that order. No copies
  // are written here.
  void SetUp() override {
    firstTransaction = vault.commit({revision1, personRevision});
    secondTransaction = vault.commit({revision2});
  }

  const std::string& dir() const { return vault.directory(); }

  // Reads the history as it stands at the time of the call. Tests open it once and then change
  // only the copies, so one graph serves all their cases.
  std::shared_ptr<VaultGraph> graph() const {
    vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.timing = false;
    auto opened = vault_graph::open(dir(), options);
    EXPECT_FALSE(opened->isIncomplete());
    return opened;
  }

  // Both document states have the same id and kind, so this is the path of either revision's copy.
  std::string documentPath() const { return mc::copyPath(dir(), document1); }
  std::string personPath() const { return mc::copyPath(dir(), person); }

  Json readCopy(const std::string& path) const {
    return strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
  }
};

TEST_F(CopyFixture, WritesEveryRevisionOfATransactionIntoItsFolder) {
  // States are matched to the transaction's revisions by position, so this order has to follow the
  // one used in SetUp.
  const std::vector<Json> states{document1, person};
  mc::writeCopies(dir(), vault.vaultId(), firstTransaction, states, fixedIds(), *vardle::FileSystem::posix());

  const struct {
    std::string path;
    Json revision;
    Json state;
  } expected[] = {{documentPath(), revision1, document1}, {personPath(), personRevision, person}};
  for (const auto& item : expected) {
    SCOPED_TRACE(item.path);
    const Json copy = readCopy(item.path);
    EXPECT_EQ(copy["status"].asString(), "clean");
    EXPECT_EQ(copy["vaultId"].asString(), vault.vaultId());
    EXPECT_EQ(copy["displayRevisionHash"], item.revision["revisionHash"]);
    EXPECT_EQ(copy["headRevisionHashes"], Json::array({item.revision["revisionHash"]}));
    EXPECT_EQ(copy["stateHash"], item.revision["stateHash"]);
    EXPECT_EQ(copy["state"], item.state);
  }
  // No temporary file stays behind.
  EXPECT_EQ(entriesOf(dir() + "/documents"), std::vector<std::string>{document1["id"].asString() + ".json"});
  EXPECT_EQ(entriesOf(dir() + "/entities"), std::vector<std::string>{person["id"].asString() + ".json"});
}

// Both writes go to the same path, as the two states differ only in updatedAt. The second replaces
// the first without being given a graph: comparing an old copy with history is the separate job of
// ensureMirrorSafe.
TEST_F(CopyFixture, OverwritesTheOlderCopyOfTheObject) {
  mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(), *vardle::FileSystem::posix());
  mc::writeCopy(dir(), vault.vaultId(), revision2, document2, fixedIds(), *vardle::FileSystem::posix());
  const Json copy = readCopy(documentPath());
  EXPECT_EQ(copy["displayRevisionHash"], revision2["revisionHash"]);
  EXPECT_EQ(copy["state"]["updatedAt"].asString(), "2026-04-01T08:00:00.000Z");
  EXPECT_EQ(entriesOf(dir() + "/documents").size(), 1u);
}

TEST_F(CopyFixture, RefusesAStateThatIsNotTheRevisionsState) {
  // The first two cases have a state whose hash is not the revision's. In the last two the state
  // is the right one and the revision itself is unusable: a null state hash, and a number where
  // the object id should be text.
  const struct {
    const char* name;
    Json revision;
    Json state;
  } cases[] = {
      {"state of another object", revision1, person},
      {"state changed after hashing", revision1, edited(document1, "2026-05-01T00:00:00.000Z")},
      {"revision without state hash", withMember(revision1, "stateHash", Json()), document1},
      {"revision without object id", withMember(revision1, "objectId", Json(7)), document1},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    expectFormatError(
        [&] {
          mc::writeCopy(dir(), vault.vaultId(), item.revision, item.state, fixedIds(),
                        *vardle::FileSystem::posix());
        },
        kDiffersFromRevision);
  }
  // The comparison comes before any change on disk, so a refused write does not even create the
  // folder.
  EXPECT_FALSE(fs::exists(dir() + "/documents"));
  EXPECT_FALSE(fs::exists(dir() + "/entities"));
}

TEST_F(CopyFixture, ComparesThroughTheGivenStateHasher) {
  // The writer hands in hashes it already computed for the commit; those
  // decide, so a wrong memo entry is caught rather than silently ignored.
  int calls = 0;
  // The state really is that of revision1, so the refusal can come only from this hasher's answer.
  // The count shows that it is asked once and that its result is used.
  const mc::StateHasher wrong = [&](const Json&) {
    ++calls;
    return std::string(64, '0');
  };
  expectFormatError(
      [&] {
        mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(), *vardle::FileSystem::posix(),
                      wrong);
      },
      kDiffersFromRevision);
  EXPECT_EQ(calls, 1);
}

TEST_F(CopyFixture, TransactionCopiesStopAtTheFirstMismatchKeepingEarlierOnes) {
  // One state for two revisions. Although document1 fits the first revision, nothing is written,
  // so the number of states is compared before the first copy.
  const std::vector<Json> tooFew{document1};
  expectFormatError(
      [&] {
        mc::writeCopies(dir(), vault.vaultId(), firstTransaction, tooFew, fixedIds(),
                        *vardle::FileSystem::posix());
      },
      kDiffersFromRevision);
  EXPECT_FALSE(fs::exists(documentPath()));

  // Here the count is right and the second state is not the person's. The document's copy is
  // already published when the mismatch is found, and it is not taken back: the copies of a
  // transaction are not written as a unit.
  const std::vector<Json> secondWrong{document1, document2};
  expectFormatError(
      [&] {
        mc::writeCopies(dir(), vault.vaultId(), firstTransaction, secondWrong, fixedIds(),
                        *vardle::FileSystem::posix());
      },
      kDiffersFromRevision);
  EXPECT_TRUE(fs::exists(documentPath()));
  EXPECT_FALSE(fs::exists(personPath()));
}

TEST_F(CopyFixture, WritesThroughAFreshlyNamedTemporaryFileBesideTheCopy) {
  mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(), *vardle::FileSystem::posix());
  const std::string before = vardle::FileSystem::posix()->readFile(documentPath());
  // A file already holding the temporary name shows which name is used: the
  // write must not reuse it, and the published copy stays as it was.
  const std::string temporary =
      dir() + "/documents/." + document1["id"].asString() + "." + kFixedUuid + ".tmp";
  // With the fixed id the name is known in advance: a dot, the object id, a dot, the uuid and
  // .tmp, in the same folder as the copy, so that the final rename stays within one folder.
  writeText(temporary, "other");
  storage_test::expectSystemFailure(
      [&] {
        mc::writeCopy(dir(), vault.vaultId(), revision2, document2, fixedIds(), *vardle::FileSystem::posix());
      },
      temporary, EEXIST);
  EXPECT_EQ(vardle::FileSystem::posix()->readFile(documentPath()), before);
  // The failed write must not clean up a file that it did not create itself.
  EXPECT_EQ(vardle::FileSystem::posix()->readFile(temporary), "other");
}

TEST_F(CopyFixture, AFailedRenameLeavesNoTemporaryFile) {
  // A folder with contents in the copy's place cannot be replaced by a rename.
  fs::create_directories(documentPath() + "/inner");
  EXPECT_THROW(
      mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(), *vardle::FileSystem::posix()),
      FileSystemError);
  // The one entry is the blocking folder, which bears the copy's name. The temporary file had been
  // written by the time the rename failed and was removed again.
  EXPECT_EQ(entriesOf(dir() + "/documents"), std::vector<std::string>{document1["id"].asString() + ".json"});
  EXPECT_TRUE(fs::is_directory(documentPath() + "/inner"));
}

// ---------------------------------------------------------------------------
// Checking a copy before it is overwritten

TEST_F(CopyFixture, CopiesThatShowHistoryOrAreMissingAreSafe) {
  // The call needs this-> because the local variable of the same name is already in scope in its
  // own initializer.
  const auto graph = this->graph();
  // No folder for copies at all yet.
  EXPECT_NO_THROW(
      mc::ensureMirrorSafe(dir(), vault.vaultId(), document2, *graph, *vardle::FileSystem::posix()));

  // The cases run in order on one vault, each starting from what the previous one left. The
  // deletion case, for example, removes the copy of revision1 written just before it. That copy
  // passes although revision2 is the head: a copy may lag behind as long as it shows a revision
  // from the object's history.
  const struct {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"copy of the head as written",
       [&] {
         mc::writeCopy(dir(), vault.vaultId(), revision2, document2, fixedIds(),
                       *vardle::FileSystem::posix());
       }},
      {"copy of an older revision",
       [&] {
         mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(),
                       *vardle::FileSystem::posix());
       }},
      {"copy deleted by hand", [&] { fs::remove(documentPath()); }},
      {"format version written as a binary64 number",
       [&] {
         mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(),
                       *vardle::FileSystem::posix());
         std::string text = vardle::FileSystem::posix()->readFile(documentPath());
         // The 17 characters replaced are the quoted name (15), the colon and the digit 1. The
         // version is compared as a number, so 1.0 counts as 1, while the text "1" is refused in a
         // later test.
         text.replace(text.find("\"formatVersion\":1"), 17, "\"formatVersion\":1.0");
         writeText(documentPath(), text);
       }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    item.prepare();
    EXPECT_NO_THROW(
        mc::ensureMirrorSafe(dir(), vault.vaultId(), document2, *graph, *vardle::FileSystem::posix()));
  }
  // A deleted copy is written again by the next write.
  fs::remove(documentPath());
  mc::writeCopy(dir(), vault.vaultId(), revision2, document2, fixedIds(), *vardle::FileSystem::posix());
  EXPECT_EQ(readCopy(documentPath())["displayRevisionHash"], revision2["revisionHash"]);
}

TEST_F(CopyFixture, AFileInPlaceOfTheCopyFolderHoldsNoCopyButBlocksTheWrite) {
  const auto graph = this->graph();
  writeText(dir() + "/documents", "not a folder");
  // Looking up a path below a regular file fails with ENOTDIR, not ENOENT. The check has to treat
  // both as no copy present and leave it to the write to report the obstacle.
  EXPECT_NO_THROW(
      mc::ensureMirrorSafe(dir(), vault.vaultId(), document2, *graph, *vardle::FileSystem::posix()));
  storage_test::expectStoreFailure(
      [&] {
        mc::writeCopy(dir(), vault.vaultId(), revision2, document2, fixedIds(), *vardle::FileSystem::posix());
      },
      "Vault directory path is not a directory");
  EXPECT_EQ(vardle::FileSystem::posix()->readFile(dir() + "/documents"), "not a folder");
}

TEST_F(CopyFixture, CopiesThatDoNotShowARevisionOfHistoryAreRefused) {
  const auto graph = this->graph();
  // Unchanged, this record would pass, as the copy of an older revision does above. Each variant
  // made from it is therefore refused because of the members it replaces.
  const Json valid = mc::copyRecord(vault.vaultId(), revision1, document1);
  const Json handEdited = withMember(document1, "title", Json("Von Hand geändert"));
  const Json personCopy = mc::copyRecord(vault.vaultId(), personRevision, person);
  const Json otherDigest = Json(std::string(64, 'b'));

  // A copy that agrees with itself is not enough. With the state and its hash both edited, the
  // hash fits the state but not the one recorded for revision1. With revision2's state or state
  // hash, each value is part of history but does not belong to the displayed revision. The
  // person's copy is valid in itself and merely lies at the document's path.
  const struct {
    const char* name;
    Json record;
  } cases[] = {
      {"state edited by hand", withMember(valid, "state", handEdited)},
      {"state and its hash edited by hand", withMember(withMember(valid, "state", handEdited), "stateHash",
                                                       Json(canonical::jsonHash(handEdited)))},
      {"another format", withMember(valid, "formatId", Json("vardle/vault"))},
      {"another format version", withMember(valid, "formatVersion", Json(2))},
      {"format version as text", withMember(valid, "formatVersion", Json("1"))},
      {"another vault", withMember(valid, "vaultId", Json(kTestVaultId))},
      {"another object id", withMember(valid, "objectId", person["id"])},
      {"revision unknown to the graph", withMember(valid, "displayRevisionHash", otherDigest)},
      {"revision hash missing", withMember(valid, "displayRevisionHash", Json())},
      {"revision of another object",
       withMember(withMember(withMember(valid, "displayRevisionHash", personRevision["revisionHash"]),
                             "stateHash", personRevision["stateHash"]),
                  "state", person)},
      {"state hash of another revision", withMember(valid, "stateHash", revision2["stateHash"])},
      {"state of another revision", withMember(valid, "state", document2)},
      {"conflicted copy without state",
       withMember(withMember(withMember(withMember(valid, "status", Json("conflicted")), "state", Json()),
                             "stateHash", Json()),
                  "displayRevisionHash", Json())},
      {"state not an object", withMember(valid, "state", Json::array({document1}))},
      {"person copy in the document's place", personCopy},
  };
  // Nothing in this test calls writeCopy, which would otherwise create the folder.
  fs::create_directories(dir() + "/documents");
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    writeText(documentPath(), json_text::compact(item.record));
    expectFormatError(
        [&] {
          mc::ensureMirrorSafe(dir(), vault.vaultId(), document2, *graph, *vardle::FileSystem::posix());
        },
        kDiffersFromHistory);
  }
  // The check never touches the file it refuses.
  EXPECT_EQ(vardle::FileSystem::posix()->readFile(documentPath()), json_text::compact(personCopy));
}

TEST_F(CopyFixture, OnlyARegularFileCanBeACopy) {
  const auto graph = this->graph();
  mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(), *vardle::FileSystem::posix());
  // Kept outside the vault folder and valid in content, so that a link to it can be refused only
  // for being a link. It also serves to restore the copy before each case.
  const std::string elsewhere = scratch / "elsewhere.json";
  fs::copy_file(documentPath(), elsewhere);

  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"link to a valid copy", [&] { testkit::replaceWithSymlink(documentPath(), elsewhere); }},
      {"dangling link", [&] { testkit::replaceWithSymlink(documentPath(), scratch / "missing.json"); }},
      {"folder", [&] { testkit::replaceWithDirectory(documentPath()); }},
      {"named pipe",
       [&] {
         fs::remove(documentPath());
         // A blocking open of a pipe for reading waits for a writer, so the file type has to be
         // known before the content is read, or the test would hang. A failed assertion leaves
         // only this lambda, not the test.
         ASSERT_EQ(::mkfifo(documentPath().c_str(), 0600), 0);
       }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // The previous case may have left a folder, a link or a pipe, and copy_file fails if its
    // target exists. Removing a link does not touch the file it points to, so the spare copy
    // survives.
    fs::remove_all(documentPath());
    fs::copy_file(elsewhere, documentPath());
    item.make();
    expectFormatError(
        [&] {
          mc::ensureMirrorSafe(dir(), vault.vaultId(), document2, *graph, *vardle::FileSystem::posix());
        },
        kNotRegular);
  }
}

TEST_F(CopyFixture, ADamagedCopyFailsWithTheReadersError) {
  const auto graph = this->graph();
  mc::writeCopy(dir(), vault.vaultId(), revision1, document1, fixedIds(), *vardle::FileSystem::posix());
  const std::string valid = vardle::FileSystem::posix()->readFile(documentPath());

  // The first 17 characters of a valid copy end four letters into the value of formatId, so the
  // reader meets the end of the text inside a string. The trailing x comes after a complete
  // object, which shows that the reader checks for the end of the text as well.
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"not an object", "[1]", "Expected JSON object"},
      {"cut short", valid.substr(0, 17), "Unterminated JSON string"},
      {"trailing text", valid + "x", "Trailing JSON data"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    writeText(documentPath(), item.text);
    try {
      mc::ensureMirrorSafe(dir(), vault.vaultId(), document2, *graph, *vardle::FileSystem::posix());
      ADD_FAILURE() << "expected a read failure";
    } catch (const FormatError& error) {
      // The reader's own message, not a verdict on the content.
      EXPECT_NE(error.message(), kDiffersFromHistory);
      // Damaged text and a copy that differs from history raise the same exception type, so only
      // the message tells the two apart.
      EXPECT_EQ(error.message(), item.message);
    }
  }
}

}  // namespace
}  // namespace vardle
