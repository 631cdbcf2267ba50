// A partial draft taken while the draft before it is still being written
// builds on that draft once its turn comes: it is written by the journal
// worker straight away, without being refused and taken again on the
// user-interface loop (where a held-up loop would delay it past a crash).

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "pipeline_harness.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/forwarding_file_system.h"

namespace qavro::documents {
namespace {

using namespace std::chrono_literals;
using test::PipelineHarness;

// The journal's file system: holds the next draft write (at the creation of
// its temporary file) on the journal worker's thread until released.
class HeldDraftWrite final : public vardle::testkit::ForwardingFileSystem {
 public:
  void holdNext() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      armed_ = false;
      holding_ = false;
    }
    changed_.notify_all();
  }
  void waitUntilHolding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  std::unique_ptr<vardle::NewFile> createNew(const std::string& path) override {
    {
      std::unique_lock lock(mutex_);
      if (armed_ && path.ends_with(".tmp")) {
        armed_ = false;
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
      }
    }
    return target().createNew(path);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool holding_ = false;
};

// Waits on the test's thread until every job handed to the journal worker so
// far has run there, without turning the user-interface loop.
void drainJournalWorker(jobs::JournalWorker& journal) {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  journal.run([reached](jobs::DraftBases&) { reached->set_value(); }, [](auto) {});
  done.wait();
}

std::string draftTextOf(PipelineHarness& h) {
  const auto draft = h.draft();
  return draft ? draft->state["data"]["blocksById"][h.blockA]["runs"][0]["text"].asString() : "<none>";
}

TEST(PartialDraftTurn, APartialDraftTakenWhileTheDraftBeforeIsWrittenBuildsOnItAtItsTurn) {
  std::shared_ptr<HeldDraftWrite> files;
  PipelineHarness h([&](const std::string&) {
    files = std::make_shared<HeldDraftWrite>();
    return files;
  });
  h.open();
  h.type(u"1");
  h.advance(250ms);  // a complete first draft: the journal base
  ASSERT_EQ(draftTextOf(h), "Alpha1");
  const auto firstBase = h.editor->journalBase();
  ASSERT_TRUE(firstBase.has_value());

  // A new paragraph makes the next draft complete; its write is held.
  h.type(u"2");
  h.editor->controller().run(
      [](vardle::editor::EditorEngine& engine) { return vardle::editor::splitBlock(engine); });
  files->holdNext();
  h.clock.advance(250ms);
  h.loop.runUntilIdle();
  files->waitUntilHolding();
  struct Release {
    HeldDraftWrite& files;
    ~Release() { files.release(); }
  } releaseOnExit{*files};

  // Typing on: the next draft carries only the changed paragraph, taken
  // while the complete one is still being written.
  h.type(u"3");
  h.clock.advance(250ms);
  h.loop.runUntilIdle();

  files->release();
  h.loop.runUntil([&] { return h.editor->journalBase() != firstBase; });  // the complete draft's answer
  drainJournalWorker(h.journal);
  EXPECT_EQ(draftTextOf(h), "Alpha123");  // on disk without another turn of the loop

  h.settle();
  EXPECT_EQ(draftTextOf(h), "Alpha123");
  EXPECT_EQ(h.draft()->state["data"]["rootBlockIds"].size(), 3u);
  EXPECT_EQ(h.draft()->state["data"]["blocksById"][h.blockB]["runs"][0]["text"].asString(), "Beta");
}

}  // namespace
}  // namespace qavro::documents
