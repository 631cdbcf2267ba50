// The lifecycle's coroutines over AsyncResults: they resume with the outcome
// they wait for, and one waiting on a result that can never settle (the
// reply was dropped when the loop closed) is destroyed where it waits, so
// that its locals and whoever waits on it are let go.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "awaitable.h"

namespace qavro::device {
namespace {

// A local of a waiting coroutine: expired once the coroutine is gone.
struct CoroutineLocal {};

// Waits for `first`, then for `second`, and reports each step in `steps`.
AsyncResult<int> twoWaits(AsyncResult<int> first, AsyncResult<int> second,
                          std::weak_ptr<CoroutineLocal>& local, std::vector<std::string>& steps) {
  const auto held = std::make_shared<CoroutineLocal>();
  local = held;
  steps.push_back("started");
  const int a = co_await first;
  steps.push_back("first " + std::to_string(a));
  const int b = co_await second;
  steps.push_back("second " + std::to_string(b));
  co_return a + b;
}

enum class FirstEnd { settled, failed, dropped };

struct WaitCase {
  const char* name;
  FirstEnd first;
  std::vector<std::string> steps;
  bool coroutineGone;
  bool outcomeSettled;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class CoroutineWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(CoroutineWait, ResumesWithTheOutcomeOrIsDestroyedWhenNoneCanCome) {
  const WaitCase& c = GetParam();
  std::optional<AsyncPromise<int>> first{std::in_place};
  AsyncPromise<int> second;
  std::weak_ptr<CoroutineLocal> local;
  std::vector<std::string> steps;
  std::optional<AsyncResult<int>> outcome = twoWaits(first->result(), second.result(), local, steps);
  // Whoever waits on the coroutine holds its result, as the callers do.
  auto waiterHeld = std::make_shared<CoroutineLocal>();
  const std::weak_ptr<CoroutineLocal> waiter = waiterHeld;
  outcome->whenReady([result = *outcome, waiterHeld] {});
  waiterHeld.reset();
  ASSERT_FALSE(local.expired()) << "the coroutine waits";
  switch (c.first) {
    case FirstEnd::settled:
      first->complete(2);
      break;
    case FirstEnd::failed:
      first->fail(std::make_exception_ptr(std::runtime_error("refused")));
      break;
    case FirstEnd::dropped:
      break;
  }
  first.reset();
  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(local.expired(), c.coroutineGone);
  EXPECT_EQ(outcome->ready(), c.outcomeSettled);
  EXPECT_EQ(waiter.expired(), c.coroutineGone);
  if (c.first == FirstEnd::settled) {
    second.complete(5);
    ASSERT_TRUE(outcome->ready());
    EXPECT_EQ(outcome->get(), 7);
    EXPECT_TRUE(local.expired());
    EXPECT_TRUE(waiter.expired());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoroutineWait,
    ::testing::Values(WaitCase{"FirstSettled", FirstEnd::settled, {"started", "first 2"}, false, false},
                      WaitCase{"FirstFailed", FirstEnd::failed, {"started"}, true, true},
                      WaitCase{"FirstDropped", FirstEnd::dropped, {"started"}, true, false}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qavro::device
