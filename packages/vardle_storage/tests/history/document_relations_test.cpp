/*
 * Checks how the reverse map of superseding documents is computed from a graph, how it is patched
 * from one graph generation to the next, and how supersedes marks are added and removed. Each test
 * describes its vault as a small Model, which stateOf turns into JSON states and builderOf into
 * revisions of a graph. Patching needs two graphs joined by nextGraph, because a graph from
 * graphOf names no older one. Expected results are written out by hand, except in the random run,
 * where a full recomputation of the newer graph is the reference.
 */
#include "vardle_storage/history/document_relations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "history_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/generators.h"

using namespace vardle;
using namespace vardle::history_test;
using namespace vardle::document_relations;

namespace {

// What the model holds of one object: its heads, each a document that
// supersedes the listed targets (or, for `person`, another kind).
struct ModelObject {
  // Two heads put the object in conflict, since builderOf adds one revision for each head.
  int heads = 1;
  bool deleted = false;
  bool person = false;
  // Order and repeats are kept: each entry becomes one relation of its own in stateOf.
  std::vector<std::string> supersedes;
};
using Model = std::map<std::string, ModelObject>;

ModelObject live(std::vector<std::string> supersedes = {}) {
  ModelObject object;
  object.supersedes = std::move(supersedes);
  return object;
}
ModelObject trashed(std::vector<std::string> supersedes = {}) {
  ModelObject object = live(std::move(supersedes));
  object.deleted = true;
  return object;
}
ModelObject conflicted(std::vector<std::string> supersedes = {}) {
  ModelObject object = live(std::move(supersedes));
  object.heads = 2;
  return object;
}
ModelObject person() {
  ModelObject object;
  object.person = true;
  return object;
}

// The id depends on n alone, so it is unique within one document but repeats between documents:
// the first relation of each has uid(5000).
Json relation(const std::string& kind, const std::string& target, int n) {
  return Json::object(
      {{"id", uid(5000 + n)}, {"kind", kind}, {"targetId", target}, {"targetKind", "document"}});
}

// A person's state leaves out the supersedes list, although the model still holds it. An object
// that turns into a person and back therefore regains its old marks.
Json stateOf(const std::string& id, const ModelObject& object) {
  if (object.person) {
    Json person = withMemberAt(testkit::aggregate("person", 1), {"id"}, Json(id));
    return person;
  }
  JsonArray relations;
  int n = 0;
  for (const std::string& target : object.supersedes)
    relations.push_back(relation("supersedes", target, n++));
  // This extra relation checks that other kinds are not taken for supersedes marks. It comes last,
  // so a document with k targets has k + 1 relations, which is what the size checks below count.
  relations.push_back(relation("relates_to", uid(1), n++));
  Json state = withMemberAt(document(id, {}, {}), {"data", "relations"}, Json(std::move(relations)));
  if (object.deleted) state = withMemberAt(state, {"deletedAt"}, Json("2026-01-03T00:00:00.000Z"));
  return state;
}

// A graph of the model: each object has one or two unrelated heads; labels
// carry the generation so that every graph has its own revisions.
GraphBuilder builderOf(const Model& model, int generation) {
  GraphBuilder builder;
  for (const auto& [id, object] : model) {
    // Both heads carry the same state and differ only in their label, which ends in "/3/0" and
    // "/3/1" for generation 3.
    for (int head = 0; head < object.heads; ++head)
      builder.add(id, id + "/" + std::to_string(generation) + "/" + std::to_string(head), {},
                  stateOf(id, object));
  }
  return builder;
}

std::unique_ptr<VaultGraph> graphOf(const Model& model, int generation) {
  return builderOf(model, generation).build();
}

// The graph that follows `older` with the given objects changed.
std::unique_ptr<VaultGraph> nextGraph(const Model& model, int generation, const VaultGraph& older,
                                      const std::vector<std::string>& changed) {
  // The contents are built afresh from the whole model; only the two fields set next tie the graph
  // to the older one. The changed list is passed on as given, repeats included.
  VaultGraph::Contents contents = builderOf(model, generation).contents();
  contents.baseGeneration = older.generation();
  contents.changedObjectIds = std::vector<std::string>(changed.begin(), changed.end());
  return std::make_unique<VaultGraph>(std::move(contents));
}

// Replaces the shared lists by copies, so that two maps compare by content and not by pointer. The
// map must not be null.
std::map<std::string, std::vector<std::string>> plain(const IncomingRelationsPtr& map) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [target, ids] : *map) {
    EXPECT_FALSE(ids->empty()) << "no empty lists for " << target;
    out[target] = *ids;
  }
  return out;
}

// Only FormatError becomes text; another exception type escapes and fails the test. When nothing
// is thrown, the fixed text differs from the expected message and the comparison shows it.
template <typename Call>
std::string failureText(Call&& call) {
  try {
    call();
  } catch (const FormatError& error) {
    return error.what();
  }
  return "no failure";
}

// The numbers rise from A to D, and the sorted lists expected below count on the ids sorting the
// same way.
const std::string kRelA = uid(10), kRelB = uid(11), kRelC = uid(12), kRelD = uid(13);

}  // namespace

TEST(IncomingRelations, SortedListsFromLiveDocumentsOnly) {
  Model model;
  model[kRelC] = live({kRelB});
  model[kRelA] = live({kRelB});
  model[kRelB] = live();
  model[kRelD] = trashed({kRelB});       // deleted
  model[uid(14)] = conflicted({kRelB});  // in conflict
  const auto graph = graphOf(model, 0);
  // The whole map is compared, so an entry for uid(1), the target of each document's relates_to
  // relation, would fail here too.
  EXPECT_EQ(plain(incomingRelations(*graph)),
            (std::map<std::string, std::vector<std::string>>{{kRelB, {kRelA, kRelC}}}));
  EXPECT_TRUE(supersedes(*graph, kRelA, kRelB));
  EXPECT_FALSE(supersedes(*graph, kRelB, kRelA));
}

TEST(PatchedIncomingRelations, DropsAndAddsInSortedPlace) {
  Model model;
  model[kRelA] = live({kRelB});
  model[kRelC] = live({kRelB});
  model[kRelB] = live();
  model[kRelD] = live();
  const auto older = graphOf(model, 0);
  const IncomingRelationsPtr previous = incomingRelations(*older);
  // This copies the pointer and not the list, so a patch that edited the shared list in place
  // would show up in the later check.
  const auto previousList = previous->at(kRelB);

  // A leaves and D joins, turning {A, C} into {C, D}. C is not named as changed, so its place must
  // be carried over from the previous map.
  model[kRelA].supersedes.clear();
  model[kRelD].supersedes = {kRelB};
  const auto newer = nextGraph(model, 1, *older, {kRelA, kRelD});
  const IncomingRelationsPtr patched = patchedIncomingRelations(previous, *older, *newer);
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched->at(kRelB), (std::vector<std::string>{kRelC, kRelD}));
  EXPECT_EQ(*previousList, (std::vector<std::string>{kRelA, kRelC}))
      << "the previous map's list is unchanged";

  // The patched map now serves as the previous one, and both of its remaining sources for B go in
  // a single step.
  model[kRelC].supersedes.clear();
  model[kRelD].supersedes.clear();
  const auto newest = nextGraph(model, 2, *newer, {kRelC, kRelD});
  const IncomingRelationsPtr emptied = patchedIncomingRelations(patched, *newer, *newest);
  ASSERT_TRUE(emptied);
  EXPECT_FALSE(emptied->contains(kRelB)) << "an emptied list disappears";
}

TEST(PatchedIncomingRelations, SameGraphGivesThePreviousMapAndStrangersGiveNone) {
  Model model;
  model[kRelA] = live({kRelB});
  model[kRelB] = live();
  const auto first = graphOf(model, 0);
  const IncomingRelationsPtr map = incomingRelations(*first);
  // This compares pointers: with no step between the graphs the very same map comes back, not an
  // equal copy.
  EXPECT_EQ(patchedIncomingRelations(map, *first, *first), map);
  // The model is the same, but the graph does not name the first as its base, so equal content is
  // not enough for a patch.
  const auto unrelated = graphOf(model, 1);
  EXPECT_EQ(patchedIncomingRelations(map, *first, *unrelated), nullptr);
  const auto second = nextGraph(model, 2, *first, {});
  // Third builds on second, so patching straight from first would skip a step. It is refused even
  // though second changed nothing.
  const auto third = nextGraph(model, 3, *second, {kRelA});
  EXPECT_EQ(patchedIncomingRelations(map, *first, *third), nullptr)
      << "not the directly following generation";
}

TEST(PatchedIncomingRelations, FiveHundredChangedObjectsArePatchedAndOneMoreIsNot) {
  Model model;
  std::vector<std::string> ids;
  for (int i = 0; i < 501; ++i) {
    ids.push_back(uid(100 + i));
    model[ids.back()] = live();
  }
  const auto older = graphOf(model, 0);
  const IncomingRelationsPtr previous = incomingRelations(*older);
  // The first object is among them and so supersedes itself, which counts as a relation like the
  // others.
  for (int i = 0; i < 501; ++i)
    model[ids[static_cast<std::size_t>(i)]].supersedes = {ids[0]};
  const std::vector<std::string> first500(ids.begin(), ids.begin() + 500);
  const auto patchable = nextGraph(model, 1, *older, first500);
  const IncomingRelationsPtr patched = patchedIncomingRelations(previous, *older, *patchable);
  ASSERT_TRUE(patched);
  // The model holds 501 sources, but the last one is not named as changed. The result of 500 shows
  // that the patch looks only at the named objects.
  EXPECT_EQ(patched->at(ids[0])->size(), 500u);
  EXPECT_EQ(patchedIncomingRelations(previous, *older, *nextGraph(model, 2, *older, ids)), nullptr);
}

TEST(PatchedIncomingRelations, EqualsAFullRecomputationOverRandomChanges) {
  // A fixed seed and a plain remainder repeat the same run with every standard library, which the
  // standard distributions would not promise.
  std::mt19937 random(16);
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i)
    ids.push_back(uid(200 + i));
  Model model;
  for (const std::string& id : ids)
    model[id] = live();

  auto graph = graphOf(model, 0);
  IncomingRelationsPtr map = incomingRelations(*graph);
  std::size_t largest = 0;
  for (int generation = 1; generation <= 60; ++generation) {
    std::vector<std::string> changed;
    // One to five picks, where the same object can come up again, so the changed list may hold
    // repeats and a second toggle may undo the first.
    const int count = 1 + pick(5);
    for (int i = 0; i < count; ++i) {
      const std::string& id = ids[static_cast<std::size_t>(pick(24))];
      ModelObject& object = model[id];
      // Values 4 and 5 both reach the default, so adding a target is twice as likely as each other
      // change and relations can build up.
      switch (pick(6)) {
        case 0:
          object.deleted = !object.deleted;
          break;
        case 1:
          object.heads = object.heads == 1 ? 2 : 1;
          break;
        case 2:
          object.person = !object.person;
          break;
        case 3:
          object.supersedes.clear();
          break;
        default:  // one more target, sometimes twice the same
          object.supersedes.push_back(ids[static_cast<std::size_t>(pick(24))]);
      }
      changed.push_back(id);
    }
    auto next = nextGraph(model, generation, *graph, changed);
    // Each round patches the result of the round before, so an error would be carried along the
    // chain instead of being wiped out by a fresh start.
    const IncomingRelationsPtr patched = patchedIncomingRelations(map, *graph, *next);
    ASSERT_TRUE(patched) << "generation " << generation;
    ASSERT_EQ(plain(patched), plain(incomingRelations(*next))) << "generation " << generation;
    largest = std::max(largest, patched->size());
    // The older graph may be replaced only now, since the patch above reads both.
    graph = std::move(next);
    map = patched;
  }
  EXPECT_GE(largest, 3u) << "the run should have built up real relations";
}

TEST(WithSupersedes, AppendsTheMarkAndRefusesInTheirOrder) {
  Model model;
  model[kRelA] = live();
  model[kRelB] = live({kRelC});
  model[kRelC] = live();
  model[kRelD] = trashed();
  model[uid(14)] = conflicted();
  model[uid(15)] = person();
  const auto graph = graphOf(model, 0);
  const Json a = stateOf(kRelA, model[kRelA]);
  int next = 0;
  // A counter in place of the default id source makes the new relation's id predictable: the first
  // call gives uid(900).
  const auto ids = [&next] { return uid(900 + next++); };

  const Json marked = withSupersedes(*graph, a, kRelB, ids);
  const Json& relations = marked["data"]["relations"];
  // The state of A starts with its relates_to relation alone, so the new mark must stand at index
  // 1.
  ASSERT_EQ(relations.size(), 2u);
  EXPECT_EQ(relations[1],
            Json::object(
                {{"id", uid(900)}, {"kind", "supersedes"}, {"targetId", kRelB}, {"targetKind", "document"}}));
  EXPECT_EQ(marked["updatedAt"], a["updatedAt"]);
  EXPECT_EQ(a["data"]["relations"].size(), 1u) << "the input stays as it was";

  EXPECT_EQ(failureText([&] { withSupersedes(*graph, stateOf(uid(15), model[uid(15)]), kRelB); }),
            vault_messages::kNotADocument);
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, a, kRelA); }), vault_messages::kSupersedesItself);
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, a, kRelD); }), vault_messages::kSupersededUnavailable)
      << "deleted";
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, a, uid(14)); }), vault_messages::kSupersededUnavailable)
      << "in conflict";
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, a, uid(15)); }), vault_messages::kSupersededUnavailable)
      << "no document";
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, a, uid(99)); }), vault_messages::kSupersededUnavailable)
      << "unknown";
  // B already supersedes C, so the reverse mark would close a loop of two. The next check repeats
  // the existing mark in its own direction and gets a different message.
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, stateOf(kRelC, model[kRelC]), kRelB); }),
            vault_messages::kSupersessionCycle);
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, stateOf(kRelB, model[kRelB]), kRelC); }),
            vault_messages::kAlreadySuperseded);
  EXPECT_THROW(withSupersedes(*graph, withMemberAt(a, {"data", "relations"}, Json()), kRelB), TypeError);
}

TEST(WithSupersedes, ACycleThroughOtherDocumentsIsRefused) {
  // C supersedes B, B supersedes A: marking A as superseding C closes a loop.
  Model model;
  model[kRelA] = live();
  model[kRelB] = live({kRelA});
  model[kRelC] = live({kRelB});
  const auto graph = graphOf(model, 0);
  // C has no mark to A itself; the answer comes from following the chain through B.
  EXPECT_TRUE(supersedes(*graph, kRelC, kRelA));
  EXPECT_EQ(failureText([&] { withSupersedes(*graph, stateOf(kRelA, model[kRelA]), kRelC); }),
            vault_messages::kSupersessionCycle);
}

TEST(WithoutSupersedes, DropsEveryMarkToTheTargetOnly) {
  // With the relates_to relation this state has four relations. Dropping both marks to B leaves C
  // and relates_to, in their old order.
  ModelObject object{1, false, false, {kRelB, kRelC, kRelB}};
  const Json state = stateOf(kRelA, object);
  const Json cleared = withoutSupersedes(state, kRelB);
  const Json& relations = cleared["data"]["relations"];
  ASSERT_EQ(relations.size(), 2u);
  EXPECT_EQ(relations[0]["targetId"], Json(kRelC));
  EXPECT_EQ(relations[1]["kind"], Json("relates_to"));
  EXPECT_EQ(state["data"]["relations"].size(), 4u);
  EXPECT_THROW(withoutSupersedes(withMemberAt(state, {"data", "relations"}, Json("x")), kRelB), TypeError);
}
