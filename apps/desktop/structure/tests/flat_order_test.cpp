/*
 * Checks that FlatOrder answers at once with the rows it has and replaces them when a background
 * sort finishes. Harness stands in for the event loop and the worker with two queues, so each test
 * decides when a slice of keys or a sort runs. The tests ask for an order, run some of the queued
 * steps and ask again, counting the change notices in between.
 */
#include "desktop_structure/flat_order.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace qavro::tree_sort {
namespace {

// The loop and the worker by hand: yields and finished sorts wait in queues
// until the test runs them.
struct Harness {
  std::deque<std::function<void()>> loop;
  std::deque<std::function<void()>> worker;
  int changes = 0;
  std::map<std::string, std::string> titles;

  FlatOrder::Hooks hooks() {
    // The hooks capture this, so the harness must outlive the callbacks; the tests declare it
    // before the FlatOrder.
    return {.yield = [this](std::function<void()> next) { loop.push_back(std::move(next)); },
            .sortInWorker =
                [this](FlatOrder::SharedRows rows, std::vector<std::string> keys, bool descending,
                       FlatOrder::SortDone done) {
                  // The task owns its rows and keys, so it can run after the test has let go of
                  // them.
                  worker.push_back([rows = std::move(rows), keys = std::move(keys), descending, done] {
                    done(sortTreeSiblings(*rows, keys, descending));
                  });
                },
            .changed = [this] { ++changes; }};
  }
  FlatOrder::KeyOf titleKey() {
    // operator[] adds an empty title for an unknown id, and the pointer passed on stays valid
    // because map entries do not move.
    return
        [this](const std::string& id) { return sortKey(DocumentSort::title, nullptr, &titles[id], nullptr); };
  }
  void drain() {
    while (!loop.empty() || !worker.empty()) {
      // Loop steps go first, and the worker gets a turn only when none is left. A step is taken
      // off its queue before it runs, as it may queue more.
      auto& queue = loop.empty() ? worker : loop;
      auto step = std::move(queue.front());
      queue.pop_front();
      step();
    }
  }
};

std::vector<std::string> orderOf(const FlatOrder::SharedRows& rows) {
  std::vector<std::string> ids;
  for (const auto& row : *rows)
    ids.push_back(row.documentId);
  return ids;
}

vault_worker::SharedTree tree(std::initializer_list<const char*> ids) {
  auto rows = std::make_shared<TreeRows>();
  for (const char* id : ids)
    rows->push_back({id, 0});
  return rows;
}

TEST(FlatOrder, StandardShowsRowsAndOtherModesSortInTheBackground) {
  Harness h;
  h.titles = {{"a", "Zebra"}, {"b", "Äpfel"}, {"c", "banane"}};
  FlatOrder order(h.hooks());
  auto rows = tree({"a", "b", "c"});
  EXPECT_EQ(orderOf(order.ordered(rows, DocumentSort::standard, nullptr, h.titleKey())),
            (std::vector<std::string>{"a", "b", "c"}));
  // The first request in a new mode still returns the unsorted rows; the sorted ones are available
  // only after the queues have run.
  EXPECT_EQ(orderOf(order.ordered(rows, DocumentSort::title, nullptr, h.titleKey())),
            (std::vector<std::string>{"a", "b", "c"}));
  h.drain();
  EXPECT_EQ(h.changes, 1);
  // Folding turns "Äpfel" into "apfel", which puts it before "banane" and "zebra".
  EXPECT_EQ(orderOf(order.ordered(rows, DocumentSort::title, nullptr, h.titleKey())),
            (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(order.generation(), 1u) << "the same request starts nothing";
}

TEST(FlatOrder, NewRowsKeepTheOldOrderUntilTheSortArrives) {
  Harness h;
  h.titles = {{"a", "c"}, {"b", "b"}, {"n", "a"}};
  FlatOrder order(h.hooks());
  order.ordered(tree({"a", "b"}), DocumentSort::title, nullptr, h.titleKey());
  h.drain();
  auto more = tree({"a", "n", "b"});
  // The earlier order b, a is kept, and n goes behind a because that is the row above it in the
  // new list.
  EXPECT_EQ(orderOf(order.ordered(more, DocumentSort::title, nullptr, h.titleKey())),
            (std::vector<std::string>{"b", "a", "n"}));
  h.drain();
  EXPECT_EQ(orderOf(order.ordered(more, DocumentSort::title, nullptr, h.titleKey())),
            (std::vector<std::string>{"n", "b", "a"}));
}

TEST(FlatOrder, AStaleResultIsDropped) {
  Harness h;
  h.titles = {{"a", "b"}, {"b", "a"}};
  FlatOrder order(h.hooks());
  auto rows = tree({"a", "b"});
  order.ordered(rows, DocumentSort::title, nullptr, h.titleKey());
  // The mode changes before the first sort comes back: the unsorted rows show.
  auto byUpdated = [](const std::string& id) {
    return id == "a" ? std::string("2025") : std::string("2024");
  };
  EXPECT_EQ(orderOf(order.ordered(rows, DocumentSort::updated, nullptr, byUpdated)),
            (std::vector<std::string>{"a", "b"}));
  // Two rows fit in one slice of keys, so both sorts are already waiting in the worker.
  ASSERT_EQ(h.worker.size(), 2u);
  h.worker.front()();  // the title sort finishes late
  h.worker.pop_front();
  EXPECT_EQ(h.changes, 0);
  // The title sort would have given b, a; seeing a, b shows that its late result was not used.
  EXPECT_EQ(orderOf(order.ordered(rows, DocumentSort::updated, nullptr, byUpdated)),
            (std::vector<std::string>{"a", "b"}));
  h.drain();
  EXPECT_EQ(h.changes, 1);
}

TEST(FlatOrder, KeysAreBuiltInSlicesAndAResultAfterDestructionIsDropped) {
  Harness h;
  auto rows = std::make_shared<TreeRows>();
  // One row more than two full slices, so that a third slice is still pending when the order is
  // destroyed.
  for (std::size_t i = 0; i < 2 * kKeySlice + 1; ++i)
    rows->push_back({"d" + std::to_string(i), 0});
  int keys = 0;
  {
    FlatOrder order(h.hooks());
    order.ordered(rows, DocumentSort::title, nullptr, [&keys](const std::string& id) {
      ++keys;
      return id;
    });
    // The first slice runs inside ordered itself, and the next one waits in the loop.
    EXPECT_EQ(keys, static_cast<int>(kKeySlice));
    EXPECT_EQ(h.loop.size(), 1u);
    h.loop.front()();
    h.loop.pop_front();
    EXPECT_EQ(keys, static_cast<int>(2 * kKeySlice));
  }
  h.drain();  // the owner is gone: the pending slice stops, nothing changes
  EXPECT_EQ(keys, static_cast<int>(2 * kKeySlice));
  EXPECT_EQ(h.changes, 0);
}

}  // namespace
}  // namespace qavro::tree_sort
