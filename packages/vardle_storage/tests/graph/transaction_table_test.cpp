#include "vardle_storage/graph/transaction_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/graph/revision_records.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {
namespace {

// A transaction-shaped record whose values test what the encoding must
// keep: member order that is not canonical, an integer beside the binary64
// number of the same value, text with escapes and a lone surrogate's
// generalised form, nesting, and empty containers.
Json tableTransaction(const std::string& id, int version) {
  JsonObject payload;
  payload.set("kind", Json(version % 2 == 0 ? "document_delta" : "snapshot"));
  payload.set("baseRevisionHash", Json("base-" + std::to_string(version)));
  payload.set("ops", Json::array({Json(1), Json(1.0), Json(-0.5), Json("tab\tquote\"\xED\xA0\x80"),
                                  Json::object({{"z", Json::array()}, {"a", Json::object()}})}));
  JsonObject revision;
  revision.set("revisionHash", Json("rev-" + id + "-" + std::to_string(version)));
  revision.set("objectId", Json("object-" + std::to_string(version % 3)));
  revision.set("parents", Json::array({Json("base-" + std::to_string(version))}));
  revision.set("payload", Json(std::move(payload)));
  JsonObject tx;
  tx.set("transactionId", Json(id));
  tx.set("transactionHash", Json("hash-" + id + "-" + std::to_string(version)));
  tx.set("version", Json(version));
  tx.set("revisions", Json::array({Json(std::move(revision))}));
  return Json(std::move(tx));
}

// Equal values whose objects also list their members in the same order
// (Json's own equality leaves the order out).
bool sameInOrder(const Json& a, const Json& b) {
  if (a.kind() != b.kind()) return false;
  if (a.isArray()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!sameInOrder(a[i], b[i])) return false;
    return true;
  }
  if (!a.isObject()) return a == b;
  if (a.size() != b.size()) return false;
  auto other = b.asObject().begin();
  for (const auto& [key, value] : a.asObject()) {
    if (key != other->first || !sameInOrder(value, other->second)) return false;
    ++other;
  }
  return true;
}

// The same value, member order and number kinds included.
void expectSameValue(const Json& actual, const Json& expected, const std::string& where) {
  EXPECT_EQ(actual, expected) << where;
  EXPECT_TRUE(sameInOrder(actual, expected)) << where;
}

// Random changes to a table of trees and an encoded one: both hold the same
// transactions in the same order, found, hashed and listed alike.
TEST(TransactionTable, EncodedAgreesWithTreesUnderRandomChanges) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    TransactionTable trees;
    TransactionTable encoded = TransactionTable::encoded();
    ASSERT_TRUE(encoded.isEncoded());
    ASSERT_FALSE(trees.isEncoded());
    for (int step = 0; step < 200; ++step) {
      const std::string id = "tx-" + std::to_string(random() % 40);
      const Json tx = tableTransaction(id, step);
      switch (random() % 4) {
        case 0:
          trees.set(id, tx);
          encoded.set(id, tx);
          break;
        case 1:
          EXPECT_EQ(encoded.insertNew(id, tx), trees.insertNew(id, tx)) << step;
          break;
        case 2:
          EXPECT_EQ(encoded.erase(id), trees.erase(id)) << step;
          break;
        default: {
          const std::vector<std::string> ids{id, "tx-" + std::to_string(random() % 40), "absent"};
          trees.eraseAll(ids);
          encoded.eraseAll(ids);
        }
      }
      ASSERT_EQ(encoded.size(), trees.size()) << step;
    }
    std::vector<std::pair<std::string, Json>> treeOrder;
    trees.forEachHash([&](const std::string& id, const Json& hash) { treeOrder.emplace_back(id, hash); });
    std::vector<std::pair<std::string, Json>> encodedOrder;
    encoded.forEachHash(
        [&](const std::string& id, const Json& hash) { encodedOrder.emplace_back(id, hash); });
    EXPECT_EQ(encodedOrder, treeOrder);
    std::size_t position = 0;
    for (const auto& [id, tx] : encoded) {
      ASSERT_LT(position, treeOrder.size());
      EXPECT_EQ(id, treeOrder[position].first);
      expectSameValue(tx, trees.find(id), id);
      expectSameValue(encoded.hashOf(id), trees.hashOf(id), id);
      EXPECT_TRUE(encoded.contains(id));
      ASSERT_NE(encoded.encodedOf(id), nullptr);
      EXPECT_EQ(encoded.encodedOf(id)->id(), Json(id));
      ++position;
    }
    EXPECT_EQ(position, trees.size());
    EXPECT_TRUE(encoded == trees);
    EXPECT_EQ(encoded.trees(), trees.trees());
    EXPECT_TRUE(encoded.find("absent").isNull());
    EXPECT_TRUE(encoded.hashOf("absent").isNull());
    EXPECT_EQ(trees.encodedOf(treeOrder.empty() ? "absent" : treeOrder.front().first), nullptr);
  }
}

// The ids a copy changed since the table it was copied from, as a plain
// comparison of every id and hash finds them: copies that only grew (the
// shared records first, as an extended graph's), and copies changed
// anywhere (a transaction replaced with another hash or the same one,
// erased, added back), for encoded tables and tables of trees.
TEST(TransactionTable, IdsChangedSinceACopyAreThoseAPlainComparisonFinds) {
  const auto plain = [](const TransactionTable& newer, const TransactionTable& older) {
    std::vector<std::string> changed;
    newer.forEachHash([&](const std::string& id, const Json& hash) {
      if (!older.contains(id) || older.hashOf(id) != hash) changed.push_back(id);
    });
    return changed;
  };
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    for (const bool encodedTable : {true, false}) {
      TransactionTable older = encodedTable ? TransactionTable::encoded() : TransactionTable();
      for (int i = 0; i < 30; ++i)
        older.set("tx-" + std::to_string(i), tableTransaction("tx-" + std::to_string(i), i));
      TransactionTable newer = older;
      const bool onlyGrows = seed % 2 == 0;
      for (int step = 0; step < static_cast<int>(random() % 8); ++step) {
        const std::string id =
            "tx-" + std::to_string(random() % (onlyGrows ? 1000 : 45) + (onlyGrows ? 30 : 0));
        switch (onlyGrows ? 0 : random() % 4) {
          case 0:
            newer.set(id, tableTransaction(id, static_cast<int>(random() % 50)));
            break;
          case 1:
            // The same transaction again: another record, the same hash.
            if (older.contains(id)) newer.set(id, older.find(id));
            break;
          case 2:
            newer.erase(id);
            break;
          default:
            newer.erase(id);
            newer.set(id, tableTransaction(id, static_cast<int>(random() % 50)));
        }
      }
      std::vector<std::string> changed;
      for (const std::string_view id : newer.idsChangedSince(older))
        changed.emplace_back(id);
      EXPECT_EQ(changed, plain(newer, older)) << encodedTable;
      EXPECT_TRUE(older.idsChangedSince(older).empty());
    }
  }
}

// An encoded revision gives the record it was taken from, and its state
// answers as a state holding the tree does.
TEST(TransactionTable, EncodedRevisionsAnswerAsTheirTrees) {
  for (const int version : {1, 2}) {
    const Json tx = tableTransaction("tx-a", version);
    const auto encoded = std::make_shared<const EncodedTransaction>(tx);
    expectSameValue(encoded->decode(), tx, "transaction");
    ASSERT_EQ(encoded->revisionHashes().size(), 1u);
    EXPECT_TRUE(encoded->revisionHashes().front().sameRep(tx["revisions"][0]["revisionHash"]));
    EXPECT_TRUE(encoded->revision(1).isNull());

    const Json& revision = tx["revisions"][0];
    const std::shared_ptr<const EncodedRevision> kept = EncodedRevision::of(encoded, 0, revision);
    expectSameValue(kept->record(), revision, "record");
    EXPECT_TRUE(kept->parents.sameRep(revision["parents"]));
    EXPECT_EQ(kept->deltaBase, version % 2 == 0 ? revision["payload"]["baseRevisionHash"] : Json());

    const RevisionState fromTree(revision, Json::object({{"id", Json("x")}}));
    const RevisionState fromBytes(kept, Json::object({{"id", Json("x")}}));
    EXPECT_FALSE(fromTree.isEncoded());
    EXPECT_TRUE(fromBytes.isEncoded());
    expectSameValue(fromBytes.revision(), fromTree.revision(), "state record");
    EXPECT_EQ(fromBytes.objectId(), fromTree.objectId());
    EXPECT_EQ(fromBytes.revisionHash(), fromTree.revisionHash());
    EXPECT_EQ(fromBytes.parents(), fromTree.parents());
    EXPECT_EQ(fromBytes.deltaBase(), fromTree.deltaBase());
  }
  try {
    const RevisionState missing(std::shared_ptr<const EncodedRevision>(), Json::object());
    FAIL() << "a state without its record was built";
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kEncodedRevisionMissing);
  }
}

// A transaction of `count` revisions, each told apart by its object id,
// parents and a text of the transaction's own.
Json transactionOfRevisions(const std::string& id, int count) {
  JsonArray revisions;
  for (int i = 0; i < count; ++i)
    revisions.push_back(
        Json::object({{"revisionHash", Json("rev-" + id + "-" + std::to_string(i))},
                      {"objectId", Json("object-" + std::to_string(i))},
                      {"parents", Json::array({Json("parent-" + id)})},
                      {"payload", Json::object({{"text", Json(id + "/" + std::to_string(i))}})}}));
  return Json::object({{"transactionId", Json(id)},
                       {"transactionHash", Json("hash-" + id)},
                       {"revisions", Json(std::move(revisions))}});
}

// Revisions asked of several transactions in turn, in random order, with
// transactions dropped and made again (the allocator may give the new one
// the old one's place): each answer is the revision of the transaction
// asked, never of one decoded before, on each thread.
TEST(TransactionTable, RevisionsOfManyTransactionsAskedInTurnAnswerForTheirOwn) {
  std::mt19937 random(47);
  std::vector<Json> trees;
  std::vector<EncodedTransactionPtr> encoded;
  for (int i = 0; i < 4; ++i) {
    trees.push_back(transactionOfRevisions("tx-" + std::to_string(i), 1 + 3 * i));
    encoded.push_back(std::make_shared<const EncodedTransaction>(trees.back()));
  }
  int made = 4;
  const auto askRandomly = [&](std::mt19937& draw, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const std::size_t which = draw() % encoded.size();
      const std::size_t count = trees[which]["revisions"].size();
      const std::size_t index = draw() % (count + 1);
      const Json expected = index < count ? trees[which]["revisions"][index] : Json();
      expectSameValue(encoded[which]->revision(index), expected,
                      "transaction " + std::to_string(which) + ", revision " + std::to_string(index));
    }
  };
  for (int step = 0; step < 40; ++step) {
    askRandomly(random, 10);
    // Drop one and make another in its place, which the allocator may put
    // where the dropped one was.
    const std::size_t replaced = random() % encoded.size();
    encoded[replaced].reset();
    trees[replaced] = transactionOfRevisions("tx-" + std::to_string(made++), 2 + step % 5);
    encoded[replaced] = std::make_shared<const EncodedTransaction>(trees[replaced]);
  }
  // A transaction made where the last one asked was: the same address.
  std::optional<EncodedTransaction> slot;
  for (int i = 0; i < 3; ++i) {
    const Json tree = transactionOfRevisions("in-place-" + std::to_string(i), 3);
    slot.reset();
    slot.emplace(tree);
    expectSameValue(slot->revision(1), tree["revisions"][1], "made in place " + std::to_string(i));
  }
  // Other threads keep their own last transaction.
  std::vector<std::thread> threads;
  for (unsigned seed = 1; seed <= 3; ++seed)
    threads.emplace_back([&askRandomly, seed] {
      std::mt19937 own(seed);
      askRandomly(own, 200);
    });
  for (std::thread& thread : threads)
    thread.join();
}

// Records held encoded and as trees in one table, against a plain list.
TEST(RevisionRecords, EncodedAndTreeRecordsAgreeWithAPlainList) {
  std::mt19937 random(7);
  RevisionRecords records;
  std::vector<std::pair<std::string, Json>> model;
  for (int step = 0; step < 300; ++step) {
    const Json tx = tableTransaction("tx-" + std::to_string(random() % 30), step);
    Json revision = tx["revisions"][0];
    JsonObject renamed = revision.asObject();
    const std::string hash = "h" + std::to_string(random() % 50);
    renamed.set("revisionHash", Json(hash));
    revision = Json(std::move(renamed));
    JsonObject carrier = tx.asObject();
    carrier.set("revisions", Json::array({revision}));
    const auto encoded = std::make_shared<const EncodedTransaction>(Json(carrier));
    const auto known =
        std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == hash; });
    switch (random() % 4) {
      case 0:
        EXPECT_EQ(records.insertNew(revision), known == model.end());
        if (known == model.end()) model.emplace_back(hash, revision);
        break;
      case 1:
        EXPECT_EQ(records.insertNewEncoded(EncodedRevision::of(encoded, 0, revision)), known == model.end());
        if (known == model.end()) model.emplace_back(hash, revision);
        break;
      case 2:
        records.set(revision);
        if (known == model.end())
          model.emplace_back(hash, revision);
        else
          known->second = revision;
        break;
      default:
        records.setEncoded(EncodedRevision::of(encoded, 0, revision));
        if (known == model.end())
          model.emplace_back(hash, revision);
        else
          known->second = revision;
    }
    ASSERT_EQ(records.size(), model.size());
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    expectSameValue(records.recordAt(i), model[i].second, model[i].first);
    expectSameValue(records.record(model[i].first), model[i].second, model[i].first);
    const bool encoded = records.encodedAt(i) != nullptr;
    EXPECT_EQ(records.encodedOf(model[i].first) != nullptr, encoded);
    EXPECT_EQ(records.get(model[i].first).isNull(), encoded);
  }
  EXPECT_TRUE(records.record("unknown").isNull());
  EXPECT_EQ(records.encodedOf("unknown"), nullptr);
}

}  // namespace
}  // namespace vardle
