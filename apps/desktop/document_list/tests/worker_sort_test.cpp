#include <gtest/gtest.h>

#include "desktop_document_list/list_panel.h"
#include "vardle_worker/event_loop.h"

namespace qavro::document_list {
namespace {

// The flat list's sort through a real one-shot worker answering on a loop:
// the first request's result is dropped when a second one was made before
// it arrived, and the second one lands.
TEST(WorkerSort, ResultsArriveOnTheLoopAndStaleOnesAreDropped) {
  vardle::worker::EventLoop loop;
  ListServices services = workerListServices(loop.executor(), {});
  int changes = 0;
  tree_sort::FlatOrder order(
      {.yield = services.post, .sortInWorker = services.sortInWorker, .changed = [&] { ++changes; }});
  auto rows = std::make_shared<tree_sort::TreeRows>(tree_sort::TreeRows{{"b", 0}, {"a", 0}, {"c", 0}});
  auto byId = [](const std::string& id) { return id; };
  auto reversed = [](const std::string& id) { return std::string(1, static_cast<char>('z' - id[0] + 'a')); };
  order.ordered(rows, tree_sort::DocumentSort::title, nullptr, byId);
  order.ordered(rows, tree_sort::DocumentSort::type, nullptr, reversed);
  ASSERT_TRUE(loop.runUntil([&] { return changes > 0 && !order.sorting(); }));
  // Let a late first answer arrive too; it must not count.
  loop.runUntil([&] { return true; });
  EXPECT_EQ(changes, 1);
  const auto& shown = *order.ordered(rows, tree_sort::DocumentSort::type, nullptr, reversed);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].documentId, "c");
  EXPECT_EQ(shown[2].documentId, "a");
}

}  // namespace
}  // namespace qavro::document_list
