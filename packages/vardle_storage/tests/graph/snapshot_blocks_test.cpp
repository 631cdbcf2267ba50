#include "graph/snapshot_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/shared_texts.h"
#include "graph/transaction_reader.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/text_key_table.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

using namespace vardle;
using vardle::snapshot_blocks::identical;
using vardle::snapshot_blocks::SnapshotBlocks;

namespace {

Json snapshotBlocksBlock(const std::string& text) {
  return Json::object(
      {{"id", "b"}, {"runs", Json::array({Json::object({{"text", text}})})}, {"type", "para"}});
}

// A transaction with one snapshot revision of `objectId` holding `blocks`.
Json snapshotBlocksTransaction(const std::string& objectId, Json blocks) {
  Json data = Json::object({{"blocksById", std::move(blocks)}, {"title", "t"}});
  Json state = Json::object({{"data", std::move(data)}, {"id", objectId}});
  Json payload = Json::object({{"kind", "snapshot"}, {"state", std::move(state)}});
  Json revision = Json::object({{"objectId", objectId}, {"payload", std::move(payload)}});
  return Json::object({{"revisions", Json::array({std::move(revision)})}});
}

const Json& blockOf(const Json& tx, const std::string& id) {
  return tx["revisions"][0]["payload"]["state"]["data"]["blocksById"][id];
}

TEST(SnapshotBlocks, IdenticalMeansWrittenTheSameWay) {
  const Json shared = snapshotBlocksBlock("x");
  struct Case {
    const char* what;
    Json a;
    Json b;
    bool expected;
  };
  const double zero = 0.0;
  const std::vector<Case> cases = {
      {"equal trees", snapshotBlocksBlock("x"), snapshotBlocksBlock("x"), true},
      {"one shared value", shared, shared, true},
      {"other text", snapshotBlocksBlock("x"), snapshotBlocksBlock("y"), false},
      {"members in another order", Json::object({{"a", 1}, {"b", 2}}), Json::object({{"b", 2}, {"a", 1}}),
       false},
      {"a member more", Json::object({{"a", 1}}), Json::object({{"a", 1}, {"b", 2}}), false},
      {"integer and binary64", Json(1), Json(1.0), false},
      {"zero and negative zero", Json(zero), Json(-zero), false},
      {"same binary64", Json(0.1), Json(0.1), true},
      {"NaN with itself", Json(std::numeric_limits<double>::quiet_NaN()),
       Json(std::numeric_limits<double>::quiet_NaN()), true},
      {"arrays of other length", Json::array({1, 2}), Json::array({1}), false},
      {"arrays in another order", Json::array({1, 2}), Json::array({2, 1}), false},
      {"null and false", Json(), Json(false), false},
      {"empty object and empty array", Json::object(), Json::array(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identical(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(identical(c.b, c.a), c.expected) << c.what << " (swapped)";
  }
}

TEST(SnapshotBlocks, LaterSnapshotsShareOnlyIdenticalBlocksOfTheSameObject) {
  SnapshotBlocks sharing;
  Json first = snapshotBlocksTransaction(
      "doc-1", Json::object({{"b1", snapshotBlocksBlock("one")}, {"b2", snapshotBlocksBlock("two")}}));
  sharing.share(first);

  // Equal b1, changed b2, a new b3, and a b4 whose members stand in another order.
  Json reordered = Json::object({{"type", "para"}, {"id", "b"}, {"runs", Json::array()}});
  Json second = snapshotBlocksTransaction("doc-1", Json::object({{"b1", snapshotBlocksBlock("one")},
                                                                 {"b2", snapshotBlocksBlock("two!")},
                                                                 {"b3", snapshotBlocksBlock("three")},
                                                                 {"b4", reordered}}));
  const std::string before = second.dump();
  const std::string canonicalBefore = canonical::canonicalJson(second);
  sharing.share(second);
  EXPECT_TRUE(blockOf(second, "b1").sameRep(blockOf(first, "b1")));
  EXPECT_FALSE(blockOf(second, "b2").sameRep(blockOf(first, "b2")));
  EXPECT_EQ(second.dump(), before);
  EXPECT_EQ(canonical::canonicalJson(second), canonicalBefore);

  // Another object with the same block ids and texts shares nothing.
  Json other = snapshotBlocksTransaction("doc-2", Json::object({{"b1", snapshotBlocksBlock("one")}}));
  sharing.share(other);
  EXPECT_FALSE(blockOf(other, "b1").sameRep(blockOf(first, "b1")));

  // The next snapshot compares with the last one taken: b3 came with it.
  Json third = snapshotBlocksTransaction(
      "doc-1",
      Json::object({{"b3", snapshotBlocksBlock("three")},
                    {"b4", Json::object({{"id", "b"}, {"runs", Json::array()}, {"type", "para"}})}}));
  sharing.share(third);
  EXPECT_TRUE(blockOf(third, "b3").sameRep(blockOf(second, "b3")));
  EXPECT_FALSE(blockOf(third, "b4").sameRep(blockOf(second, "b4")));
  EXPECT_EQ(blockOf(third, "b4").dump(), R"({"id":"b","runs":[],"type":"para"})");
}

TEST(SnapshotBlocks, AHeldTransactionIsCopiedNotChanged) {
  SnapshotBlocks sharing;
  Json first = snapshotBlocksTransaction("doc-1", Json::object({{"b1", snapshotBlocksBlock("one")}}));
  sharing.share(first);
  Json second = snapshotBlocksTransaction("doc-1", Json::object({{"b1", snapshotBlocksBlock("one")}}));
  const Json held = second;
  const Json heldBlock = blockOf(held, "b1");
  sharing.share(second);
  EXPECT_TRUE(blockOf(second, "b1").sameRep(blockOf(first, "b1")));
  EXPECT_TRUE(blockOf(held, "b1").sameRep(heldBlock));
  EXPECT_FALSE(blockOf(held, "b1").sameRep(blockOf(first, "b1")));
}

TEST(SnapshotBlocks, ShapesWithoutABlockMapAreLeftAlone) {
  SnapshotBlocks sharing;
  for (Json tx :
       {Json(), Json::object(), Json::object({{"revisions", 3}}),
        Json::object({{"revisions", Json::array({Json(1), Json::object({{"payload", 2}})})}}),
        Json::object({{"revisions", Json::array({Json::object(
                                        {{"objectId", "doc-1"},
                                         {"payload", Json::object({{"kind", "document_delta"}})}})})}})}) {
    const std::string before = tx.dump();
    sharing.share(tx);
    EXPECT_EQ(tx.dump(), before);
  }
}

// Calls `visit` with every string, list and object of `value`, in the
// order its text holds them.
template <typename Visit>
void snapshotBlocksEachHeld(const Json& value, Visit&& visit) {
  if (value.identity() != nullptr) visit(value.identity());
  if (value.isArray()) {
    for (const Json& item : value.asArray())
      snapshotBlocksEachHeld(item, visit);
  } else if (value.isObject()) {
    for (const auto& member : value.asObject())
      snapshotBlocksEachHeld(member.second, visit);
  }
}

// Every string, list and object in `value`, by identity.
void snapshotBlocksIdentities(const Json& value, std::set<const void*>& into) {
  snapshotBlocksEachHeld(value, [&](const void* identity) { into.insert(identity); });
}

// For every string, list and object of `value` in the order its text holds
// them, the position of the first one with the same identity: which values
// a tree shares within itself, whatever their addresses.
std::vector<std::size_t> snapshotBlocksSharing(const Json& value) {
  std::map<const void*, std::size_t> seen;
  std::vector<std::size_t> sharing;
  snapshotBlocksEachHeld(value, [&](const void* identity) {
    sharing.push_back(seen.try_emplace(identity, seen.size()).first->second);
  });
  return sharing;
}

// A block as a writer stores it: members out of key order, binary64 numbers
// beside integers, empty lists and maps, a text the block repeats.
Json snapshotBlocksStoredBlock(const std::string& text) {
  return Json::object({{"id", "b"},
                       {"type", "para"},
                       {"attrs", Json::object({{"width", 0.25}, {"level", 2}, {"hidden", false}})},
                       {"runs", Json::array({Json::object({{"text", text}, {"marks", Json::object()}}),
                                             Json::object({{"text", text}, {"marks", Json::array()}})})},
                       {"children", Json::array()},
                       {"extensions", Json::object({{"note", Json()}, {"scale", -1.5}, {"kind", "para"}})}});
}

// The blocks a reader took from a file read before for the same object stay
// shared only when accepting the transactions in order would share them the
// same way; otherwise the transaction is made again, and holds what reading
// its file alone gives: equal to it member for member and kind for kind,
// written alike, its values shared among themselves as that reading shares
// them and with nothing the earlier file holds.
TEST(SnapshotBlocks, TakenBlocksThatAcceptingInOrderWouldNotShareAreMadeAgain) {
  const Json firstBlocks =
      Json::object({{"b1", snapshotBlocksStoredBlock("one")}, {"b2", snapshotBlocksStoredBlock("two")}});
  const std::string firstText = snapshotBlocksTransaction("doc-1", firstBlocks).dump();
  const std::string secondText =
      snapshotBlocksTransaction("doc-1", Json::object({{"b1", snapshotBlocksStoredBlock("one")},
                                                       {"b2", snapshotBlocksStoredBlock("two")},
                                                       {"b3", snapshotBlocksStoredBlock("one")}}))
          .dump();
  snapshot_blocks::ReadBlocks table;
  snapshot_blocks::BlockReading firstReading(table);
  const Json first = std::move(
      strict_json::readVaultJsonBytes(firstText, strict_json::kDefaultMaxBytes, &firstReading).value);
  firstReading.enterRead();
  ASSERT_TRUE(firstReading.takenBlocks().empty());
  std::set<const void*> firstValues;
  snapshotBlocksIdentities(first, firstValues);
  const std::set<const void*> everlasting = {Json(JsonArray{}).identity(), Json(JsonObject{}).identity()};

  for (const bool firstAcceptedBefore : {true, false}) {
    SCOPED_TRACE(firstAcceptedBefore ? "first file accepted before" : "first file not accepted before");
    snapshot_blocks::BlockReading secondReading(table);
    transaction_reader::ReadResult result;
    result.tx = std::move(
        strict_json::readVaultJsonBytes(secondText, strict_json::kDefaultMaxBytes, &secondReading).value);
    result.takenBlocks = secondReading.takenBlocks();
    ASSERT_EQ(result.takenBlocks.size(), 2u);
    ASSERT_TRUE(blockOf(result.tx, "b1").sameRep(blockOf(first, "b1")));
    const Json taken = result.tx;

    SnapshotBlocks sharing;
    if (firstAcceptedBefore) {
      Json accepted = first;
      sharing.share(accepted);
    }
    transaction_reader::settleTakenBlocks(result, sharing);
    EXPECT_TRUE(result.takenBlocks.empty());
    if (firstAcceptedBefore) {
      EXPECT_TRUE(result.tx.sameRep(taken));
      continue;
    }
    const Json alone = strict_json::parseVaultJson(secondText);
    // The key order each object's reading noted, before anything writes
    // them (the canonical writer notes it where it is not known).
    for (const char* id : {"b1", "b2", "b3"}) {
      SCOPED_TRACE(id);
      const Json& block = blockOf(result.tx, id);
      EXPECT_EQ(block.asObject().keyOrder(), blockOf(alone, id).asObject().keyOrder());
      EXPECT_EQ(block["attrs"].asObject().keyOrder(), blockOf(alone, id)["attrs"].asObject().keyOrder());
      EXPECT_TRUE(block["attrs"]["width"].isDouble());
      EXPECT_TRUE(block["attrs"]["level"].isInt());
    }
    EXPECT_EQ(result.tx.asObject().keyOrder(), alone.asObject().keyOrder());
    EXPECT_TRUE(result.tx == alone);
    EXPECT_EQ(result.tx.dump(), secondText);
    EXPECT_EQ(canonical::canonicalJson(result.tx), canonical::canonicalJson(alone));
    EXPECT_EQ(snapshotBlocksSharing(result.tx), snapshotBlocksSharing(alone));
    std::set<const void*> settled;
    snapshotBlocksIdentities(result.tx, settled);
    for (const void* value : settled)
      EXPECT_TRUE(everlasting.contains(value) || !firstValues.contains(value));
    // Accepting it then shares as accepting the file read alone does.
    Json settledAccepted = result.tx;
    Json aloneAccepted = alone;
    SnapshotBlocks settledSharing;
    SnapshotBlocks aloneSharing;
    settledSharing.share(settledAccepted);
    aloneSharing.share(aloneAccepted);
    EXPECT_EQ(snapshotBlocksSharing(settledAccepted), snapshotBlocksSharing(aloneAccepted));
  }
}

// Differential against the files: an open of an edited vault holds every
// transaction exactly as its file reads, while the snapshots of one document
// share their unchanged blocks.
TEST(SnapshotBlocks, AnOpenHoldsEveryTransactionAsItsFileReadsAndSharesBlocks) {
  testkit::ProcessorCountForTest processors(3);
  testkit::ScratchDirectory scratch;
  const std::string vault = scratch.path() + "/vault";
  testkit::writeEditedVault(vault, 6, 9, 4);
  const std::shared_ptr<VaultGraph> graph = storage_test::quietOpen(vault);
  ASSERT_FALSE(graph->isIncomplete());

  const std::map<std::string, Json> fromFiles = storage_test::looseTransactionsById(vault);
  ASSERT_EQ(graph->transactions().size(), fromFiles.size());
  std::size_t sharedBlocks = 0;
  std::map<const void*, int> holders;
  for (const auto& [id, tx] : graph->transactions()) {
    ASSERT_TRUE(fromFiles.contains(id)) << id;
    EXPECT_EQ(tx.dump(), fromFiles.at(id).dump()) << id;
    EXPECT_EQ(canonical::canonicalJson(tx), canonical::canonicalJson(fromFiles.at(id))) << id;
    for (const Json& revision : tx["revisions"].asArray()) {
      const Json& payload = revision["payload"];
      if (payload["kind"] != Json("snapshot")) continue;
      const Json* blocks = payload["state"]["data"].find("blocksById");
      if (blocks == nullptr) continue;
      for (const auto& member : blocks->asObject())
        if (++holders[member.second.identity()] == 2) ++sharedBlocks;
    }
  }
  EXPECT_GT(sharedBlocks, 0u);
}

// --- Taken blocks against reading each file alone ----------------------------

// A change made to the last snapshot of every document when another one
// comes before it (whose blocks a parallel open takes from the earlier
// snapshot's), given the transaction as its file reads, written back in the
// same member order. Nothing builds on a last snapshot, so what the change
// does shows on that revision alone.
struct TakenBlocksChange {
  const char* name;
  void (*change)(Json& state, Json& revision);
  // Whether the records' hashes are written again after the change, and
  // the state hash too.
  bool rehashRecords;
  bool rehashState;
  // What the open must show: the changed snapshots verified, or not
  // verified (their files refused or their revisions unresolved), or their
  // files refused, which is an issue.
  enum { kVerified, kNotVerified, kFileRefused } expected;
};

Json& takenBlocksData(Json& state) { return *state.mutableObject().findMutable("data"); }

// The first text run of the first block that has one.
Json* takenBlocksFirstRunText(Json& state) {
  Json& blocks = *takenBlocksData(state).mutableObject().findMutable("blocksById");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string id = blocks.asObject().at(i).first;
    Json& block = *blocks.mutableObject().findMutable(id);
    Json* runs = block.mutableObject().findMutable("runs");
    if (runs == nullptr || !runs->isArray() || runs->asArray().empty()) continue;
    Json* text = (*runs).mutableArray()[0].mutableObject().findMutable("text");
    if (text != nullptr && text->isString() && !text->asString().empty()) return text;
  }
  return nullptr;
}

void takenBlocksMoveLastRootFirst(Json& state, Json&) {
  JsonArray& roots = takenBlocksData(state).mutableObject().findMutable("rootBlockIds")->mutableArray();
  ASSERT_GE(roots.size(), 2u);
  Json last = roots.back();
  roots.pop_back();
  roots.insert(roots.begin(), std::move(last));
}

// The second root, unchanged, becomes a child of the first as well.
void takenBlocksOwnSecondRootTwice(Json& state, Json&) {
  Json& data = takenBlocksData(state);
  const JsonArray& roots = data["rootBlockIds"].asArray();
  ASSERT_GE(roots.size(), 2u);
  Json& first =
      *data.mutableObject().findMutable("blocksById")->mutableObject().findMutable(roots[0].asString());
  first.mutableObject().findMutable("children")->mutableArray().push_back(roots[1]);
}

void takenBlocksChangeOneByte(Json& state, Json&) {
  Json* text = takenBlocksFirstRunText(state);
  ASSERT_NE(text, nullptr);
  std::string changed = text->asString();
  changed[0] = changed[0] == 'x' ? 'y' : 'x';
  *text = Json(std::move(changed));
}

// A block keeps its id but gains a member the contract does not know.
void takenBlocksBreakTheContract(Json& state, Json&) {
  Json& blocks = *takenBlocksData(state).mutableObject().findMutable("blocksById");
  ASSERT_FALSE(blocks.asObject().empty());
  const std::string id = blocks.asObject().at(0).first;
  blocks.mutableObject().findMutable(id)->mutableObject().set("unknownMember", Json(true));
}

void takenBlocksNameAnotherState(Json&, Json& revision) {
  revision.mutableObject().set("stateHash", Json(std::string(64, 'a')));
}

const TakenBlocksChange kTakenBlocksChanges[] = {
    {"roots reordered around unchanged blocks", takenBlocksMoveLastRootFirst, true, true,
     TakenBlocksChange::kVerified},
    {"an unchanged block owned twice", takenBlocksOwnSecondRootTwice, true, true,
     TakenBlocksChange::kNotVerified},
    {"one byte off an earlier block, hashes as before", takenBlocksChangeOneByte, false, false,
     TakenBlocksChange::kFileRefused},
    {"one byte off an earlier block, records rehashed", takenBlocksChangeOneByte, true, false,
     TakenBlocksChange::kNotVerified},
    {"a block of an earlier id outside the contract", takenBlocksBreakTheContract, true, true,
     TakenBlocksChange::kFileRefused},
    {"unchanged blocks under a wrong state hash", takenBlocksNameAnotherState, true, false,
     TakenBlocksChange::kNotVerified},
};

// Applies `change` to the last snapshot revision of every document that has
// a parent (see TakenBlocksChange); returns the revision hashes those
// revisions end with.
std::vector<std::string> takenBlocksChangeLastSnapshots(const std::string& vault,
                                                        const TakenBlocksChange& change) {
  std::map<std::string, Json> files;
  std::set<std::string> named;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vault + "/revisions/loose")) {
    if (!entry.is_regular_file()) continue;
    Json tx = strict_json::readVaultJsonFile(*FileSystem::posix(), entry.path().string());
    for (const Json& revision : tx["revisions"].asArray())
      for (const Json& parent : revision["parents"].asArray())
        named.insert(parent.asString());
    files.emplace(entry.path().string(), std::move(tx));
  }
  std::vector<std::string> changed;
  for (auto& [path, tx] : files) {
    bool touched = false;
    JsonArray& revisions = tx.mutableObject().findMutable("revisions")->mutableArray();
    for (Json& revision : revisions) {
      Json& payload = *revision.mutableObject().findMutable("payload");
      if (payload["kind"] != Json("snapshot") || revision["parents"].asArray().empty() ||
          named.contains(revision["revisionHash"].asString()))
        continue;
      Json& state = *payload.mutableObject().findMutable("state");
      if (state["kind"] != Json("document")) continue;
      change.change(state, revision);
      if (change.rehashState) revision.mutableObject().set("stateHash", Json(canonical::jsonHash(state)));
      if (change.rehashRecords)
        revision.mutableObject().set("revisionHash", Json(canonical::envelopeHash(revision, "revisionHash")));
      changed.push_back(revision["revisionHash"].asString());
      touched = true;
    }
    if (!touched) continue;
    if (change.rehashRecords)
      tx.mutableObject().set("transactionHash", Json(canonical::envelopeHash(tx, "transactionHash")));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << tx.dump();
  }
  return changed;
}

// Each change, in a vault whose later snapshots repeat most blocks of the
// ones before: the parallel open, whose readers take those blocks from the
// files read before, shows what opening on one processor shows (every file
// read alone), and the change has the effect it must have there.
TEST(SnapshotBlocks, TakenBlocksChangeNothingAnOpenOfEachFileAloneFinds) {
  testkit::ScratchDirectory scratch;
  const std::string base = scratch.path() + "/base";
  testkit::writeEditedVault(base, 6, 8, 4);
  for (const TakenBlocksChange& change : kTakenBlocksChanges) {
    SCOPED_TRACE(change.name);
    const std::string vault = scratch.path() + "/changed";
    std::filesystem::remove_all(vault);
    std::filesystem::copy(base, vault, std::filesystem::copy_options::recursive);
    const std::vector<std::string> changed = takenBlocksChangeLastSnapshots(vault, change);
    ASSERT_FALSE(changed.empty());

    storage_test::OpenOutcome alone;
    {
      const storage_test::Processors processors(1);
      alone = storage_test::outcomeOfGraph(*storage_test::quietOpen(vault));
    }
    for (const std::size_t count : {2u, 3u, 4u}) {
      SCOPED_TRACE("processors " + std::to_string(count));
      const storage_test::Processors processors(count);
      const storage_test::OpenOutcome parallel =
          storage_test::outcomeOfGraph(*storage_test::quietOpen(vault));
      EXPECT_TRUE(parallel == alone) << storage_test::describe(parallel) << "\nalone:\n"
                                     << storage_test::describe(alone);
    }
    for (const std::string& hash : changed) {
      const bool verified = alone.stateHashes.contains(hash);
      const bool unresolved = std::binary_search(alone.unresolved.begin(), alone.unresolved.end(), hash);
      switch (change.expected) {
        case TakenBlocksChange::kVerified:
          EXPECT_TRUE(verified) << hash;
          break;
        case TakenBlocksChange::kNotVerified:
          EXPECT_FALSE(verified) << hash;
          break;
        case TakenBlocksChange::kFileRefused:
          EXPECT_FALSE(verified || unresolved) << hash;
          break;
      }
    }
    if (change.expected == TakenBlocksChange::kFileRefused) {
      EXPECT_NE(std::find(alone.issues.begin(), alone.issues.end(), "invalid_transaction"),
                alone.issues.end());
    }
  }
}

}  // namespace

// Texts shared while transactions are accepted.
namespace {

using vardle::shared_texts::SharedTexts;

// Built from separate strings every time, as a reader builds them.
Json sharedTextsText(const std::string& text) { return Json(std::string(text)); }

// A transaction with one revision `hash` of `objectId` over `parents`; a
// delta over the first parent (stamped `updatedAt`) when there is one.
Json sharedTextsTransaction(const std::string& hash, const std::string& objectId,
                            const std::vector<std::string>& parents, const std::string& updatedAt = "t1") {
  JsonArray parentList;
  for (const std::string& parent : parents)
    parentList.push_back(sharedTextsText(parent));
  Json payload = parents.empty()
                     ? Json::object({{"kind", "snapshot"}, {"state", Json::object()}})
                     : Json::object({{"baseRevisionHash", sharedTextsText(parents.front())},
                                     {"headerSet", Json::object({{"updatedAt", sharedTextsText(updatedAt)}})},
                                     {"kind", "document_delta"}});
  Json revision = Json::object({{"authoredAt", sharedTextsText("t1")},
                                {"objectId", sharedTextsText(objectId)},
                                {"parents", Json(std::move(parentList))},
                                {"payload", std::move(payload)},
                                {"revisionHash", sharedTextsText(hash)}});
  return Json::object({{"revisions", Json::array({std::move(revision)})}, {"transactionId", "tx-" + hash}});
}

const Json& sharedTextsRevision(const Json& tx) { return tx["revisions"][0]; }

TEST(SharedTexts, EqualHashesAndIdsAreHeldOnceInWhateverOrderTheyCome) {
  SharedTexts sharing;
  // The child comes before its parent, the grandchild after both.
  Json child = sharedTextsTransaction("h2", "doc-1", {"h1"});
  Json parent = sharedTextsTransaction("h1", "doc-1", {});
  Json grandchild = sharedTextsTransaction("h3", "doc-1", {"h2"}, "t2");
  Json other = sharedTextsTransaction("h9", "doc-2", {"h1"});
  std::vector<std::string> dumps;
  for (Json* tx : {&child, &parent, &grandchild, &other}) {
    const std::string before = tx->dump();
    const std::string canonicalBefore = canonical::canonicalJson(*tx);
    sharing.share(*tx);
    EXPECT_EQ(tx->dump(), before);
    EXPECT_EQ(canonical::canonicalJson(*tx), canonicalBefore);
  }
  const Json& c = sharedTextsRevision(child);
  const Json& p = sharedTextsRevision(parent);
  const Json& g = sharedTextsRevision(grandchild);
  const Json& o = sharedTextsRevision(other);
  // The first value met stays: the child's parent, then the parent's own hash.
  EXPECT_TRUE(p["revisionHash"].sameRep(c["parents"][0]));
  EXPECT_TRUE(c["payload"]["baseRevisionHash"].sameRep(c["parents"][0]));
  EXPECT_TRUE(g["parents"][0].sameRep(c["revisionHash"]));
  EXPECT_TRUE(o["parents"][0].sameRep(c["parents"][0]));
  EXPECT_TRUE(p["objectId"].sameRep(c["objectId"]));
  EXPECT_TRUE(g["objectId"].sameRep(c["objectId"]));
  EXPECT_FALSE(o["objectId"].sameRep(c["objectId"]));
  // The update time takes the authoring time only when the two are equal.
  EXPECT_TRUE(c["payload"]["headerSet"]["updatedAt"].sameRep(c["authoredAt"]));
  EXPECT_FALSE(g["payload"]["headerSet"]["updatedAt"].sameRep(g["authoredAt"]));
  EXPECT_EQ(g["payload"]["headerSet"]["updatedAt"], Json("t2"));
}

TEST(SharedTexts, AHeldTransactionIsCopiedNotChanged) {
  SharedTexts sharing;
  Json parent = sharedTextsTransaction("h1", "doc-1", {});
  sharing.share(parent);
  Json child = sharedTextsTransaction("h2", "doc-1", {"h1"});
  const Json held = child;
  const Json heldParent = sharedTextsRevision(held)["parents"][0];
  sharing.share(child);
  EXPECT_TRUE(sharedTextsRevision(child)["parents"][0].sameRep(sharedTextsRevision(parent)["revisionHash"]));
  EXPECT_TRUE(sharedTextsRevision(held)["parents"][0].sameRep(heldParent));
  EXPECT_EQ(held.dump(), child.dump());
  // Sharing what is shared already changes nothing, not even by copying.
  const Json again = child;
  sharing.share(child);
  EXPECT_TRUE(child.sameRep(again));
}

// The outline of a transaction made by sharedTextsTransaction, its texts
// separate values as the tree's are; `baseIsParent` makes a delta's base
// its first parent's very value, as a decoded record holds it.
dense_record::RecordOutline sharedTextsOutline(const Json& tx, bool baseIsParent) {
  dense_record::RecordOutline outline;
  outline.transactionId = sharedTextsText(tx["transactionId"].asString());
  for (const Json& revision : tx["revisions"].asArray()) {
    dense_record::RecordOutline::Revision& made = outline.revisions.emplace_back();
    made.revisionHash = sharedTextsText(revision["revisionHash"].asString());
    made.objectId = sharedTextsText(revision["objectId"].asString());
    JsonArray parents;
    for (const Json& parent : revision["parents"].asArray())
      parents.push_back(sharedTextsText(parent.asString()));
    made.parents = Json(std::move(parents));
    const Json& base = revision["payload"]["baseRevisionHash"];
    made.documentDelta = base.isString();
    if (!base.isString()) continue;
    const bool among = baseIsParent && !made.parents.asArray().empty() &&
                       made.parents.asArray()[0].asString() == base.asString();
    made.baseRevisionHash = among ? made.parents.asArray()[0] : sharedTextsText(base.asString());
  }
  return outline;
}

// The values in `fields`, each named by the first of them that holds the
// same representation: which are one, whatever their addresses.
std::vector<std::size_t> sharedTextsIdentities(const std::vector<const Json*>& fields) {
  std::vector<std::size_t> identities;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t first = i;
    for (std::size_t j = 0; j < i; ++j)
      if (fields[j]->isString() && fields[j]->sameRep(*fields[i])) {
        first = j;
        break;
      }
    identities.push_back(first);
  }
  return identities;
}

// Random histories, some revisions on bases that are none of their parents
// (a text met before, or one never met): the outlines of the transactions,
// shared as they come, with and without hashes and room prepared (as the
// lean open's lookup thread prepares them), hold the same texts and are one
// exactly where the trees shared the same way are; what the prepared
// sharing set aside are texts the outlines no longer hold.
TEST(SharedTexts, OutlinesAreSharedAsTheirTreesWhetherPreparedOrNot) {
  std::mt19937 random(140);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    std::vector<Json> trees;
    std::vector<std::string> hashes;
    for (int t = 0; t < 12; ++t) {
      const std::string hash = "h" + std::to_string(run) + "-" + std::to_string(t);
      std::vector<std::string> parents;
      const int count = hashes.empty() ? 0 : static_cast<int>(random() % 3);
      for (int p = 0; p < count; ++p)
        parents.push_back(hashes[random() % hashes.size()]);
      Json tx = sharedTextsTransaction(hash, "doc-" + std::to_string(random() % 3), parents);
      if (!parents.empty() && random() % 3 == 0) {
        const std::string base = random() % 2 == 0 ? hashes[random() % hashes.size()] : "never-" + hash;
        Json revision = tx["revisions"][0];
        Json payload = revision["payload"];
        payload.mutableObject().set("baseRevisionHash", sharedTextsText(base));
        revision.mutableObject().set("payload", std::move(payload));
        tx.mutableObject().set("revisions", Json::array({std::move(revision)}));
      }
      hashes.push_back(hash);
      trees.push_back(std::move(tx));
    }
    const bool baseIsParent = run % 2 == 0;
    SharedTexts treeSharing;
    SharedTexts plainSharing;
    SharedTexts preparedSharing;
    std::vector<dense_record::RecordOutline> plain;
    std::vector<dense_record::RecordOutline> prepared;
    std::vector<SharedTexts::Prepared> preparations(trees.size());
    for (std::size_t t = 0; t < trees.size(); ++t) {
      plain.push_back(sharedTextsOutline(trees[t], baseIsParent));
      prepared.push_back(sharedTextsOutline(trees[t], baseIsParent));
      treeSharing.share(trees[t]);
      plainSharing.share(plain.back());
      SharedTexts::prepare(prepared.back(), preparations[t]);
      preparedSharing.share(prepared.back(), &preparations[t]);
    }
    std::vector<const Json*> treeFields;
    for (const Json& tx : trees) {
      const Json& revision = sharedTextsRevision(tx);
      treeFields.push_back(&revision["revisionHash"]);
      treeFields.push_back(&revision["objectId"]);
      for (const Json& parent : revision["parents"].asArray())
        treeFields.push_back(&parent);
      treeFields.push_back(&revision["payload"]["baseRevisionHash"]);
    }
    const auto outlineFields = [](const std::vector<dense_record::RecordOutline>& outlines) {
      std::vector<const Json*> fields;
      for (const dense_record::RecordOutline& outline : outlines) {
        const dense_record::RecordOutline::Revision& revision = outline.revisions[0];
        fields.push_back(&revision.revisionHash);
        fields.push_back(&revision.objectId);
        for (const Json& parent : revision.parents.asArray())
          fields.push_back(&parent);
        fields.push_back(&revision.baseRevisionHash);
      }
      return fields;
    };
    const std::vector<const Json*> plainFields = outlineFields(plain);
    const std::vector<const Json*> preparedFields = outlineFields(prepared);
    ASSERT_EQ(plainFields.size(), treeFields.size());
    ASSERT_EQ(preparedFields.size(), treeFields.size());
    for (std::size_t i = 0; i < treeFields.size(); ++i) {
      EXPECT_EQ(*plainFields[i], *treeFields[i]) << i;
      EXPECT_EQ(*preparedFields[i], *treeFields[i]) << i;
    }
    const std::vector<std::size_t> treeIdentities = sharedTextsIdentities(treeFields);
    EXPECT_EQ(sharedTextsIdentities(plainFields), treeIdentities);
    EXPECT_EQ(sharedTextsIdentities(preparedFields), treeIdentities);
    std::size_t replaced = 0;
    for (const SharedTexts::Prepared& preparation : preparations)
      for (const Json& value : preparation.replaced) {
        ++replaced;
        EXPECT_TRUE(value.isString());
        for (const Json* field : preparedFields)
          EXPECT_FALSE(field->sameRep(value)) << value.dump();
      }
    EXPECT_GT(replaced, 0u);
    preparations.clear();
    EXPECT_EQ(sharedTextsIdentities(preparedFields), treeIdentities);
  }
}

TEST(SharedTexts, OtherShapesAreLeftAlone) {
  SharedTexts sharing;
  Json first = sharedTextsTransaction("h1", "doc-1", {});
  sharing.share(first);
  for (Json tx :
       {Json(), Json::object(), Json::object({{"revisions", 3}}),
        Json::object({{"revisions", Json::array({Json(1), Json::object({{"parents", 2}})})}}),
        Json::object({{"revisions",
                       Json::array({Json::object(
                           {{"objectId", 7},
                            {"parents", Json::array({Json(1), Json()})},
                            {"payload", Json::object({{"baseRevisionHash", 4}, {"headerSet", 5}})}})})}})}) {
    const std::string before = tx.dump();
    sharing.share(tx);
    EXPECT_EQ(tx.dump(), before);
  }
}

// Differential against the files: plain and lean opens of an edited vault
// hold every revision's hashes, parents and ids exactly as its file reads
// (and a plain open every transaction as its file reads), while the
// revisions of one document share their hashes and ids: a revision's
// parents, as its state keeps them (in a lean graph beside the encoded
// record), are the parents' own hash values.
TEST(SharedTexts, OpensHoldEveryRevisionAsItsFileReadsAndShareItsTexts) {
  testkit::ProcessorCountForTest processors(3);
  testkit::ScratchDirectory scratch;
  const std::string vault = scratch.path() + "/vault";
  testkit::writeEditedVault(vault, 6, 9, 4);
  const std::map<std::string, Json> fromFiles = storage_test::looseTransactionsById(vault);
  for (const bool lean : {false, true}) {
    vault_graph::OpenOptions options = testkit::realOpenOptions();
    options.timing = false;
    options.lean = lean;
    const std::shared_ptr<VaultGraph> graph = vault_graph::open(vault, options);
    ASSERT_FALSE(graph->isIncomplete());
    ASSERT_EQ(graph->transactions().size(), fromFiles.size());
    std::size_t sharedParents = 0;
    for (const auto& [id, tx] : graph->transactions()) {
      ASSERT_TRUE(fromFiles.contains(id)) << id;
      const Json& file = fromFiles.at(id);
      if (!lean) {
        EXPECT_EQ(canonical::canonicalJson(tx), canonical::canonicalJson(file)) << id;
      }
      ASSERT_EQ(tx["revisions"].asArray().size(), file["revisions"].asArray().size()) << id;
      for (std::size_t i = 0; i < tx["revisions"].asArray().size(); ++i) {
        const Json& revision = tx["revisions"][i];
        const Json& read = file["revisions"][i];
        for (const char* key : {"revisionHash", "objectId", "parents", "authoredAt", "stateHash"})
          EXPECT_EQ(revision[key].dump(), read[key].dump()) << id << " " << key;
        if (read["payload"]["kind"] == Json("document_delta")) {
          EXPECT_EQ(revision["payload"].dump(), read["payload"].dump()) << id;
        }
        const RevisionStatePtr* state = graph->states().find(revision["revisionHash"].asString());
        ASSERT_NE(state, nullptr) << id;
        EXPECT_EQ((*state)->parents().dump(), read["parents"].dump()) << id;
        EXPECT_EQ((*state)->isEncoded(), lean) << id;
        for (const Json& parent : (*state)->parents().asArray()) {
          const RevisionStatePtr parentState =
              graph->states().find(parent.asString()) ? *graph->states().find(parent.asString()) : nullptr;
          if (parentState && &parentState->revisionHash() == &parent.asString()) ++sharedParents;
        }
      }
    }
    EXPECT_GT(sharedParents, fromFiles.size() / 2) << (lean ? "lean" : "plain");
  }
}

}  // namespace

// Random differentials of the comparisons and the table behind the sharing.
namespace {

using SnapshotBlocksRandom = std::mt19937_64;

std::size_t snapshotBlocksPick(SnapshotBlocksRandom& random, std::size_t count) {
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
}

// Texts of every length up to 40 bytes, so that short and long comparisons
// and differences at any offset all occur.
std::string snapshotBlocksRandomText(SnapshotBlocksRandom& random) {
  const std::size_t size = snapshotBlocksPick(random, 41);
  std::string text(size, 'a');
  for (char& c : text)
    c = static_cast<char>('a' + snapshotBlocksPick(random, 3));
  return text;
}

Json snapshotBlocksRandomTree(SnapshotBlocksRandom& random, int depth) {
  switch (snapshotBlocksPick(random, depth <= 0 ? 6 : 8)) {
    case 0:
      return Json();
    case 1:
      return Json(snapshotBlocksPick(random, 2) == 0);
    case 2:
      return Json(static_cast<long long>(snapshotBlocksPick(random, 5)));
    case 3:
      return Json(static_cast<double>(snapshotBlocksPick(random, 5)) / 4);
    case 4:
    case 5:
      return Json(snapshotBlocksRandomText(random));
    case 6: {
      JsonArray items;
      for (std::size_t i = snapshotBlocksPick(random, 5); i > 0; --i)
        items.push_back(snapshotBlocksRandomTree(random, depth - 1));
      return Json(std::move(items));
    }
    default: {
      // Now and then past the size at which an object is held in chunks.
      const std::size_t count = snapshotBlocksPick(random, 8) == 0 ? 30 + snapshotBlocksPick(random, 40)
                                                                   : snapshotBlocksPick(random, 6);
      JsonObject members;
      for (std::size_t i = 0; i < count; ++i)
        members.set(snapshotBlocksRandomText(random) + std::to_string(i),
                    snapshotBlocksRandomTree(random, depth - 1));
      return Json(std::move(members));
    }
  }
}

// The same tree in representations of its own (or, now and then, sharing a
// subtree with the original), with at most one change:
// (TextEnd: a text of two bytes or more differs only in its last byte.)
enum class SnapshotBlocksChange { None, Scalar, MemberOrder, IntAsDouble, NegativeZero, Key, TextEnd };

Json snapshotBlocksCopy(const Json& value, SnapshotBlocksRandom& random, SnapshotBlocksChange& change) {
  const bool here = change != SnapshotBlocksChange::None && snapshotBlocksPick(random, 4) == 0;
  switch (value.kind()) {
    case JsonKind::Null:
    case JsonKind::Bool:
    case JsonKind::Int:
    case JsonKind::Double:
    case JsonKind::String:
      if (here && change == SnapshotBlocksChange::Scalar) {
        change = SnapshotBlocksChange::None;
        if (value.isString() && !value.asString().empty()) {
          std::string text = value.asString();
          text[snapshotBlocksPick(random, text.size())] ^= 1;
          return Json(std::move(text));
        }
        return value.isInt() ? Json(value.asInt() + 1) : Json(std::string("x"));
      }
      if (here && change == SnapshotBlocksChange::TextEnd && value.isString() &&
          value.asString().size() > 1) {
        change = SnapshotBlocksChange::None;
        std::string text = value.asString();
        text.back() ^= 1;
        return Json(std::move(text));
      }
      if (here && change == SnapshotBlocksChange::IntAsDouble && value.isInt()) {
        change = SnapshotBlocksChange::None;
        return Json(static_cast<double>(value.asInt()));
      }
      if (here && change == SnapshotBlocksChange::NegativeZero && value.isDouble() && value.asDouble() == 0) {
        change = SnapshotBlocksChange::None;
        return Json(-value.asDouble());
      }
      return value.isString() ? Json(std::string(value.asString())) : value;
    case JsonKind::Array: {
      if (snapshotBlocksPick(random, 6) == 0) return value;
      JsonArray items;
      for (const Json& item : value.asArray())
        items.push_back(snapshotBlocksCopy(item, random, change));
      return Json(std::move(items));
    }
    case JsonKind::Object: {
      if (snapshotBlocksPick(random, 6) == 0) return value;
      std::vector<JsonObject::Member> members;
      for (const auto& [key, member] : value.asObject())
        members.emplace_back(std::string(key), snapshotBlocksCopy(member, random, change));
      if (here && change == SnapshotBlocksChange::MemberOrder && members.size() > 1) {
        change = SnapshotBlocksChange::None;
        const std::size_t i = snapshotBlocksPick(random, members.size() - 1);
        std::swap(members[i], members[i + 1]);
      }
      if (here && change == SnapshotBlocksChange::Key && !members.empty()) {
        change = SnapshotBlocksChange::None;
        std::string& key = members[snapshotBlocksPick(random, members.size())].first;
        key[snapshotBlocksPick(random, key.size())] ^= 1;
      }
      JsonObject object;
      for (auto& [key, member] : members)
        object.set(key, std::move(member));
      return Json(std::move(object));
    }
  }
  return value;
}

// The kinds of a tree and the signs of its numbers, in member order.
void snapshotBlocksKinds(const Json& value, std::string& out) {
  out += jsonKindName(value.kind());
  if (value.isDouble() && std::signbit(value.asDouble())) out += '-';
  if (value.isArray())
    for (const Json& item : value.asArray())
      snapshotBlocksKinds(item, out);
  if (value.isObject())
    for (const auto& member : value.asObject())
      snapshotBlocksKinds(member.second, out);
  out += ';';
}

bool snapshotBlocksWrittenAlike(const Json& a, const Json& b) {
  std::string kindsA;
  std::string kindsB;
  snapshotBlocksKinds(a, kindsA);
  snapshotBlocksKinds(b, kindsB);
  return a.dump() == b.dump() && kindsA == kindsB;
}

// Oracle: the same compact text in member order and the same kinds (and
// signs of zero) everywhere.
TEST(SnapshotBlocks, IdenticalAgreesWithTextAndKindsOverRandomTrees) {
  SnapshotBlocksRandom random(47);
  std::map<bool, int> outcomes;
  for (int round = 0; round < 3000; ++round) {
    const Json a = snapshotBlocksRandomTree(random, 4);
    // A few tries, for a tree with few places the change can be made.
    const auto chosen = static_cast<SnapshotBlocksChange>(snapshotBlocksPick(random, 7));
    Json b;
    for (int attempt = 0; attempt < 8; ++attempt) {
      SnapshotBlocksChange change = chosen;
      b = snapshotBlocksCopy(a, random, change);
      if (change == SnapshotBlocksChange::None) break;
    }
    const bool expected = snapshotBlocksWrittenAlike(a, b);
    ASSERT_EQ(identical(a, b), expected) << a.dump() << "\n" << b.dump();
    ASSERT_EQ(identical(b, a), expected) << a.dump() << "\n" << b.dump();
    ++outcomes[expected];
  }
  // Both answers are exercised often.
  EXPECT_GT(outcomes[true], 500);
  EXPECT_GT(outcomes[false], 500);
}

// Oracle: a block is shared exactly when the last snapshot of the same
// object holds a block of its id written alike. Each snapshot keeps, drops,
// changes, moves and adds blocks at random, so that ids meet their earlier
// blocks in order, out of order and not at all.
TEST(SnapshotBlocks, SharingAgreesWithTextAndKindsOverRandomSnapshots) {
  SnapshotBlocksRandom random(4711);
  SnapshotBlocks sharing;
  std::vector<std::pair<std::string, Json>> blocks;
  Json last;
  std::size_t sharedCount = 0;
  std::size_t freshCount = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<std::string, Json>> next;
    for (const auto& [id, block] : blocks) {
      const std::size_t what = snapshotBlocksPick(random, 10);
      if (what == 0) continue;
      SnapshotBlocksChange change = what == 1 ? SnapshotBlocksChange::Scalar : SnapshotBlocksChange::None;
      next.emplace_back(id, snapshotBlocksCopy(block, random, change));
    }
    if (!next.empty() && snapshotBlocksPick(random, 3) == 0) {
      const std::size_t from = snapshotBlocksPick(random, next.size());
      const std::size_t to = snapshotBlocksPick(random, next.size());
      std::swap(next[from], next[to]);
    }
    for (std::size_t added = snapshotBlocksPick(random, 4); added > 0; --added)
      next.emplace_back("block-" + std::to_string(round) + "-" + std::to_string(added),
                        snapshotBlocksRandomTree(random, 3));
    JsonObject map;
    for (const auto& [id, block] : next)
      map.set(id, block);
    Json tx = snapshotBlocksTransaction("doc-1", Json(std::move(map)));
    const std::string before = tx.dump();
    sharing.share(tx);
    ASSERT_EQ(tx.dump(), before);
    for (const auto& member : tx["revisions"][0]["payload"]["state"]["data"]["blocksById"].asObject()) {
      const Json* earlier = last.isObject() ? last.find(member.first) : nullptr;
      // Numbers, booleans and null are held in place: there is nothing to share.
      const bool expected = earlier != nullptr && member.second.identity() != nullptr &&
                            snapshotBlocksWrittenAlike(*earlier, member.second);
      EXPECT_EQ(earlier != nullptr && earlier->sameRep(member.second), expected)
          << round << " " << member.first;
      ++(expected ? sharedCount : freshCount);
    }
    last = tx["revisions"][0]["payload"]["state"]["data"]["blocksById"];
    blocks = next;
  }
  EXPECT_GT(sharedCount, 1000u);
  EXPECT_GT(freshCount, 200u);
}

// Oracle: a set of strings mapping each text to the first value remembered
// for it. Texts from a three-letter alphabet repeat often and crowd the table.
TEST(SharedTexts, TableKeepsTheFirstValueOfEachTextOverRandomInserts) {
  SnapshotBlocksRandom random(4747);
  SharedTexts::TextTable table;
  std::unordered_map<std::string, const Json*> model;
  for (int i = 0; i < 40000; ++i) {
    std::string text = snapshotBlocksRandomText(random);
    if (snapshotBlocksPick(random, 4) == 0) text += std::string(snapshotBlocksPick(random, 40), 'f');
    const Json value{std::string(text)};
    const Json* kept = table.insert(value);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->asString(), text);
    const auto [known, fresh] = model.emplace(text, kept);
    if (fresh) {
      EXPECT_TRUE(kept->sameRep(value)) << text;
    } else {
      EXPECT_EQ(kept, known->second) << text;
    }
  }
  EXPECT_EQ(table.size(), model.size());
  EXPECT_GT(model.size(), 5000u);
}

// Every byte of a text reaches its hash: changing any one byte of a revision
// hash, or adding a byte, gives another hash.
TEST(SharedTexts, TheHashReadsEveryByte) {
  const std::string base = "4f0c9e12a7b35d68e1f2a0c4b6d8e9f01a2b3c4d5e6f708192a3b4c5d6e7f809";
  for (const std::string& text : {base, base.substr(0, 3), base.substr(0, 7), base.substr(0, 15),
                                  base.substr(0, 17), base.substr(0, 31), base.substr(0, 33)}) {
    const std::uint64_t hash = textHash(text);
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::string changed = text;
      changed[at] ^= 4;
      EXPECT_NE(textHash(changed), hash) << text.size() << " at " << at;
    }
    EXPECT_NE(textHash(text + '\0'), hash) << text.size();
  }
}

}  // namespace
