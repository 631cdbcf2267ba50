/*
 * Checks the acknowledgement files in which a replica records the history it has seen, as a chain
 * of digests per UTC day, together with pinned revisions and retired replicas. Transactions are
 * first dated and then chained by day; writeReplicaAck stores the chain under the next sequence
 * number, and readReplicaAcks returns the newest valid file per replica, checked field by field as
 * in parseAck. The tests on dating, chaining and parsing work on values in memory, the others on
 * files in a scratch vault. The last test covers the pins that come from recovery drafts.
 */
#include "vardle_storage/history/replica_ack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "history/thinning_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_storage/vault_messages.h"
#include "writer_test_support.h"

using namespace vardle;
using namespace vardle::replica_ack;
using storage_test::expectFormatError;
using storage_test::filesBelow;
using storage_test::hashOf;
using thinning_test::ThinningVault;

namespace {

// Builds a transaction with one revision per entry. Revision and transaction hashes are derived
// from the id, so expected digest lines can be written from the id alone.
Json transactionOn(const std::string& id, std::vector<Json> authoredAt) {
  JsonArray revisions;
  for (Json& time : authoredAt) {
    Json revision = Json::object({{"revisionHash", hashOf("r-" + id)}});
    // A null entry stands for a revision without the field. Other values go in unchanged, even a
    // number, so malformed times can be tested too.
    if (!time.isNull()) revision.mutableObject().set("authoredAt", std::move(time));
    revisions.push_back(std::move(revision));
  }
  return Json::object({{"transactionId", id},
                       {"transactionHash", hashOf("tx-" + id)},
                       {"revisions", Json(std::move(revisions))}});
}

TEST(TransactionDay, TakesTheUtcDayOfTheEarliestTime) {
  struct Case {
    std::vector<Json> times;
    std::string day;
  };
  // An offset is subtracted to reach UTC: 01:00+02:00 is 23:00 the day before, and 23:30-01:00 is
  // 00:30 the day after. Offsets aren't limited to real ones: +99:99 is 100 hours 39 minutes,
  // which takes March 4, 23:15 back to February 28, 18:36. In "+05:" the empty minutes count as
  // zero. Without a usable time the day is 0000-01-01, and days beyond the four-digit years are
  // written out, not clamped.
  const std::vector<Case> cases = {
      {{"2026-03-04T10:00:00.000Z"}, "2026-03-04"},
      {{"2026-03-04T10:00:00.000Z", "2026-03-03T23:59:59.999Z"}, "2026-03-03"},
      {{"2026-03-04T01:00:00+02:00"}, "2026-03-03"},
      {{"2026-03-04T23:30:00-01:00"}, "2026-03-05"},
      {{"2026-03-04T10:00Z"}, "2026-03-04"},
      {{Json(), Json(5)}, "0000-01-01"},
      {{}, "0000-01-01"},
      {{"yesterday"}, "0000-01-01"},
      {{"2026-02-30T10:00:00Z"}, "0000-01-01"},
      // Edges as revision times have always been dated: a time is needed
      // after "T" or "t", a leap second stays in its day, an offset counts
      // as written.
      {{"2026-03-04"}, "0000-01-01"},
      {{"2026-03-04 10:00:00Z"}, "0000-01-01"},
      {{"2026-03-04t23:59:60.5z"}, "2026-03-04"},
      {{"2026-03-04T24:00:00Z"}, "0000-01-01"},
      {{"2026-03-04T10Z"}, "0000-01-01"},
      {{"20260304T100000Z"}, "0000-01-01"},
      {{"2026-03-04T10:00:00 Z"}, "0000-01-01"},
      {{"2026-03-04T23:15:00+99:99"}, "2026-02-28"},
      {{"2026-03-04T00:15:00+05:"}, "2026-03-03"},
      {{"2026-03-04T00:15:00.1234567891+00:30"}, "2026-03-03"},
      {{"0000-01-01T00:30:00+01:00"}, "-001-12-31"},
      {{"9999-12-31T23:30:00-01:00"}, "10000-01-01"},
  };
  // Prints the times on failure, which tells the rows of the table apart.
  for (const Case& c : cases)
    EXPECT_EQ(transactionDay(transactionOn("t", c.times)), c.day)
        << canonical::canonicalJson(Json(JsonArray(c.times)));
}

TEST(DayDigests, ChainsSortedLinesOverDaysAndCountsThinnedTransactions) {
  JsonObject transactions;
  // b goes in before a, although the expected digest has the line of a first.
  transactions.set("b", transactionOn("b", {"2026-03-02T08:00:00.000Z"}));
  transactions.set("a", transactionOn("a", {"2026-03-02T09:00:00.000Z"}));
  transactions.set("c", transactionOn("c", {"2026-03-05T09:00:00.000Z"}));
  ThinningIndex thinning;
  // This transaction is known only from the thinning index, which keeps its day and hash. That is
  // enough to write the same line as for a stored transaction, so thinning leaves the chain
  // unchanged.
  thinning.removedTransactions["z"] = RemovedTransaction{"2026-03-01", hashOf("tx-z")};

  // The oracle: the chain written out by hand.
  const std::string day1 = digest::sha256Hex("\n2026-03-01\nz:" + hashOf("tx-z"));
  // The text of a day starts with the digest of the previous one, and the first day starts with
  // nothing. A change on an early day therefore changes the digests that follow, and the last
  // digest covers the whole history.
  const std::string day2 =
      digest::sha256Hex(day1 + "\n2026-03-02\na:" + hashOf("tx-a") + "\nb:" + hashOf("tx-b"));
  const std::string day3 = digest::sha256Hex(day2 + "\n2026-03-05\nc:" + hashOf("tx-c"));
  // Days without transactions, here March 3 and 4, get no entry and don't break the chain.
  const DayDigests expected = {{"2026-03-01", day1}, {"2026-03-02", day2}, {"2026-03-05", day3}};
  EXPECT_EQ(dayDigests(transactions, thinning), expected);

  // The same history without the thinned transaction differs from the first day on.
  EXPECT_NE(dayDigests(transactions, ThinningIndex())[0].second, day2);
}

// Acknowledgement files of a replica, by name.
std::vector<std::string> ackNames(const ThinningVault& vault, const std::string& replicaId) {
  // A replica has its own folder, with files named by sequence number padded to ten digits, so the
  // order of names is the order of writing.
  return filesBelow(vault.vault() + "/revisions/acks/" + replicaId);
}

TEST(ReplicaAckWriting, WritesOnlyWhatChangedAndKeepsTheTwoNewest) {
  ThinningVault vault;
  const std::string me = vault.replicaId();
  const std::string pin = hashOf("pin");
  // The first call writes sequence 1. The second finds days, pins and retired replicas unchanged,
  // returns false and uses up no number.
  EXPECT_TRUE(writeReplicaAck(vault.vault(), *vault.graph(), me, {}, {}, vault.sources()));
  EXPECT_FALSE(writeReplicaAck(vault.vault(), *vault.graph(), me, {}, {}, vault.sources()));
  EXPECT_EQ(ackNames(vault, me), std::vector<std::string>{"0000000001.json"});

  // Pins only: the next sequence with the same days.
  EXPECT_TRUE(writeReplicaAck(vault.vault(), *vault.graph(), me, {pin}, {}, vault.sources()));
  ReplicaAcks acks = readReplicaAcks(vault.vault(), vault.graph()->vaultId(), *vardle::FileSystem::posix());
  EXPECT_EQ(acks.at(me).sequence, 2);
  EXPECT_EQ(acks.at(me).pinned, std::set<std::string>{pin});

  // A new document adds a transaction and so changes the day digests. The third file then pushes
  // out the first.
  vault.createDocument("Neu");
  EXPECT_TRUE(writeReplicaAck(vault.vault(), *vault.graph(), me, {pin}, {"old-laptop"}, vault.sources()));
  EXPECT_EQ(ackNames(vault, me), (std::vector<std::string>{"0000000002.json", "0000000003.json"}));
  // Retired replicas are repeated without being named again.
  vault.createDocument("Neuer");
  EXPECT_TRUE(writeReplicaAck(vault.vault(), *vault.graph(), me, {}, {}, vault.sources()));
  acks = readReplicaAcks(vault.vault(), vault.graph()->vaultId(), *vardle::FileSystem::posix());
  EXPECT_EQ(acks.at(me).retired, std::set<std::string>{"old-laptop"});
  // The digest read back must equal one computed afresh from the graph and its thinning index, so
  // the file reflects the document created just before.
  EXPECT_EQ(acks.at(me).days.back().second,
            dayDigests(vault.graph()->transactions(), *vault.graph()->thinning()).back().second);

  // Sequence 4, since four of the five calls wrote a file.
  const Json stored = strict_json::readVaultJsonFile(
      *vardle::FileSystem::posix(), vault.vault() + "/revisions/acks/" + me + "/0000000004.json");
  EXPECT_EQ(stored["formatId"], Json("vardle/replica-ack"));
  EXPECT_EQ(stored["writtenAt"].asString().back(), 'Z');
}

TEST(ReplicaAckWriting, RefusesAnInvalidReplicaIdOrAnIncompleteGraph) {
  ThinningVault vault;
  // The id becomes a folder name, so one with a slash or with 65 characters is refused.
  EXPECT_FALSE(writeReplicaAck(vault.vault(), *vault.graph(), "bad/name", {}, {}, vault.sources()));
  EXPECT_FALSE(writeReplicaAck(vault.vault(), *vault.graph(), std::string(65, 'a'), {}, {}, vault.sources()));
  vault.graph();
  // A graph with an invalid transaction doesn't show the whole history, so its digests must not be
  // announced as seen.
  auto graph = thinning_test::withIssue(*vault.graph(), "invalid_transaction");
  EXPECT_FALSE(writeReplicaAck(vault.vault(), *graph, vault.replicaId(), {}, {}, vault.sources()));
  // None of the refused calls left even a folder behind.
  EXPECT_FALSE(std::filesystem::exists(vault.vault() + "/revisions/acks"));
}

TEST(ReplicaAckReading, FallsBackToTheNewestValidFileAndTheNextWriteReplacesTheDamagedOne) {
  ThinningVault vault;
  const std::string me = vault.replicaId();
  writeReplicaAck(vault.vault(), *vault.graph(), me, {}, {}, vault.sources());
  writeReplicaAck(vault.vault(), *vault.graph(), me, {hashOf("p")}, {}, vault.sources());
  const std::string newest = vault.vault() + "/revisions/acks/" + me + "/0000000002.json";
  std::string text = storage_test::fileText(newest);
  // The searched text is 11 characters long, so this overwrites the first digit of the pinned
  // hash. The file stays well-formed JSON and fails on its ackHash alone. The pin must not begin
  // with 0 already, or nothing would be damaged.
  text.replace(text.find("\"pinned\":[\"") + 11, 1, "0");
  // The temporary stream closes at the end of the statement, so the reads below see the changed
  // text.
  std::ofstream(newest, std::ios::binary | std::ios::trunc) << text;

  ReplicaAcks acks = readReplicaAcks(vault.vault(), vault.graph()->vaultId(), *vardle::FileSystem::posix());
  EXPECT_EQ(acks.at(me).sequence, 1);
  // Compared with the valid sequence 1, which has no pins, the pin is a change. The next number is
  // therefore 2 again, and the write replaces the damaged file.
  EXPECT_TRUE(writeReplicaAck(vault.vault(), *vault.graph(), me, {hashOf("p")}, {}, vault.sources()));
  acks = readReplicaAcks(vault.vault(), vault.graph()->vaultId(), *vardle::FileSystem::posix());
  EXPECT_EQ(acks.at(me).sequence, 2);
  EXPECT_EQ(acks.at(me).pinned, std::set<std::string>{hashOf("p")});
}

TEST(ReplicaAckReading, IgnoresForeignNamesAndAbsentFolders) {
  ThinningVault vault;
  // Before the first write there is no folder; that reads as no acknowledgements, not as an error.
  EXPECT_TRUE(readReplicaAcks(vault.vault(), vault.graph()->vaultId(), *vardle::FileSystem::posix()).empty());
  writeReplicaAck(vault.vault(), *vault.graph(), vault.replicaId(), {}, {}, vault.sources());
  const std::string acks = vault.vault() + "/revisions/acks/";
  const std::string valid = acks + vault.replicaId() + "/0000000001.json";
  for (const std::string& folder : {std::string("bad_name"), std::string(65, 'b')}) {
    std::filesystem::create_directories(acks + folder);
    std::filesystem::copy_file(valid, acks + folder + "/0000000001.json");
  }
  // The content matches the folder and the sequence 1; just the padding of the name is missing.
  std::filesystem::copy_file(valid, acks + vault.replicaId() + "/1.json");
  // A temporary name with a higher number: taken for an acknowledgement, it would look like the
  // newest.
  std::filesystem::copy_file(valid, acks + vault.replicaId() + "/.0000000009.json.x.tmp");
  const ReplicaAcks read =
      readReplicaAcks(vault.vault(), vault.graph()->vaultId(), *vardle::FileSystem::posix());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.begin()->first, vault.replicaId());
  EXPECT_EQ(read.begin()->second.sequence, 1);
}

Json validAck() {
  Json ack = Json::object({{"formatId", "vardle/replica-ack"},
                           {"formatVersion", 1},
                           {"vaultId", storage_test::kTestVaultId},
                           {"replicaId", "laptop-1"},
                           {"sequence", 3},
                           {"writtenAt", "2026-03-01T10:00:00.000Z"},
                           {"days", Json::array({Json::array({"2026-03-01", hashOf("d1")}),
                                                 Json::array({"2026-03-02", hashOf("d2")})})},
                           {"pinned", Json::array({hashOf("p")})},
                           {"retired", Json::array({"old"})}});
  // Set last, because the hash is computed over the fields above. A field changed afterwards needs
  // a new hash, which changed provides.
  ack.mutableObject().set("ackHash", canonical::envelopeHash(ack, "ackHash"));
  return ack;
}

// Rehashing makes a case fail on the altered field and not on a stale hash. Cases aimed at the
// hash itself pass false; with rehashing, a wrong ackHash would simply be overwritten by a right
// one.
Json changed(std::string_view key, Json value, bool rehash = true) {
  Json ack = validAck();
  ack.mutableObject().set(key, std::move(value));
  if (rehash) ack.mutableObject().set("ackHash", canonical::envelopeHash(ack, "ackHash"));
  return ack;
}

TEST(ReplicaAckParsing, ChecksEveryField) {
  // Vault, replica and sequence are passed in as well, and the document has to agree with them. A
  // file copied to another place therefore doesn't count.
  const ReplicaAck parsed = parseAck(validAck(), storage_test::kTestVaultId, "laptop-1", 3);
  EXPECT_EQ(parsed.lastDay(), "2026-03-02");
  EXPECT_EQ(parsed.lastDigest(), hashOf("d2"));
  EXPECT_EQ(parsed.retired, std::set<std::string>{"old"});

  // Two messages are told apart. An empty list of days is an invalid acknowledgement; days out of
  // order or repeated, a day without padding, a malformed digest or an entry that is no pair give
  // the message about days.
  const std::string invalid = vault_messages::kInvalidReplicaAck;
  const std::string days = vault_messages::kInvalidAcknowledgedDays;
  const std::vector<std::pair<Json, std::string>> cases = {
      {changed("formatId", "vardle/other"), invalid},
      {changed("formatVersion", 2), invalid},
      {changed("vaultId", "22222222-2222-4222-8222-222222222222"), invalid},
      {changed("replicaId", "laptop-2"), invalid},
      {changed("sequence", 4), invalid},
      {changed("writtenAt", 5), invalid},
      {changed("days", Json::array()), invalid},
      {changed("pinned", Json::array({"ABC"})), invalid},
      {changed("retired", Json::array({1})), invalid},
      {changed("retired", Json::array({"other"}), false), invalid},
      {changed("ackHash", hashOf("wrong"), false), invalid},
      {changed("days", Json::array({Json::array({"2026-03-02", hashOf("a")}),
                                    Json::array({"2026-03-01", hashOf("b")})})),
       days},
      {changed("days", Json::array({Json::array({"2026-03-02", hashOf("a")}),
                                    Json::array({"2026-03-02", hashOf("b")})})),
       days},
      {changed("days", Json::array({Json::array({"2026-3-02", hashOf("a")})})), days},
      {changed("days", Json::array({Json::array({"2026-03-02", "short"})})), days},
      {changed("days", Json::array({Json::array({"2026-03-02", hashOf("a"), 1})})), days},
  };
  for (const auto& [ack, message] : cases) {
    // A named reference for the lambda, since structured bindings can't be captured before C++20.
    const Json& document = ack;
    expectFormatError([&document] { parseAck(document, storage_test::kTestVaultId, "laptop-1", 3); },
                      message);
  }
}

TEST(RecoveryPins, CollectTheExpectedHeadsOfEachNewestValidDraft) {
  ThinningVault vault;
  const std::string first = vault.createDocument("Eins");
  const std::string second = vault.createDocument("Zwei");
  const auto graph = vault.graph();
  const std::string vaultId = graph->vaultId();
  // No draft has been written yet, which gives an empty set rather than an error.
  EXPECT_TRUE(recoveryPins(vault.local("a"), vaultId, FileSystem::posix()).empty());

  const RecoveryJournal journal(vault.local("a"), vaultId, {.fileSystem = FileSystem::posix()});
  const RevisionStatePtr firstHead = graph->heads(first).front();
  // The second argument holds the heads the draft builds on. Those hashes are what recoveryPins
  // returns, so the revisions a draft needs are known.
  journal.write(firstHead->state(), {firstHead->revisionHash()});
  const RevisionStatePtr secondHead = graph->heads(second).front();
  journal.write(secondHead->state(), {secondHead->revisionHash()});
  // The pins of both documents come together in one set.
  EXPECT_EQ(recoveryPins(vault.local("a"), vaultId, FileSystem::posix()),
            (std::set<std::string>{firstHead->revisionHash(), secondHead->revisionHash()}));

  // A damaged newest draft contributes nothing; a folder that names no document is skipped.
  const std::string folder = journal.folder(second);
  // Overwrites every file in the folder, so no intact older draft of the second document is left
  // either.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::ofstream(entry.path(), std::ios::trunc) << "{}";
  std::filesystem::create_directories(vault.local("a") + "/recovery/not-a-document");
  // The damaged draft and the stray folder neither raise an error nor hide the pin of the first
  // document.
  EXPECT_EQ(recoveryPins(vault.local("a"), vaultId, FileSystem::posix()),
            std::set<std::string>{firstHead->revisionHash()});
}

}  // namespace
