/*
 * Checks the records that note what history thinning has taken out of a vault: their validation,
 * their merging into one index and their reading from a folder. The helpers build well-formed JSON
 * and give it a matching hash, so a test can spoil one field without also failing on a stale hash.
 * The merge tests hand records straight to thinningIndexOf, while the folder tests write files
 * into a scratch vault and go through readThinningIndex. Where nothing was thinned, both ways must
 * return the one shared empty index.
 */
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/vault_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"

using namespace vardle;
using vardle::storage_test::hashOf;
using vardle::storage_test::ScratchDirectory;
using vardle::storage_test::strings;

namespace {

using storage_test::kTestVaultId;
// Has the same form as a usual id, so a record can be refused only because the vault differs.
constexpr char kOtherVault[] = "22222222-2222-4222-8222-222222222222";

// The hash follows from the id, so two records that name "t1" agree on hashOf("tx-t1") even when
// their days differ. The day is not checked here, which lets tests pass malformed ones.
Json removedEntry(const std::string& transactionId, const std::string& day,
                  std::vector<std::string> revisions) {
  return Json::object({{"transactionId", transactionId},
                       {"transactionHash", hashOf("tx-" + transactionId)},
                       {"day", day},
                       {"revisions", strings(revisions)}});
}

// A null anchor leaves the key out altogether. A test that wants the key present with a null value
// has to add it afterwards with set.
Json keptEntry(const std::string& revisionHash, std::vector<std::string> ancestors, Json anchor = Json()) {
  Json entry = Json::object({{"revisionHash", revisionHash},
                             {"objectId", "33333333-3333-4333-8333-333333333333"},
                             {"ancestors", strings(ancestors)}});
  if (!anchor.isNull()) entry.mutableObject().set("anchor", anchor);
  return entry;
}

// A snapshot carries a whole state in its payload, so its base is null.
Json snapshotAnchor() {
  return Json::object(
      {{"base", nullptr},
       {"payload", Json::object({{"kind", "snapshot"}, {"state", Json::object({{"id", "x"}})}})}});
}

// The base is written twice, beside the payload and inside it, and validation requires the two to
// agree.
Json deltaAnchor(const std::string& base) {
  return Json::object(
      {{"base", base}, {"payload", Json::object({{"kind", "document_delta"}, {"baseRevisionHash", base}})}});
}

// Gives the record a hash that fits its present content. The old hash is taken out first so that
// it cannot be part of what is hashed. The record is passed by value, so the caller's copy keeps
// its old hash.
Json withHash(Json record) {
  record.mutableObject().erase("recordHash");
  record.mutableObject().set("recordHash", canonical::envelopeHash(record, "recordHash"));
  return record;
}

// Only the parts that tests vary are parameters: the id and the creation time decide the order of
// merging, and the three collections may stay empty. The result already has a matching hash, so a
// later change needs withHash again.
Json record(const std::string& recordId, const std::string& createdAt, JsonArray removed = {},
            JsonArray kept = {}, JsonObject deletedBlocks = {}) {
  return withHash(Json::object({{"formatId", "vardle/history-thinning"},
                                {"formatVersion", 1},
                                {"vaultId", kTestVaultId},
                                {"recordId", recordId},
                                {"replicaId", "44444444-4444-4444-8444-444444444444"},
                                {"createdAt", createdAt},
                                {"retentionDays", 30},
                                {"cutoffDay", "2025-01-01"},
                                {"removedTransactions", Json(std::move(removed))},
                                {"kept", Json(std::move(kept))},
                                {"deletedBlocks", Json(std::move(deletedBlocks))}}));
}

// Holds one entry in each collection and a delta anchor, so accepting it takes validation through
// each part of a record.
Json sampleRecord() {
  return record("r1", "2025-02-01T00:00:00.000Z", {removedEntry("t1", "2024-12-01", {hashOf("a")})},
                {keptEntry(hashOf("b"), {hashOf("c")}, deltaAnchor(hashOf("c")))},
                JsonObject{{"doc", strings({"block-1"})}});
}

// The message of the FormatError the validator throws, or nullopt when it accepts.
std::optional<std::string> refusal(const Json& candidate, std::string_view vaultId = kTestVaultId) {
  // Other exception types are not turned into a message; they escape and fail the test.
  try {
    history_thinning::validateThinningRecord(candidate, vaultId);
    return std::nullopt;
  } catch (const FormatError& error) {
    return std::string(error.what());
  }
}

// Replaces or adds one top-level field and renews the hash, so that a refusal comes from the new
// value and not from a hash that no longer fits.
Json thinningChange(const std::string& key, Json value) {
  Json copy = sampleRecord();
  copy.mutableObject().set(key, std::move(value));
  return withHash(copy);
}

// Removes one field and renews the hash for the same reason, so the missing field is the only
// fault.
Json without(const std::string& key) {
  Json copy = sampleRecord();
  copy.mutableObject().erase(key);
  return withHash(copy);
}

// The given entry becomes the only one in the list, so the sample's valid entry is gone.
Json withRemoved(Json entry) {
  return thinningChange("removedTransactions", Json::array({std::move(entry)}));
}
Json withKept(Json entry) { return thinningChange("kept", Json::array({std::move(entry)})); }
// A null passed here disappears in keptEntry and gives an entry without an anchor.
Json withAnchor(Json anchor) { return withKept(keptEntry(hashOf("b"), {}, std::move(anchor))); }

// Works on an object at any depth and does not renew the hash. Used on a nested entry it is
// followed by withRemoved or withKept, which do; used on a whole record it leaves the old hash in
// place.
Json set(Json object, const std::string& key, Json value) {
  object.mutableObject().set(key, std::move(value));
  return object;
}

}  // namespace

TEST(ThinningRecordValidation, AcceptsWellFormedRecords) {
  EXPECT_EQ(refusal(sampleRecord()), std::nullopt);
  EXPECT_EQ(refusal(record("r2", "2025-02-01T00:00:00.000Z")), std::nullopt) << "empty lists and map";
  EXPECT_EQ(refusal(withAnchor(snapshotAnchor())), std::nullopt);
  // The key has to be set by hand, since keptEntry would leave a null anchor out and the test
  // would then cover a missing key instead.
  EXPECT_EQ(refusal(withKept(set(keptEntry(hashOf("b"), {}), "anchor", nullptr))), std::nullopt)
      << "a null anchor counts as none";
  EXPECT_EQ(refusal(withAnchor(set(snapshotAnchor(), "base", nullptr))), std::nullopt);
}

TEST(ThinningRecordValidation, RefusesWithTheMessageOfTheFirstFault) {
  // A well-formed hash for the rows that need one. Without its first character it becomes the hash
  // that is one character too short.
  const std::string digest = hashOf("d");
  Json wrongHash = sampleRecord();
  wrongHash.mutableObject().set("replicaId", "55555555-5555-4555-8555-555555555555");  // hash not renewed

  // The rows follow the record from its outer fields through removed transactions, kept revisions
  // and anchors to deleted blocks. The vault id is the one the record is checked against, not the
  // one written in it. Some rows mark narrow limits: version 1.0 is refused although 1 is
  // accepted, and a delta anchor is refused both when its base is missing and when it is null on
  // both sides.
  const struct {
    const char* what;
    Json candidate;
    const char* vaultId;
    const char* message;
  } cases[] = {
      {"not an object", Json::array({}), kTestVaultId, vault_messages::kInvalidThinningRecord},
      {"other format id", thinningChange("formatId", "vardle/vault"), kTestVaultId,
       vault_messages::kInvalidThinningRecord},
      {"format version 2", thinningChange("formatVersion", 2), kTestVaultId,
       vault_messages::kInvalidThinningRecord},
      {"format version as a float", thinningChange("formatVersion", 1.0), kTestVaultId,
       vault_messages::kInvalidThinningRecord},
      {"another vault", sampleRecord(), kOtherVault, vault_messages::kInvalidThinningRecord},
      {"no record id", without("recordId"), kTestVaultId, vault_messages::kInvalidThinningRecord},
      {"numeric replica id", thinningChange("replicaId", 7), kTestVaultId,
       vault_messages::kInvalidThinningRecord},
      {"no createdAt", without("createdAt"), kTestVaultId, vault_messages::kInvalidThinningRecord},
      {"removed transactions not a list", thinningChange("removedTransactions", Json::object()), kTestVaultId,
       vault_messages::kInvalidThinningRecord},
      {"kept not a list", thinningChange("kept", nullptr), kTestVaultId,
       vault_messages::kInvalidThinningRecord},
      {"deleted blocks a list", thinningChange("deletedBlocks", Json::array()), kTestVaultId,
       vault_messages::kInvalidThinningRecord},
      {"hash not renewed", wrongHash, kTestVaultId, vault_messages::kInvalidThinningRecord},
      {"upper-case hash",
       set(sampleRecord(), "recordHash",
           [] {
             // This is the right hash for the sample in the wrong letter case, and set puts it in
             // without renewing it. Its refusal shows that letter case matters.
             std::string upper = canonical::envelopeHash(sampleRecord(), "recordHash");
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values other than EOF. Digits pass through unchanged.
             for (char& c : upper)
               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
           }()),
       kTestVaultId, vault_messages::kInvalidThinningRecord},
      {"no record hash", set(sampleRecord(), "recordHash", nullptr), kTestVaultId,
       vault_messages::kInvalidThinningRecord},

      {"removed entry not an object", withRemoved("t1"), kTestVaultId,
       vault_messages::kInvalidRemovedTransaction},
      {"removed entry without id", withRemoved(set(removedEntry("t", "2025-01-01", {}), "transactionId", 3)),
       kTestVaultId, vault_messages::kInvalidRemovedTransaction},
      {"short transaction hash",
       withRemoved(set(removedEntry("t", "2025-01-01", {}), "transactionHash", digest.substr(1))),
       kTestVaultId, vault_messages::kInvalidRemovedTransaction},
      {"day without leading zero", withRemoved(removedEntry("t", "2025-1-01", {})), kTestVaultId,
       vault_messages::kInvalidRemovedTransaction},
      {"day with letters", withRemoved(removedEntry("t", "2025-01-0x", {})), kTestVaultId,
       vault_messages::kInvalidRemovedTransaction},
      {"revision not a digest", withRemoved(removedEntry("t", "2025-01-01", {"abc"})), kTestVaultId,
       vault_messages::kInvalidRemovedTransaction},
      {"revisions not a list", withRemoved(set(removedEntry("t", "2025-01-01", {}), "revisions", digest)),
       kTestVaultId, vault_messages::kInvalidRemovedTransaction},

      {"kept entry not an object", withKept(Json::array()), kTestVaultId,
       vault_messages::kInvalidKeptRevision},
      {"kept hash not a digest", withKept(keptEntry("b", {})), kTestVaultId,
       vault_messages::kInvalidKeptRevision},
      {"kept without object id", withKept(set(keptEntry(digest, {}), "objectId", nullptr)), kTestVaultId,
       vault_messages::kInvalidKeptRevision},
      {"ancestor not a digest", withKept(keptEntry(digest, {"zz"})), kTestVaultId,
       vault_messages::kInvalidKeptRevision},

      {"anchor not an object", withAnchor("anchor"), kTestVaultId, vault_messages::kInvalidAnchor},
      {"anchor without payload", withAnchor(Json::object({{"base", nullptr}})), kTestVaultId,
       vault_messages::kInvalidAnchor},
      {"anchor base not a digest", withAnchor(set(deltaAnchor(digest), "base", "abc")), kTestVaultId,
       vault_messages::kInvalidAnchor},
      {"snapshot anchor with a base", withAnchor(set(snapshotAnchor(), "base", digest)), kTestVaultId,
       vault_messages::kInvalidSnapshotAnchor},
      {"snapshot anchor without state",
       withAnchor(set(snapshotAnchor(), "payload", Json::object({{"kind", "snapshot"}}))), kTestVaultId,
       vault_messages::kInvalidSnapshotAnchor},
      {"delta anchor on another base", withAnchor(set(deltaAnchor(digest), "base", hashOf("e"))),
       kTestVaultId, vault_messages::kInvalidDeltaAnchor},
      {"delta anchor without base", withAnchor(Json::object({{"payload", deltaAnchor(digest)["payload"]}})),
       kTestVaultId, vault_messages::kInvalidDeltaAnchor},
      {"delta anchor with a null base",
       withAnchor(Json::object(
           {{"base", nullptr},
            {"payload", Json::object({{"kind", "document_delta"}, {"baseRevisionHash", nullptr}})}})),
       kTestVaultId, vault_messages::kInvalidDeltaAnchor},
      {"unknown payload kind",
       withAnchor(Json::object({{"base", nullptr}, {"payload", Json::object({{"kind", "patch"}})}})),
       kTestVaultId, vault_messages::kUnknownAnchorPayload},

      {"deleted blocks not a list", thinningChange("deletedBlocks", Json::object({{"doc", "block"}})),
       kTestVaultId, vault_messages::kInvalidDeletedBlocks},
      {"deleted block not a string",
       thinningChange("deletedBlocks", Json::object({{"doc", Json::array({1})}})), kTestVaultId,
       vault_messages::kInvalidDeletedBlocks},
  };
  // EXPECT lets the loop go on after a failure, so one run reports all the rows that fail.
  // Comparing the exact message also shows that the intended check refused the record, and not an
  // earlier one.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.candidate, c.vaultId), std::optional<std::string>(c.message)) << c.what;
  }
}

// Only strings directly inside a list count. The known feature is left out, numbers and nulls are
// skipped, and the "y" in a nested list is not found. A bare string gives nothing, even for an
// unknown feature, because it is not a list.
TEST(UnsupportedVaultFeatures, KeepsUnknownStringsInOrder) {
  const struct {
    Json required;
    std::vector<std::string> expected;
  } cases[] = {
      {Json(), {}},
      {Json::array(), {}},
      {Json::array({"history-thinning-v1"}), {}},
      {Json::array({"history-thinning-v1", "x", 5}), {"x"}},
      {Json::array({"zeta", nullptr, "alpha", Json::array({"y"})}), {"zeta", "alpha"}},
      {Json("history-thinning-v2"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(history_thinning::unsupportedVaultFeatures(c.required), c.expected) << c.required.dump();
  }
}

TEST(ThinningIndexOf, NothingGivesTheSharedEmptyIndex) {
  // This compares pointers, so a caller can recognise the case of no thinning without looking into
  // the index.
  EXPECT_EQ(history_thinning::thinningIndexOf({}, {}), ThinningIndex::empty());
  const auto& empty = *ThinningIndex::empty();
  EXPECT_TRUE(empty.removedRevisions.empty() && empty.removedTransactions.empty() &&
              empty.keptAncestors.empty() && empty.anchorCandidates.empty() && empty.deletedBlocks.empty() &&
              empty.issues.empty() && empty.records.empty());

  // An issue alone is enough for an index of its own; with the shared empty one, the note of a bad
  // record would be lost.
  const auto onlyIssues = history_thinning::thinningIndexOf({}, {"invalid_thinning_record"});
  EXPECT_NE(onlyIssues, ThinningIndex::empty());
  EXPECT_EQ(onlyIssues->issues, std::vector<std::string>{"invalid_thinning_record"});
}

TEST(ThinningIndexOf, MergesRecordsNewestFirst) {
  const std::string a = hashOf("a"), b = hashOf("b"), c = hashOf("c"), d = hashOf("d"), k = hashOf("k");
  // Same createdAt: the record id decides, "r-b" is newer than "r-a".
  const Json older = record("r-a", "2025-03-01T00:00:00.000Z", {removedEntry("t1", "2024-01-01", {a})},
                            {keptEntry(k, {c}, deltaAnchor(c))}, JsonObject{{"doc", strings({"x", "y"})}});
  // Overlaps with the older record on purpose: t1, the kept revision k and block "y" are in both,
  // while the day, revisions, ancestors and anchor differ. Each kind of merging below therefore
  // has something to decide.
  const Json newer = record("r-b", "2025-03-01T00:00:00.000Z",
                            {removedEntry("t1", "2024-09-09", {b}), removedEntry("t2", "2024-02-02", {d})},
                            {keptEntry(k, {d}, snapshotAnchor())}, JsonObject{{"doc", strings({"y", "z"})}});
  // Checks the test data first, so that a malformed record stops the test here and is not mistaken
  // for a fault in merging.
  ASSERT_EQ(refusal(older), std::nullopt);
  ASSERT_EQ(refusal(newer), std::nullopt);

  const auto index = history_thinning::thinningIndexOf({older, newer}, {"invalid_thinning_record"});
  // The revisions of t1 are joined, a from the older record and b from the newer, although only
  // one day is kept for that transaction.
  EXPECT_EQ(index->removedRevisions, (StringSet{a, b, d}));
  // Three entries name two transactions, because t1 appears in both records.
  ASSERT_EQ(index->removedTransactions.size(), 2u);
  // Records are applied newest first, so the older record's entry is the last word.
  EXPECT_EQ(index->removedTransactions.at("t1").day, "2024-01-01");
  EXPECT_EQ(index->removedTransactions.at("t1").hash, hashOf("tx-t1"));
  EXPECT_EQ(index->removedTransactions.at("t2").day, "2024-02-02");
  // Ancestors of the same kept revision are joined too: c from the older record and d from the
  // newer.
  EXPECT_EQ(index->keptAncestors.at(k), (StringSet{c, d}));
  // Anchors are not merged. Each record adds its own candidate, so their order carries meaning.
  ASSERT_EQ(index->anchorCandidates.at(k).size(), 2u);
  EXPECT_EQ(index->anchorCandidates.at(k)[0].payload["kind"], Json("snapshot")) << "newer record first";
  EXPECT_TRUE(index->anchorCandidates.at(k)[0].base.isNull());
  EXPECT_EQ(index->anchorCandidates.at(k)[1].base, Json(c));
  // Block "y" is in both records and counts once, so two lists of two give three blocks.
  EXPECT_EQ(index->deletedBlocks.at("doc"), (StringSet{"x", "y", "z"}));
  EXPECT_EQ(index->issues, std::vector<std::string>{"invalid_thinning_record"});
  ASSERT_EQ(index->records.size(), 2u);
  EXPECT_EQ(index->records[0], older) << "records stay in the order given";
}

// The ids sort against the times, so comparing ids first would put the delta anchor of the earlier
// record in front.
TEST(ThinningIndexOf, OrdersByCreationTimeBeforeRecordId) {
  const std::string k = hashOf("k");
  const Json later =
      record("a-first-by-id", "2025-05-01T00:00:00.000Z", {}, {keptEntry(k, {}, snapshotAnchor())});
  const Json earlier =
      record("z-last-by-id", "2025-04-01T00:00:00.000Z", {}, {keptEntry(k, {}, deltaAnchor(k))});
  // Both input orders must give the same result, which rules out that the right order merely came
  // from the order of the arguments.
  for (const auto& given : {std::vector<Json>{later, earlier}, std::vector<Json>{earlier, later}}) {
    const auto index = history_thinning::thinningIndexOf(given, {});
    ASSERT_EQ(index->anchorCandidates.at(k).size(), 2u);
    EXPECT_EQ(index->anchorCandidates.at(k)[0].payload["kind"], Json("snapshot"));
  }
}

namespace {

// A new fixture object is made for each test, so each starts with its own scratch vault. The
// thinning folder is not created up front, because its absence is one of the cases tested.
class ThinningFolder : public ::testing::Test {
 protected:
  std::string folder() const { return vault_ / "revisions/thinning"; }
  void makeFolder() const { std::filesystem::create_directories(folder()); }
  // The folder must exist before this is called, since a stream that cannot open its file reports
  // nothing here. The temporary stream closes at the end of the statement, so the bytes are
  // written out before a test reads them.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder() + "/" + name, std::ios::binary) << bytes;
  }
  // Stores the value as it is, with whatever hash it carries, so invalid records can be written as
  // well.
  void writeRecord(const std::string& name, const Json& value) const {
    write(name, canonical::canonicalJson(value));
  }

  ScratchDirectory vault_;
};

}  // namespace

TEST_F(ThinningFolder, MissingFolderGivesTheEmptyIndex) {
  EXPECT_EQ(history_thinning::readThinningIndex(vault_.path(), kTestVaultId, *vardle::FileSystem::posix()),
            ThinningIndex::empty());
  // The parent folder now exists but the thinning folder inside it does not, which must count as
  // absent just like a missing parent.
  std::filesystem::create_directories(vault_ / "revisions");
  EXPECT_EQ(history_thinning::readThinningIndex(vault_.path(), kTestVaultId, *vardle::FileSystem::posix()),
            ThinningIndex::empty());
  makeFolder();
  EXPECT_EQ(history_thinning::readThinningIndex(vault_.path(), kTestVaultId, *vardle::FileSystem::posix()),
            ThinningIndex::empty())
      << "empty folder";
}

TEST_F(ThinningFolder, RefusesAFolderThatIsALink) {
  std::filesystem::create_directories(vault_ / "elsewhere");
  std::filesystem::create_directories(vault_ / "revisions");
  // The link leads to an existing, empty folder. Following it would quietly give the empty index,
  // so only a check of the link itself can raise the error.
  std::filesystem::create_directory_symlink(vault_ / "elsewhere", folder());
  // Caught by hand because the message matters as well as the type.
  try {
    history_thinning::readThinningIndex(vault_.path(), kTestVaultId, *vardle::FileSystem::posix());
    FAIL() << "a linked thinning folder was read";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kThinningDirectoryIsSymlink);
  }
}

// A file at this path is not treated like a missing folder: the read fails with FileSystemError
// instead of returning the empty index.
TEST_F(ThinningFolder, AFileInPlaceOfTheFolderFailsTheRead) {
  std::filesystem::create_directories(vault_ / "revisions");
  std::ofstream(folder()) << "{}";
  EXPECT_THROW(history_thinning::readThinningIndex(vault_.path(), kTestVaultId, *vardle::FileSystem::posix()),
               FileSystemError);
}

TEST_F(ThinningFolder, ReadsValidRecordsInPathOrderAndCountsBadOnes) {
  makeFolder();
  const Json first =
      record("r1", "2025-01-01T00:00:00.000Z", {removedEntry("t1", "2024-01-01", {hashOf("a")})});
  const Json second =
      record("r2", "2024-01-01T00:00:00.000Z", {removedEntry("t2", "2024-01-01", {hashOf("b")})});
  writeRecord("b.json", first);
  writeRecord("c.json", second);
  // Changing the vault id makes the old hash stale, so it is renewed below before writing. The id
  // is then the only reason for refusal.
  Json foreign = set(first, "vaultId", kOtherVault);
  writeRecord("a.json", withHash(foreign));            // another vault's record
  writeRecord("d.json", set(first, "recordId", "x"));  // hash no longer matches
  // This one fails while parsing, whereas the next is valid JSON but not an object. Both must end
  // as an issue and not as an exception.
  write("e.json", "{not json");
  write("f.json", "[]");
  // Ignored: hidden, other endings, non-regular entries.
  write(".hidden.json", "{not json");
  // This file and the hidden one hold broken JSON, so reading either of them would add a fifth
  // issue to the four expected below.
  write("notes.txt", "{not json");
  std::filesystem::create_directory(folder() + "/dir.json");
  // The link points to a valid record, so following it would bring in r1 a second time and make
  // three records.
  std::filesystem::create_symlink(folder() + "/b.json", folder() + "/link.json");

  const auto index =
      history_thinning::readThinningIndex(vault_.path(), kTestVaultId, *vardle::FileSystem::posix());
  ASSERT_EQ(index->records.size(), 2u);
  EXPECT_EQ(index->records[0], first);
  EXPECT_EQ(index->records[1], second);
  // One issue each for a, d, e and f, as the same text without a file name. The good records b and
  // c are still read around them.
  EXPECT_EQ(index->issues, std::vector<std::string>(4, "invalid_thinning_record"));
  EXPECT_EQ(index->removedRevisions, (StringSet{hashOf("a"), hashOf("b")}));
}

TEST_F(ThinningFolder, OnlyBadRecordsStillGiveAnIndexWithIssues) {
  makeFolder();
  // This parses as an object but has none of the required fields, so it fails in validation and
  // not in parsing.
  write("r.json", "{}");
  const auto index =
      history_thinning::readThinningIndex(vault_.path(), kTestVaultId, *vardle::FileSystem::posix());
  // A folder with only bad records must stay distinguishable from a vault without thinning, even
  // though both give no records.
  EXPECT_NE(index, ThinningIndex::empty());
  EXPECT_TRUE(index->records.empty());
  EXPECT_EQ(index->issues, std::vector<std::string>{"invalid_thinning_record"});
}
