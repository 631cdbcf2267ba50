// The caches an opening leaves to a job of its own are written after the
// opening returned: the tear-down of a test (like the end of the program)
// waits for that job, so nothing lands in a folder that is already gone.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "held_cache_writes.h"
#include "lifecycle_fixture.h"
#include "vardle_worker/job_threads.h"

namespace qavro::lifecycle::testing {
namespace {

TEST_F(LifecycleTest, TheTearDownWaitsForTheCachesAnOpeningLeftToWrite) {
  const std::string folder = makeVault("a");
  const auto files = std::make_shared<HeldCacheWrites>();
  const ContentsPtr contents = contentsOfVault(folder, device() + "/graph-cache", files);
  ASSERT_TRUE(contents && contents->graph);
  // The opening has returned; its caches are still to be written.
  std::thread releaser([&files] {
    while (files->held() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    files->release();
  });
  LifecycleTest::TearDown();
  releaser.join();
  vardle::worker::JobThreads::process().waitUntilIdle();
  EXPECT_GT(files->held(), 0) << "the opening left no cache to write";
  EXPECT_FALSE(fs::exists(root)) << "the caches landed after the folder was removed";
}

}  // namespace
}  // namespace qavro::lifecycle::testing
