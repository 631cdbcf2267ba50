// Results and their waiters: a waiter runs once when the outcome arrives, and
// a result that can never settle (its last promise went away) lets go of its
// waiters and of everything they hold, also when they hold the result itself.

#include "desktop_device/async_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qavro::device {
namespace {

// What a waiter holds: expired once the waiter is gone.
struct HeldByWaiter {};

// How the test lets go of its promise.
enum class PromiseEnd { settled, failed, dropped, droppedAfterACopy, droppedWhileACopyLives };

struct AbandonCase {
  const char* name;
  PromiseEnd end;
  bool waiterRuns;
  bool waiterReleased;
};

void PrintTo(const AbandonCase& c, std::ostream* out) { *out << c.name; }

class WaiterRelease : public ::testing::TestWithParam<AbandonCase> {};

// The waiter holds its own result (the pattern that made a cycle): it runs
// exactly once on an outcome, and is released unrun when nobody can settle.
TEST_P(WaiterRelease, AWaiterHoldingItsResultRunsOnceOrIsReleased) {
  const AbandonCase& c = GetParam();
  auto held = std::make_shared<HeldByWaiter>();
  const std::weak_ptr<HeldByWaiter> watch = held;
  int runs = 0;
  std::optional<AsyncPromise<int>> promise{std::in_place};
  std::optional<AsyncPromise<int>> copy;
  {
    const AsyncResult<int> result = promise->result();
    result.whenReady([result, held, &runs] {
      ++runs;
      EXPECT_TRUE(result.ready());
    });
  }
  held.reset();
  switch (c.end) {
    case PromiseEnd::settled:
      promise->complete(7);
      break;
    case PromiseEnd::failed:
      promise->fail(std::make_exception_ptr(std::runtime_error("refused")));
      break;
    case PromiseEnd::dropped:
      break;
    case PromiseEnd::droppedAfterACopy:
      copy.emplace(*promise);
      copy.reset();
      break;
    case PromiseEnd::droppedWhileACopyLives:
      copy.emplace(*promise);
      break;
  }
  promise.reset();
  EXPECT_EQ(runs, c.waiterRuns ? 1 : 0);
  EXPECT_EQ(watch.expired(), c.waiterReleased);
  copy.reset();
  EXPECT_TRUE(watch.expired()) << "the last promise is gone";
  EXPECT_EQ(runs, c.waiterRuns ? 1 : 0) << "a released waiter never runs";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaiterRelease,
    ::testing::Values(AbandonCase{"Settled", PromiseEnd::settled, true, true},
                      AbandonCase{"Failed", PromiseEnd::failed, true, true},
                      AbandonCase{"Dropped", PromiseEnd::dropped, false, true},
                      AbandonCase{"DroppedAfterACopy", PromiseEnd::droppedAfterACopy, false, true},
                      AbandonCase{"DroppedWhileACopyLives", PromiseEnd::droppedWhileACopyLives, false,
                                  false}),
    [](const ::testing::TestParamInfo<AbandonCase>& info) { return std::string(info.param.name); });

// A chain of waits (a step forwarded to the next, each waiter holding its
// own result) lets go of every link once its first promise is dropped.
TEST(AsyncResultRelease, AnAbandonedStepReleasesTheStepsWaitingOnIt) {
  auto held = std::make_shared<HeldByWaiter>();
  const std::weak_ptr<HeldByWaiter> watch = held;
  std::optional<AsyncPromise<std::string>> first{std::in_place};
  std::vector<AsyncResult<std::string>> links{first->result()};
  for (int i = 0; i < 3; ++i) {
    AsyncPromise<std::string> next;
    forwardTo(links.back(), next);
    links.push_back(next.result());
  }
  bool ran = false;
  const AsyncResult<std::string> last = links.back();
  last.whenReady([last, held, &ran] { ran = true; });
  links.clear();
  held.reset();
  EXPECT_FALSE(watch.expired());
  first.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

// A result whose promise went stays pending for whoever still reads it, and
// a waiter it gets afterwards is released at once, unrun.
TEST(AsyncResultRelease, AWaiterForAnAbandonedResultIsReleasedAtOnce) {
  std::optional<AsyncResult<void>> result;
  {
    AsyncPromise<void> promise;
    result = promise.result();
  }
  EXPECT_FALSE(result->ready());
  EXPECT_EQ(result->failure(), nullptr);
  auto held = std::make_shared<HeldByWaiter>();
  const std::weak_ptr<HeldByWaiter> watch = held;
  bool ran = false;
  result->whenReady([late = *result, held, &ran] { ran = true; });
  held.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qavro::device
