#include "cache/vouched_reading.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle {
namespace {

using vouched_reading::VouchedFile;

// What a file on disk holds, against the hash the cache vouches for.
// `otherStatus`: the vouched content, but the cache recorded another status
// (the file changed and changed back, or was touched).
enum class Content {
  vouchedHash,
  otherHash,
  damaged,
  missing,
  hashNotText,
  linkToVouched,
  folder,
  otherStatus
};

struct Case {
  Content content;
  bool taken;       // handed over with its transaction, else null
  bool withStatus;  // handed over with the status of the opened file
};

constexpr Case kCases[] = {
    {Content::vouchedHash, true, true},  {Content::otherHash, false, true},
    {Content::damaged, false, true},     {Content::missing, false, false},
    {Content::hashNotText, false, true}, {Content::linkToVouched, false, false},
    {Content::folder, false, false},     {Content::otherStatus, false, true},
};

std::string hashOf(std::size_t index) { return "hash-" + std::to_string(index); }

// The files to read, with the fingerprints the cache holds for them.
struct Written {
  std::vector<VouchedFile> files;
  std::deque<std::string> hashes;
};

// The status the file at `path` has now; a zero one when there is none.
FileStatus statusNow(const std::string& path) {
  const std::optional<EntryStatus> status = FileSystem::posix()->linkStatus(path);
  return status ? FileStatus{status->size, status->modifiedMicros} : FileStatus{};
}

// `count` files cycling through the cases, every eighth file of each kind;
// returns them with the status and hash the cache vouches for.
Written writeFiles(const std::string& folder, std::size_t count) {
  Written written;
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".json";
    const std::string id = "\"transactionId\":\"t" + std::to_string(i) + "\"";
    switch (kCases[i % std::size(kCases)].content) {
      case Content::vouchedHash:
        std::ofstream(path) << "{" << id << ",\"transactionHash\":\"" << hashOf(i) << "\"}";
        break;
      case Content::otherHash:
        std::ofstream(path) << "{" << id << ",\"transactionHash\":\"" << hashOf(i + 1) << "\"}";
        break;
      case Content::damaged:
        std::ofstream(path) << "{" << id << ",\"transactionHash\":";
        break;
      case Content::missing:
        break;
      case Content::hashNotText:
        std::ofstream(path) << "{" << id << ",\"transactionHash\":7}";
        break;
      case Content::linkToVouched: {
        // A link to a file that would be taken is not followed.
        const std::string target = folder + "/target-" + std::to_string(i);
        std::ofstream(target) << "{" << id << ",\"transactionHash\":\"" << hashOf(i) << "\"}";
        std::filesystem::remove(path);
        std::filesystem::create_symlink(target, path);
        break;
      }
      case Content::folder:
        std::filesystem::create_directories(path);
        break;
      case Content::otherStatus:
        std::ofstream(path) << "{" << id << ",\"transactionHash\":\"" << hashOf(i) << "\"}";
        break;
    }
    FileStatus recorded = statusNow(path);
    if (kCases[i % std::size(kCases)].content == Content::otherStatus) recorded.modifiedMicros += 1;
    written.hashes.push_back(hashOf(i));
    written.files.push_back({path, recorded, written.hashes.back()});
  }
  return written;
}

struct Handed {
  std::vector<std::size_t> order;
  std::vector<Json> transactions;
  std::vector<std::optional<FileStatus>> statuses;
  bool onCallingThread = true;
};

Handed readAll(const std::vector<VouchedFile>& files, FileSystem& fileSystem, bool parallel) {
  Handed handed;
  const std::thread::id caller = std::this_thread::get_id();
  vouched_reading::readVouched(
      files, fileSystem, parallel, [&](std::size_t index, Json tx, std::optional<FileStatus> status) {
        handed.onCallingThread = handed.onCallingThread && std::this_thread::get_id() == caller;
        handed.order.push_back(index);
        handed.transactions.push_back(std::move(tx));
        handed.statuses.push_back(status);
      });
  return handed;
}

std::vector<std::size_t> firstIndexes(std::size_t count) {
  std::vector<std::size_t> indexes(count);
  for (std::size_t i = 0; i < count; ++i)
    indexes[i] = i;
  return indexes;
}

TEST(VouchedReading, HandsEveryFileOverInOrderWithItsTransactionOnlyWhenTheHashIsTheVouchedOne) {
  testkit::ScratchDirectory scratch;
  const storage_test::Processors processors(5);
  // One file, a few, and enough for many batches on every worker.
  for (const std::size_t count : {1u, 7u, 40u, 1203u}) {
    const Written written = writeFiles(scratch.path() + "/" + std::to_string(count), count);
    const std::vector<VouchedFile>& files = written.files;
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (parallel ? " files, parallel" : " files, one thread"));
      const Handed handed = readAll(files, *FileSystem::posix(), parallel);
      EXPECT_TRUE(handed.onCallingThread);
      ASSERT_EQ(handed.order, firstIndexes(count));
      for (std::size_t i = 0; i < count; ++i) {
        const Json& tx = handed.transactions[i];
        if (kCases[i % std::size(kCases)].taken) {
          ASSERT_TRUE(tx.isObject()) << i;
          EXPECT_EQ(tx["transactionHash"], Json(hashOf(i)));
          EXPECT_EQ(tx["transactionId"], Json("t" + std::to_string(i)));
        } else {
          EXPECT_TRUE(tx.isNull()) << i;
        }
        if (kCases[i % std::size(kCases)].withStatus)
          EXPECT_EQ(handed.statuses[i], std::optional<FileStatus>(statusNow(files[i].path))) << i;
        else
          EXPECT_FALSE(handed.statuses[i].has_value()) << i;
      }
    }
  }
}

TEST(VouchedReading, AnErrorOfTheCallerStopsTheReadingAndHandsNothingOverAfterIt) {
  testkit::ScratchDirectory scratch;
  const storage_test::Processors processors(3);
  const Written written = writeFiles(scratch.path(), 700);
  const std::vector<VouchedFile>& files = written.files;
  for (const bool parallel : {false, true}) {
    for (const std::size_t throwAt : {0u, 1u, 350u, 699u}) {
      SCOPED_TRACE(std::to_string(throwAt) + (parallel ? " parallel" : " one thread"));
      std::vector<std::size_t> seen;
      EXPECT_THROW(
          vouched_reading::readVouched(files, *FileSystem::posix(), parallel,
                                       [&](std::size_t index, const Json&, std::optional<FileStatus>) {
                                         seen.push_back(index);
                                         if (index == throwAt) throw std::runtime_error("stop");
                                       }),
          std::runtime_error);
      EXPECT_EQ(seen, firstIndexes(throwAt + 1));
    }
  }
}

// With one reading worker the caller reads batches too, and the files come
// out as from one thread.
TEST(VouchedReading, TheCallerReadsWhileItWaits) {
  testkit::ScratchDirectory scratch;
  const storage_test::Processors processors(2);
  const Written written = writeFiles(scratch.path(), 300);
  const std::vector<VouchedFile>& files = written.files;
  const Handed alone = readAll(files, *FileSystem::posix(), false);
  storage_test::CallerReadsFirst callerFirst;
  const Handed shared = readAll(files, callerFirst, true);
  EXPECT_TRUE(callerFirst.callerRead());
  EXPECT_TRUE(shared.onCallingThread);
  EXPECT_EQ(shared.order, alone.order);
  EXPECT_EQ(shared.transactions, alone.transactions);
  EXPECT_EQ(shared.statuses, alone.statuses);
}

// A step sees every file once, in list order, one at a time, before it is
// handed over, and changes what is handed over; once it stops, no later
// file goes to it. Without reading workers there is no step.
TEST(VouchedReading, AStepSeesEachFileInOrderBeforeItIsHandedOver) {
  testkit::ScratchDirectory scratch;
  const Written written = writeFiles(scratch.path(), 1203);
  const std::vector<VouchedFile>& files = written.files;
  const Handed alone = readAll(files, *FileSystem::posix(), false);
  for (const std::size_t stopAt : {std::size_t{1203}, std::size_t{0}, std::size_t{517}}) {
    for (const std::size_t processors : {2u, 5u}) {
      for (const bool parallel : {true, false}) {
        SCOPED_TRACE(testing::Message() << "stop at " << stopAt << ", " << processors << " processors"
                                        << (parallel ? "" : ", one thread"));
        const storage_test::Processors forced(processors);
        storage_test::CallerReadsFirst callerFirst;
        storage_test::RecordingStep step(stopAt);
        Handed handed;
        vouched_reading::readVouched(
            files, callerFirst, parallel,
            [&](std::size_t index, Json tx, std::optional<FileStatus> status) {
              handed.order.push_back(index);
              handed.transactions.push_back(std::move(tx));
              handed.statuses.push_back(status);
            },
            std::ref(step));
        EXPECT_FALSE(step.overlapped());
        const std::size_t steps = parallel ? std::min<std::size_t>(files.size(), stopAt + 1) : 0;
        EXPECT_EQ(step.met(), firstIndexes(steps));
        ASSERT_EQ(handed.order, alone.order);
        for (std::size_t i = 0; i < files.size(); ++i) {
          Json& tx = handed.transactions[i];
          EXPECT_EQ(storage_test::RecordingStep::takeMark(tx), parallel && i < stopAt && !tx.isNull()) << i;
        }
        EXPECT_EQ(handed.transactions, alone.transactions);
        EXPECT_EQ(handed.statuses, alone.statuses);
      }
    }
  }
}

// A file system whose reads fail with an error that is no file's own fault
// from one path on.
class FailingReadOfOnePath : public testkit::ForwardingFileSystem {
 public:
  explicit FailingReadOfOnePath(std::string failing) : failing_(std::move(failing)) {}
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    if (path == failing_) throw std::logic_error("broken reader");
    return ForwardingFileSystem::readRegularFile(path, maxBytes);
  }

 private:
  std::string failing_;
};

TEST(VouchedReading, AReadingErrorThatIsNoFilesOwnPropagatesAfterTheFilesBeforeIt) {
  testkit::ScratchDirectory scratch;
  const storage_test::Processors processors(4);
  const Written written = writeFiles(scratch.path(), 500);
  const std::vector<VouchedFile>& files = written.files;
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "one thread");
    FailingReadOfOnePath failing(files[321].path);
    std::vector<std::size_t> seen;
    EXPECT_THROW(vouched_reading::readVouched(files, failing, parallel,
                                              [&](std::size_t index, const Json&, std::optional<FileStatus>) {
                                                seen.push_back(index);
                                              }),
                 std::logic_error);
    // Files of the failing batch before it may or may not be handed over;
    // none after it is.
    ASSERT_LE(seen.size(), 321u);
    EXPECT_EQ(seen, firstIndexes(seen.size()));
  }
}

}  // namespace
}  // namespace vardle
