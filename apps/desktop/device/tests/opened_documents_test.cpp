/*
 * Checks the record of when documents were last opened: its limit, its JSON file and its tolerance
 * for bad content. Touches change the times in memory at once, while load and save hand their file
 * work to a worker whose jobs the tests hold back and release with runAll. Answers come back
 * through an inline executor, so they are ready as soon as the worker has run.
 */
#include "desktop_device/opened_documents.h"

#include <filesystem>

#include "device_files.h"
#include "device_test_support.h"

namespace qavro::device {
namespace {

using namespace std::chrono_literals;

// The member order matters: the device path is built from the scratch folder, and the object under
// test from the device path, clock and worker, so each must be initialised before its user.
struct OpenedFixture {
  test::ScratchDirectory dir;
  std::shared_ptr<vardle::worker::ManualClock> time = std::make_shared<vardle::worker::ManualClock>();
  std::shared_ptr<vardle::testkit::HeldWork> worker = std::make_shared<vardle::testkit::HeldWork>();
  Executor loop = vardle::worker::inlineExecutor();
  std::string device = dir / "device";
  std::string file = device + "/opened-documents.json";
  OpenedDocuments opened{device, time, worker, loop};

  OpenedFixture() { std::filesystem::create_directories(device); }
};

TEST(OpenedDocuments, TouchRecordsMillisecondsAndKeepsTheNewest300) {
  OpenedFixture f;
  for (int i = 0; i < 300; ++i) {
    f.opened.touch("doc-" + std::to_string(i));
    f.time->advance(1ms);
  }
  // The 300 ids lie 1 ms apart, with doc-0 at 0 ms. Touching it again moves it to 300 ms and adds
  // no entry; doc-300 is then the 301st id and pushes out doc-1, the oldest at 1 ms.
  f.opened.touch("doc-0");  // now the newest; doc-1 is the oldest
  f.time->advance(1ms);
  f.opened.touch("doc-300");
  const auto times = f.opened.times();
  EXPECT_EQ(times.size(), 300u);
  EXPECT_FALSE(times.contains("doc-1"));
  EXPECT_TRUE(times.contains("doc-0"));
  EXPECT_EQ(times.at("doc-300"), millisecondsSinceEpoch(f.time->wallNow()));
}

TEST(OpenedDocuments, FileWorkRunsOnTheWorkerAndRoundTrips) {
  OpenedFixture f;
  f.opened.touch("a");
  auto saved = f.opened.save();
  EXPECT_FALSE(saved.ready());
  EXPECT_FALSE(test::present(f.file));
  f.worker->runAll();
  EXPECT_TRUE(saved.ready());
  EXPECT_EQ(test::readFile(f.file),
            "{\"a\":" + std::to_string(millisecondsSinceEpoch(f.time->wallNow())) + "}");

  OpenedDocuments again(f.device, f.time, f.worker, f.loop);
  auto loaded = again.load();
  f.worker->runAll();
  loaded.get();
  EXPECT_EQ(again.times(), f.opened.times());
}

TEST(OpenedDocuments, ForgivingLoad) {
  struct Case {
    const char* text;
    std::size_t entries;
  };
  // A load replaces the times in memory, so "kept" is gone in the first two cases. In the first,
  // the text and the fraction are skipped and a and d remain; broken JSON leaves nothing.
  const Case cases[] = {
      {R"({"a":1,"b":"yesterday","c":2.5,"d":3})", 2},
      {"{broken", 0},
      {"[1,2]", 1},  // not an object: the times stay as they were
  };
  for (const auto& c : cases) {
    OpenedFixture f;
    f.opened.touch("kept");
    test::writeFile(f.file, c.text);
    auto loaded = f.opened.load();
    f.worker->runAll();
    EXPECT_NO_THROW(loaded.get());
    EXPECT_EQ(f.opened.times().size(), c.entries) << c.text;
  }
}

TEST(OpenedDocuments, SaveIntoADeletedFolderWritesNothing) {
  OpenedFixture f;
  f.opened.touch("a");
  // A save must not bring back a device folder that was removed in the meantime; it ends without
  // an error and without a file.
  std::filesystem::remove_all(f.device);
  auto saved = f.opened.save();
  f.worker->runAll();
  EXPECT_NO_THROW(saved.get());
  EXPECT_FALSE(test::present(f.device));
}

}  // namespace
}  // namespace qavro::device
