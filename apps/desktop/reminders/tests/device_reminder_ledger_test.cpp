/*
 * Tests DeviceReminderLedger on real files in a scratch directory: the exact names and bytes of
 * receipts and snooze records, how damaged ones are passed over, and what remains after a failed
 * write. The fixture supplies counted ids and collects the log lines, which makes file names and
 * the number of messages predictable. Some tests write files past the ledger, to give it content
 * it would not produce itself.
 */
#include "desktop_reminders/device_reminder_ledger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "reminder_fixtures.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::reminders {
namespace {

using test::at;
namespace fs = std::filesystem;

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
  // The ledger may not have written anything yet, so its folders need not exist.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class LedgerTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so a ledger must not outlive it. Ledgers made in the same
  // test share ids_, and the numbers run on from one to the next.
  DeviceReminderLedger ledger(vardle::SharedFileSystem files) {
    return DeviceReminderLedger(
        std::move(files), folder_, [this] { return "uuid-" + std::to_string(++ids_); },
        [this](const std::string& line) { log_.push_back(line); });
  }
  DeviceReminderLedger ledger() { return ledger(vardle::FileSystem::posix()); }
  std::vector<std::string> filesBelow(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  vardle::testkit::ScratchDirectory scratch_;
  // Initialised from scratch_, which therefore has to be declared first.
  std::string folder_ = scratch_.path();
  int ids_ = 0;
  std::vector<std::string> log_;
};

TEST_F(LedgerTest, AReceiptIsWrittenOnceInItsFormatUnderTheHashOfIdAndAt) {
  // this-> is needed because the new variable already hides the member function of the same name
  // in its own initialiser.
  auto ledger = this->ledger();
  const std::string id = "automatic:task-1", when = "2024-05-10T07:00:00.000Z";
  EXPECT_FALSE(ledger.wasDelivered(id, when));
  ledger.markDelivered(id, when);
  EXPECT_TRUE(ledger.wasDelivered(id, when));
  // The time is part of the identity. ReminderDelivery builds on this when it records a snoozed
  // reminder under its new due time.
  EXPECT_FALSE(ledger.wasDelivered(id, "2024-05-10T07:10:00.000Z"));
  const std::string path = ledger.receiptPath(id, when);
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder_) / "reminders");
  // 64 characters of hash and 5 for the file ending.
  EXPECT_EQ(fs::path(path).filename().string().size(), 64u + 5u);
  EXPECT_EQ(
      contentOf(path),
      R"({"formatId":"vardle/device-reminder","formatVersion":1,"id":"automatic:task-1","at":"2024-05-10T07:00:00.000Z"})");
  ledger.markDelivered(id, when);
  EXPECT_EQ(filesBelow(folder_).size(), 1u);  // no temporary file left, nothing twice
}

TEST_F(LedgerTest, ADamagedReceiptCountsAsAbsentIsLoggedOnceAndIsReplaced) {
  const std::string id = "r-1", when = "2024-05-10T07:00:00.000Z";
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Serves twice: as the base for the oversized case and as the exact bytes that markDelivered
  // must put in place of each damaged receipt.
  const std::string good =
      R"({"formatId":"vardle/device-reminder","formatVersion":1,"id":"r-1","at":")" + when + "\"}";
  // The first case pads with spaces before the closing brace, which is still valid JSON, so its
  // size alone is wrong: (n - 1) + (4097 - n) + 1 = 4097 bytes for a good receipt of n bytes. In
  // the second, the byte ff cannot occur in UTF-8; it stands outside the raw literals because they
  // do not interpret escapes.
  const std::vector<Case> cases = {
      {"too large", good.substr(0, good.size() - 1) + std::string(4097 - good.size(), ' ') + "}"},
      {"not UTF-8", R"({"formatId":"vardle/device-reminder","formatVersion":1,"id":"r-)" +
                        std::string("\xff") + R"(","at":")" + when + "\"}"},
      {"another format", R"({"formatId":"vardle/other","formatVersion":1,"id":"r-1","at":")" + when + "\"}"},
      {"another at", R"({"formatId":"vardle/device-reminder","formatVersion":1,"id":"r-1","at":"x"})"},
      {"version 2",
       R"({"formatId":"vardle/device-reminder","formatVersion":2,"id":"r-1","at":")" + when + "\"}"},
      {"no JSON", "{"},
  };
  for (const Case& c : cases) {
    log_.clear();
    // The path is the same in each case, so a new ledger is used that has not yet reported it.
    auto ledger = this->ledger();
    const std::string path = ledger.receiptPath(id, when);
    writeBytes(path, c.bytes);
    if (c.name == "too large") ASSERT_EQ(fs::file_size(path), 4097u);
    EXPECT_FALSE(ledger.wasDelivered(id, when)) << c.name;
    // The second query must give the same answer without adding another log line.
    EXPECT_FALSE(ledger.wasDelivered(id, when)) << c.name;
    EXPECT_EQ(log_.size(), 1u) << c.name;
    ledger.markDelivered(id, when);
    EXPECT_TRUE(ledger.wasDelivered(id, when)) << c.name;
    EXPECT_EQ(contentOf(path), good) << c.name;
  }
}

TEST_F(LedgerTest, AFolderInPlaceOfTheReceiptCountsAsAbsentAndItsReplacementFails) {
  auto ledger = this->ledger();
  const std::string path = ledger.receiptPath("r-1", "2024-05-10T07:00:00.000Z");
  // A folder cannot be replaced by renaming a file onto it, so the write fails at its last step.
  fs::create_directories(path);
  EXPECT_FALSE(ledger.wasDelivered("r-1", "2024-05-10T07:00:00.000Z"));
  EXPECT_THROW(ledger.markDelivered("r-1", "2024-05-10T07:00:00.000Z"), vardle::FileSystemError);
  EXPECT_EQ(filesBelow(folder_).size(), 0u);  // the temporary file is gone
}

TEST_F(LedgerTest, AFailingWriteRemovesItsTemporaryFileAndPassesTheErrorOn) {
  auto faulty = std::make_shared<vardle::testkit::FaultyFileSystem>(folder_);
  auto ledger = this->ledger(faulty);
  // Failing at the rename means the temporary file has already been written, so the empty folder
  // below shows that it was cleaned up.
  faulty->failCall(vardle::testkit::FaultyFileSystem::Call::rename, 1, ENOSPC);
  EXPECT_THROW(ledger.markDelivered("r-1", "2024-05-10T07:00:00.000Z"), vardle::FileSystemError);
  EXPECT_TRUE(filesBelow(folder_).empty());
  faulty->failCall(vardle::testkit::FaultyFileSystem::Call::write, 1, EIO);
  EXPECT_THROW(ledger.snooze("r-1", "2024-05-10T07:00:00.000Z", at("2024-05-10T07:10:00Z")),
               vardle::FileSystemError);
  EXPECT_TRUE(filesBelow(folder_).empty());
  // The failed snooze must not count: a reminder would otherwise be put off without a record on
  // disk.
  EXPECT_FALSE(ledger.latestSnooze("r-1", "2024-05-10T07:00:00.000Z"));
}

TEST_F(LedgerTest, SnoozesCountUpAndTheNewestValidRecordCounts) {
  auto ledger = this->ledger();
  const std::string id = "r-1", when = "2024-05-10T07:00:00.000Z";
  EXPECT_FALSE(ledger.latestSnooze(id, when));
  ledger.snooze(id, when, at("2024-05-10T07:10:00Z"));
  ledger.snooze(id, when, at("2024-05-10T07:25:30.5Z"));
  const std::string folder = ledger.snoozeFolder(id, when);
  // The counter is padded to twelve digits, so sorting by name gives the order of writing:
  // 000000000002 comes before 000000000010, where a bare 2 would come after 10.
  EXPECT_EQ(filesBelow(folder),
            (std::vector<std::string>{"000000000001-uuid-1.json", "000000000002-uuid-2.json"}));
  // The time is written with three decimals, so 30.5 seconds turn into 30.500.
  EXPECT_EQ(
      contentOf(folder + "/000000000002-uuid-2.json"),
      R"({"formatId":"vardle/device-snooze","formatVersion":1,"id":"r-1","at":"2024-05-10T07:00:00.000Z","until":"2024-05-10T07:25:30.500Z"})");
  EXPECT_EQ(ledger.latestSnooze(id, when), at("2024-05-10T07:25:30.5Z"));
  // A damaged newest record is skipped for the one before it, and logged once.
  writeBytes(folder + "/000000000003-broken.json", "{\"formatId\":\"vardle/device-snooze\"");
  EXPECT_EQ(ledger.latestSnooze(id, when), at("2024-05-10T07:25:30.5Z"));
  EXPECT_EQ(ledger.latestSnooze(id, when), at("2024-05-10T07:25:30.5Z"));
  EXPECT_EQ(log_.size(), 1u);
  // Records of another occurrence do not count, and the counter goes on.
  ledger.snooze(id, when, at("2024-05-10T08:00:00Z"));
  // The number follows the highest name in the folder, damaged or not, hence 4 after the broken 3.
  // The id is uuid-3, because the broken file was written directly and drew none.
  EXPECT_TRUE(fs::exists(folder + "/000000000004-uuid-3.json"));
  EXPECT_EQ(ledger.latestSnooze(id, when), at("2024-05-10T08:00:00Z"));
}

TEST_F(LedgerTest, TwentyThousandSnoozeRecordsOfOneReminder) {
  auto ledger = this->ledger();
  const std::string id = "r-1", when = "2024-05-10T07:00:00.000Z";
  const std::string folder = ledger.snoozeFolder(id, when);
  fs::create_directories(folder);
  const std::string record =
      R"({"formatId":"vardle/device-snooze","formatVersion":1,"id":"r-1","at":"2024-05-10T07:00:00.000Z","until":")";
  char name[64];
  // Record i ends i seconds after 07:00, so each has its own time and the expected result can come
  // from the last alone: 20,000 seconds later, at 12:33:20.
  for (int i = 1; i <= 20'000; ++i) {
    // Uses the ledger's own padding, so these names sort and count like real records.
    std::snprintf(name, sizeof name, "/%012d-x.json", i);
    std::ofstream(folder + name) << record
                                 << vardle::iso8601::writeUtc(at("2024-05-10T07:00:00Z") +
                                                              std::chrono::seconds(i))
                                 << "\"}";
  }
  EXPECT_EQ(ledger.latestSnooze(id, when), at("2024-05-10T07:00:00Z") + std::chrono::seconds(20'000));
  ledger.snooze(id, when, at("2024-05-12T00:00:00Z"));
  // Counting goes on from the names found on disk, although this ledger wrote none of them; uuid-1
  // shows that it is its first own write.
  EXPECT_TRUE(fs::exists(folder + "/000000020001-uuid-1.json"));
}

}  // namespace
}  // namespace qavro::reminders
