#include "graph/transaction_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/record_text.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/worker_pool.h"

using namespace vardle;
using namespace vardle::transaction_reader;
using vardle::storage_test::ScratchDirectory;
using vardle::testkit::VaultFolder;
using vardle::testkit::withMember;

namespace {

constexpr const auto& kSchemaFailure = vault_messages::kSchemaValidationFailed;
constexpr const auto& kInvalidTx = vault_messages::kInvalidTransaction;
constexpr const auto& kInvalidRev = vault_messages::kInvalidRevision;

std::string digestOf(std::string_view text) { return digest::sha256Hex(text); }

// The transaction with revision `index` replaced; hashes untouched.
Json withRevision(Json tx, std::size_t index, Json revision) {
  JsonArray revisions = tx["revisions"].asArray();
  revisions.at(index) = std::move(revision);
  return withMember(std::move(tx), "revisions", Json(std::move(revisions)));
}

// Changes a member of one revision and makes every hash right again, so that
// only the rule under test can fail.
Json rehashedWithRevisionMember(const Json& tx, std::size_t index, std::string_view key, Json value) {
  Json revision = testkit::rehashRevision(withMember(tx["revisions"][index], key, std::move(value)));
  return testkit::rehashTransaction(withRevision(tx, index, std::move(revision)));
}

constexpr auto& idStrings = testkit::idArray;

// Renders any failure as "<type>: <message>" so a table can name the one it expects.
std::string typedFailureOf(const std::function<void()>& call) {
  try {
    call();
    return "";
  } catch (const Error& error) {
    return std::string(error.typeName()) + ": " + error.message();
  }
}

std::string formatFailure(std::string_view message) { return "FormatError: " + std::string(message); }

class TransactionReaderTest : public ::testing::Test {
 protected:
  TransactionReaderTest() : vault_(scratch_ / "vault") {
    documentA_ = vault_.newDocument(12);
    documentB_ = vault_.newDocument(5);
    Json inbox = vault_.genesisStates().inbox;
    editedInbox_ = withMember(withMember(inbox, "updatedAt", vault_.nextInstant()), "data",
                              withMember(inbox["data"], "title", "Eingang"));
    // A snapshot without parents, a delta on the genesis inbox and a snapshot
    // with two parents.
    tx_ = testkit::makeTransaction(
        vault_.vaultId(), vault_.nextId(),
        {testkit::snapshotRevision(documentA_, {}, vault_.author()),
         testkit::deltaRevision(vault_.inboxRevisionHash(), inbox, editedInbox_, vault_.author()),
         testkit::snapshotRevision(documentB_, {digestOf("b"), digestOf("a")}, vault_.author())});
  }

  std::string revisionHash(const Json& tx, std::size_t index) const {
    return tx["revisions"][index]["revisionHash"].asString();
  }

  ScratchDirectory scratch_;
  VaultFolder vault_;
  Json documentA_;
  Json documentB_;
  Json editedInbox_;
  Json tx_;
  std::shared_ptr<const ThinningIndex> noThinning_ = ThinningIndex::empty();
};

TEST_F(TransactionReaderTest, FixtureRecordsAreValidAndCarryTheirRealHashes) {
  EXPECT_NO_THROW(validateTransaction(vault_.genesis(), vault_.vaultId()));
  EXPECT_NO_THROW(validateTransaction(tx_, vault_.vaultId()));
  EXPECT_NO_THROW(contract_schema::validateContract("vault", vault_.manifest()));
  EXPECT_EQ(vault_.manifest()["genesisTransactionHash"], vault_.genesis()["transactionHash"]);
  for (const Json& state : {vault_.genesisStates().settings, vault_.genesisStates().inbox, documentA_})
    EXPECT_NO_THROW(validation::validateAggregate(state));
  // The delta revision's state hash is the hash of the state the delta builds.
  const Json& delta = tx_["revisions"][1];
  EXPECT_EQ(delta["parents"], idStrings({vault_.inboxRevisionHash()}));
  EXPECT_EQ(
      canonical::jsonHash(document_delta::applyDocumentDelta(vault_.genesisStates().inbox, delta["payload"])),
      delta["stateHash"].asString());
  // Parents are stored sorted.
  std::vector<std::string> parents{digestOf("b"), digestOf("a")};
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(tx_["revisions"][2]["parents"], idStrings(parents));
}

struct CheckCase {
  const char* name;
  std::function<Json(const Json& tx, const std::string& otherVault)> change;
  const char* message;    // empty when the transaction is acceptable
  int uncheckedSnapshot;  // revision whose state a reading worker must not verify, or -1
};

const CheckCase kCheckCases[] = {
    {"valid", [](const Json& tx, const std::string&) { return tx; }, "", -1},
    {"transaction_format_id",
     [](const Json& tx, const std::string&) {
       return testkit::rehashTransaction(withMember(tx, "formatId", "vardle/vault"));
     },
     kSchemaFailure, -1},
    {"no_revisions",
     [](const Json& tx, const std::string&) {
       return testkit::rehashTransaction(withMember(tx, "revisions", Json::array()));
     },
     kSchemaFailure, -1},
    {"other_vault",
     [](const Json& tx, const std::string& other) {
       return testkit::rehashTransaction(withMember(tx, "vaultId", other));
     },
     kInvalidTx, -1},
    {"required_feature",
     [](const Json& tx, const std::string&) {
       return testkit::rehashTransaction(
           withMember(tx, "requiredFeatures", Json::array({"history-thinning-v1"})));
     },
     kInvalidTx, -1},
    {"transaction_hash",
     [](const Json& tx, const std::string&) { return withMember(tx, "transactionHash", digestOf("other")); },
     kInvalidTx, -1},
    {"transaction_changed_after_hashing",
     [](const Json& tx, const std::string&) {
       return withMember(tx, "operation", withMember(tx["operation"], "kind", "resolve_conflict"));
     },
     kInvalidTx, -1},
    {"revision_required_feature",
     [](const Json& tx, const std::string&) {
       return rehashedWithRevisionMember(tx, 0, "requiredFeatures", Json::array({"history-thinning-v1"}));
     },
     kInvalidRev, -1},
    {"revision_hash",
     [](const Json& tx, const std::string&) {
       return testkit::rehashTransaction(
           withRevision(tx, 1, withMember(tx["revisions"][1], "revisionHash", digestOf("x"))));
     },
     kInvalidRev, -1},
    {"parents_unsorted",
     [](const Json& tx, const std::string&) {
       const JsonArray& parents = tx["revisions"][2]["parents"].asArray();
       return rehashedWithRevisionMember(tx, 2, "parents", Json::array({parents[1], parents[0]}));
     },
     kInvalidRev, -1},
    // The contract refuses a repeated parent before the parent rule is reached.
    {"parents_duplicate",
     [](const Json& tx, const std::string&) {
       const Json& parent = tx["revisions"][2]["parents"][0];
       return rehashedWithRevisionMember(tx, 2, "parents", Json::array({parent, parent}));
     },
     kSchemaFailure, -1},
    // State hashes are left to the full build: the transaction is acceptable,
    // but a reading worker does not vouch for the state.
    {"wrong_state_hash",
     [](const Json& tx, const std::string&) {
       return rehashedWithRevisionMember(tx, 0, "stateHash", digestOf("state"));
     },
     "", 0},
    {"state_of_another_object",
     [](const Json& tx, const std::string& other) {
       Json revision = tx["revisions"][2];
       const Json state = withMember(revision["payload"]["state"], "id", other);
       revision = withMember(revision, "payload", withMember(revision["payload"], "state", state));
       revision = testkit::rehashRevision(withMember(revision, "stateHash", canonical::jsonHash(state)));
       return testkit::rehashTransaction(withRevision(tx, 2, revision));
     },
     "", 2},
    {"state_breaks_aggregate_rules",
     [](const Json& tx, const std::string&) {
       Json revision = tx["revisions"][0];
       const Json state = revision["payload"]["state"];
       // A root id that names no block passes the contract but not the block tree rule.
       const Json broken = withMember(
           state, "data",
           withMember(state["data"], "rootBlockIds", Json::array({"0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f"})));
       revision = withMember(revision, "payload", withMember(revision["payload"], "state", broken));
       revision = testkit::rehashRevision(withMember(revision, "stateHash", canonical::jsonHash(broken)));
       return testkit::rehashTransaction(withRevision(tx, 0, revision));
     },
     "", 0},
};

TEST_F(TransactionReaderTest, ValidateTransactionAndReadingWorkersApplyTheSameChecks) {
  const std::string otherVault = vault_.nextId();
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    const Json tx = c.change(tx_, otherVault);
    const std::string expected = *c.message ? formatFailure(c.message) : "";
    EXPECT_EQ(typedFailureOf([&] { validateTransaction(tx, vault_.vaultId()); }), expected);

    const std::string path = vault_.writeTransaction(tx);
    const std::vector<ReadResult> results =
        readAndCheck({path}, vault_.vaultId(), {}, *vardle::FileSystem::posix());
    ASSERT_EQ(results.size(), 1u);
    const ReadResult& result = results[0];
    if (*c.message) {
      EXPECT_TRUE(result.tx.isNull());
      EXPECT_TRUE(result.checked.empty());
      EXPECT_TRUE(result.owners.empty());
    } else {
      EXPECT_EQ(result.tx, tx);
      std::vector<std::string> expectedChecked;
      for (std::size_t i : {0u, 2u})  // the snapshots
        if (static_cast<int>(i) != c.uncheckedSnapshot) expectedChecked.push_back(revisionHash(tx, i));
      EXPECT_EQ(result.checked, expectedChecked);
      EXPECT_EQ(result.owners.size(), expectedChecked.size());
    }
    std::filesystem::remove(path);
  }
}

TEST_F(TransactionReaderTest, ReadingWorkerRecordsOwnersAndInspections) {
  const std::string path = vault_.writeTransaction(tx_);
  const Inspector inspector = [&](const std::string& objectId, const std::string& hash, const Json& state) {
    if (hash == revisionHash(tx_, 2)) throw StateError("inspection failed");
    return Json(objectId + "|" + hash + "|" + state["kind"].asString());
  };
  const ReadResult result =
      readAndCheck({path}, vault_.vaultId(), inspector, *vardle::FileSystem::posix()).at(0);
  // The failing inspection leaves out only its own entry; the state still counts as verified.
  EXPECT_EQ(result.checked, (std::vector<std::string>{revisionHash(tx_, 0), revisionHash(tx_, 2)}));
  ASSERT_EQ(result.inspected.size(), 1u);
  EXPECT_EQ(head_facts::decodeFacts(result.inspected.at(revisionHash(tx_, 0))),
            Json(documentA_["id"].asString() + "|" + revisionHash(tx_, 0) + "|document"));
  // Summaries of the states as read (member order is the file's).
  for (std::size_t i : {0u, 2u}) {
    const OwnerSummary& owner = result.owners.at(revisionHash(tx_, i));
    EXPECT_EQ(owner, OwnerSummary::of(result.tx["revisions"][i]["payload"]["state"]));
    EXPECT_EQ(owner.blockHashes->size(),
              tx_["revisions"][i]["payload"]["state"]["data"]["blocksById"].size());
  }
}

// Readers that share a ParentsNamed verify every snapshot but summarize and
// inspect only those that neither their own transaction nor a file that
// passed before names as parent; a file that fails its checks names none.
// Without it every verified snapshot is summarized and inspected.
TEST_F(TransactionReaderTest, ReadersSkipTheFactsOfSnapshotsNamedAsParents) {
  const auto later = [&](const Json& state) {
    return withMember(withMember(state, "updatedAt", vault_.nextInstant()), "data",
                      withMember(state["data"], "title", "Weiter"));
  };
  const Json first = vault_.newDocument(3);
  const Json created = testkit::snapshotRevision(first, {}, vault_.author());
  const Json createdTx = testkit::makeTransaction(vault_.vaultId(), vault_.nextId(), {created});
  const Json child =
      testkit::deltaRevision(created["revisionHash"].asString(), first, later(first), vault_.author());
  const Json childTx = testkit::makeTransaction(vault_.vaultId(), vault_.nextId(), {child});
  // A snapshot continued within its own transaction.
  const Json other = vault_.newDocument(2);
  const Json otherCreated = testkit::snapshotRevision(other, {}, vault_.author());
  const Json both =
      testkit::makeTransaction(vault_.vaultId(), vault_.nextId(),
                               {otherCreated, testkit::deltaRevision(otherCreated["revisionHash"].asString(),
                                                                     other, later(other), vault_.author())});
  // A child whose transaction fails its checks.
  const Json third = vault_.newDocument(2);
  const Json thirdCreated = testkit::snapshotRevision(third, {}, vault_.author());
  const Json thirdTx = testkit::makeTransaction(vault_.vaultId(), vault_.nextId(), {thirdCreated});
  const Json brokenChildTx =
      withMember(testkit::makeTransaction(vault_.vaultId(), vault_.nextId(),
                                          {testkit::deltaRevision(thirdCreated["revisionHash"].asString(),
                                                                  third, later(third), vault_.author())}),
                 "transactionHash", Json(std::string(64, 'f')));
  const Inspector inspector = [](const std::string&, const std::string& hash, const Json&) {
    return Json(hash);
  };

  ParentsNamed parents;
  EXPECT_TRUE(checkTransaction(childTx, vault_.vaultId(), inspector, &parents).checked.empty());
  EXPECT_THROW(checkTransaction(brokenChildTx, vault_.vaultId(), inspector, &parents), FormatError);
  EXPECT_TRUE(parents.named(created["revisionHash"].asString()));
  EXPECT_FALSE(parents.named(thirdCreated["revisionHash"].asString()));
  struct Case {
    const char* name;
    const Json& tx;
    const Json& snapshot;
    bool factsWithParents;
  };
  const std::vector<Case> cases{
      {"named by a file read before", createdTx, created, false},
      {"named within its transaction", both, otherCreated, false},
      {"named only by a file that failed", thirdTx, thirdCreated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = c.snapshot["revisionHash"].asString();
    for (const bool shared : {true, false}) {
      const ReadResult result =
          checkTransaction(c.tx, vault_.vaultId(), inspector, shared ? &parents : nullptr);
      EXPECT_EQ(result.checked, std::vector<std::string>{hash}) << "verified either way";
      const bool facts = !shared || c.factsWithParents;
      EXPECT_EQ(result.inspected.contains(hash), facts) << shared;
      EXPECT_EQ(result.owners.contains(hash), facts) << shared;
      if (facts) {
        EXPECT_EQ(head_facts::decodeFacts(result.inspected.at(hash)), Json(hash));
      }
    }
  }
}

TEST_F(TransactionReaderTest, AcceptRegistersTransactionRevisionsAndSharedValues) {
  OpenTables tables;
  acceptTransaction(tables, vault_.genesis(), *noThinning_);
  acceptTransaction(tables, tx_, *noThinning_);

  const std::string id = tx_["transactionId"].asString();
  ASSERT_EQ(tables.transactions.size(), 2u);
  auto second = tables.transactions.begin();
  ++second;
  EXPECT_EQ((*second).first, id);
  const Json stored = tables.transactions.find(id);
  EXPECT_EQ(stored, tx_);
  EXPECT_EQ(tables.revisions.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tables.revisionTransaction.at(revisionHash(tx_, i)), id);
    EXPECT_EQ(tables.revisions.get(revisionHash(tx_, i)), tx_["revisions"][i]);
    // The carrier table holds the records' own texts, not copies of them.
    const auto carrier = tables.revisionTransaction.find(revisionHash(tx_, i));
    ASSERT_NE(carrier, tables.revisionTransaction.end());
    EXPECT_TRUE(carrier->first.sameRep(stored["revisions"][i]["revisionHash"]));
    EXPECT_TRUE(carrier->second.sameRep(stored["transactionId"]));
  }
  // Equal values of different records are one shared value.
  const Json genesis = tables.transactions.find(vault_.genesis()["transactionId"].asString());
  EXPECT_TRUE(stored["requiredFeatures"].sameRep(transaction_reader::emptyList()));
  EXPECT_TRUE(genesis["requiredFeatures"].sameRep(transaction_reader::emptyList()));
  EXPECT_TRUE(stored["revisions"][0]["parents"].sameRep(transaction_reader::emptyList()));
  EXPECT_TRUE(stored["revisions"][0]["requiredFeatures"].sameRep(transaction_reader::emptyList()));
  EXPECT_FALSE(stored["revisions"][2]["parents"].sameRep(transaction_reader::emptyList()));
  EXPECT_TRUE(stored["revisions"][0]["author"].sameRep(genesis["revisions"][1]["author"]));
  EXPECT_TRUE(tables.revisions.get(revisionHash(tx_, 1))["author"].sameRep(stored["revisions"][0]["author"]));
  EXPECT_TRUE(tables.issues.empty());
}

// Operations equal member by member share one record once accepted, as long
// as they name nothing but their kind; any other operation keeps its own. The
// records are built afresh for every transaction, as a reader builds them.
TEST_F(TransactionReaderTest, AcceptSharesEqualPlainOperations) {
  const auto plain = [](const char* kind) {
    return Json::object({{"affectedBlockIds", Json::array({})},
                         {"kind", Json(std::string(kind))},
                         {"sourceDocumentId", Json()},
                         {"targetDocumentId", Json()}});
  };
  struct Case {
    const char* name;
    std::function<Json()> operation;
    bool shared;
  };
  const std::vector<Case> cases{
      {"edit", [&] { return plain("edit_document"); }, true},
      {"another kind", [&] { return plain("create_document"); }, true},
      {"members in another order",
       [] {
         return Json::object({{"kind", Json("edit_document")},
                              {"affectedBlockIds", Json::array({})},
                              {"sourceDocumentId", Json()},
                              {"targetDocumentId", Json()}});
       },
       true},
      {"a flag",
       [] {
         return Json::object({{"kind", Json("edit_document")}, {"merge", Json(true)}});
       },
       true},
      {"a kind that spells out the flag above",
       [] {
         return Json::object({{"kind", Json("edit_document\nmerge=t")}});
       },
       true},
      {"a named block",
       [&] { return withMember(plain("move_blocks"), "affectedBlockIds", Json::array({Json("b1")})); },
       false},
      {"a source document",
       [&] {
         return withMember(plain("move_blocks"), "sourceDocumentId", Json(documentA_["id"].asString()));
       },
       false},
      {"a long kind", [&] { return plain(std::string(60, 'k').c_str()); }, false},
  };
  OpenTables tables;
  std::vector<Json> accepted;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int copy = 0; copy < 2; ++copy) {
      // One revision with an author record of its own, as a reader builds it.
      const Json& author = tx_["revisions"][0]["author"];
      const Json ownAuthor = Json::object({{"kind", Json(std::string(author["kind"].asString()))},
                                           {"replicaId", Json(std::string(author["replicaId"].asString()))}});
      const Json revision = withMember(tx_["revisions"][0], "author", ownAuthor);
      Json tx = withMember(withMember(tx_, "revisions", Json::array({revision})), "operation",
                           cases[i].operation());
      tx = withMember(std::move(tx), "transactionId",
                      Json("tx-" + std::to_string(i) + "-" + std::to_string(copy)));
      const std::string text = canonical::canonicalJson(tx);
      accepted.push_back(acceptTransaction(tables, std::move(tx), *noThinning_));
      // The values and their text stay what they were.
      EXPECT_EQ(canonical::canonicalJson(accepted.back()), text) << cases[i].name;
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Json first = tables.transactions.find("tx-" + std::to_string(i) + "-0")["operation"];
    const Json second = tables.transactions.find("tx-" + std::to_string(i) + "-1")["operation"];
    EXPECT_EQ(first, cases[i].operation());
    EXPECT_EQ(first.sameRep(second), cases[i].shared);
    // Operations that differ, if only in their members' order, never share.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(first.sameRep(tables.transactions.find("tx-" + std::to_string(j) + "-0")["operation"]));
  }
}

TEST_F(TransactionReaderTest, AcceptingAnIdenticalTransactionAgainReplacesIt) {
  OpenTables tables;
  acceptTransaction(tables, tx_, *noThinning_);
  acceptTransaction(tables, tx_, *noThinning_);
  EXPECT_EQ(tables.transactions.size(), 1u);
  EXPECT_EQ(tables.revisions.size(), 3u);
}

TEST_F(TransactionReaderTest, TransactionIdCollision) {
  OpenTables tables;
  acceptTransaction(tables, tx_, *noThinning_);
  const Json other = testkit::rehashTransaction(
      withMember(tx_, "operation", withMember(tx_["operation"], "kind", "move_blocks")));
  EXPECT_EQ(typedFailureOf([&] { acceptTransaction(tables, other, *noThinning_); }),
            formatFailure(vault_messages::kTransactionIdCollision));
  EXPECT_EQ(tables.transactions.find(tx_["transactionId"].asString()), tx_);
}

TEST_F(TransactionReaderTest, RevisionHashCollisions) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
    bool collides;
  };
  const Case cases[] = {
      {"same_revision", "authoredAt", tx_["revisions"][2]["authoredAt"], false},
      {"other_state_hash", "stateHash", Json(digestOf("other state")), true},
      {"other_parents", "parents", idStrings({digestOf("c")}), true},
      // Only the state hash and the parents decide; other members may differ.
      {"other_author_time", "authoredAt", Json(vault_.nextInstant()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenTables tables;
    acceptTransaction(tables, tx_, *noThinning_);
    // A second transaction carrying a revision under an already known hash.
    const Json clash = withMember(tx_["revisions"][2], c.key, c.value);
    const Json second = testkit::makeTransaction(
        vault_.vaultId(), vault_.nextId(),
        {testkit::snapshotRevision(vault_.newDocument(2), {}, vault_.author()), clash});
    const std::string secondId = second["transactionId"].asString();
    EXPECT_EQ(typedFailureOf([&] { acceptTransaction(tables, second, *noThinning_); }),
              c.collides ? formatFailure(vault_messages::kRevisionHashCollision) : "");
    // The transaction and the revisions before the collision stay registered.
    EXPECT_TRUE(tables.transactions.contains(secondId));
    EXPECT_EQ(tables.revisionTransaction.at(revisionHash(second, 0)), secondId);
    EXPECT_EQ(tables.revisionTransaction.at(revisionHash(tx_, 2)),
              c.collides ? tx_["transactionId"].asString() : secondId);
  }
}

TEST_F(TransactionReaderTest, ThinnedTransactionIsAcceptedButRegistersNothing) {
  const std::string path = vault_.writeTransaction(tx_);
  const std::string id = tx_["transactionId"].asString();
  struct Case {
    const char* name;
    std::string removedHash;
    bool registered;
  };
  const Case cases[] = {{"same_hash", tx_["transactionHash"].asString(), false},
                        {"other_hash", digestOf("an older transaction"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThinningIndex thinning;
    thinning.removedTransactions.emplace(id, RemovedTransaction{"2025-03-01", c.removedHash});
    OpenTables tables;
    EXPECT_TRUE(readFileTransaction(tables, path, vault_.relativePath(path), vault_.vaultId(), thinning,
                                    *vardle::FileSystem::posix()));
    EXPECT_EQ(tables.transactions.contains(id), c.registered);
    EXPECT_EQ(tables.revisions.size(), c.registered ? 3u : 0u);
    EXPECT_EQ(tables.revisionTransaction.size(), c.registered ? 3u : 0u);
    EXPECT_TRUE(tables.issues.empty());
  }
}

namespace {

// Tables that keep what they accept encoded, as a lean open's.
OpenTables encodedTables() {
  OpenTables tables;
  tables.keepEncoded = true;
  tables.transactions = TransactionTable::encoded();
  return tables;
}

// The transaction without the members registering a record never reads: the
// envelope's formats, vault id and operation, and revisions' authors and
// times, as a lean shard's outline leaves them out.
Json registeringOutline(const Json& tx) {
  Json outline = tx;
  JsonObject& fields = outline.mutableObject();
  for (const char* key : {"formatId", "formatVersion", "vaultId", "operation"})
    fields.erase(key);
  JsonArray revisions = fields.find("revisions")->asArray();
  for (Json& revision : revisions)
    for (const char* key : {"formatVersion", "author", "authoredAt", "requiredFeatures"})
      revision.mutableObject().erase(key);
  fields.set("revisions", Json(std::move(revisions)));
  return outline;
}

// What encoded tables hold: each transaction decoded, each revision with
// the fields kept beside its bytes, each revision's carrier, and the empty
// parents shared.
std::string encodedTablesText(const OpenTables& tables) {
  std::string text;
  for (const auto& [id, tx] : tables.transactions)
    text += id + " " + canonical::canonicalJson(tx) + "\n";
  for (std::size_t position = 0; position < tables.revisions.size(); ++position) {
    const EncodedRevision* revision = tables.revisions.encodedAt(position);
    if (revision == nullptr) {
      text += "a revision held as a tree\n";
      continue;
    }
    text += canonical::canonicalJson(
        Json::array({revision->revisionHash, revision->objectId, revision->parents, revision->deltaBase,
                     revision->transaction->id(), revision->record()}));
    text += revision->parents.sameRep(transaction_reader::emptyList()) ? " shared\n" : "\n";
    const auto carrier = tables.revisionTransaction.find(revision->revisionHash.asString());
    text += carrier == tables.revisionTransaction.end() ? "no carrier\n" : carrier->second.asString() + "\n";
  }
  for (const std::string& issue : tables.issues)
    text += "issue " + issue + "\n";
  return text;
}

// Which values of the tables are one: each revision's parents and delta
// base by the revision record whose hash value they share (its position, or
// "own"), its object id by the first revision of that id holding the same
// value, the kept revision hashes of each transaction by the records', and
// each carrier by its transaction's id.
std::string sharingText(const OpenTables& tables) {
  std::string text;
  std::vector<const EncodedRevision*> revisions;
  for (std::size_t position = 0; position < tables.revisions.size(); ++position)
    revisions.push_back(tables.revisions.encodedAt(position));
  const auto sharer = [&](const Json& value) {
    if (!value.isString()) return std::string("-");
    for (std::size_t i = 0; i < revisions.size(); ++i)
      if (revisions[i] != nullptr && revisions[i]->revisionHash.sameRep(value)) return std::to_string(i);
    for (std::size_t i = 0; i < revisions.size(); ++i)
      if (revisions[i] != nullptr && revisions[i]->objectId.sameRep(value)) return "o" + std::to_string(i);
    return std::string("own");
  };
  for (const EncodedRevision* revision : revisions) {
    if (revision == nullptr) continue;
    text += sharer(revision->objectId);
    if (revision->parents.isArray())
      for (const Json& parent : revision->parents.asArray())
        text += " " + sharer(parent);
    text += " base " + sharer(revision->deltaBase);
    const auto carrier = tables.revisionTransaction.find(revision->revisionHash.asString());
    if (carrier != tables.revisionTransaction.end())
      text += carrier->second.sameRep(revision->transaction->id()) ? " carrier" : " carrier apart";
    const std::vector<Json>& kept = revision->transaction->revisionHashes();
    text += revision->index < kept.size() && kept[revision->index].sameRep(revision->revisionHash)
                ? " kept\n"
                : " apart\n";
  }
  return text;
}

}  // namespace

// A lean open registers the records of its lean shards from their outlines
// and drops the trees: the tables end as accepting the whole transactions
// leaves them, collisions and thinning included.
TEST_F(TransactionReaderTest, ARecordRegisteredFromItsOutlineLeavesTheTablesAsItsTreeDoes) {
  const Json clash =
      testkit::makeTransaction(vault_.vaultId(), vault_.nextId(),
                               {testkit::snapshotRevision(vault_.newDocument(2), {}, vault_.author()),
                                withMember(tx_["revisions"][2], "stateHash", Json(digestOf("other state")))});
  const Json sameId = testkit::rehashTransaction(
      withMember(tx_, "operation", withMember(tx_["operation"], "kind", "move_blocks")));
  const Json thinned =
      testkit::makeTransaction(vault_.vaultId(), vault_.nextId(),
                               {testkit::snapshotRevision(vault_.newDocument(3), {}, vault_.author())});
  ThinningIndex thinning;
  thinning.removedTransactions.emplace(
      thinned["transactionId"].asString(),
      RemovedTransaction{"2025-03-01", thinned["transactionHash"].asString()});
  const std::vector<Json> history{vault_.genesis(), tx_, clash, sameId, thinned};

  // Each transaction shared ahead, then registered: whole, from its outline
  // tree with the record standing for it, or from the flat outline decoded
  // from the record's bytes with a record made of its shared fields, the
  // values its sharing replaced let go of with it or set aside until every
  // transaction is registered (as the lean open's lookup thread frees them
  // later): the tables hold none of those, so letting them go changes
  // nothing.
  enum class From { whole, outline, fields, fieldsSetAside };
  const auto registered = [&](From from) {
    OpenTables tables = encodedTables();
    shared_texts::SharedTexts::Prepared prepared;
    for (const Json& read : history) {
      SCOPED_TRACE(read["transactionId"].asString());
      auto record = std::make_shared<const EncodedTransaction>(read);
      try {
        if (from == From::fields || from == From::fieldsSetAside) {
          std::optional<dense_record::RecordOutline> outline =
              dense_record::decodeRecordOutline(std::string(record->bytes()));
          EXPECT_TRUE(outline.has_value());
          if (!outline) continue;
          if (from == From::fieldsSetAside) shared_texts::SharedTexts::prepare(*outline, prepared);
          shareOutlineAhead(tables.crossSharing(), *outline, thinning,
                            from == From::fieldsSetAside ? &prepared : nullptr);
          std::vector<Json> revisionHashes;
          for (const dense_record::RecordOutline::Revision& revision : outline->revisions)
            revisionHashes.push_back(revision.revisionHash);
          record = std::make_shared<const EncodedTransaction>(
              RecordBytes(std::string(record->bytes())), outline->transactionId, outline->transactionHash,
              std::move(revisionHashes));
          registerOutline(tables, *outline, thinning, record);
          continue;
        }
        Json tx = from == From::outline ? registeringOutline(read) : read;
        EXPECT_TRUE(shareAhead(tables.crossSharing(), tx, thinning));
        if (from == From::outline)
          registerSharedAheadRecord(tables, std::move(tx), thinning, record);
        else
          acceptSharedAhead(tables, std::move(tx), thinning, record);
      } catch (const FormatError& error) {
        tables.addIssue(error.what());
      }
    }
    if (from != From::fieldsSetAside) return encodedTablesText(tables) + sharingText(tables);
    EXPECT_FALSE(prepared.replaced.empty());
    for (const Json& value : prepared.replaced)
      EXPECT_TRUE(value.isString()) << value.dump();
    const std::string held = encodedTablesText(tables) + sharingText(tables);
    prepared = {};
    EXPECT_EQ(encodedTablesText(tables) + sharingText(tables), held);
    return held;
  };
  const std::string whole = registered(From::whole);
  EXPECT_NE(whole.find(vault_messages::kRevisionHashCollision), std::string::npos);
  EXPECT_NE(whole.find(vault_messages::kTransactionIdCollision), std::string::npos);
  EXPECT_EQ(whole.find(thinned["transactionId"].asString()), std::string::npos);
  EXPECT_EQ(registered(From::outline), whole);
  EXPECT_EQ(registered(From::fields), whole);
  EXPECT_EQ(registered(From::fieldsSetAside), whole);

  OpenTables trees;
  EXPECT_THROW(
      registerSharedAheadRecord(trees, tx_, *noThinning_, std::make_shared<const EncodedTransaction>(tx_)),
      ArgumentError);
}

TEST_F(TransactionReaderTest, ReadFileTransactionAcceptsAGoodFile) {
  const std::string path = vault_.writeTransaction(tx_);
  OpenTables tables;
  EXPECT_TRUE(readFileTransaction(tables, path, vault_.relativePath(path), vault_.vaultId(), *noThinning_,
                                  *vardle::FileSystem::posix()));
  EXPECT_EQ(tables.transactions.find(tx_["transactionId"].asString()), tx_);
  EXPECT_EQ(tables.transactionPaths.pathOf(tx_["transactionId"].asString()), path);
  EXPECT_TRUE(
      tables.transactionPaths.find(tx_["transactionId"].asString())
          ->first.sameRep(tables.transactions.find(tx_["transactionId"].asString())["transactionId"]));
  EXPECT_EQ(tables.revisionTransaction.size(), 3u);
  // States are verified by the full build or a reading worker, not here.
  EXPECT_TRUE(tables.verifiedRevisions.empty());
  EXPECT_TRUE(tables.issues.empty());
}

TEST_F(TransactionReaderTest, DamagedFilesCostOnlyThemselves) {
  const std::string good = vault_.writeTransaction(vault_.genesis());
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  };
  const Case cases[] = {
      {"flipped_byte", [](const std::string& path) { testkit::flipByte(path, 40); }},
      {"truncated", [](const std::string& path) { testkit::truncateFile(path, 100); }},
      {"empty", [](const std::string& path) { testkit::truncateFile(path, 0); }},
      {"symlink", [&](const std::string& path) { testkit::replaceWithSymlink(path, good); }},
      {"directory", [](const std::string& path) { testkit::replaceWithDirectory(path); }},
      {"missing", [](const std::string& path) { std::filesystem::remove(path); }},
      {"wrong_hash",
       [&](const std::string& path) {
         testkit::writeJsonFile(path, withMember(tx_, "transactionHash", digestOf("x")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = vault_.writeTransaction(tx_);
    c.damage(path);
    for (const bool report : {true, false}) {
      OpenTables tables;
      EXPECT_TRUE(readFileTransaction(tables, good, vault_.relativePath(good), vault_.vaultId(), *noThinning_,
                                      *vardle::FileSystem::posix()));
      ReadFileOptions options;
      options.reportIssues = report;
      EXPECT_FALSE(readFileTransaction(tables, path, vault_.relativePath(path), vault_.vaultId(),
                                       *noThinning_, *vardle::FileSystem::posix(), options));
      EXPECT_FALSE(readFileTransaction(tables, path, vault_.relativePath(path), vault_.vaultId(),
                                       *noThinning_, *vardle::FileSystem::posix(), options));
      // The issue is listed once however often it is met; earlier files stay.
      EXPECT_EQ(tables.issues,
                report ? std::vector<std::string>{"invalid_transaction"} : std::vector<std::string>{});
      EXPECT_EQ(tables.transactions.size(), 1u);
      EXPECT_EQ(tables.revisions.size(), 2u);
    }
    EXPECT_TRUE(readAndCheck({path}, vault_.vaultId(), {}, *vardle::FileSystem::posix()).at(0).tx.isNull());
    std::filesystem::remove_all(path);
  }
}

TEST_F(TransactionReaderTest, FastPassWithoutCachesLeavesTheFileForAFullRead) {
  const std::string path = vault_.writeTransaction(tx_);
  OpenTables tables;
  ReadFileOptions options;
  options.fastOnly = true;
  EXPECT_FALSE(readFileTransaction(tables, path, vault_.relativePath(path), vault_.vaultId(), *noThinning_,
                                   *vardle::FileSystem::posix(), options));
  EXPECT_TRUE(tables.transactions.empty());
  EXPECT_TRUE(tables.transactionPaths.empty());
  EXPECT_TRUE(tables.issues.empty());
}

TEST_F(TransactionReaderTest, CollisionOfAFullyReadFilePropagates) {
  OpenTables tables;
  acceptTransaction(tables, tx_, *noThinning_);
  const Json other = testkit::rehashTransaction(
      withMember(tx_, "operation", withMember(tx_["operation"], "kind", "move_blocks")));
  const std::string path = vault_.writeTransaction(other);
  EXPECT_EQ(typedFailureOf([&] {
              readFileTransaction(tables, path, vault_.relativePath(path), vault_.vaultId(), *noThinning_,
                                  *vardle::FileSystem::posix());
            }),
            formatFailure(vault_messages::kTransactionIdCollision));
}

namespace {

using Members = std::vector<std::pair<std::string, Json>>;

// The value with the members of every object put in the order `reorder`
// leaves them in.
Json membersReordered(const Json& value, const std::function<void(Members&)>& reorder) {
  if (value.isArray()) {
    JsonArray items;
    for (const Json& item : value.asArray())
      items.push_back(membersReordered(item, reorder));
    return Json(std::move(items));
  }
  if (!value.isObject()) return value;
  Members members(value.asObject().begin(), value.asObject().end());
  reorder(members);
  JsonObject reordered;
  for (const auto& [key, member] : members)
    reordered.set(key, membersReordered(member, reorder));
  return Json(std::move(reordered));
}

// The value with the members of every object in reverse order.
Json membersReversed(const Json& value) {
  return membersReordered(value, [](Members& members) { std::reverse(members.begin(), members.end()); });
}

// Canonical bytes with one letter of the first snapshot's text changed: still
// canonical, so the hashes are taken from the changed bytes. Bytes without a
// snapshot stay as they are.
std::string withTextChanged(std::string bytes) {
  const std::string_view key = "\"text\":\"";
  for (std::size_t at = bytes.find(key, bytes.find("\"state\":")); at != std::string::npos;
       at = bytes.find(key, at + 1)) {
    char& letter = bytes[at + key.size()];
    if (std::isalpha(static_cast<unsigned char>(letter)) == 0) continue;
    letter = letter == 'x' ? 'y' : 'x';
    return bytes;
  }
  return bytes;  // no snapshot
}

// What the readers made of one file: refused, or accepted with the snapshot
// revisions they verified.
struct Verdict {
  bool accepted = false;
  std::vector<std::string> checked;
  std::size_t owners = 0;
  bool operator==(const Verdict&) const = default;
};

void PrintTo(const Verdict& verdict, std::ostream* out) {
  *out << (verdict.accepted ? "accepted, checked " : "refused, checked ") << verdict.checked.size();
}

Verdict verdictOf(const ReadResult& result) {
  return {!result.tx.isNull(), result.checked, result.owners.size()};
}

// The value with the members of every object in an order drawn from `rng`.
Json membersShuffled(const Json& value, std::mt19937& rng) {
  return membersReordered(value,
                          [&rng](Members& members) { std::shuffle(members.begin(), members.end(), rng); });
}

}  // namespace

// Bytes in any member order (as the vault writer's own order is not the
// canonical one) are judged by the canonical writer's hashes of the records
// (canonical::envelopeHash and jsonHash, taken here of the record itself):
// the transaction is accepted and each snapshot state verified; a revision
// hash or the transaction hash one digit off, each with every other hash
// made right again, refuses it with its message.
TEST_F(TransactionReaderTest, BytesInAnyMemberOrderAreJudgedByTheWritersHashes) {
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  const std::string path = vault_.transactionPath(tx_);
  const auto offByOne = [](const Json& hash) {
    std::string text = hash.asString();
    text.back() = text.back() == '0' ? '1' : '0';
    return Json(text);
  };
  // The transaction with revision `index`'s hash one off (none: all right),
  // the transaction hash made right over it unless `breakTransaction`.
  const auto planted = [&](std::optional<std::size_t> index, bool breakTransaction) {
    Json tx = tx_;
    if (index) {
      const Json& revision = tx["revisions"][*index];
      tx = withRevision(tx, *index, withMember(revision, "revisionHash", offByOne(revision["revisionHash"])));
    }
    tx = withMember(tx, "transactionHash", Json(canonical::envelopeHash(tx, "transactionHash")));
    if (breakTransaction) tx = withMember(tx, "transactionHash", offByOne(tx["transactionHash"]));
    return tx;
  };
  for (std::size_t i = 0; i < tx_["revisions"].size(); ++i) {
    const Json& revision = tx_["revisions"][i];
    ASSERT_EQ(revision["revisionHash"].asString(), canonical::envelopeHash(revision, "revisionHash"));
  }
  ASSERT_EQ(tx_["transactionHash"].asString(), canonical::envelopeHash(tx_, "transactionHash"));
  struct Case {
    std::optional<std::size_t> revision;
    bool breakTransaction;
    std::string failure;
  };
  const Case cases[] = {{std::nullopt, false, ""},
                        {0, false, formatFailure(kInvalidRev)},
                        {1, false, formatFailure(kInvalidRev)},
                        {2, false, formatFailure(kInvalidRev)},
                        {std::nullopt, true, formatFailure(kInvalidTx)}};
  std::mt19937 rng(20261220);
  for (int round = 0; round < 8; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", revision "
                                      << (c.revision ? std::to_string(*c.revision) : "none")
                                      << (c.breakTransaction ? ", transaction hash off" : ""));
      const Json tx = membersShuffled(planted(c.revision, c.breakTransaction), rng);
      storage_test::writeText(path, json_text::compact(tx));
      const json_reader::Reading reading = json_reader::read(json_text::compact(tx));
      ASSERT_FALSE(reading.canonical);
      EXPECT_EQ(typedFailureOf([&] { validateTransaction(reading.value, vault_.vaultId()); }), c.failure);
      const ReadResult read = readAndCheck({path}, vault_.vaultId(), {}, files).at(0);
      EXPECT_EQ(read.tx.isNull(), !c.failure.empty());
      if (c.failure.empty()) {
        // Both snapshots' states, by their revisions' hashes.
        std::vector<std::string> checked = read.checked;
        std::sort(checked.begin(), checked.end());
        std::vector<std::string> snapshots = {revisionHash(tx_, 0), revisionHash(tx_, 2)};
        std::sort(snapshots.begin(), snapshots.end());
        EXPECT_EQ(checked, snapshots);
      }
    }
  }
  std::filesystem::remove(path);
}

// Canonical bytes are hashed as read, other bytes through the writer. Every
// check case, written as canonical text, pretty-printed, with its members
// reordered and with a changed letter, gets the verdict of the writer's
// hashes over the value read from the same bytes (`checkTransaction` and
// `validateTransaction` write the texts).
TEST_F(TransactionReaderTest, HashesTakenFromTheBytesGiveTheWritersVerdicts) {
  const std::string otherVault = vault_.nextId();
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  for (const CheckCase& c : kCheckCases) {
    const Json tx = c.change(tx_, otherVault);
    const std::string canonicalBytes = canonical::canonicalJson(tx);
    if (std::string_view(c.name) == "valid") {
      EXPECT_NE(withTextChanged(canonicalBytes), canonicalBytes);
    }
    const std::pair<const char*, std::string> forms[] = {
        {"canonical", canonicalBytes},
        {"pretty", json_text::pretty(tx)},
        {"members_reversed", json_text::compact(membersReversed(tx))},
        {"canonical_changed", withTextChanged(canonicalBytes)},
        {"pretty_changed", json_text::pretty(json_reader::parse(withTextChanged(canonicalBytes)))},
    };
    for (const auto& [form, bytes] : forms) {
      SCOPED_TRACE(std::string(c.name) + " / " + form);
      const std::string path = vault_.transactionPath(tx);
      storage_test::writeText(path, bytes);
      const json_reader::Reading reading = json_reader::read(bytes);
      EXPECT_EQ(reading.canonical, std::string_view(form).starts_with("canonical"));

      Verdict expected;
      try {
        expected = verdictOf(checkTransaction(reading.value, vault_.vaultId(), {}));
      } catch (const FormatError&) {
      }
      EXPECT_EQ(verdictOf(readAndCheck({path}, vault_.vaultId(), {}, files).at(0)), expected);
      EXPECT_EQ(verdictOf(readAndCheck({path}, vault_.vaultId(), {}, files, /*lean=*/true).at(0)).accepted,
                expected.accepted);

      const std::string validated =
          typedFailureOf([&] { validateTransaction(reading.value, vault_.vaultId()); });
      EXPECT_EQ(validated.empty(), expected.accepted) << validated;
      OpenTables tables;
      EXPECT_EQ(
          readFileTransaction(tables, path, vault_.relativePath(path), vault_.vaultId(), *noThinning_, files),
          expected.accepted);
      if (expected.accepted) {
        EXPECT_EQ(tables.transactions.find(tx["transactionId"].asString()), reading.value);
      }
      std::filesystem::remove(path);
    }
  }
}

TEST(TransactionReaderWorkers, WorkerCountFollowsTheProcessorCount) {
  // From two processors on the open reads with workers: the opening thread
  // plus one on two processors.
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {2, 1},  {3, 2}, {4, 3},
                                                       {9, 8}, {16, 8}, {64, 8}};
  for (const auto& [processors, workers] : cases) {
    SCOPED_TRACE(processors);
    testkit::ProcessorCountForTest forced(processors);
    EXPECT_EQ(workerCountFor(worker::processorCount()), workers);
    EXPECT_EQ(readsInParallelOn(worker::processorCount()), processors >= 2);
  }
}

// The sizes of each bucket's files, in bucket order.
std::vector<std::vector<std::uint64_t>> bucketSizes(const std::vector<std::uint64_t>& sizes,
                                                    std::size_t workers) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const auto& bucket : bucketsBySize(sizes, workers)) {
    out.emplace_back();
    for (std::size_t file : bucket)
      out.back().push_back(sizes.at(file));
  }
  return out;
}

TEST(TransactionReaderWorkers, BucketsAreBalancedByBytesLargestFirst) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::size_t workers;
    std::vector<std::vector<std::uint64_t>> expected;
  };
  const Case cases[] = {
      {"no_files", {}, 2, {{}, {}}},
      {"fewer_files_than_buckets", {7, 9}, 3, {{9}, {7}, {}}},
      {"each_to_the_least_loaded", {10, 6, 5, 4, 1}, 2, {{10, 4}, {6, 5, 1}}},
      {"equal_totals_take_the_lowest_bucket", {3, 3, 0}, 2, {{3, 0}, {3}}},
      // Zero-byte files come last and do not change the total they join, so
      // they all go to the same bucket.
      {"empty_files_to_the_least_loaded", {5, 0, 3, 0, 2, 0}, 3, {{5}, {3}, {2, 0, 0, 0}}},
      {"only_empty_files", {0, 0, 0}, 3, {{0, 0, 0}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bucketSizes(c.sizes, c.workers), c.expected);
  }
}

TEST(TransactionReaderWorkers, OneVeryLargeFileGetsABucketOfItsOwn) {
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t i = 0; i < 20; ++i)
    sizes.push_back(1000 + i * 10);
  sizes[13] = 10'000'000;
  const auto buckets = bucketsBySize(sizes, 8);
  ASSERT_EQ(buckets.size(), 8u);
  EXPECT_EQ(buckets[0], std::vector<std::size_t>{13});
  std::vector<std::size_t> rest;
  for (std::size_t b = 1; b < buckets.size(); ++b) {
    EXPECT_FALSE(buckets[b].empty());
    rest.insert(rest.end(), buckets[b].begin(), buckets[b].end());
  }
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest.size(), 19u);
  EXPECT_TRUE(std::adjacent_find(rest.begin(), rest.end()) == rest.end());
  EXPECT_FALSE(std::binary_search(rest.begin(), rest.end(), std::size_t{13}));
}

class ParallelReadTest : public TransactionReaderTest {
 protected:
  // Twenty-odd files of different sizes: good ones, one with a wrong state
  // hash, one damaged and one of zero bytes.
  void SetUp() override {
    paths_.push_back(vault_.writeTransaction(vault_.genesis()));
    for (int i = 0; i < 18; ++i) {
      const Json document = vault_.newDocument(1 + (i * 7) % 40);
      paths_.push_back(vault_.writeTransaction(testkit::makeTransaction(
          vault_.vaultId(), vault_.nextId(), {testkit::snapshotRevision(document, {}, vault_.author())})));
    }
    wrongState_ = rehashedWithRevisionMember(tx_, 0, "stateHash", digestOf("state"));
    paths_.push_back(vault_.writeTransaction(wrongState_));
    const Json damaged =
        testkit::makeTransaction(vault_.vaultId(), vault_.nextId(),
                                 {testkit::snapshotRevision(vault_.newDocument(3), {}, vault_.author())});
    paths_.push_back(vault_.writeTransaction(damaged));
    testkit::truncateFile(paths_.back(), 200);
    const Json empty =
        testkit::makeTransaction(vault_.vaultId(), vault_.nextId(),
                                 {testkit::snapshotRevision(vault_.newDocument(3), {}, vault_.author())});
    paths_.push_back(vault_.writeTransaction(empty));
    testkit::truncateFile(paths_.back(), 0);
  }

  static Json inspect(const std::string& objectId, const std::string& hash, const Json&) {
    return Json(objectId + "|" + hash);
  }

  std::vector<std::string> paths_;
  Json wrongState_;
};

void expectSameResults(const std::vector<ReadResult>& a, const std::vector<ReadResult>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].tx, b[i].tx);
    EXPECT_EQ(a[i].checked, b[i].checked);
    EXPECT_EQ(a[i].owners, b[i].owners);
    EXPECT_EQ(a[i].inspected, b[i].inspected);
  }
}

TEST_F(ParallelReadTest, ParallelResultsMatchTheSequentialOnesInPathOrder) {
  const std::vector<ReadResult> sequential =
      readAndCheck(paths_, vault_.vaultId(), &inspect, *vardle::FileSystem::posix());
  for (const std::size_t processors : {3u, 4u, 16u}) {
    SCOPED_TRACE(processors);
    testkit::ProcessorCountForTest forced(processors);
    expectSameResults(readInParallel(paths_, &inspect, vault_.vaultId(), *vardle::FileSystem::posix()),
                      sequential);
  }
  const std::size_t wrong = paths_.size() - 3;
  // A wrong state hash costs only the worker's word for that state.
  EXPECT_EQ(sequential[wrong].tx, wrongState_);
  EXPECT_EQ(sequential[wrong].checked, std::vector<std::string>{revisionHash(wrongState_, 2)});
  EXPECT_FALSE(sequential[wrong].inspected.contains(revisionHash(wrongState_, 0)));
  EXPECT_TRUE(sequential[wrong + 1].tx.isNull());
  EXPECT_TRUE(sequential[wrong + 2].tx.isNull());
  EXPECT_EQ(sequential[0].checked.size(), 2u);
  EXPECT_EQ(sequential[0].inspected.size(), 2u);
}

// What an open does with the results of the reading workers.
void takeResults(OpenTables& tables, const std::vector<std::string>& paths,
                 const std::vector<ReadResult>& results) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const ReadResult& result = results[i];
    if (result.tx.isNull()) {
      tables.addIssue(kInvalidTransaction);
      continue;
    }
    tables.verifiedRevisions.insert(result.checked.begin(), result.checked.end());
    for (const auto& [hash, owner] : result.owners)
      tables.ownerSummaries.insert_or_assign(hash, owner);
    for (const auto& [hash, inspection] : result.inspected)
      tables.inspections.insert_or_assign(hash, inspection);
    tables.transactionPaths.assign(result.tx["transactionId"], paths[i]);
    acceptTransaction(tables, result.tx, *ThinningIndex::empty());
  }
}

TEST_F(ParallelReadTest, ParallelAndSequentialReadsBuildTheSameTables) {
  OpenTables sequential;
  for (const std::string& path : paths_)
    readFileTransaction(sequential, path, vault_.relativePath(path), vault_.vaultId(), *noThinning_,
                        *vardle::FileSystem::posix());
  testkit::ProcessorCountForTest forced(16);
  OpenTables parallel;
  takeResults(parallel, paths_,
              readInParallel(paths_, &inspect, vault_.vaultId(), *vardle::FileSystem::posix()));

  EXPECT_EQ(parallel.transactions, sequential.transactions);
  EXPECT_EQ(parallel.revisions, sequential.revisions);
  EXPECT_EQ(parallel.revisionTransaction, sequential.revisionTransaction);
  EXPECT_EQ(parallel.transactionPaths, sequential.transactionPaths);
  EXPECT_EQ(parallel.issues, sequential.issues);
  EXPECT_EQ(parallel.issues, std::vector<std::string>{"invalid_transaction"});
  // Insertion order follows the path order in both.
  std::vector<std::string> a, b;
  for (const auto& [id, tx] : parallel.transactions)
    a.push_back(id);
  for (const auto& [id, tx] : sequential.transactions)
    b.push_back(id);
  EXPECT_EQ(a, b);
  // Only the workers vouch for states: every snapshot but the wrong one.
  EXPECT_EQ(parallel.verifiedRevisions.size(), 2u + 18u + 1u);
  EXPECT_FALSE(parallel.verifiedRevisions.contains(revisionHash(wrongState_, 0)));
  EXPECT_EQ(parallel.inspections.size(), parallel.verifiedRevisions.size());
}

TEST_F(ParallelReadTest, AFileWhoseLengthCannotBeReadFailsTheWholeCall) {
  // Sizes are read in batches on several threads; the first path in list
  // order that fails names the failure, however long the list.
  struct Case {
    const char* name;
    std::size_t missing;  // missing paths appended after the readable files
  };
  const Case cases[] = {{"one missing file", 1}, {"missing files in several batches", 10'000}};
  const std::vector<std::string> readable = paths_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths = readable;
    for (std::size_t i = 0; i < c.missing; ++i)
      paths.push_back(scratch_ / ("vault/revisions/loose/missing-" + std::to_string(i) + ".json"));
    testkit::ProcessorCountForTest forced(4);
    try {
      readInParallel(paths, {}, vault_.vaultId(), *vardle::FileSystem::posix());
      ADD_FAILURE() << "expected a failure";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.message(), vault_messages::kCannotRetrieveLength);
      EXPECT_EQ(error.path(), paths[readable.size()]);
    }
  }
}

}  // namespace

namespace {

// Reading one of the chosen files fails with an error that is not one of a
// damaged file, naming the file.
class FailingChosenReads : public testkit::ForwardingFileSystem {
 public:
  explicit FailingChosenReads(std::vector<std::string> failing) : failing_(std::move(failing)) {}
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    if (std::find(failing_.begin(), failing_.end(), path) != failing_.end()) throw std::logic_error(path);
    return ForwardingFileSystem::readRegularFile(path, maxBytes);
  }

 private:
  std::vector<std::string> failing_;
};

}  // namespace

TEST_F(ParallelReadTest, AFailedWorkerFailsTheReadsHoweverFarTheyWereTaken) {
  testkit::ProcessorCountForTest forced(4);
  std::vector<std::uint64_t> sizes;
  for (const std::string& path : paths_)
    sizes.push_back(std::filesystem::file_size(path));
  const auto buckets = bucketsBySize(sizes, workerCountFor(4));
  const auto bucketOf = [&](std::size_t file) {
    for (std::size_t b = 0; b < buckets.size(); ++b)
      if (std::find(buckets[b].begin(), buckets[b].end(), file) != buckets[b].end()) return b;
    return buckets.size();
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> failing;
  };
  const Case cases[] = {{"the first file", {0}},
                        {"a middle file", {paths_.size() / 2}},
                        {"the last file", {paths_.size() - 1}},
                        {"files of two workers", {2, 9}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> failing;
    std::size_t expected = c.failing.front();
    for (const std::size_t file : c.failing) {
      failing.push_back(paths_[file]);
      // The lowest-numbered bucket's failure names the call's, whenever each
      // worker met its own.
      if (bucketOf(file) < bucketOf(expected)) expected = file;
    }
    if (c.failing.size() > 1) {
      ASSERT_NE(bucketOf(c.failing[0]), bucketOf(c.failing[1]));
    }
    FailingChosenReads files(failing);
    const auto expectFailure = [&](const std::function<void()>& action, const char* how) {
      try {
        action();
        ADD_FAILURE() << how << ": expected a failure";
      } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()), paths_[expected]) << how;
      }
    };
    expectFailure([&] { readInParallel(paths_, {}, vault_.vaultId(), files); }, "all at once");
    expectFailure(
        [&] {
          ParallelReads reads(paths_, {}, vault_.vaultId(), files, false);
          for (std::size_t i = 0; i < reads.size(); ++i)
            reads.take(i);
          reads.finish();
        },
        "taken one by one");
    expectFailure(
        [&] {
          ParallelReads reads(paths_, {}, vault_.vaultId(), files, false);
          reads.finish();
        },
        "none taken");
  }
}

namespace {

// The real file system, noting which paths were asked for their status
// (links followed), as the reading workers' balancing asks. A path given as
// `refused` has no status, though it reads as usual.
class StatusNoting final : public testkit::ForwardingFileSystem {
 public:
  explicit StatusNoting(std::string refused = {}) : refused_(std::move(refused)) {}
  std::optional<EntryStatus> status(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(path);
    }
    if (path == refused_) return std::nullopt;
    return ForwardingFileSystem::status(path);
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sorted = asked_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  const std::string refused_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

}  // namespace

// Sizes only balance the files between workers: one worker reads them all
// without asking any, with the sequential results (a file without a status
// included), while several ask every file and fail on the one without.
TEST_F(ParallelReadTest, OneWorkerAsksNoSizesAndSeveralAskEvery) {
  const std::vector<ReadResult> sequential =
      readAndCheck(paths_, vault_.vaultId(), &inspect, *vardle::FileSystem::posix());
  std::vector<std::string> every = paths_;
  std::sort(every.begin(), every.end());
  struct Case {
    std::size_t processors;
    bool asksSizes;
  };
  for (const Case& c : {Case{2, false}, Case{3, true}, Case{8, true}}) {
    for (const bool refusing : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.processors << " processors" << (refusing ? ", one status refused" : ""));
      testkit::ProcessorCountForTest forced(c.processors);
      StatusNoting files(refusing ? paths_[paths_.size() / 2] : std::string());
      std::vector<ReadResult> taken;
      try {
        ParallelReads reads(paths_, &inspect, vault_.vaultId(), files, false);
        for (std::size_t i = 0; i < reads.size(); ++i)
          taken.push_back(reads.take(i));
        reads.finish();
        EXPECT_FALSE(refusing && c.asksSizes) << "expected the refused status to fail the reads";
      } catch (const FileSystemError& error) {
        EXPECT_TRUE(refusing && c.asksSizes) << error.what();
        EXPECT_STREQ(error.what(), vault_messages::kCannotRetrieveLength);
        continue;
      }
      EXPECT_EQ(files.asked(), c.asksSizes ? every : std::vector<std::string>{});
      expectSameResults(taken, sequential);
    }
  }
}

TEST_F(ParallelReadTest, SizesTheCallerKnowsAreNotAskedForAgain) {
  const std::vector<ReadResult> sequential =
      readAndCheck(paths_, vault_.vaultId(), &inspect, *vardle::FileSystem::posix());
  const std::size_t n = paths_.size();
  std::vector<std::optional<std::uint64_t>> all, someOf, unknown(n);
  for (std::size_t i = 0; i < n; ++i) {
    all.emplace_back(std::filesystem::file_size(paths_[i]));
    someOf.push_back(i % 3 == 0 ? std::nullopt : all.back());
  }
  struct Case {
    const char* name;
    std::vector<std::optional<std::uint64_t>> known;
  };
  const Case cases[] = {
      {"none known", {}}, {"all known", all}, {"some known", someOf}, {"every one unknown", unknown}};
  testkit::ProcessorCountForTest forced(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expectedAsked;
    for (std::size_t i = 0; i < n; ++i)
      if (i >= c.known.size() || !c.known[i]) expectedAsked.push_back(paths_[i]);
    std::sort(expectedAsked.begin(), expectedAsked.end());
    StatusNoting files;
    std::vector<ReadResult> taken;
    ParallelReads reads(paths_, &inspect, vault_.vaultId(), files, false, c.known);
    for (std::size_t i = 0; i < reads.size(); ++i)
      taken.push_back(reads.take(i));
    reads.finish();
    EXPECT_EQ(files.asked(), expectedAsked);
    expectSameResults(taken, sequential);
  }
}

// On two processors one worker reads; the caller reads too rather than wait.
TEST_F(ParallelReadTest, TheCallerReadsWhileItWaitsWithTheSameResults) {
  const std::vector<ReadResult> sequential =
      readAndCheck(paths_, vault_.vaultId(), &inspect, *vardle::FileSystem::posix());
  for (const std::size_t processors : {2u, 4u}) {
    SCOPED_TRACE(processors);
    testkit::ProcessorCountForTest forced(processors);
    storage_test::CallerReadsFirst files;
    std::vector<ReadResult> taken;
    ParallelReads reads(paths_, &inspect, vault_.vaultId(), files, false);
    for (std::size_t i = 0; i < reads.size(); ++i)
      taken.push_back(reads.take(i));
    reads.finish();
    EXPECT_TRUE(files.callerRead());
    expectSameResults(taken, sequential);
  }
}

TEST_F(ParallelReadTest, ResultsTakenOneByOneMatchTheSequentialOnes) {
  const std::vector<ReadResult> sequential =
      readAndCheck(paths_, vault_.vaultId(), &inspect, *vardle::FileSystem::posix());
  for (const std::size_t processors : {3u, 16u}) {
    SCOPED_TRACE(processors);
    testkit::ProcessorCountForTest forced(processors);
    std::vector<ReadResult> taken;
    {
      ParallelReads reads(paths_, &inspect, vault_.vaultId(), *FileSystem::posix(), false);
      ASSERT_EQ(reads.size(), paths_.size());
      for (std::size_t i = 0; i < reads.size(); ++i)
        taken.push_back(reads.take(i));
      reads.finish();
    }
    expectSameResults(taken, sequential);
  }
  // Leaving before everything was taken stops the workers cleanly.
  ParallelReads abandoned(paths_, &inspect, vault_.vaultId(), *FileSystem::posix(), false);
  expectSameResults({abandoned.take(0)}, {sequential[0]});
}

// A step sees every result once, in path order, one at a time, before the
// result is taken, whichever thread read it; once it stops (at a good file
// or a failed one), no later result goes to it.
TEST_F(ParallelReadTest, AStepSeesEachResultInPathOrderBeforeItIsTaken) {
  const std::vector<ReadResult> sequential =
      readAndCheck(paths_, vault_.vaultId(), &inspect, *vardle::FileSystem::posix());
  const std::size_t n = paths_.size();
  const std::size_t failedFile = n - 2;  // the damaged one
  ASSERT_TRUE(sequential[failedFile].tx.isNull());
  for (const std::size_t stopAt : {n, std::size_t{5}, failedFile}) {
    for (const std::size_t processors : {2u, 4u}) {
      SCOPED_TRACE(testing::Message() << "stop at " << stopAt << ", " << processors << " processors");
      testkit::ProcessorCountForTest forced(processors);
      storage_test::CallerReadsFirst files;
      storage_test::RecordingStep step(stopAt);
      ParallelReads reads(paths_, &inspect, vault_.vaultId(), files, false, {}, std::ref(step));
      std::vector<ReadResult> taken;
      for (std::size_t i = 0; i < n; ++i) {
        taken.push_back(reads.take(i));
        EXPECT_EQ(storage_test::RecordingStep::takeMark(taken.back().tx),
                  i < stopAt && !sequential[i].tx.isNull())
            << i;
      }
      reads.finish();
      EXPECT_FALSE(step.overlapped());
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < std::min(n, stopAt + 1); ++i)
        expected.push_back(i);
      EXPECT_EQ(step.met(), expected);
      expectSameResults(taken, sequential);
    }
  }
}

// --- Finding records in canonical text ---------------------------------------

namespace {

// Checks every object and array inside `value` (read from its canonical
// text, as the readers see it) against the canonical writer: the stretch
// found for each member and element is exactly the canonical text of that
// member's value or that element.
void expectStretchesOfWriter(const Json& value) {
  const std::string text = canonical::canonicalJson(value);
  if (value.isObject()) {
    for (const auto& [key, member] : value.asObject()) {
      const std::optional<std::string_view> found = record_text::member(text, value.asObject(), key);
      ASSERT_TRUE(found.has_value()) << key;
      EXPECT_EQ(*found, canonical::canonicalJson(member)) << key;
      expectStretchesOfWriter(member);
    }
  } else if (value.isArray()) {
    const std::optional<std::vector<std::string_view>> found = record_text::elements(text);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), value.asArray().size());
    for (std::size_t i = 0; i < found->size(); ++i) {
      EXPECT_EQ((*found)[i], canonical::canonicalJson(value[i]));
      expectStretchesOfWriter(value[i]);
    }
  }
}

void expectStretchesOfRead(const Json& value) {
  expectStretchesOfWriter(json_reader::parse(canonical::canonicalJson(value)));
}

// Keys are used without escapes; strings and keys that hold quotes,
// backslashes (also right before a closing quote), brackets and text that
// looks like a member must not be mistaken for structure.
Json trickyValue() {
  JsonObject inner;
  inner.set("a\"b", Json("\\"));
  inner.set("state", Json("\\\""));
  inner.set("x", Json("},{\"state\":{\"y\":1}]"));
  inner.set("\\", Json::array({Json(""), Json("\\\\"), Json("\u0001\u001f"), Json("日本語 🚀")}));
  JsonObject outer;
  outer.set("payload", Json(std::move(inner)));
  outer.set("numbers", Json::array({Json(0), Json(-1), Json(1.5), Json(1e21), Json(-2.5e-7)}));
  outer.set("literals", Json::array({Json(true), Json(false), Json(nullptr)}));
  outer.set("empty", Json::array({Json::array(), Json(JsonObject{}), Json::array({Json::array()})}));
  outer.set("state", Json(JsonObject{}));
  return Json(std::move(outer));
}

TEST(RecordText, StretchesAreTheWritersTextsOfEachPart) {
  expectStretchesOfRead(trickyValue());
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    expectStretchesOfRead(testkit::transaction(seed, 3));
    for (const std::string_view kind : testkit::aggregateKinds())
      expectStretchesOfRead(testkit::aggregate(kind, seed));
  }
}

TEST(RecordText, MembersThatDoNotFitFindNothing) {
  const Json read = json_reader::parse(canonical::canonicalJson(trickyValue()));
  const JsonObject& object = read.asObject();
  const std::string text = canonical::canonicalJson(read);
  // Keys only met inside strings or deeper down are not members.
  EXPECT_FALSE(record_text::member(text, object, "y").has_value());
  EXPECT_FALSE(record_text::member(text, object, "a\"b").has_value());
  // The text of another object, a text too short, and an object whose
  // member order is not known to be the text's.
  const Json& payload = read["payload"];
  EXPECT_FALSE(record_text::member(canonical::canonicalJson(payload), object, "state").has_value());
  EXPECT_FALSE(record_text::member("{}", object, "state").has_value());
  EXPECT_FALSE(record_text::member("", object, "state").has_value());
  JsonObject unknownOrder;
  unknownOrder.set("state", Json(1));
  EXPECT_FALSE(record_text::member("{\"state\":1}", unknownOrder, "state").has_value());
}

TEST(RecordText, ElementsOfUnexpectedTextFindNothing) {
  const std::string text = canonical::canonicalJson(Json::array({trickyValue(), trickyValue()}));
  EXPECT_EQ(record_text::elements("[]"), std::vector<std::string_view>{});
  // Every cut of the text, and texts of the wrong kind, give nothing (and
  // read nothing outside themselves).
  for (std::size_t length = 0; length < text.size(); ++length)
    EXPECT_FALSE(record_text::elements(std::string_view(text).substr(0, length)).has_value()) << length;
  for (const std::string_view wrong : {"", "[", "]", "{}", "\"", "[1,]", "[,]", "[\"\\\"]", "[[1]", "[{]"})
    EXPECT_FALSE(record_text::elements(wrong).has_value()) << wrong;
}

// The revisions table of the open: random changes against a plain list, and
// records it must refuse.
Json revisionRecordOf(const std::string& hash, int version) {
  return Json::object({{"revisionHash", Json(hash)}, {"version", Json(version)}});
}

// Random insertions and replacements against a plain list searched from
// the front: the same records in the same order, found by every hash.
TEST(RevisionRecords, AgreeWithAPlainListUnderRandomChanges) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    RevisionRecords records;
    std::vector<std::pair<std::string, Json>> model;
    for (int step = 0; step < 400; ++step) {
      const std::string hash = "h" + std::to_string(random() % 60);
      const Json record = revisionRecordOf(hash, step);
      auto known =
          std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.first == hash; });
      if (random() % 2 == 0) {
        EXPECT_EQ(records.insertNew(record), known == model.end());
        if (known == model.end()) model.emplace_back(hash, record);
      } else {
        records.set(record);
        if (known == model.end())
          model.emplace_back(hash, record);
        else
          known->second = record;
      }
      ASSERT_EQ(records.size(), model.size());
    }
    std::size_t i = 0;
    for (const Json& record : records) {
      EXPECT_EQ(record, model[i].second);
      EXPECT_EQ(records.get(model[i].first), model[i].second);
      EXPECT_TRUE(records.contains(model[i].first));
      ++i;
    }
    EXPECT_EQ(records.find("unknown"), nullptr);
    EXPECT_TRUE(records.get("unknown").isNull());
  }
}

TEST(RevisionRecords, ARecordWithoutATextHashIsRefusedAndChangesNothing) {
  RevisionRecords records;
  ASSERT_TRUE(records.insertNew(revisionRecordOf("a", 1)));
  const RevisionRecords before = records;
  for (const Json& bad :
       {Json::object({{"revisionHash", Json(1)}}), Json::object({}), Json(std::string("a"))}) {
    EXPECT_THROW(records.insertNew(bad), TypeError);
    EXPECT_THROW(records.set(bad), TypeError);
    EXPECT_EQ(records, before);
  }
}

}  // namespace
