/*
 * Checks that makeDocumentDelta turns two states of a document into a payload and that
 * applyDocumentDelta rebuilds the second state from the first and that payload. Small hand-built
 * documents pin the error messages, the exact payload for each kind of edit, the order of the
 * apply steps and the sharing of untouched values. A seeded property test then edits generated
 * documents, keeps its own record of the changed blocks and compares it with the delta. States are
 * compared as canonical text, because a change of key order or of number kind alone counts as no
 * change.
 */
#include "vardle_domain/document_delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"

namespace vardle::document_delta {
namespace {

using canonical::canonicalJson;

// Has the length of a hex digest but is not computed from a fixture. The tests apply deltas that
// carry it to documents with other hashes, so applying is expected not to compare it.
const std::string kBaseHash(64, 'b');

using testkit::withMemberAt;
using testkit::withoutMemberAt;

// Deltas do not validate documents, so the fixtures carry only what the
// operations look at.
Json smallBlock(std::string_view id, std::string_view text) {
  return Json::object({{"id", Json(id)}, {"type", "paragraph"}, {"text", Json(text)}});
}

Json smallDocument(std::string_view kind = "document") {
  JsonObject blocks;
  // Block a alone carries an integer member, which the edit cases later rewrite as the equal
  // floating-point number.
  blocks.set("a", withMemberAt(smallBlock("a", "Erster"), {"level"}, 1));
  blocks.set("b", smallBlock("b", "Zweiter"));
  blocks.set("c", smallBlock("c", "Dritter"));
  return testkit::aggregateEnvelope("11111111-1111-4111-8111-111111111111", kind,
                                    Json::object({{"title", "Notiz"},
                                                  {"documentType", "note"},
                                                  {"tags", Json::array({"x"})},
                                                  {"revision", 2},
                                                  {"rootBlockIds", Json::array({"a", "b", "c"})},
                                                  {"blocksById", Json(std::move(blocks))}}),
                                    Json::object(), {"2025-01-01T00:00:00.000Z", "2025-01-02T00:00:00.000Z"});
}

// A payload that changes nothing, used as the starting point for cases that alter one member. It
// leaves out rootBlockIds, which is optional: without it the roots stay as they are.
Json emptyPayload() {
  return Json::object({{"kind", "document_delta"},
                       {"baseRevisionHash", Json(kBaseHash)},
                       {"headerSet", Json::object()},
                       {"dataSet", Json::object()},
                       {"dataUnset", Json::array()},
                       {"upsertBlocks", Json::object()},
                       {"deleteBlockIds", Json::array()}});
}

// Returns the keys in stored order, so a comparison with a vector also checks the order.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.asObject())
    keys.push_back(key);
  return keys;
}

std::vector<std::string> texts(const Json& array) {
  std::vector<std::string> out;
  for (const Json& item : array.asArray())
    out.push_back(item.asString());
  return out;
}

// ------------------------------------------------------------ failures

struct FailureCase {
  const char* name;
  // Does the failing call when the test runs and not while the table is built, so the exception is
  // raised inside the test's try block.
  std::function<void()> run;
  const char* message;
};

// Found by GoogleTest through the argument's namespace, so it has to stay in the same namespace as
// FailureCase. It makes reports show the case name instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DeltaFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(DeltaFailures, FailWithTheirMessage) {
  try {
    // Any exception that is not a FormatError passes the handler and is reported by GoogleTest as
    // a failure. The exact message matters too, since it shows which rule fired when an input
    // breaks more than one.
    GetParam().run();
    FAIL() << "expected \"" << GetParam().message << "\"";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), GetParam().message);
  }
}

// Changes one member of the empty payload and applies it to the small document. The result is
// dropped because the callers expect an exception.
void applyWith(const std::vector<std::string>& path, Json member) {
  applyDocumentDelta(smallDocument(), withMemberAt(emptyPayload(), path, std::move(member)));
}

// clang-format off
const FailureCase kFailureCases[] = {
  {"make_other_id", [] { makeDocumentDelta(kBaseHash, smallDocument(), withMemberAt(smallDocument(), {"id"}, Json("x"))); },
   "Immutable aggregate header changed"},
  {"make_other_schema_version", [] {
     // The schema version belongs to the header members that a delta cannot express, so a
     // different one is refused instead of being left out unnoticed.
     makeDocumentDelta(kBaseHash, smallDocument(), withMemberAt(smallDocument(), {"schemaVersion"}, 2)); },
   "Immutable aggregate header changed"},
  {"make_other_created_at_before_kind", [] {
     // Both states are persons, which is an error of its own. Expecting the header message fixes
     // the order: the headers are compared before the kind is required to be a document.
     makeDocumentDelta(kBaseHash, smallDocument("person"),
                       withMemberAt(smallDocument("person"), {"createdAt"}, Json("2026-01-01T00:00:00.000Z"))); },
   "Immutable aggregate header changed"},
  {"make_other_kind", [] { makeDocumentDelta(kBaseHash, smallDocument(), smallDocument("person")); },
   "Immutable aggregate header changed"},
  {"make_person", [] { makeDocumentDelta(kBaseHash, smallDocument("person"), smallDocument("person")); },
   "Document delta requires a document"},
  {"apply_to_person", [] { applyDocumentDelta(smallDocument("person"), emptyPayload()); },
   "Delta applied to non-document"},
  {"apply_snapshot_payload", [] { applyWith({"kind"}, Json("snapshot")); }, "Delta applied to non-document"},
  {"apply_payload_without_kind", [] {
     // A missing kind is answered like a wrong one, with the FormatError text and not with the
     // TypeError that the other missing members give.
     applyDocumentDelta(smallDocument(), withoutMemberAt(emptyPayload(), {"kind"})); }, "Delta applied to non-document"},
  {"header_title", [] { applyWith({"headerSet"}, Json::object({{"updatedAt", "x"}, {"title", "y"}})); },
   "Forbidden document header update"},
  {"header_created_at", [] { applyWith({"headerSet"}, Json::object({{"createdAt", "x"}})); },
   "Forbidden document header update"},
  {"data_set_blocks", [] { applyWith({"dataSet"}, Json::object({{"blocksById", Json::object()}})); },
   "Forbidden block map replacement"},
  {"data_set_roots", [] { applyWith({"dataSet"}, Json::object({{"tags", Json::array()},
                                                               {"rootBlockIds", Json::array()}})); },
   "Forbidden block map replacement"},
  {"unset_title", [] { applyWith({"dataUnset"}, Json::array({"title"})); }, "Forbidden document metadata deletion"},
  {"unset_document_type", [] { applyWith({"dataUnset"}, Json::array({"tags", "documentType"})); },
   "Forbidden document metadata deletion"},
  {"unset_blocks", [] { applyWith({"dataUnset"}, Json::array({"blocksById"})); },
   "Forbidden document metadata deletion"},
  {"unset_roots", [] { applyWith({"dataUnset"}, Json::array({"rootBlockIds"})); },
   "Forbidden document metadata deletion"},
  {"delete_unknown_block", [] { applyWith({"deleteBlockIds"}, Json::array({"z"})); }, "Deleting unknown block"},
  {"delete_unknown_block_also_upserted", [] {
     // Deletions run before upserts, so the z in upsertBlocks does not exist yet when its deletion
     // is tried. In the next case the first deletion of a removes it, and the second finds it
     // unknown.
     applyDocumentDelta(smallDocument(), withMemberAt(withMemberAt(emptyPayload(), {"deleteBlockIds"}, Json::array({"z"})),
                                              {"upsertBlocks"}, Json::object({{"z", smallBlock("z", "neu")}}))); },
   "Deleting unknown block"},
  {"delete_block_twice", [] { applyWith({"deleteBlockIds"}, Json::array({"a", "a"})); }, "Deleting unknown block"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, DeltaFailures, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(DeltaFailures, MalformedPayloadMembersAreTypeErrors) {
  // These five members are mandatory even when they are empty. rootBlockIds is not listed, because
  // a payload may omit it.
  for (const char* member : {"headerSet", "dataSet", "dataUnset", "upsertBlocks", "deleteBlockIds"}) {
    SCOPED_TRACE(member);
    EXPECT_THROW(applyDocumentDelta(smallDocument(), withoutMemberAt(emptyPayload(), {member})), TypeError);
    // A string stands in for an object or an array here, so a member of the wrong type must be
    // refused and not treated as empty.
    EXPECT_THROW(applyDocumentDelta(smallDocument(), withMemberAt(emptyPayload(), {member}, Json("x"))),
                 TypeError);
  }
  // The malformed container sits in the new state here, once as the data itself and once as the
  // block map. Both must raise an error and not read as if all the members had been removed.
  EXPECT_THROW(
      makeDocumentDelta(kBaseHash, smallDocument(), withMemberAt(smallDocument(), {"data"}, Json::array())),
      TypeError);
  EXPECT_THROW(makeDocumentDelta(kBaseHash, smallDocument(),
                                 withMemberAt(smallDocument(), {"data", "blocksById"}, Json::array())),
               TypeError);
  // The payload asks for no change, yet the base must still have a block map to build on.
  EXPECT_THROW(applyDocumentDelta(withoutMemberAt(smallDocument(), {"data", "blocksById"}), emptyPayload()),
               TypeError);
}

// ------------------------------------------------------------ making and applying

TEST(MakeDocumentDelta, EqualStatesGiveAnEmptyDeltaInFixedKeyOrder) {
  // The second state is built separately, so equality has to be found by content and not by a
  // shared representation.
  const Json base = smallDocument();
  const Json delta = makeDocumentDelta(kBaseHash, base, smallDocument());
  // The key list is the whole payload for equal states: rootBlockIds is missing because the root
  // order did not change.
  EXPECT_EQ(keysOf(delta), (std::vector<std::string>{"kind", "baseRevisionHash", "headerSet", "dataSet",
                                                     "dataUnset", "upsertBlocks", "deleteBlockIds"}));
  EXPECT_EQ(delta["kind"], Json("document_delta"));
  EXPECT_EQ(delta["baseRevisionHash"], Json(kBaseHash));
  // size() counts the entries of objects and arrays alike, so one check serves all five members.
  for (const char* member : {"headerSet", "dataSet", "dataUnset", "upsertBlocks", "deleteBlockIds"}) {
    EXPECT_EQ(delta[member].size(), 0u) << member;
  }
  EXPECT_EQ(canonicalJson(applyDocumentDelta(base, delta)), canonicalJson(base));
}

struct EditCase {
  const char* name;
  // Takes a fresh small document and returns the state after the edit; the test derives the delta
  // from the two.
  std::function<Json(Json)> edit;
  // Canonical text sorts the keys, so their order here differs from the stored order that the
  // empty-delta test pins.
  const char* expectedDelta;  // canonical text of the payload without kind and baseRevisionHash
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class DeltaEdits : public testing::TestWithParam<EditCase> {};

TEST_P(DeltaEdits, CarryExactlyTheChangeAndReproduceTheNewState) {
  const Json base = smallDocument();
  // Taken before any call, so the last check can show that neither making nor applying a delta
  // wrote into the base.
  const std::string baseText = canonicalJson(base);
  const Json next = GetParam().edit(smallDocument());
  Json delta = makeDocumentDelta(kBaseHash, base, next);
  // Applies the payload before the two members are erased below, because a payload without its
  // kind is refused.
  const Json applied = applyDocumentDelta(base, delta);
  delta.mutableObject().erase("kind");
  delta.mutableObject().erase("baseRevisionHash");
  EXPECT_EQ(canonicalJson(delta), GetParam().expectedDelta);
  // Canonical text is needed here: after a pure reordering, the applied state may keep the base's
  // key order and still count as equal.
  EXPECT_EQ(canonicalJson(applied), canonicalJson(next));
  EXPECT_EQ(canonicalJson(base), baseText) << "the base must not change";
}

Json reorderedBlock(Json state) {
  // Copies the block out before `state` is moved. The arguments of the call below are evaluated in
  // no fixed order, so reading `state` there could meet a value already moved from.
  const Json b = state["data"]["blocksById"]["b"];
  return withMemberAt(std::move(state), {"data", "blocksById", "b"},
                      Json::object({{"text", b["text"]}, {"type", b["type"]}, {"id", b["id"]}}));
}

// clang-format off
const EditCase kEditCases[] = {
  {"block_key_order", reorderedBlock,
   R"({"dataSet":{},"dataUnset":[],"deleteBlockIds":[],"headerSet":{},"upsertBlocks":{}})"},
  {"integers_become_equal_floats", [](Json s) {
     // schemaVersion is one of the immutable header members, so this also shows that the header
     // check compares by value: 1.0 passes as equal to 1. The next case turns 2 into 2.5, and that
     // does appear in dataSet.
     return withMemberAt(withMemberAt(withMemberAt(s, {"schemaVersion"}, 1.0), {"data", "revision"}, 2.0),
                 {"data", "blocksById", "a", "level"}, 1.0); },
   R"({"dataSet":{},"dataUnset":[],"deleteBlockIds":[],"headerSet":{},"upsertBlocks":{}})"},
  {"integer_becomes_other_float", [](Json s) { return withMemberAt(s, {"data", "revision"}, 2.5); },
   R"({"dataSet":{"revision":2.5},"dataUnset":[],"deleteBlockIds":[],"headerSet":{},"upsertBlocks":{}})"},
  {"edit_one_block", [](Json s) { return withMemberAt(s, {"data", "blocksById", "b", "text"}, Json("Neu")); },
   R"({"dataSet":{},"dataUnset":[],"deleteBlockIds":[],"headerSet":{},"upsertBlocks":{"b":{"id":"b","text":"Neu","type":"paragraph"}}})"},
  {"move_root", [](Json s) { return withMemberAt(s, {"data", "rootBlockIds"}, Json::array({"b", "a", "c"})); },
   R"({"dataSet":{},"dataUnset":[],"deleteBlockIds":[],"headerSet":{},"rootBlockIds":["b","a","c"],"upsertBlocks":{}})"},
  {"delete_block", [](Json s) { return withMemberAt(withoutMemberAt(s, {"data", "blocksById", "c"}), {"data", "rootBlockIds"},
                                            Json::array({"a", "b"})); },
   R"({"dataSet":{},"dataUnset":[],"deleteBlockIds":["c"],"headerSet":{},"rootBlockIds":["a","b"],"upsertBlocks":{}})"},
  {"add_block", [](Json s) { return withMemberAt(withMemberAt(s, {"data", "blocksById", "d"}, smallBlock("d", "Vierter")),
                                         {"data", "rootBlockIds"}, Json::array({"a", "b", "c", "d"})); },
   R"({"dataSet":{},"dataUnset":[],"deleteBlockIds":[],"headerSet":{},"rootBlockIds":["a","b","c","d"],"upsertBlocks":{"d":{"id":"d","text":"Vierter","type":"paragraph"}}})"},
  {"trash", [](Json s) { return withMemberAt(withMemberAt(s, {"updatedAt"}, Json("2025-02-01T00:00:00.000Z")), {"deletedAt"},
                                     Json("2025-02-01T00:00:00.000Z")); },
   R"({"dataSet":{},"dataUnset":[],"deleteBlockIds":[],"headerSet":{"deletedAt":"2025-02-01T00:00:00.000Z","updatedAt":"2025-02-01T00:00:00.000Z"},"upsertBlocks":{}})"},
  {"title_and_new_key", [](Json s) { return withMemberAt(withMemberAt(s, {"data", "title"}, Json("Anders")), {"data", "topicIds"},
                                                 Json::array()); },
   R"({"dataSet":{"title":"Anders","topicIds":[]},"dataUnset":[],"deleteBlockIds":[],"headerSet":{},"upsertBlocks":{}})"},
  {"remove_data_key", [](Json s) { return withoutMemberAt(s, {"data", "tags"}); },
   R"({"dataSet":{},"dataUnset":["tags"],"deleteBlockIds":[],"headerSet":{},"upsertBlocks":{}})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, DeltaEdits, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST(DeltaEdits, ExtensionsAloneCannotBeReproduced) {
  // The delta of an extensions-only change is empty, so the applied state
  // keeps the base's extensions and the writer's hash check falls back to a
  // snapshot.
  const Json base = smallDocument();
  // Extensions have no place in the payload, so this change alters no member that a delta records.
  const Json next = withMemberAt(smallDocument(), {"extensions"}, Json::object({{"x", 1}}));
  const Json applied = applyDocumentDelta(base, makeDocumentDelta(kBaseHash, base, next));
  EXPECT_NE(canonical::jsonHash(applied), canonical::jsonHash(next));
  // Shows that the applied state is the base again and not some third state, which is what makes a
  // hash comparison enough to notice the loss.
  EXPECT_EQ(canonical::jsonHash(applied), canonical::jsonHash(base));
}

TEST(DeltaEdits, RestoringStoresAnExplicitNullDeletion) {
  const Json trashed = withMemberAt(smallDocument(), {"deletedAt"}, Json("2025-02-01T00:00:00.000Z"));
  // The member is absent in the new state, not null. headerSet can set members but has no
  // counterpart that removes them, so the delta states the removal as null.
  const Json restored = withoutMemberAt(smallDocument(), {"deletedAt"});
  const Json delta = makeDocumentDelta(kBaseHash, trashed, restored);
  // Looks the member up first, because a null value has to be told apart from a member that is not
  // there.
  ASSERT_NE(delta["headerSet"].find("deletedAt"), nullptr);
  EXPECT_TRUE(delta["headerSet"]["deletedAt"].isNull());
  const Json applied = applyDocumentDelta(trashed, delta);
  // The applied state likewise ends with a member that is present and null, so code comparing it
  // with the new state must reckon with that difference in form.
  ASSERT_NE(applied.find("deletedAt"), nullptr);
  EXPECT_TRUE(applied["deletedAt"].isNull());
}

TEST(DeltaEdits, SortsRemovedKeysByUtf16CodeUnits) {
  // U+FF21 sorts after U+1F600 in UTF-16 (0xFF21 > 0xD83D) but before it in
  // UTF-8 bytes.
  const std::string fullwidth = "\xEF\xBC\xA1";
  const std::string emoji = "\xF0\x9F\x98\x80";
  Json base = smallDocument();
  // The keys go in against the expected order, so an implementation that kept insertion order
  // would fail. Each key names both a data member and a block, so one delta covers dataUnset and
  // deleteBlockIds.
  for (const std::string& key : {fullwidth, emoji, std::string("z")}) {
    base =
        withMemberAt(withMemberAt(base, {"data", key}, 1), {"data", "blocksById", key}, smallBlock(key, key));
  }
  const Json delta = makeDocumentDelta(kBaseHash, base, smallDocument());
  // By first code unit the order is z (0x7A), the emoji (0xD83D), the fullwidth letter (0xFF21). A
  // plain byte comparison would put the letter, starting with 0xEF, before the emoji, starting
  // with 0xF0.
  EXPECT_EQ(texts(delta["dataUnset"]), (std::vector<std::string>{"z", emoji, fullwidth}));
  EXPECT_EQ(texts(delta["deleteBlockIds"]), (std::vector<std::string>{"z", emoji, fullwidth}));
}

TEST(ApplyDocumentDelta, SettlesOverlapsInStepOrder) {
  Json delta = emptyPayload();
  delta = withMemberAt(delta, {"dataSet"},
                       Json::object({{"tags", Json::array({"neu"})}, {"topicIds", Json::array()}}));
  // Unsetting a key that does not exist passes without an error, unlike deleting an unknown block.
  delta = withMemberAt(delta, {"dataUnset"}, Json::array({"tags", "notThere"}));
  delta = withMemberAt(delta, {"deleteBlockIds"}, Json::array({"b"}));
  delta = withMemberAt(delta, {"upsertBlocks"}, Json::object({{"b", smallBlock("b", "wieder")}}));
  const Json applied = applyDocumentDelta(smallDocument(), delta);
  const Json& data = applied["data"];
  EXPECT_EQ(data.find("tags"), nullptr) << "set, then unset: removed";
  EXPECT_EQ(data["topicIds"], Json::array());
  EXPECT_EQ(data["blocksById"]["b"]["text"], Json("wieder")) << "deleted, then upserted: present";
  // Deleting b does not touch the root list, and its place there fits again once the upsert has
  // put the block back.
  EXPECT_EQ(data["rootBlockIds"], Json::array({"a", "b", "c"})) << "roots stay without rootBlockIds";
}

TEST(ApplyDocumentDelta, SharesEverythingBelowTheLevelsItRebuilds) {
  const Json base = smallDocument();
  const Json upserted = smallBlock("b", "Neu");
  const Json delta = withMemberAt(emptyPayload(), {"upsertBlocks"}, Json::object({{"b", upserted}}));
  // Replacing one block rebuilds the path down to it, that is the envelope, the data and the block
  // map. The checks below use sameRep because equal content alone would not reveal a needless
  // copy.
  const Json applied = applyDocumentDelta(base, delta);
  const Json& blocks = applied["data"]["blocksById"];
  const Json& baseBlocks = base["data"]["blocksById"];
  EXPECT_TRUE(blocks["a"].sameRep(baseBlocks["a"]));
  EXPECT_TRUE(blocks["c"].sameRep(baseBlocks["c"]));
  // The new block comes from the delta itself, so the applied state and the payload hold the same
  // representation.
  EXPECT_TRUE(blocks["b"].sameRep(upserted));
  EXPECT_TRUE(applied["data"]["rootBlockIds"].sameRep(base["data"]["rootBlockIds"]));
  EXPECT_TRUE(applied["extensions"].sameRep(base["extensions"]));
  EXPECT_FALSE(blocks.sameRep(baseBlocks));
  EXPECT_EQ(baseBlocks["b"]["text"], Json("Zweiter")) << "the base must not change";
}

TEST(MakeDocumentDelta, SharesTheNewStatesValues) {
  const Json base = smallDocument();
  const Json next =
      withMemberAt(withMemberAt(smallDocument(), {"data", "blocksById", "b", "text"}, Json("Neu")),
                   {"data", "tags"}, Json::array({"y"}));
  const Json delta = makeDocumentDelta(kBaseHash, base, next);
  // Changed values enter the payload as the new state's own representations, so making a delta
  // does not copy block contents.
  EXPECT_TRUE(delta["upsertBlocks"]["b"].sameRep(next["data"]["blocksById"]["b"]));
  EXPECT_TRUE(delta["dataSet"]["tags"].sameRep(next["data"]["tags"]));
}

// ------------------------------------------------------------ random edits of generated documents

// Random edits of a generated document. Records the ids of blocks whose
// content it changed; some edits change only the form (key order, number
// kind), which must not count as a change.
class Editor {
 public:
  explicit Editor(std::uint64_t seed) : rng_(seed) {}

  // Applies a few random edits to `state` and adds to `changed` the ids that the delta should
  // upsert. Edits of roots, metadata or header leave `changed` alone, since they show up in other
  // payload members. The caller passes an empty set for each round, because the record refers to
  // one pair of states.
  Json edit(Json state, std::set<std::string>& changed) {
    JsonObject& envelope = state.mutableObject();
    JsonObject& data = envelope.findMutable("data")->mutableObject();
    JsonObject& blocks = data.findMutable("blocksById")->mutableObject();
    JsonArray& roots = data.findMutable("rootBlockIds")->mutableArray();
    const int edits = rng_.between(1, 4);
    for (int i = 0; i < edits; ++i) {
      switch (rng_.below(8)) {
        case 0: {  // retext a block
          const std::string id = randomBlockId(blocks);
          // An empty id means that no block is left. The break leaves the switch, so the step
          // counts as an edit that did nothing.
          if (id.empty()) break;
          JsonObject& block = blocks.findMutable(id)->mutableObject();
          block.set("runs",
                    Json::array({Json::object(
                        {{"kind", "text"}, {"text", Json(rng_.uuid())}, {"marks", Json::object()}})}));
          // The new text is a fresh uuid, so the content is taken as changed without comparing it
          // with the old one.
          changed.insert(id);
          break;
        }
        case 1: {  // delete a childless block
          const std::string id = randomBlockId(blocks);
          // Blocks with children are passed over, as deleting one would leave its children in the
          // map with no parent.
          if (id.empty() || blocks.get(id)["children"].size() != 0) break;
          detach(blocks, roots, id, changed);
          blocks.erase(id);
          // A deleted block belongs in deleteBlockIds, so an earlier edit of it in the same round
          // must no longer count as an upsert.
          changed.erase(id);
          break;
        }
        case 2: {  // add a root block
          std::string id = rng_.uuid();
          blocks.set(id, Json::object({{"id", Json(id)},
                                       {"type", "paragraph"},
                                       {"attrs", Json::object()},
                                       {"runs", Json::array()},
                                       {"children", Json::array()},
                                       {"extensions", Json::object()}}));
          // The position may equal the current size, which appends. The id is still needed here,
          // so it is moved into `changed` only afterwards.
          roots.insert(roots.begin() + static_cast<std::ptrdiff_t>(rng_.below(roots.size() + 1)), Json(id));
          changed.insert(std::move(id));
          break;
        }
        case 3:  // move a root
          // Moves the first root to the end: a, b, c becomes b, c, a. With fewer than two roots
          // there is nothing to move.
          if (roots.size() > 1) std::rotate(roots.begin(), roots.begin() + 1, roots.end());
          break;
        case 4:  // metadata
          data.set("title", Json(rng_.uuid()));
          if (rng_.chance(50)) data.erase("tags");
          // The value is below 5, so a later round can draw the same number again and leave this
          // member unchanged.
          if (rng_.chance(30)) data.set("extraKey", Json(static_cast<long long>(rng_.below(5))));
          break;
        case 5:  // header
          envelope.set("updatedAt", Json(rng_.instant()));
          // A default Json is null, so the header sees a deletion time as well as an explicit
          // null.
          if (rng_.chance(30)) envelope.set("deletedAt", rng_.chance(50) ? Json(rng_.instant()) : Json());
          break;
        case 6: {  // same block, members in reverse order
          const std::string id = randomBlockId(blocks);
          if (id.empty()) break;
          // A copy and not a reference, since the entry it comes from is replaced below.
          const JsonObject original = blocks.get(id).asObject();
          JsonObject reversed;
          // Counts down without going below zero, as the test comes before the decrement: size 3
          // visits 2, 1 and 0. The id is not recorded, because the order of members is form and
          // not content.
          for (std::size_t k = original.size(); k-- > 0;)
            reversed.set(original.at(k).first, original.at(k).second);
          blocks.set(id, Json(std::move(reversed)));
          break;
        }
        case 7: {  // an integer attribute written as the equal binary64 number
          const std::string id = randomBlockId(blocks);
          if (id.empty()) break;
          JsonObject& block = blocks.findMutable(id)->mutableObject();
          JsonObject& attrs = block.findMutable("attrs")->mutableObject();
          // Blocks without an integer level stay as they are. A level of 2 becomes 2.0, which has
          // the same canonical text, so the id is not recorded here either.
          if (const Json* level = attrs.find("level"); level && level->isInt()) {
            attrs.set("level", Json(static_cast<double>(level->asInt())));
          }
          break;
        }
      }
    }
    return state;
  }

 private:
  std::string randomBlockId(const JsonObject& blocks) {
    // Returns an empty string when there are no blocks, which the callers test before using the
    // id. This also keeps below() from being asked for a number out of zero.
    if (blocks.empty()) return {};
    return blocks.at(rng_.below(blocks.size())).first;
  }

  // Removes `id` from the roots or from its parent's children.
  static void detach(JsonObject& blocks, JsonArray& roots, const std::string& id,
                     std::set<std::string>& changed) {
    // Removes the first entry equal to `id` and tells whether there was one.
    auto drop = [&](JsonArray& list) {
      const auto at = std::find(list.begin(), list.end(), Json(id));
      if (at == list.end()) return false;
      list.erase(at);
      return true;
    };
    // A root is referred to by the root list alone, so no other block changes and `changed` stays
    // as it is.
    if (drop(roots)) return;
    std::string parent;
    // Only notes the parent's key during the scan; the map is modified after the loop, so the
    // iteration does not run over a container being changed.
    for (const auto& [key, block] : blocks) {
      for (const Json& child : block["children"].asArray()) {
        if (child.asString() == id) parent = key;
      }
    }
    if (parent.empty()) return;
    JsonObject& parentBlock = blocks.findMutable(parent)->mutableObject();
    drop(parentBlock.findMutable("children")->mutableArray());
    // Losing a child alters the parent's own content, so the delta must upsert the parent although
    // no edit picked it.
    changed.insert(parent);
  }

  testkit::Rng rng_;
};

TEST(DocumentDeltaProperty, RandomEditsAreReproducedAndUnchangedBlocksShared) {
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The first argument varies with the seed: 47 for seed 1, 159 for seed 17, and 46 for seed 18,
    // where 126 % 120 wraps to 6.
    const Json original = testkit::documentState(40 + static_cast<int>(seed * 7 % 120), seed);
    const std::string originalText = canonicalJson(original);
    Editor editor(seed * 977);
    Json base = original;
    Json chained = original;  // the same states, rebuilt only from deltas
    for (int round = 0; round < 4; ++round) {
      std::set<std::string> changed;
      // The edit works on its own copy, so `base` still holds the earlier state when the delta is
      // made and applied.
      const Json next = editor.edit(base, changed);
      const Json delta = makeDocumentDelta(kBaseHash, base, next);
      const Json applied = applyDocumentDelta(base, delta);
      ASSERT_EQ(canonicalJson(applied), canonicalJson(next));

      std::set<std::string> upserted;
      for (const auto& [id, block] : delta["upsertBlocks"].asObject())
        upserted.insert(id);
      // Set equality checks both directions: a missed change would lack an id, and an edit of form
      // alone would add one.
      EXPECT_EQ(upserted, changed) << "exactly the blocks whose content changed";

      const JsonObject& baseBlocks = base["data"]["blocksById"].asObject();
      for (const auto& [id, block] : applied["data"]["blocksById"].asObject()) {
        if (upserted.contains(id)) {
          EXPECT_TRUE(block.sameRep(next["data"]["blocksById"][id])) << id;
        } else {
          // Stops the test before the next line would dereference a null pointer. A block that is
          // neither upserted nor in the base has no source it could have come from.
          ASSERT_NE(baseBlocks.find(id), nullptr) << id;
          EXPECT_TRUE(block.sameRep(*baseBlocks.find(id))) << "unchanged block copied: " << id;
        }
      }

      // Continues from the previous applied result and not from `base`, so an error in one round
      // would carry on into the later ones.
      chained = applyDocumentDelta(chained, delta);
      base = next;
    }
    // Compared as canonical text, since `base` takes over reordered members and converted numbers
    // that the deltas do not carry to `chained`.
    EXPECT_EQ(canonicalJson(chained), canonicalJson(base)) << "a chain of deltas gives the last state";
    EXPECT_EQ(canonicalJson(original), originalText) << "the generated state must not change";
  }
}

}  // namespace
}  // namespace vardle::document_delta
