/*
 * Checks that writes pending in a cache folder are counted per folder, and that a wait on the
 * folder succeeds only once its count is back to zero.
 */
#include "vardle_storage/cache/cache_folder_writes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vardle {
namespace {

using std::chrono::milliseconds;

TEST(CacheFolderWrites, AFolderSettlesWhenItsLastHoldEndsOnAnyThread) {
  CacheFolderWrites writes;
  EXPECT_TRUE(writes.awaitSettled("/device/graph-cache/a", milliseconds(0)));
  CacheFolderWrites::Hold first = writes.hold("/device/graph-cache/a");
  // The trailing slash, like the "/./" below, still names folder a, so its count reaches 2.
  CacheFolderWrites::Hold second = writes.hold("/device/graph-cache/a/");
  const CacheFolderWrites::Hold other = writes.hold("/device/graph-cache/b");
  EXPECT_EQ(writes.pending("/device/graph-cache/./a"), 2u);
  EXPECT_FALSE(writes.awaitSettled("/device/graph-cache/a", milliseconds(5)));
  first.reset();
  EXPECT_FALSE(writes.awaitSettled("/device/graph-cache/a", milliseconds(0)));

  // Moved, not copied: a copy left in this thread would keep the folder pending until the wait
  // below timed out.
  std::thread ending([held = std::move(second)]() mutable {
    std::this_thread::sleep_for(milliseconds(20));
    held.reset();
  });
  EXPECT_TRUE(writes.awaitSettled("/device/graph-cache/a", milliseconds(60'000)));
  ending.join();
  EXPECT_EQ(writes.pending("/device/graph-cache/a"), 0u);
  EXPECT_EQ(writes.pending("/device/graph-cache/b"), 1u) << "another folder's write is its own";
}

TEST(CacheFolderWrites, AHoldCopiedIntoAJobEndsWithItsLastCopy) {
  CacheFolderWrites writes;
  CacheFolderWrites::Hold hold = writes.hold("/cache");
  const CacheFolderWrites::Hold copy = hold;
  hold.reset();
  // Copies share one hold: two handles counted once, and the remaining one keeps it pending.
  EXPECT_EQ(writes.pending("/cache"), 1u);
}

}  // namespace
}  // namespace vardle
