/*
 * Checks the list of recently opened vaults: parsing single entries, the store that reads and
 * rewrites the JSON file, and the updates that run the same changes on a worker and deliver the
 * answers through a second executor. A change loads the list, alters it and writes it back whole,
 * so the updates must run in the order they were asked for. Held queues, a gate and a faulty file
 * system let the tests choose when a step runs and where it fails. The last tests cover the ISO
 * time format in which the entries store their dates.
 */
#include "desktop_device/recent_vaults.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "desktop_device/local_device_store.h"
#include "device_files.h"
#include "device_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_testkit/call_gate.h"
#include "vardle_testkit/faulty_file_system.h"

namespace qavro::device {
namespace {

using namespace std::chrono_literals;
using vardle::Json;

// This is 2025-12-06T05:46:40Z, a whole second; the time format test at the end relies on that.
const Instant kLastOpened{1'765'000'000'000'000us};

// The store comes from the base fixture, which is complete before this member is initialised.
struct RecentFixture : test::DeviceFixture {
  RecentVaultStore recent = store.recentVaults();

  // The same n gives the same path and vault id, so a second f.vault(1) names the same entry. The
  // id ends in 10 + n % 90, which keeps it at two digits: n = 1 ends in 11, n = 20 in 30. A larger
  // age means opened earlier.
  RecentVault vault(int n, std::chrono::seconds age = 0s) {
    return RecentVault::create("Tresor " + std::to_string(n), kLastOpened - age,
                               "/home/anna/vault" + std::to_string(n),
                               "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e" + std::to_string(10 + n % 90));
  }
  // Reads the file again on each call, so it shows what was stored and not what a change returned.
  std::vector<std::string> paths() {
    std::vector<std::string> result;
    for (const auto& entry : recent.load())
      result.push_back(entry.path());
    return result;
  }
};

TEST(RecentVault, ParsesOnlyCompleteEntries) {
  const char* valid =
      R"({"path":"/v","vaultId":"x","displayName":"V","bookmark":null,"lastOpenedAt":"2026-01-02T03:04:05.678Z"})";
  EXPECT_TRUE(RecentVault::tryParse(files::parseJson(valid)));
  // Each text breaks one thing: no display name, an unreadable date, a bookmark that is a number,
  // a path that is a number, and an array in place of the object. The bare date in the third and
  // fourth is readable, so it isn't the reason they are refused.
  for (const char* json : {
           R"({"path":"/v","vaultId":"x","lastOpenedAt":"2026-01-02T03:04:05Z"})",
           R"({"path":"/v","vaultId":"x","displayName":"V","lastOpenedAt":"gestern"})",
           R"({"path":"/v","vaultId":"x","displayName":"V","bookmark":5,"lastOpenedAt":"2026-01-02"})",
           R"({"path":1,"vaultId":"x","displayName":"V","lastOpenedAt":"2026-01-02"})",
           R"(["/v"])",
       })
    EXPECT_FALSE(RecentVault::tryParse(files::parseJson(json))) << json;
}

TEST(RecentVault, CopyKeepsUnknownKeysAndTheVaultId) {
  const auto entry = RecentVault::tryParse(files::parseJson(
      R"({"path":"/v","vaultId":"id","displayName":"V","lastOpenedAt":"2026-01-02T00:00:00Z","pinned":true})"));
  // The values are given by position: bookmark, display name, time, path. Keys this code doesn't
  // know, such as "pinned", must survive the copy, or rewriting the file would lose them.
  const RecentVault copy = entry->copyWith({"bm", "Neu", kLastOpened, "/w"});
  EXPECT_EQ(copy.toJson()["pinned"], Json(true));
  EXPECT_EQ(copy.vaultId(), "id");
  EXPECT_EQ(copy.bookmark(), "bm");
  EXPECT_EQ(copy.displayName(), "Neu");
  EXPECT_EQ(copy.path(), "/w");
  EXPECT_EQ(copy.lastOpenedAt(), kLastOpened);
  EXPECT_EQ(copy.toJson()["lastOpenedAt"].asString(), vardle::iso8601::writeUtc(kLastOpened));
}

TEST(RecentVaultStore, RememberMovesAKnownVaultToTheFront) {
  RecentFixture f;
  EXPECT_TRUE(f.recent.load().empty());
  f.recent.remember(f.vault(1, 20s));
  f.recent.remember(f.vault(2, 10s));
  RecentVault::Changes fresh;
  fresh.bookmark = "fresh";
  // Age 0 makes this copy the newest, so it comes first both by insertion and by the sorting in
  // load. The list keeps two entries because the known vault is moved, not added again.
  const auto again = f.vault(1).copyWith(fresh);
  const auto list = f.recent.remember(again);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/home/anna/vault1", "/home/anna/vault2"}));
  EXPECT_EQ(f.recent.load().front().bookmark(), "fresh");
}

TEST(RecentVaultStore, TheFileHoldsTwentyEntriesAtMost) {
  RecentFixture f;
  // Saved from the oldest to the newest. Remembering vault 1 makes 21 entries, so vault 21 falls
  // out of the file; vault 0 then joins the 20 stored ones, which gives a returned list of 21 and
  // a file that ends with vault 19.
  for (int n = 21; n >= 1; --n)
    f.recent.remember(f.vault(n, std::chrono::seconds(n)));
  const auto list = f.recent.remember(f.vault(0));
  EXPECT_EQ(list.size(), 21u);  // the returned list is not cut
  const auto loaded = f.recent.load();
  ASSERT_EQ(loaded.size(), 20u);
  EXPECT_EQ(loaded.back().path(), "/home/anna/vault19");
}

TEST(RecentVaultStore, LoadSortsNewestFirstAndKeepsFileOrderForTies) {
  RecentFixture f;
  // Vaults 1 and 3 share a time, so the sort has to be stable: 2 at 0 s, 4 at 10 s, then 1 before
  // 3 as in the file.
  f.recent.save({f.vault(1, 30s), f.vault(2, 0s), f.vault(3, 30s), f.vault(4, 10s)});
  EXPECT_EQ(f.paths(), (std::vector<std::string>{"/home/anna/vault2", "/home/anna/vault4",
                                                 "/home/anna/vault1", "/home/anna/vault3"}));
}

TEST(RecentVaultStore, ReplaceKeepsThePlaceAndDropsADuplicatePath) {
  RecentFixture f;
  f.recent.save({f.vault(1), f.vault(2), f.vault(3)});
  RecentVault::Changes relink;
  relink.path = "/home/anna/vault3";
  // The first vault takes over the third one's path. Its entry stays in first place with its own
  // name, and the old third entry is dropped even though its vault id differs, since two entries
  // must not share a path.
  const auto moved = f.vault(1).copyWith(relink);
  const auto list = f.recent.replace(f.vault(1), moved);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path(), "/home/anna/vault3");
  EXPECT_EQ(list[0].displayName(), "Tresor 1");
  EXPECT_EQ(list[1].path(), "/home/anna/vault2");
  EXPECT_EQ(f.recent.forget(moved).size(), 1u);
}

TEST(RecentVaultStore, DamagedOrForeignFilesAreSetAsideWithTheTime) {
  // In turn: a newer format version, JSON cut off in the middle, an array at the top, and entries
  // that aren't a list.
  for (const char* text : {R"({"formatVersion":2,"entries":[]})", "{\"formatVersion\":1,", "[]",
                           R"({"formatVersion":1,"entries":{}})"}) {
    RecentFixture f;
    test::writeFile(f.recent.file(), text);
    EXPECT_TRUE(f.recent.load().empty()) << text;
    // The test clock stands still unless advanced, so the milliseconds in the name can be computed
    // after the load. The content is moved there unchanged, and the free name lets the next
    // remember start a new list.
    const std::string aside =
        f.recent.file() + ".unreadable-" + std::to_string(millisecondsSinceEpoch(f.time->wallNow()));
    EXPECT_EQ(test::readFile(aside), text);
    EXPECT_FALSE(test::present(f.recent.file()));
    f.recent.remember(f.vault(1));
    EXPECT_EQ(f.recent.load().size(), 1u);
  }
}

TEST(RecentVaultStore, InvalidEntriesDisappearAtTheNextSaveAndExtraKeysStay) {
  RecentFixture f;
  test::writeFile(f.recent.file(), R"({"formatVersion":1,"entries":[
    {"path":"/a","vaultId":"x","lastOpenedAt":"2026-01-01T00:00:00Z"},
    {"path":"/b","vaultId":"x","displayName":"B","lastOpenedAt":"kein Datum"},
    {"path":"/c","vaultId":"x","displayName":"C","lastOpenedAt":"2026-01-01T00:00:00Z","color":"blue"}]})");
  // Remember loads the list, which skips /a without a name and /b without a readable date, and
  // writes back what is left. The new vault is put at the front of the file although /c has the
  // later date, so /c is found at index 1; sorting by time happens on load.
  f.recent.remember(f.vault(1));
  const Json file = files::parseJson(test::readFile(f.recent.file()));
  ASSERT_EQ(file["entries"].size(), 2u);
  EXPECT_EQ(file["entries"][1]["color"].asString(), "blue");
}

TEST(RecentVaultStore, UnreadableFileFailsAndStays) {
  RecentFixture f;
  // A folder at the file's path makes the read itself fail. That says nothing about the content,
  // so the store has to throw and must not set it aside as damaged.
  std::filesystem::create_directories(f.recent.file());
  EXPECT_THROW(f.recent.load(), vardle::FileSystemError);
  EXPECT_TRUE(std::filesystem::is_directory(f.recent.file()));
}

// --- Changes off the caller's thread -------------------------------------------------

using Lists = std::vector<std::vector<std::string>>;

std::vector<std::string> pathsOf(const std::vector<RecentVault>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries)
    paths.push_back(entry.path());
  return paths;
}

// The same changes through the updates, their steps and answers run at
// random moments, and straight on a store of a folder of its own: every
// answer is the list the plain store returns, each arrives in the order the
// changes were asked for, and the files end alike.
TEST(RecentVaultUpdates, RandomChangesAnswerAndEndAsThePlainStoreDoes) {
  // Fixed seeds make a failure repeatable. The draws use the generator and a plain remainder, not
  // a library distribution, whose results may differ between standard libraries.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    RecentFixture f;
    test::ScratchDirectory plainFolder;
    // Shares the clock with the fixture but not the folder, so both files can end byte for byte
    // alike.
    const RecentVaultStore plain(plainFolder.path() + "/recent-vaults.json", f.time);
    // The worker holds the file steps and the caller holds the deliveries, so the two can be run
    // independently of each other.
    auto worker = std::make_shared<vardle::testkit::HeldWork>();
    auto caller = std::make_shared<vardle::testkit::HeldWork>();
    RecentVaultUpdates updates(f.store.recentVaults(), worker, caller);
    Lists expected;
    std::vector<AsyncResult<std::vector<RecentVault>>> answers;
    Lists arrived;
    for (int step = 0; step < 24; ++step) {
      // Five vaults over 24 steps, so most changes meet an entry that is already there, or was
      // just renamed or forgotten.
      const int n = static_cast<int>(random() % 5);
      const RecentVault entry = f.vault(n);
      f.time->advance(std::chrono::seconds(1));
      switch (random() % 4) {
        case 0:
        case 1: {
          const Instant at = f.time->wallNow();
          const std::optional<std::string> bookmark =
              random() % 2 ? std::optional<std::string>("bm" + std::to_string(step)) : std::nullopt;
          answers.push_back(updates.rememberOpened(entry.path(), entry.vaultId(), "Tresor", at, bookmark));
          // Spells out on the plain store what rememberOpened has to do: an entry counts as known
          // when both path and vault id match, and then keeps its stored name, for example "Neu
          // 3". "Tresor" is used for an unknown vault alone.
          std::optional<RecentVault> known;
          for (auto& candidate : plain.load())
            if (candidate.path() == entry.path() && candidate.vaultId() == entry.vaultId()) known = candidate;
          if (!known) known = RecentVault::create("Tresor", at, entry.path(), entry.vaultId());
          RecentVault::Changes changes;
          changes.openedAt = at;
          changes.bookmark = bookmark;
          expected.push_back(pathsOf(plain.remember(known->copyWith(changes))));
          break;
        }
        case 2: {
          RecentVault::Changes renamed;
          renamed.displayName = "Neu " + std::to_string(step);
          // The path may belong to another of the five vaults, which makes replace drop a
          // duplicate, and the entry to be replaced may not be in the list at all.
          renamed.path = f.vault(static_cast<int>(random() % 5)).path();
          const RecentVault replacement = entry.copyWith(renamed);
          answers.push_back(updates.replace(entry, replacement));
          expected.push_back(pathsOf(plain.replace(entry, replacement)));
          break;
        }
        default:
          answers.push_back(updates.forget(entry));
          expected.push_back(pathsOf(plain.forget(entry)));
      }
      // Registered before any further step runs. The callback holds its own copy of the answer,
      // because the vector may move its elements as it grows.
      answers.back().whenReady(
          [&arrived, answer = answers.back()] { arrived.push_back(pathsOf(answer.get())); });
      // Each queue moves on in about a third of the steps, so several changes are usually pending
      // when the next one is asked for.
      if (random() % 3 == 0) worker->runOne();
      if (random() % 3 == 0) caller->runOne();
    }
    // The worker goes first because its jobs put the last answers into the caller's queue; the
    // other way round they would stay there undelivered.
    worker->runAll();
    caller->runAll();
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(test::readFile(f.recent.file()), test::readFile(plain.file()));
  }
}

// A disk that takes its time flushing holds the job, not the caller: the
// change returns at once while its flush waits, and its answer comes once
// the file is written.
TEST(RecentVaultUpdates, AFlushThatBlocksHoldsTheJobNotTheCaller) {
  RecentFixture f;
  std::filesystem::create_directories(std::filesystem::path(f.recent.file()).parent_path());
  auto files = std::make_shared<vardle::testkit::FaultyFileSystem>(f.store.base());
  vardle::testkit::CallGate gate;
  // The first flush waits at the gate until the test opens it, which stands for a slow disk
  // without any timing.
  files->beforeCall(vardle::testkit::FaultyFileSystem::Call::flushFile, 1, [&gate] { gate.wait(); });
  OneShotJobs jobs;
  auto caller = std::make_shared<vardle::testkit::HeldWork>();
  {
    // The inner block ends the updates while the jobs, the gate and the caller still exist. The
    // deleter does nothing because the jobs object lives on the stack and the pointer must not
    // free it.
    RecentVaultUpdates updates(RecentVaultStore(f.recent.file(), f.time, files),
                               Executor(std::shared_ptr<OneShotJobs>(&jobs, [](OneShotJobs*) {})), caller);
    const RecentVault entry = f.vault(1);
    const auto answer = updates.rememberOpened(entry.path(), entry.vaultId(), "Tresor 1", kLastOpened, "bm");
    ASSERT_TRUE(gate.awaitReached()) << "the write never reached its flush";
    // By now rememberOpened has returned on this thread while the flush is still held, which is
    // the point of the test. Checking the gate first tells a blocked caller apart from a write
    // that never began.
    EXPECT_TRUE(gate.holding()) << "the change waited for the flush";
    EXPECT_FALSE(answer.ready());
    // The final name stays empty until the flush is over, so a reader can't meet a half-written
    // list.
    EXPECT_FALSE(test::present(f.recent.file()));
    gate.open();
    // The answer is delivered through the caller's queue, so this thread has to run that queue
    // until it arrives.
    ASSERT_TRUE(caller->runUntil([&] { return answer.ready(); }));
    EXPECT_EQ(pathsOf(answer.get()), std::vector<std::string>{entry.path()});
    EXPECT_EQ(f.recent.load().front().bookmark(), "bm");
  }
}

// A write that fails fails its own answer with the store's error and leaves
// the file as it was; the change after it goes on.
TEST(RecentVaultUpdates, AFailedWriteFailsItsOwnAnswerAndKeepsTheFile) {
  using Call = vardle::testkit::FaultyFileSystem::Call;
  for (const Call failing : {Call::write, Call::flushFile, Call::rename}) {
    RecentFixture f;
    // Saved through the fixture's own store, so these calls don't count towards the first call
    // that is to fail.
    f.recent.save({f.vault(1)});
    const std::string before = test::readFile(f.recent.file());
    auto files = std::make_shared<vardle::testkit::FaultyFileSystem>(f.store.base());
    // One call of the kind fails with a full disk and later ones succeed, so the forget below can
    // show that the updates carry on.
    files->failCall(failing, 1, ENOSPC);
    auto inline_ = vardle::worker::inlineExecutor();
    RecentVaultUpdates updates(RecentVaultStore(f.recent.file(), f.time, files), inline_, inline_);
    const RecentVault second = f.vault(2);
    const auto failed = updates.rememberOpened(second.path(), second.vaultId(), "Tresor 2", kLastOpened, {});
    // With inline executors the whole change has run by the time the call returns, so there is
    // nothing to wait for.
    ASSERT_TRUE(failed.ready());
    EXPECT_THROW(failed.get(), vardle::FileSystemError) << static_cast<int>(failing);
    EXPECT_EQ(test::readFile(f.recent.file()), before);
    const auto next = updates.forget(f.vault(1));
    EXPECT_TRUE(next.get().empty());
    EXPECT_TRUE(f.recent.load().empty());
  }
}

// The power cut before each changing call of a change: the file then holds
// the old list or the new one, whole.
TEST(RecentVaultUpdates, APowerCutAtEveryStepLeavesTheOldOrTheNewListWhole) {
  bool completed = false;
  // Each round lets the change get one step further before the cut, and the loop ends with the
  // first round in which it runs through. The 40 is just an upper bound, and the check after the
  // loop reports when it was too small.
  for (int point = 0; point < 40 && !completed; ++point) {
    SCOPED_TRACE(point);
    RecentFixture f;
    f.recent.save({f.vault(1), f.vault(2, 5s)});
    const auto old = pathsOf(f.recent.load());
    auto files = std::make_shared<vardle::testkit::FaultyFileSystem>(f.store.base());
    auto inline_ = vardle::worker::inlineExecutor();
    RecentVaultUpdates updates(RecentVaultStore(f.recent.file(), f.time, files), inline_, inline_);
    const RecentVault third = f.vault(3);
    AsyncResult<std::vector<RecentVault>> answer = AsyncResult<std::vector<RecentVault>>::completed({});
    vardle::testkit::runUntilPowerCut(*files, point, [&] {
      answer = updates.rememberOpened(third.path(), third.vaultId(), "Tresor 3", kLastOpened + 1s, {});
    });
    completed = answer.failure() == nullptr;
    // Read through the fixture's store and not the cut file system, as a program would after a
    // restart.
    const auto now = pathsOf(f.recent.load());
    // The third vault is opened one second after the newest old one, so it sorts to the front and
    // the old order follows.
    const std::vector<std::string> fresh{third.path(), old[0], old[1]};
    EXPECT_TRUE(now == old || now == fresh) << testing::PrintToString(now);
    if (completed) EXPECT_EQ(now, fresh);
  }
  EXPECT_TRUE(completed) << "the change never finished";
}

TEST(IsoTime, WritesMillisecondsAndMicrosecondsOnlyWhenSet) {
  // Three digits are written for whole milliseconds and six as soon as microseconds remain: 1500
  // µs becomes .001500. One microsecond before 1970 is in the round trip below because rounding
  // towards zero would put it in the wrong second.
  EXPECT_EQ(vardle::iso8601::writeUtc(Instant{0us}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(vardle::iso8601::writeUtc(kLastOpened + 1500us), "2025-12-06T05:46:40.001500Z");
  for (const Instant at : {kLastOpened, kLastOpened + 123456us, Instant{-1us}})
    EXPECT_EQ(vardle::iso8601::readLenientInstant(vardle::iso8601::writeUtc(at)), at);
}

TEST(IsoTime, ReadsCommonFormsAndRefusesTheRest) {
  const Instant day{std::chrono::sys_days{std::chrono::year{2026} / 1 / 2}};
  struct Case {
    const char* text;
    std::optional<Instant> expected;
  };
  // A time without a zone is read as UTC. Digits after the sixth are cut, not rounded: .123456789
  // gives 123456 µs. Offsets are subtracted, so 03:04 at +02:00 is 01:04 and at -0130 is 04:34.
  // Days that don't exist, hour 24, a dot without digits and trailing text are refused.
  const Case cases[] = {
      {"2026-01-02", day},
      {"2026-01-02T03:04", day + 3h + 4min},
      {"2026-01-02 03:04:05.5", day + 3h + 4min + 5s + 500ms},
      {"2026-01-02T03:04:05.123456789Z", day + 3h + 4min + 5s + 123456us},
      {"2026-01-02T03:04:05+02:00", day + 1h + 4min + 5s},
      {"2026-01-02T03:04:05-0130", day + 4h + 34min + 5s},
      {"2026-02-30", std::nullopt},
      {"2026-01-02T24:00", std::nullopt},
      {"2026-01-02T03:04:05.", std::nullopt},
      {"2026-01-02Z junk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vardle::iso8601::readLenientInstant(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qavro::device
