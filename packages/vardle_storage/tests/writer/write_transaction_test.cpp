// Write transactions: one writer per vault in this process, whichever thread
// and whichever handle writes, and one writing process per machine.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle {
namespace {

static_assert(!std::is_copy_constructible_v<WriteTransaction>);
static_assert(!std::is_move_constructible_v<WriteTransaction>);
static_assert(!std::is_copy_assignable_v<WriteTransaction>);

constexpr int kRefused = 10;
constexpr int kWrote = 11;
constexpr int kOtherFailure = 12;

int inChild(const std::function<int()>& probe) { return storage_test::inChild(probe, kOtherFailure); }

// Each writer reads the inbox's heads without a lock, then commits an edit
// on them in a transaction; a writer that read before another one's commit
// is refused as stale. The writers: the vault's handle on two threads, a copy
// of it (as a one-shot job takes one) and a handle opened again on the same
// folders, each on a thread of its own.
TEST(WriteTransaction, ThreadsAndJobsWritingOneVaultNeverMakeASecondHead) {
  testkit::TemporaryVault vault;
  VaultWriter jobCopy = vault.writer;
  VaultWriter reopened =
      VaultWriter::open(vault.path(), vault.writer.localDirectory(), testkit::realSources());
  constexpr int kRounds = 6;
  std::atomic<int> landed = 0;
  const auto writeRounds = [&](VaultWriter& writer, const std::string& name) {
    for (int round = 0; round < kRounds; ++round) {
      const std::vector<std::string> heads = vault.inboxHeads();
      std::vector<Json> states{vault.inboxTitled(name + " " + std::to_string(round))};
      try {
        writer.beginWrite().commitSnapshots(states, {{vault.inboxId, heads}}, "edit_document");
        ++landed;
      } catch (const FormatError& error) {
        EXPECT_STREQ(error.what(), vault_messages::kStaleRevision);
      }
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] { writeRounds(vault.writer, "first thread"); });
  threads.emplace_back([&] { writeRounds(vault.writer, "second thread"); });
  threads.emplace_back([&] { writeRounds(jobCopy, "job"); });
  threads.emplace_back([&] { writeRounds(reopened, "reopened handle"); });
  for (std::thread& thread : threads)
    thread.join();

  const auto graph = vault.graph();
  EXPECT_EQ(graph->heads(vault.inboxId).size(), 1u);
  EXPECT_GE(landed.load(), 1);
  // The genesis plus every commit that was not refused.
  EXPECT_EQ(graph->transactions().size(), static_cast<std::size_t>(1 + landed.load()));
}

TEST(WriteTransaction, TheHandleKeepsOtherProcessesFromWritingUntilItIsGone) {
  testkit::TemporaryVault vault;
  const std::string path = vault.path();
  const std::string local = vault.writer.localDirectory();
  const auto otherProcessWrites = [&] {
    return inChild([&] {
      VaultWriter writer = VaultWriter::open(path, local, testkit::realSources());
      try {
        (void)writer.beginWrite();
      } catch (const FileSystemError& error) {
        return std::string(error.what()) == vault_messages::kWrittenByAnotherProcess ? kRefused
                                                                                     : kOtherFailure;
      }
      return kWrote;
    });
  };

  {
    VaultWriter handle = VaultWriter::open(path, local, testkit::realSources());
    VaultWriter copy = handle;
    { const WriteTransaction transaction = handle.beginWrite(); }
    vault.writer = VaultWriter("", "", "", "", testkit::realSources());
    EXPECT_EQ(otherProcessWrites(), kRefused);
    handle = VaultWriter("", "", "", "", testkit::realSources());
    EXPECT_EQ(otherProcessWrites(), kRefused) << "a copy of the handle still holds the lock";
  }
  EXPECT_EQ(otherProcessWrites(), kWrote);
}

}  // namespace
}  // namespace vardle
