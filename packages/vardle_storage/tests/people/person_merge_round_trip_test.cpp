// Random people, meetings, tasks and own-person settings: every merge plan
// holds only valid states against the heads it read, and undoing a merge
// right away gives back every object's data and trash state.

#include <gtest/gtest.h>

#include <map>

#include "history_test_support.h"
#include "people/people_test_support.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/people/person_merge.h"

namespace vardle::person_merge {
namespace {

using namespace people_test;

constexpr int kPeople = 5;

// A graph built revision by revision, each object's head known by label.
class Vault {
 public:
  // Makes the object's current head the only parent, so each history stays a straight line with
  // one head; an object's first revision has no parent. The counter in the label runs across all
  // objects, so no label repeats.
  void put(const Json& state) {
    const std::string id = state["id"].asString();
    std::vector<std::string> parents;
    if (auto head = heads_.find(id); head != heads_.end()) parents.push_back(head->second);
    const std::string label = id + "#" + std::to_string(++revisions_);
    builder_.add(id, label, parents, state);
    heads_[id] = label;
  }

  // Commits a plan the way the writer checks it: each expected head must be
  // the object's current one.
  void apply(const std::vector<MergeWrite>& writes) {
    // Puts the writes one after another. A failed ASSERT_EQ returns from this function, so the
    // mismatched write and those after it never reach the graph.
    for (const MergeWrite& write : writes) {
      const std::string id = write.mergeState()["id"].asString();
      std::vector<std::string> current;
      // Stays empty for an object not yet in the vault, so a write that creates one, such as the
      // redirect, must expect no heads.
      if (auto head = heads_.find(id); head != heads_.end())
        current.push_back(history_test::hashOf(head->second));
      ASSERT_EQ(write.expectedHeads(), current) << id;
      validation::validateAggregate(write.mergeState());
      put(write.mergeState());
    }
  }

  std::unique_ptr<VaultGraph> graph() const { return builder_.build(); }

  // Keeps just data and deletedAt, because undoing adds revisions instead of removing them and
  // other members, such as updatedAt, may differ.
  std::map<std::string, Json> contents() const {
    std::map<std::string, Json> out;
    const auto built = graph();
    for (const auto& [id, label] : heads_) {
      const Json state = built->heads(id).front()->state();
      out[id] = Json::object({{"data", state["data"]}, {"deletedAt", state["deletedAt"]}});
    }
    return out;
  }

 private:
  history_test::GraphBuilder builder_;
  std::map<std::string, std::string> heads_;
  int revisions_ = 0;
};

// Draws each person separately, so the list is ascending, free of duplicates and possibly empty.
std::vector<std::string> somePeople(testkit::Rng& rng) {
  std::vector<std::string> people;
  for (int n = 1; n <= kPeople; ++n) {
    if (rng.chance(40)) people.push_back(uid(n));
  }
  return people;
}

// Ids keep to separate ranges: people 1 to 5, documents 100 to 105, settings 900 and blocks 1000
// to 1052 (d = 5, b = 2). The merge redirect later takes 5000.
void fill(Vault& vault, testkit::Rng& rng) {
  for (int n = 1; n <= kPeople; ++n)
    vault.put(personState(uid(n), "P" + std::to_string(n)));
  for (int d = 0; d < 6; ++d) {
    std::vector<Json> blocks;
    for (int b = 0; b < 3; ++b) {
      const std::string blockId = uid(1000 + d * 10 + b);
      blocks.push_back(rng.chance(70) ? taskBlock(blockId, "Aufgabe", somePeople(rng))
                                      : paragraphBlock(blockId, "Text"));
    }
    Json meeting = rng.chance(60) ? meetingWith(somePeople(rng)) : Json();
    vault.put(documentState(uid(100 + d), blocks, {{"meeting", meeting}}));
  }
  Json settings = aggregateEnvelope(uid(900), "workspace_settings",
                                    Json::object({{"name", "Arbeit"},
                                                  {"timeZone", "Europe/Berlin"},
                                                  {"locale", "de-DE"},
                                                  {"selfPersonId", Json(uid(int(rng.below(kPeople)) + 1))},
                                                  {"taskInboxDocumentId", uid(100)},
                                                  {"defaultTemplateIds", Json::object()}}));
  vault.put(settings);
}

TEST(PersonMergeRoundTrip, UndoRightAfterTheMergeRestoresEverything) {
  std::size_t movedObjects = 0;
  for (std::uint64_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    testkit::Rng rng(seed);
    Vault vault;
    fill(vault, rng);
    const std::map<std::string, Json> before = vault.contents();
    const std::string from = uid(int(rng.below(kPeople)) + 1);
    std::string to = from;
    // Draws again until the two differ, since merging a person into itself is refused.
    while (to == from)
      to = uid(int(rng.below(kPeople)) + 1);

    // The fixed id lets the undo below name the redirect without searching for it.
    const std::vector<MergeWrite> merge =
        planPersonMerge(*vault.graph(), {}, from, to, [] { return uid(5000); });
    vault.apply(merge);
    // Leaves out the writes for the source person and the redirect: three changed documents plus
    // the settings make six writes and count as four.
    movedObjects += merge.size() - 2;
    const MergeUndoPlan undo = planPersonMergeUndo(*vault.graph(), {}, uid(5000));
    // Nothing was edited in between, so the undo must write exactly as many objects as the merge
    // did.
    EXPECT_EQ(undo.skipped, 0);
    EXPECT_EQ(undo.writes.size(), merge.size());
    vault.apply(undo.writes);

    std::map<std::string, Json> after = vault.contents();
    // The undone redirect stays behind as a deleted object that the earlier snapshot never had, so
    // it is checked and then taken out before the comparison.
    EXPECT_FALSE(after[uid(5000)]["deletedAt"].isNull());
    after.erase(uid(5000));
    EXPECT_EQ(after, before);
  }
  EXPECT_GT(movedObjects, 50u);  // the merges did move people around
}

}  // namespace
}  // namespace vardle::person_merge
