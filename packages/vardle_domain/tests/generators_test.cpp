/*
 * Checks the generators of testkit from three sides: a seed reproduces its output byte for byte,
 * generated documents form one sound block tree, and generated records pass the domain's own
 * hashing and validation. walkDocument does the tree work for two of the tests; it calls
 * isLowerUuid on block ids and hands back the types it met, so that a caller can check coverage.
 * The tests share no state and build their data from fixed seeds, so a failure can be repeated.
 * Checks inside loops mostly use EXPECT, which records a failure and goes on to the next case.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/validation.h"
#include "vardle_testkit/generators.h"

using namespace vardle;

namespace {

// Accepts the 8-4-4-4-12 form of 36 characters and rejects upper-case hex digits. A value that is
// not a string gives false before asString is reached. The version and variant digits are not
// looked at.
bool isLowerUuid(const Json& value) {
  if (!value.isString()) return false;
  const std::string& s = value.asString();
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because isdigit is undefined for a negative char, which a byte above 0x7F
    // is where char is signed.
    if (dash ? s[i] != '-'
             : !(std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] >= 'a' && s[i] <= 'f')))
      return false;
  }
  return true;
}

// Walks the block tree from the roots and checks what every consumer relies
// on: each block reached once, keys equal ids, tables built of rows of cells,
// leaves without children, reference ids unique. Returns the types seen.
std::multiset<std::string> walkDocument(const Json& data) {
  // A multiset keeps one entry per block, so count(type) gives the number of blocks of that type.
  std::multiset<std::string> types;
  std::set<std::string> visited;
  std::set<std::string> referenceIds;
  const Json& blocks = data["blocksById"];
  struct Item {
    std::string id;
    std::string parentType;
    int depth;
  };
  std::vector<Item> stack;
  const JsonArray& roots = data["rootBlockIds"].asArray();
  // Pushed last to first, so the first root ends on top of the stack and is popped first.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    stack.push_back({it->asString(), "", 0});
  static const std::set<std::string> leaves = {"divider",         "image",    "attachment",
                                               "reference_embed", "web_card", "code"};
  while (!stack.empty()) {
    // Copied rather than referenced, because pop_back destroys the element and the item is used
    // down to the end of the loop body.
    const Item item = stack.back();
    stack.pop_back();
    // The checks here are EXPECT because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(visited.insert(item.id).second) << "block reached twice: " << item.id;
    EXPECT_TRUE(isLowerUuid(Json(item.id)));
    // Roots have depth 0, so a path may hold up to 129 blocks.
    EXPECT_LE(item.depth, 128);
    const Json& block = blocks[item.id];
    EXPECT_EQ(block["id"].asString(), item.id);
    const std::string& type = block["type"].asString();
    types.insert(type);
    const JsonArray& children = block["children"].asArray();
    if (leaves.count(type) != 0) {
      EXPECT_TRUE(children.empty()) << type;
    }
    // The table rules are checked from both ends: a row or cell must sit under the right parent,
    // and a table or row may hold no other child type. A row among the roots fails too, since a
    // root carries no parent type.
    if (type == "table_row") {
      EXPECT_EQ(item.parentType, "table");
    }
    if (type == "table_cell") {
      EXPECT_EQ(item.parentType, "table_row");
    }
    if (item.parentType == "table") {
      EXPECT_EQ(type, "table_row");
    }
    if (item.parentType == "table_row") {
      EXPECT_EQ(type, "table_cell");
    }
    if (type == "heading") {
      const std::int64_t level = block["attrs"]["level"].asInt();
      EXPECT_TRUE(level >= 1 && level <= 3);
    }
    if (type == "task") {
      EXPECT_TRUE(block["attrs"]["task"].isObject());
    }
    // referenceIds spans the whole walk, so an id repeated in two different blocks fails just like
    // one repeated within a block.
    for (const Json& run : block["runs"].asArray()) {
      if (run["kind"].asString() == "reference") {
        EXPECT_TRUE(referenceIds.insert(run["id"].asString()).second);
      }
    }
    // Reversed again, so children are popped in their own order and the walk runs depth first,
    // parent before child.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back({it->asString(), type, item.depth + 1});
    }
  }
  // The walk reaches only what hangs from the roots, so a detached block leaves the map larger:
  // with 5 blocks stored and 4 visited, the sizes differ and the check fails.
  EXPECT_EQ(visited.size(), blocks.size()) << "orphan blocks";
  return types;
}

}  // namespace

TEST(Generators, SameSeedGivesSameBytesAndOtherSeedsDiffer) {
  // Each side calls the generator afresh, so state carried over from one call to the next would
  // show as a difference.
  EXPECT_EQ(json_text::compact(testkit::documentState(300, 7)),
            json_text::compact(testkit::documentState(300, 7)));
  EXPECT_NE(json_text::compact(testkit::documentState(300, 7)),
            json_text::compact(testkit::documentState(300, 8)));
  for (std::string_view kind : testkit::aggregateKinds()) {
    EXPECT_EQ(json_text::compact(testkit::aggregate(kind, 3)),
              json_text::compact(testkit::aggregate(kind, 3)))
        << kind;
    EXPECT_NE(json_text::compact(testkit::aggregate(kind, 3)),
              json_text::compact(testkit::aggregate(kind, 4)))
        << kind;
  }
  EXPECT_EQ(json_text::compact(testkit::transaction(5)), json_text::compact(testkit::transaction(5)));
  EXPECT_EQ(json_text::compact(testkit::packIndex(5)), json_text::compact(testkit::packIndex(5)));
}

TEST(Generators, FixedSeedGivesFixedIds) {
  // Other tests and benchmark baselines key on these values; a change of the
  // generator that moves them must be deliberate.
  testkit::Rng rng(42);
  EXPECT_EQ(rng.uuid(), testkit::Rng(42).uuid());
  const Json state = testkit::documentState(10, 1);
  EXPECT_TRUE(isLowerUuid(state["id"]));
  EXPECT_EQ(state["id"].asString(), testkit::documentState(10, 1)["id"].asString());
}

TEST(Generators, DocumentHasExactBlockCountAndOneTree) {
  for (int count : {1, 2, 3, 5, 17, 40, 250, 5000}) {
    SCOPED_TRACE(count);
    // The count doubles as the seed, so each size also gets its own content. The size check fixes
    // how many blocks are stored, and the walk shows that they hang together; its returned types
    // are not needed here.
    const Json state = testkit::documentState(count, static_cast<std::uint64_t>(count));
    EXPECT_EQ(state["kind"].asString(), "document");
    EXPECT_EQ(state["data"]["blocksById"].size(), static_cast<std::size_t>(count));
    walkDocument(state["data"]);
  }
}

TEST(Generators, DocumentShowsEveryBlockTypeAndRunKind) {
  // One document has to show all 16 types, so size and seed matter: a generator change that shifts
  // its random choices can drop a rare type from this document.
  const Json state = testkit::documentState(200, 11);
  const std::multiset<std::string> types = walkDocument(state["data"]);
  for (const char* type :
       {"paragraph", "heading", "bullet_item", "numbered_item", "task", "quote", "callout", "divider", "code",
        "table", "table_row", "table_cell", "image", "attachment", "reference_embed", "web_card"}) {
    EXPECT_GT(types.count(type), 0u) << type;
  }
  std::set<std::string> runKinds;
  std::set<std::string> statuses;
  bool nestedList = false;
  for (const auto& [id, block] : state["data"]["blocksById"].asObject()) {
    for (const Json& run : block["runs"].asArray())
      runKinds.insert(run["kind"].asString());
    if (block["type"].asString() == "task") statuses.insert(block["attrs"]["task"]["status"].asString());
    if (block["type"].asString() == "bullet_item" && block["children"].size() > 0) nestedList = true;
  }
  // Set equality works both ways: a missing run kind fails, and so does a new one that is not
  // listed here.
  EXPECT_EQ(runKinds, (std::set<std::string>{"text", "reference", "external_link"}));
  EXPECT_GE(statuses.size(), 3u);
  EXPECT_TRUE(nestedList);
}

TEST(Generators, MeetingNoteCarriesAValidTimeSpan) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    // Held by value because the state it is read from is a temporary that is gone at the end of
    // this statement.
    const Json meeting = testkit::meetingNoteState(20, seed)["data"]["meeting"];
    ASSERT_TRUE(meeting.isObject());
    const Json& when = meeting["when"];
    // A meeting that is not timed, or has no end, has no span to compare and is passed over.
    if (when["kind"].asString() == "timed" && when["endsAt"].isString()) {
      // Same format and zone, so text order is time order.
      EXPECT_LE(when["startsAt"].asString(), when["endsAt"].asString());
    }
    for (const Json& id : meeting["participantIds"].asArray())
      EXPECT_TRUE(isLowerUuid(id));
  }
}

TEST(Generators, EveryKindHasItsEnvelope) {
  for (std::string_view kind : testkit::aggregateKinds()) {
    for (std::uint64_t seed = 0; seed < 5; ++seed) {
      const Json state = testkit::aggregate(kind, seed);
      EXPECT_EQ(state["kind"].asString(), kind);
      EXPECT_TRUE(isLowerUuid(state["id"]));
      EXPECT_EQ(state["schemaVersion"].asInt(), 1);
      // Compared as text, which is time order while both stamps share one format. Equal stamps
      // pass.
      EXPECT_LE(state["createdAt"].asString(), state["updatedAt"].asString());
      EXPECT_TRUE(state["deletedAt"].isNull());
      EXPECT_TRUE(state["data"].isObject());
      if (kind == "topic") {
        // A topic that is its own parent would be the shortest possible cycle.
        EXPECT_NE(state["data"]["parentTopicId"], state["id"]);
      }
    }
  }
  EXPECT_THROW(testkit::aggregate("note", 1), ArgumentError);
}

TEST(Generators, StoredRecordsHaveTheirFormatIds) {
  const Json tx = testkit::transaction(9, 4);
  EXPECT_EQ(tx["formatId"].asString(), "vardle/transaction");
  EXPECT_EQ(tx["revisions"].size(), 4u);
  for (const Json& revision : tx["revisions"].asArray()) {
    const JsonArray& parents = revision["parents"].asArray();
    // Strictly less means sorted and free of duplicates. Starting at index 1 lets a list of no
    // parents or one parent pass without a comparison.
    for (std::size_t i = 1; i < parents.size(); ++i)
      EXPECT_LT(parents[i - 1].asString(), parents[i].asString());
  }
  // The hash is computed again from the finished record, so a generator that changes a field after
  // hashing fails here.
  EXPECT_EQ(tx["transactionHash"].asString(), canonical::envelopeHash(tx, "transactionHash"));
  int snapshots = 0;
  for (const Json& revision : tx["revisions"].asArray()) {
    EXPECT_EQ(revision["revisionHash"].asString(), canonical::envelopeHash(revision, "revisionHash"));
    // A snapshot's payload holds the state itself, so its stateHash can be computed again here;
    // other payload kinds are skipped.
    if (revision["payload"]["kind"].asString() == "snapshot") {
      ++snapshots;
      EXPECT_EQ(revision["stateHash"].asString(), canonical::jsonHash(revision["payload"]["state"]));
    }
  }
  // Without this, a transaction with no snapshot would pass although the state hash check above
  // never ran.
  EXPECT_GT(snapshots, 0);
  const Json materialized = testkit::materializedCopy(9);
  EXPECT_EQ(materialized["formatId"].asString(), "vardle/materialized");
  EXPECT_EQ(materialized["stateHash"].asString(), canonical::jsonHash(materialized["state"]));
  EXPECT_EQ(testkit::vaultManifest(9)["formatId"].asString(), "vardle/vault");
  EXPECT_EQ(testkit::packIndex(9, 0)["entries"].size(), 0u);
  EXPECT_EQ(testkit::deltaPayload(9)["kind"].asString(), "document_delta");
}

// Every generated aggregate is a state that the commit pipeline would accept.
TEST(Generators, AggregatesPassContractAndAggregateRules) {
  for (std::string_view kind : testkit::aggregateKinds()) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(kind) + " seed " + std::to_string(seed));
      const Json state = testkit::aggregate(kind, seed);
      EXPECT_NO_THROW(contract_schema::validateContract("aggregate", state));
      EXPECT_NO_THROW(validation::validateAggregate(state));
    }
  }
  // The loop above passes only a kind and a seed, so document sizes are chosen here, from a single
  // block up to 5000.
  for (int count : {1, 4, 29, 5000}) {
    SCOPED_TRACE(count);
    EXPECT_NO_THROW(validation::validateAggregate(testkit::documentState(count, 99)));
    EXPECT_NO_THROW(validation::validateAggregate(testkit::meetingNoteState(count, 99)));
  }
  EXPECT_NO_THROW(contract_schema::validateContract("documentData", testkit::documentData(50, 3)));
}

TEST(Generators, StoredRecordsPassTheirDefinitions) {
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_NO_THROW(contract_schema::validateContract("transaction", testkit::transaction(seed, 4)));
    EXPECT_NO_THROW(contract_schema::validateContract("materialized", testkit::materializedCopy(seed)));
    EXPECT_NO_THROW(contract_schema::validateContract("vault", testkit::vaultManifest(seed)));
    EXPECT_NO_THROW(contract_schema::validateContract("pack", testkit::packIndex(seed, 3)));
    EXPECT_NO_THROW(contract_schema::validateContract("deltaPayload", testkit::deltaPayload(seed)));
    // A revision needs a state to wrap, so a person aggregate from the same seed is built for it
    // first.
    EXPECT_NO_THROW(contract_schema::validateContract(
        "revision", testkit::revision(testkit::aggregate("person", seed), seed)));
  }
}
