// The tree's open nodes per vault in the device preferences: the stored
// list's form and caps, and the keeper's restore and delayed store across
// vault switches and closes.

#include "desktop_document_list/structure_state.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "desktop_device/local_device_store.h"
#include "desktop_state/navigation_state.h"
#include "generated_vault.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_list {
namespace {

using Keys = std::set<std::string>;
using List = std::vector<std::string>;

// Counting from 1000 gives keys of equal length, so text order and number order agree:
// numbered("n", 500) runs from n1000 to n1499.
List numbered(const std::string& prefix, int count) {
  List keys;
  for (int i = 0; i < count; ++i)
    keys.push_back(prefix + std::to_string(1000 + i));
  return keys;
}

bool holds(const List& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Within each part the given order is kept, not sorted: p:b stays ahead of p:a. Reading does not
// rely on the sections coming last, since the mark alone decides where an entry goes, so p:b after
// !projects is still an expanded node.
TEST(StructureOpenList, ExpandedFirstThenSectionsMarkedEachInItsOrder) {
  EXPECT_EQ(structureOpenList({{"p:b", "p:a"}, {"projects"}}), (List{"p:b", "p:a", "!projects"}));
  EXPECT_EQ(readStructureOpen({"p:a", "!projects", "p:b"}), (StructureOpen{{"p:a", "p:b"}, {"projects"}}));
  EXPECT_EQ(readStructureOpen({}), StructureOpen{});
}

TEST(StructureOpenList, AKeyBeginningWithTheSectionMarkIsEscapedNotReadAsASection) {
  // A backslash goes in front of an expanded key that begins with the mark or with a backslash,
  // otherwise \slash could not be told from an escaped key. The empty key passes unchanged. A
  // section needs no escape, since reading takes off one mark: !!section gives back !section.
  const StructureOpen open{{"!odd", "\\slash", "plain", ""}, {"!section"}};
  const List list = structureOpenList(open);
  EXPECT_EQ(list, (List{"\\!odd", "\\\\slash", "plain", "", "!!section"}));
  EXPECT_EQ(readStructureOpen(list), open) << "round trip";
}

TEST(StructureOpenList, KeepsTheFirst450OpenedAndTheFirst50Collapsed) {
  List opened = numbered("n", 500);
  std::reverse(opened.begin(), opened.end());  // opened from n1499 down
  // Both caps are exceeded, so the list is 450 + 50 long. Counting down from n1499, the 450th key
  // at index 449 is n1050, and the sections fill indexes 450 to 499 with s1000 to s1049.
  const List list = structureOpenList({opened, numbered("s", 60)});
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front(), "n1499");
  EXPECT_EQ(list[449], "n1050");
  EXPECT_EQ(list[450], "!s1000");
  EXPECT_EQ(list.back(), "!s1049");
  const StructureOpen back = readStructureOpen(list);
  EXPECT_EQ(back.expanded.size(), 450u);
  EXPECT_EQ(back.collapsed.size(), 50u);
  EXPECT_FALSE(holds(back.expanded, "n1049")) << "opened after the first 450";
}

TEST(StructureOpenList, AHugeOrOddStoredListIsCappedOnReading) {
  List stored;
  // Every third entry is a section, which leaves about 33,000 sections and 67,000 nodes, far more
  // than either cap.
  for (int i = 0; i < 100000; ++i)
    stored.push_back((i % 3 == 0 ? "!" : "") + std::to_string(i));
  // Placed first, the huge key would be the first one taken. The result must lack it and still
  // hold 450 nodes, so leaving it out uses up no slot.
  stored.insert(stored.begin(), std::string(1 << 20, 'x'));  // a 1 MB key
  const StructureOpen open = readStructureOpen(stored);
  EXPECT_EQ(open.expanded.size(), 450u);
  EXPECT_EQ(open.collapsed.size(), 50u);
  EXPECT_FALSE(holds(open.expanded, std::string(1 << 20, 'x')));
  // Duplicates count once.
  EXPECT_EQ(readStructureOpen({"a", "a", "!s", "!s"}), (StructureOpen{{"a"}, {"s"}}));
}

TEST(StructureOpenList, FollowingTheSetsKeepsTheOrderKeysJoinedIn) {
  StructureOpen open;
  // The sets come sorted and cannot tell which key was opened first, so the order has to come from
  // the previous value: c is kept in front, a joins behind it, then b.
  open = followSets(open, {"c"}, {});
  open = followSets(open, {"a", "c"}, {});
  open = followSets(open, {"a", "b", "c"}, {"s"});
  EXPECT_EQ(open, (StructureOpen{{"c", "a", "b"}, {"s"}}));
  // Here a leaves and then joins again, which puts it behind b. A key that was closed does not get
  // its old place back.
  open = followSets(open, {"b", "c"}, {"s"});
  open = followSets(open, {"a", "b", "c"}, {});
  EXPECT_EQ(open, (StructureOpen{{"c", "b", "a"}, {}}));
}

// A keeper over a container whose vault the test opens and closes, with the
// device preferences of a folder of its own and a hand-moved clock.
class StructureStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts changes of the preferences whoever makes them, so a test that stores a list itself
    // has to reset the counter. The callback captures the fixture and is therefore taken off again
    // in TearDown.
    watch = preferences->watch([this](const device::AppPreferences&) { ++writes; });
  }
  void TearDown() override { preferences->unwatch(watch); }

  // Each vault is projected once: its id stays the same across openings.
  std::string open(test::GeneratedVault& vault) {
    auto& contents = projected[&vault];
    if (!contents) contents = vault.contents();
    const std::string id = contents->graph->vaultId();
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<state::VaultSession>(vault.path(), nullptr, nullptr, nullptr, contents));
    return id;
  }
  void close() { container.notifier(state::vault_session::vaultSessionProvider).close(); }
  // Replaces both sets at once. Leaving out the second argument empties the collapsed sections, so
  // a test that wants to keep them has to pass them again.
  void setOpen(const Keys& expanded, const Keys& collapsed = {}) {
    container.notifier(state::navigation_state::navigationProvider)
        .update([&](const state::NavigationState& now) {
          return now.copyWith({.structureExpanded = expanded, .structureCollapsedSections = collapsed});
        });
  }
  const state::NavigationState& navigation() {
    return container.read(state::navigation_state::navigationProvider);
  }
  List stored(const std::string& vaultId) {
    // The copy keeps the map alive that `lists` and `found` point into. A vault without an entry
    // and one with an empty list both come back as an empty list.
    const device::AppPreferences current = preferences->state();
    const auto& lists = current.values().structureOpen;
    const auto found = lists.find(vaultId);
    return found == lists.end() ? List{} : found->second;
  }
  // Goes past the keeper, as if an earlier run had left the list, and counts in `writes`.
  void storeDirectly(const std::string& vaultId, List list) {
    preferences->update(preferences->state().copyWith(
        [&](device::AppPreferences::Values& values) { values.structureOpen[vaultId] = std::move(list); }));
  }

  // The order of these members matters: the store's folder path is read from `folder`, and the
  // preferences are built on `*store`. Destruction runs the other way, so the folder is removed
  // after the two that use it.
  QTemporaryDir folder;
  std::shared_ptr<device::LocalDeviceStore> store = std::make_shared<device::LocalDeviceStore>(
      device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", folder.path().toStdString()}}});
  std::shared_ptr<device::PreferencesController> preferences =
      std::make_shared<device::PreferencesController>(*store);
  // Time stands still until a test calls advance(), so whatever is stored without an advance was
  // stored by a switch or a close.
  ui::ManualTimeSource timers;
  state::Container container;
  test::GeneratedVault first, second;
  std::map<const test::GeneratedVault*, std::shared_ptr<const state::VaultContents>> projected;
  std::size_t watch = 0;
  int writes = 0;
};

TEST_F(StructureStateTest, ABurstOfTogglesWritesOnceTwoSecondsAfterTheLast) {
  StructureStateKeeper keeper(container, preferences, timers);
  const std::string id = open(first);
  EXPECT_EQ(keeper.vaultId(), id);
  Keys expanded;
  // The changes come 10 ms apart for 10 s in all, so the delay has to start again with each one or
  // a write would fall in between. Each of the 40 keys is toggled 25 times, an odd number, so all
  // 40 end up open.
  for (int i = 0; i < 1000; ++i) {
    const std::string key = "node" + std::to_string(i % 40);
    if (!expanded.erase(key)) expanded.insert(key);
    setOpen(expanded);
    timers.advance(std::chrono::milliseconds(10));
  }
  // The last change was 10 ms ago.
  timers.advance(std::chrono::milliseconds(1980));
  EXPECT_EQ(writes, 0) << "still within 2 s of the last change";
  // So far 10 + 1980 = 1990 ms have passed since the last change; these 10 complete the 2 s.
  timers.advance(std::chrono::milliseconds(10));
  EXPECT_EQ(writes, 1);
  // The stored list is in the order of opening while the set is sorted, so only a sorted copy can
  // be compared.
  List sorted = stored(id);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, List(expanded.begin(), expanded.end()));
  timers.advance(std::chrono::seconds(10));
  EXPECT_EQ(writes, 1);
}

TEST_F(StructureStateTest, RestoringWritesNothingAndShowsTheStoredNodes) {
  StructureStateKeeper keeper(container, preferences, timers);
  const std::string id = open(first);
  close();
  storeDirectly(id, {"p:a", "p:b", "!projects"});
  // Drops the write that storeDirectly() itself caused.
  writes = 0;
  open(first);
  EXPECT_EQ(navigation().structureExpanded, (Keys{"p:a", "p:b"}));
  EXPECT_EQ(navigation().structureCollapsedSections, (Keys{"projects"}));
  // Restoring changes the same navigation sets the keeper follows, and that change must not come
  // back as a store.
  timers.advance(std::chrono::seconds(5));
  EXPECT_EQ(writes, 0);
  // Opening and closing the same node again ends where it was: nothing to write.
  setOpen({"p:a"}, {"projects"});
  // p:b joins again at the end, where it stood before, so the list equals the stored one in its
  // order too.
  setOpen({"p:a", "p:b"}, {"projects"});
  timers.advance(std::chrono::seconds(5));
  EXPECT_EQ(writes, 0);
}

TEST_F(StructureStateTest, TwoVaultsKeepSeparateListsAndAPendingStoreLandsInItsOwnVault) {
  StructureStateKeeper keeper(container, preferences, timers);
  const std::string a = open(first);
  setOpen({"a:1"});
  // Another vault within the 2 s: the first one's change is stored first.
  const std::string b = open(second);
  // The clock has not moved since the change, so this list can only have been stored by the
  // switch.
  EXPECT_EQ(stored(a), List{"a:1"});
  EXPECT_TRUE(navigation().structureExpanded.empty()) << "the second vault has nothing stored";
  setOpen({"b:1"}, {"done"});
  timers.advance(std::chrono::seconds(2));
  EXPECT_EQ(stored(b), (List{"b:1", "!done"}));
  EXPECT_EQ(stored(a), List{"a:1"});
  open(first);
  // Both sets are replaced on the way back: b:1 and the collapsed section of the second vault must
  // not show up in the first.
  EXPECT_EQ(navigation().structureExpanded, Keys{"a:1"});
  EXPECT_TRUE(navigation().structureCollapsedSections.empty());
}

TEST_F(StructureStateTest, ClosingStoresAPendingChangeAndNeverWritesAnEmptyList) {
  StructureStateKeeper keeper(container, preferences, timers);
  const std::string id = open(first);
  setOpen({"p:1", "p:2"});
  close();
  EXPECT_EQ(stored(id), (List{"p:1", "p:2"}));
  // What the window does to the sets while no vault is open stays out.
  setOpen({});
  // Long enough for a store started by the emptied sets to run; it would overwrite the list kept
  // at closing.
  timers.advance(std::chrono::seconds(5));
  EXPECT_EQ(stored(id), (List{"p:1", "p:2"}));
  open(first);
  EXPECT_EQ(navigation().structureExpanded, (Keys{"p:1", "p:2"}));
}

TEST_F(StructureStateTest, TheStoredListKeepsTheOrderNodesWereOpenedIn) {
  StructureStateKeeper keeper(container, preferences, timers);
  const std::string id = open(first);
  setOpen({"z"});
  setOpen({"a", "z"});
  setOpen({"a", "m", "z"});
  // The three changes share one delay, so the keeper must take in each as it comes. Looking only
  // at the last set when the time is up would give a, m, z.
  timers.advance(std::chrono::seconds(2));
  EXPECT_EQ(stored(id), (List{"z", "a", "m"}));
}

TEST_F(StructureStateTest, AKeeperGoneBeforeItsTimerStoresNothing) {
  std::string id;
  {
    // The inner scope destroys the keeper while its change is pending; the clock, the container
    // and the preferences live on. Unlike closing the vault, this drops the change, and the
    // advance below would run a timer left behind.
    StructureStateKeeper keeper(container, preferences, timers);
    id = open(first);
    setOpen({"p:1"});
  }
  timers.advance(std::chrono::seconds(5));
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(stored(id).empty());
}

}  // namespace
}  // namespace qavro::document_list
