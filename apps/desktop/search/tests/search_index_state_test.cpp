/*
 * Tests the shared state that holds the published search index, its revision counter and its
 * swapping flag, and the access object through which an index is published. Each test builds its
 * own container, changes state through notifiers and reads it back. A switch to another vault
 * folder or a close drops the index, while the swapping flag survives. The reader's build counter
 * is a global outside the containers, so a test that relies on it has to reset it first.
 */
#include "desktop_search/search_index_state.h"
#include "desktop_search/search_index_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_state/vault_session.h"

namespace qavro::search {
namespace {

using search_index_state::searchIndexProvider;
using search_index_state::searchIndexRevisionProvider;
using search_index_state::searchIndexSwappingProvider;
using state::vault_session::vaultSessionProvider;

// The tests compare these objects by pointer or against null, so no database has to exist under
// the name.
SharedSearchIndex unopenedIndex(const std::string& name) {
  return std::make_shared<vardle::search_index::SearchIndex>(
      name, vardle::db::OpenMode::existing, vardle::search_index::SearchIndex::InCallingThread{});
}

// Only the folder and empty contents are filled in; whatever reacts to a session change here has
// to cope with the three null members.
state::VaultSessionPtr sessionAt(const std::string& directory) {
  return std::make_shared<const state::VaultSession>(directory, nullptr, nullptr, nullptr,
                                                     std::make_shared<const state::VaultContents>());
}

// What a reader of the index sees: rebuilt on every bump and replacement.
int readerBuilds = 0;
const state::Provider<SharedSearchIndex> indexReader("indexReader", [](state::BuildContext& context) {
  // Counting inside the build function tells a rebuild from a cached value, which the returned
  // pointer alone would not show.
  ++readerBuilds;
  return search_index_state::watchSearchIndex(context);
});

TEST(SearchIndexStateTest, StartsWithoutIndexAtRevisionZeroNotSwapping) {
  state::Container container;
  EXPECT_EQ(container.read(searchIndexProvider), nullptr);
  EXPECT_EQ(container.read(searchIndexRevisionProvider), 0);
  EXPECT_FALSE(container.read(searchIndexSwappingProvider));
}

TEST(SearchIndexStateTest, BumpAddsOneAndIsHeard) {
  state::Container container;
  std::vector<std::int64_t> heard;
  auto subscription =
      container.listen(searchIndexRevisionProvider, [&](std::int64_t value) { heard.push_back(value); });
  container.notifier(searchIndexRevisionProvider).bump();
  container.notifier(searchIndexRevisionProvider).bump();
  // Subscribing does not deliver the current 0; the listener hears the two bumps, 0 to 1 and 1 to
  // 2.
  EXPECT_EQ(heard, (std::vector<std::int64_t>{1, 2}));
}

TEST(SearchIndexStateTest, AnotherVaultFolderDropsThePublishedIndex) {
  state::Container container;
  container.notifier(vaultSessionProvider).set(sessionAt("/vaults/a"));
  container.notifier(searchIndexProvider).set(unopenedIndex("/vaults/a/search.sqlite"));
  ASSERT_NE(container.read(searchIndexProvider), nullptr);

  // A reload keeps the folder and the index.
  container.notifier(vaultSessionProvider).reloaded(std::make_shared<const state::VaultContents>());
  EXPECT_NE(container.read(searchIndexProvider), nullptr);

  container.notifier(vaultSessionProvider).set(sessionAt("/vaults/b"));
  EXPECT_EQ(container.read(searchIndexProvider), nullptr);
  // Published again because the folder switch has just emptied the provider; otherwise the null
  // after close() would prove nothing.
  container.notifier(searchIndexProvider).set(unopenedIndex("/vaults/b/search.sqlite"));
  container.notifier(vaultSessionProvider).close();
  EXPECT_EQ(container.read(searchIndexProvider), nullptr);
  // The swapping flag and the revision are not tied to a vault.
  container.notifier(searchIndexSwappingProvider).set(true);
  container.notifier(vaultSessionProvider).set(sessionAt("/vaults/a"));
  EXPECT_TRUE(container.read(searchIndexSwappingProvider));
}

TEST(SearchIndexStateTest, WatchersFollowBumpsAndReplacements) {
  readerBuilds = 0;
  state::Container container;
  EXPECT_EQ(container.read(indexReader), nullptr);
  EXPECT_EQ(readerBuilds, 1);
  container.notifier(searchIndexRevisionProvider).bump();
  // The read comes before the count so that a reader that is rebuilt only on demand has been built
  // by then.
  container.read(indexReader);
  EXPECT_EQ(readerBuilds, 2);
  const SharedSearchIndex first = unopenedIndex("first.sqlite");
  container.notifier(searchIndexProvider).set(first);
  EXPECT_EQ(container.read(indexReader), first);
  EXPECT_EQ(readerBuilds, 3);
  // The same object again is no change.
  container.notifier(searchIndexProvider).set(first);
  EXPECT_EQ(readerBuilds, 3);
  const SharedSearchIndex second = unopenedIndex("second.sqlite");
  container.notifier(searchIndexProvider).set(second);
  EXPECT_EQ(container.read(indexReader), second);
  EXPECT_EQ(readerBuilds, 4);
}

TEST(SearchIndexAccessTest, PublishingNotesAFullGraphChangeAndStopsAfterDisposal) {
  state::Container container;
  bool disposed = false;
  int graphChanges = 0;
  SearchIndexAccess access(
      container, [&] { return disposed; }, [&] { ++graphChanges; });
  const SharedSearchIndex first = unopenedIndex("first.sqlite");
  access.publish(first);
  EXPECT_EQ(graphChanges, 1);
  EXPECT_EQ(container.read(searchIndexProvider), first);
  EXPECT_EQ(access.index(), first);

  disposed = true;
  // A late publish still counts as a graph change, 1 to 2, but must leave the provider at the
  // first index.
  access.publish(unopenedIndex("late.sqlite"));
  EXPECT_EQ(graphChanges, 2);
  EXPECT_EQ(container.read(searchIndexProvider), first);
  // Emptying the provider directly shows that the value below comes from what the access object
  // kept, not from the container.
  container.notifier(searchIndexProvider).set(nullptr);
  // After disposal the index read last.
  EXPECT_EQ(access.index(), first);
}

}  // namespace
}  // namespace qavro::search
