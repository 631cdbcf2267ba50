/*
 * Checks the provider families that answer questions about backlinks, person names and terms from
 * whichever search index is published. A test puts an index into searchIndexProvider, reads a
 * family through the container, and looks at the list's status, items and source, the source being
 * the index that answered. Two more providers steer the families: bumping the revision makes them
 * ask the same index again, and the swapping flag makes a missing index read as loading instead of
 * empty. Tests of timing use held replies, so the order in which answers arrive is chosen by the
 * test.
 */
#include "desktop_search/index_families.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixture_index.h"

namespace qavro::search {
namespace {

using index_families::backlinksProvider;
using index_families::personNameHitsProvider;
using index_families::termMentionsProvider;
using index_families::termSuggestionsProvider;
using search_index_state::searchIndexProvider;
using search_index_state::searchIndexRevisionProvider;
using search_index_state::searchIndexSwappingProvider;

// One index built for the whole suite (the build is the slow part).
class IndexFamiliesTest : public fixture::FixtureIndexSuite {
 protected:
  // The test framework creates a new fixture object for each test, so published indexes, flags and
  // cached lists do not carry over, although the indexed data is shared.
  state::Container container;
};

// Collects into a set so that comparisons depend neither on the order of the links nor on several
// links coming from one block.
std::set<std::string> sourceBlocks(const std::vector<BacklinkHit>& links) {
  std::set<std::string> blocks;
  for (const BacklinkHit& link : links)
    blocks.insert(link.sourceBlockId);
  return blocks;
}

// No index and no swap means a finished, empty answer. Loading here would leave a reader waiting
// for an index that nobody has announced.
TEST_F(IndexFamiliesTest, WithoutAnIndexEveryFamilyIsEmptyAtOnce) {
  const auto& backlinks = container.read(backlinksProvider(fixture::kTarget));
  EXPECT_EQ(backlinks.status(), IndexList<BacklinkHit>::Status::ready);
  EXPECT_TRUE(backlinks.items().empty());
  EXPECT_TRUE(
      container.read(personNameHitsProvider({fixture::kPersonName, fixture::kPerson})).items().empty());
  EXPECT_FALSE(container.read(termMentionsProvider("t")).isLoading());
  EXPECT_FALSE(container.read(termSuggestionsProvider("")).isLoading());
}

TEST_F(IndexFamiliesTest, BacklinksComeFromThePublishedIndex) {
  const SharedSearchIndex index = fixture().open();
  container.notifier(searchIndexProvider).set(index);
  const auto& value = container.read(backlinksProvider(fixture::kTarget));
  ASSERT_EQ(value.status(), IndexList<BacklinkHit>::Status::ready);
  EXPECT_EQ(sourceBlocks(value.items()),
            (std::set<std::string>{fixture::kEmbedBlock, fixture::kReferenceBlock}));
  // Compares the shared pointers, so it proves which index object answered and not just that the
  // contents agree.
  EXPECT_EQ(value.source(), index);
}

// The key is a name plus a person id. The name finds the blocks, and the id decides which of them
// already link to that person and are left out. With the id "someone-else" the same name therefore
// gives two documents instead of one.
TEST_F(IndexFamiliesTest, PersonNameHitsSkipLinkedBlocksAndTitleOnlyHits) {
  container.notifier(searchIndexProvider).set(fixture().open());
  const auto& value = container.read(personNameHitsProvider({fixture::kPersonName, fixture::kPerson}));
  ASSERT_EQ(value.status(), IndexList<SearchHit>::Status::ready) << (value.error() ? "failed" : "");
  ASSERT_EQ(value.items().size(), 1u);
  EXPECT_EQ(value.items()[0].documentId, fixture::kUnlinkedMention);
  EXPECT_EQ(value.items()[0].blockId, fixture::kUnlinkedBlock);
  // Without the person's links the linked block is a hit too.
  const auto& unlinked = container.read(personNameHitsProvider({fixture::kPersonName, "someone-else"}));
  std::set<std::string> documents;
  for (const SearchHit& hit : unlinked.items())
    documents.insert(hit.documentId);
  EXPECT_EQ(documents, (std::set<std::string>{fixture::kUnlinkedMention, fixture::kLinkedMention}));
}

TEST_F(IndexFamiliesTest, RecomputedOnBumpAndOnReplacementNeverServingTheOldIndex) {
  SharedSearchIndex first = fixture().open();
  container.notifier(searchIndexProvider).set(first);
  std::vector<IndexList<BacklinkHit>> heard;
  // Listening keeps the family in use, so the bump has to reach a live listener with a recomputed
  // list and not merely mark a value for the next read.
  auto subscription = container.listen(backlinksProvider(fixture::kTarget),
                                       [&](const IndexList<BacklinkHit>& value) { heard.push_back(value); });
  ASSERT_EQ(container.read(backlinksProvider(fixture::kTarget)).source(), first);

  container.notifier(searchIndexRevisionProvider).bump();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().source(), first);
  EXPECT_EQ(heard.back().items().size(), 2u);

  // The old index closed and released, a new one published: its lists only.
  first->close();
  container.notifier(searchIndexProvider).set(nullptr);
  first.reset();
  const SharedSearchIndex second = fixture().open();
  container.notifier(searchIndexProvider).set(second);
  // Both indexes hold the same data, so the item count alone could not tell them apart; the source
  // check shows that the list was computed anew.
  EXPECT_EQ(container.read(backlinksProvider(fixture::kTarget)).source(), second);
  EXPECT_EQ(container.read(backlinksProvider(fixture::kTarget)).items().size(), 2u);
}

// Replies are numbered by arrival: 0 belongs to the old index, 1 to its replacement, 2 to the
// request after the bump.
TEST_F(IndexFamiliesTest, ALateAnswerOfAReplacedIndexIsDropped) {
  vardle::testkit::HeldWork replies;
  const SharedSearchIndex old = fixture().background(replies);
  container.notifier(searchIndexProvider).set(old);
  EXPECT_TRUE(container.read(backlinksProvider(fixture::kTarget)).isLoading());
  ASSERT_TRUE(replies.waitForArrived(1));
  // Replaced before its answer arrived; the new index answers first.
  const SharedSearchIndex replacement = fixture().background(replies);
  container.notifier(searchIndexProvider).set(replacement);
  ASSERT_TRUE(replies.waitForArrived(2));
  // Delivering 1 before 0 makes the old answer the last to arrive. If the latest arrival simply
  // won, the source below would be the old index.
  replies.run(1);
  replies.run(0);
  const auto& value = container.read(backlinksProvider(fixture::kTarget));
  EXPECT_EQ(value.source(), replacement);
  EXPECT_EQ(value.items().size(), 2u);
  // A bump asks again; an answer of before the bump is not served after it.
  container.notifier(searchIndexRevisionProvider).bump();
  ASSERT_TRUE(replies.waitForArrived(3));
  EXPECT_TRUE(container.read(backlinksProvider(fixture::kTarget)).isLoading());
  replies.run(2);
  EXPECT_FALSE(container.read(backlinksProvider(fixture::kTarget)).isLoading());
  // The container is a fixture member and outlives this body, while the held replies are local to
  // it. Closing the indexes here ends their work while the replies still exist.
  old->close();
  replacement->close();
}

TEST_F(IndexFamiliesTest, StaysLoadingDuringASwapThenReadsTheNewIndex) {
  container.notifier(searchIndexProvider).set(fixture().open());
  container.read(backlinksProvider(fixture::kTarget));
  // The home screen withdraws the index to replace its file.
  container.notifier(searchIndexSwappingProvider).set(true);
  container.notifier(searchIndexProvider).set(nullptr);
  EXPECT_TRUE(container.read(backlinksProvider(fixture::kTarget)).isLoading());
  EXPECT_TRUE(container.read(termMentionsProvider("t")).isLoading());
  const SharedSearchIndex replacement = fixture().open();
  container.notifier(searchIndexProvider).set(replacement);
  container.notifier(searchIndexSwappingProvider).set(false);
  const auto& value = container.read(backlinksProvider(fixture::kTarget));
  EXPECT_EQ(value.source(), replacement);
  EXPECT_EQ(value.items().size(), 2u);
  // A failed replacement ends the swap without an index: empty, no longer loading.
  container.notifier(searchIndexSwappingProvider).set(true);
  container.notifier(searchIndexProvider).set(nullptr);
  container.notifier(searchIndexSwappingProvider).set(false);
  EXPECT_FALSE(container.read(backlinksProvider(fixture::kTarget)).isLoading());
  EXPECT_TRUE(container.read(backlinksProvider(fixture::kTarget)).items().empty());
}

// Publishing a closed index is not the same as publishing none: the list reports failed, so a
// reader can tell a broken answer from one with no links.
TEST_F(IndexFamiliesTest, AClosedIndexAnswersAFailureNotAStaleList) {
  const SharedSearchIndex index = fixture().open();
  index->close();
  container.notifier(searchIndexProvider).set(index);
  const auto& value = container.read(backlinksProvider(fixture::kTarget));
  EXPECT_EQ(value.status(), IndexList<BacklinkHit>::Status::failed);
  EXPECT_TRUE(value.items().empty());
}

// An empty text, a text with a line break and an unknown term id are all valid keys: each ends in
// ready, not in failed.
TEST_F(IndexFamiliesTest, TermSuggestionsAndMentionsReadTheIndex) {
  container.notifier(searchIndexProvider).set(fixture().open());
  EXPECT_EQ(container.read(termSuggestionsProvider("")).status(), IndexList<TermSuggestion>::Status::ready);
  EXPECT_EQ(container.read(termSuggestionsProvider("CRM\nKB")).status(),
            IndexList<TermSuggestion>::Status::ready);
  EXPECT_EQ(container.read(termMentionsProvider("no-term")).status(),
            IndexList<TermMentionHit>::Status::ready);
}

}  // namespace
}  // namespace qavro::search
