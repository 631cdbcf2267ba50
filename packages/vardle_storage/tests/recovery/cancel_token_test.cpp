/*
 * Exercises cancelling and pausing a job through two files in a shared folder: one asks the job to
 * stop, the other tells it that the user is busy. Real files are used throughout, with a manual
 * clock where the marker's age matters. The last test joins both signals in `CancelYield`, which a
 * job calls before each step.
 */
#include "vardle_storage/recovery/cancel_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_storage/vault_error.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

using storage_test::ScratchDirectory;

// A `VaultError` of another kind counts as not cancelled, and other exception types pass through
// and fail the test.
bool throwsCancelled(const CancelToken& token) {
  try {
    token.throwIfCancelled();
    return false;
  } catch (const VaultError& error) {
    return error.kind() == VaultErrorKind::cancelled;
  }
}

worker::Instant atMicros(std::int64_t micros) { return worker::Instant{std::chrono::microseconds{micros}}; }

std::int64_t modifiedMicros(const std::string& path) {
  return FileSystem::posix()->linkStatus(path)->modifiedMicros;
}

TEST(CancelToken, CancellationStaysUntilDisposed) {
  ScratchDirectory scratch;
  const CancelToken token = CancelToken::inside(scratch.path(), "job", testkit::realCancelSources());
  EXPECT_EQ(token.tokenFile(), scratch / "job.cancel");
  EXPECT_EQ(token.busyFile(), scratch / "job.cancel.busy");
  EXPECT_FALSE(throwsCancelled(token));

  token.cancel();
  token.cancel();  // a second request is harmless
  // The job side makes its own token from the path alone.
  const CancelToken jobSide(token.tokenFile(), testkit::realCancelSources());
  // Asked twice because reading the request must not use it up.
  EXPECT_TRUE(throwsCancelled(jobSide));
  EXPECT_TRUE(throwsCancelled(jobSide));
  EXPECT_EQ(storage_test::fileText(token.tokenFile()), "cancel");

  // The marker is written first so that the later check proves `dispose` removes both files, not
  // just the token.
  token.markBusy();
  token.dispose();
  EXPECT_FALSE(throwsCancelled(jobSide));
  EXPECT_FALSE(std::filesystem::exists(token.busyFile()));
  token.dispose();  // nothing left to delete
}

TEST(CancelToken, BusyMarkerIsFreshForTwoSeconds) {
  ScratchDirectory scratch;
  const auto clock = std::make_shared<worker::ManualClock>();
  const CancelToken token = CancelToken::inside(scratch.path(), "job", {clock, FileSystem::posix()});
  EXPECT_FALSE(token.isBusy());

  token.markBusy();
  // The marker's age is measured from the file's modification time, which the manual clock does
  // not control. The clock is therefore set relative to that time: at 1,999,999 µs the marker
  // still counts, at 2,000,000 µs it no longer does.
  const std::int64_t marked = modifiedMicros(token.busyFile());
  EXPECT_EQ(storage_test::fileText(token.busyFile()), "busy");
  struct Case {
    std::int64_t offset;
    bool busy;
  };
  for (const Case& c : std::vector<Case>{{-5'000'000, true},  // a marker from the future
                                         {0, true},
                                         {1'999'999, true},
                                         {2'000'000, false},
                                         {60'000'000, false}}) {
    clock->setWall(atMicros(marked + c.offset));
    EXPECT_EQ(token.isBusy(), c.busy) << c.offset;
  }
  // No temporary file of the marker stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

TEST(CancelToken, BusyMarkerFailuresAreQuiet) {
  ScratchDirectory scratch;
  const CancelToken inDirectory = CancelToken::inside(scratch.path(), "dir", testkit::realCancelSources());
  // A folder at the marker's path exists but must not be taken for a marker.
  std::filesystem::create_directory(inDirectory.busyFile());
  EXPECT_FALSE(inDirectory.isBusy());

  // The parent folder is missing here. `markBusy` gives up silently and does not create it.
  const CancelToken gone = CancelToken::inside(scratch / "deleted", "job", testkit::realCancelSources());
  EXPECT_NO_THROW(gone.markBusy());
  EXPECT_FALSE(gone.isBusy());
  EXPECT_FALSE(std::filesystem::exists(scratch / "deleted"));
}

TEST(CancelYield, LooksAtTheMarkerOnlyAfterTheIntervalAndWaitsWhileBusy) {
  ScratchDirectory scratch;
  const auto clock = std::make_shared<worker::ManualClock>();
  const CancelToken token = CancelToken::inside(scratch.path(), "job", {clock, FileSystem::posix()});
  token.markBusy();
  // Puts the clock at the marker's own time, so its age starts at 0.
  clock->setWall(atMicros(modifiedMicros(token.busyFile())));

  std::vector<std::int64_t> waits;
  // The pause moves the clock instead of sleeping, so waiting takes no real time and still counts
  // as elapsed.
  CancelYield yield(token, CancelYield::kDefaultInterval, clock, [&](std::chrono::microseconds pause) {
    waits.push_back(pause.count());
    clock->advance(pause);
  });
  clock->advance(std::chrono::microseconds(99'999));
  yield.beforeStep();
  EXPECT_TRUE(waits.empty());  // not yet 100 ms of work
  // Brings the work to exactly 100,000 µs. The marker is then 100 ms old and still fresh, so one
  // pause follows.
  clock->advance(std::chrono::microseconds(1));
  yield.beforeStep();
  EXPECT_EQ(waits, std::vector<std::int64_t>{100'000});
  yield.beforeStep();  // the stopwatch restarted after the pause
  EXPECT_EQ(waits.size(), 1u);

  // The marker is now 3.2 s old (0.1 + 0.1 + 3.0), past its two seconds, so the yield looks but
  // does not wait.
  clock->advance(std::chrono::microseconds(3'000'000));  // the user went quiet
  yield.beforeStep();
  EXPECT_EQ(waits.size(), 1u);

  token.cancel();
  // Cancellation comes out of `beforeStep` itself, even though the clock has not moved since the
  // step before.
  EXPECT_THROW(yield.beforeStep(), VaultError);
  token.dispose();
}

}  // namespace
}  // namespace vardle
