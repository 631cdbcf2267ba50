// Packing through the writer, a failure at every step of it, and the
// schedule the application packs on.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "pack_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/packing_schedule.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::PackableVault;
using storage_test::ScratchDirectory;
using testkit::FaultyFileSystem;

// Heads with their states' hashes, transactions and issues of an open of
// the folder; with a memo, the open reads only what changed since the last.
std::string graphOf(const std::string& vaultDirectory, std::shared_ptr<VaultGraphMemo> memo = nullptr) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = false;
  options.memo = std::move(memo);
  const std::shared_ptr<VaultGraph> graph = vault_graph::open(vaultDirectory, options);
  std::string text = vault_graph::fingerprintOf(graph->transactions());
  for (const std::string& objectId : graph->storageOrder())
    for (const RevisionStatePtr& head : graph->heads(objectId))
      text += " " + head->revisionHash() + ":" + canonical::jsonHash(head->state());
  for (const std::string& issue : graph->issues())
    text += " issue:" + issue;
  return text;
}

std::vector<std::string> packsOf(const std::string& vaultDirectory) {
  return storage_test::filesBelow(vault_layout::packsDirectory(vaultDirectory));
}

// 500 loose transactions that no pack holds: the genesis and 499 documents.
class WriterPacking : public ::testing::Test {
 protected:
  WriterPacking() : fixture_(scratch_ / "vault", 499) {}

  VaultWriter writerThrough(std::shared_ptr<FileSystem> files,
                            std::shared_ptr<VaultGraphMemo> memo = nullptr) {
    VaultWriter::Sources sources = storage_test::fixedSources();
    if (files) sources.fileSystem = std::move(files);
    sources.memo = std::move(memo);
    return VaultWriter::open(vault(), scratch_ / "local", std::move(sources));
  }
  std::string vault() const { return scratch_ / "vault"; }

  ScratchDirectory scratch_;
  PackableVault fixture_;
};

TEST_F(WriterPacking, PublishesOnePackKeepsTheLooseFilesAndTheGraph) {
  const std::string before = graphOf(vault());
  VaultWriter writer = writerThrough(nullptr, std::make_shared<VaultGraphMemo>());

  const std::optional<std::string> pack = writer.beginWrite().packLooseTransactions();
  ASSERT_TRUE(pack.has_value());
  EXPECT_EQ(revision_pack::readRevisionPack(*FileSystem::posix(), *pack, writer.vaultId()).size(), 500u);
  for (const std::string& file : fixture_.files)
    EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(graphOf(vault()), before);
  EXPECT_EQ(writer.beginWrite().packLooseTransactions(), std::nullopt) << "everything is packed already";
  EXPECT_EQ(packsOf(vault()).size(), 1u);
}

// A packing killed while staging leaves its folder; the next packing of the
// same replica, holding its writer lock, removes it. Staging folders of
// other writers (another replica, a thinning run) may be in use and stay.
TEST_F(WriterPacking, RemovesTheStagingFoldersAKilledPackingOfItsOwnLeft) {
  const std::string before = graphOf(vault());
  VaultWriter writer = writerThrough(nullptr);
  const std::string staging = vault_layout::stagingDirectory(vault()) + "/";
  const std::vector<std::string> own = {"pack-" + writer.replicaId() + ".left-1",
                                        "pack-" + writer.replicaId() + ".left-2"};
  const std::vector<std::string> others = {"pack-0f0f0f0f.left", "pack-1c4b0e2e-5c1e-4bb4-9b35-1f2a3b4c5d6e",
                                           "workspace-x.tmp"};
  for (const std::string& name : own) {
    fs::create_directories(staging + name + "/nested");
    std::ofstream(staging + name + "/bundle.tmp") << "half a pack";
  }
  for (const std::string& name : others)
    fs::create_directories(staging + name);

  ASSERT_TRUE(writer.beginWrite().packLooseTransactions().has_value());
  for (const std::string& name : own)
    EXPECT_FALSE(fs::exists(staging + name)) << name;
  for (const std::string& name : others)
    EXPECT_TRUE(fs::exists(staging + name)) << name;
  EXPECT_EQ(graphOf(vault()), before);
}

// The power is cut before each changing call of packing in turn, and each
// kind of changing call fails in turn: every time the vault opens to the
// same graph as before, and a later attempt packs as if nothing had
// happened.
TEST_F(WriterPacking, AFailureAtAnyStepLeavesTheSameGraph) {
  const std::string before = graphOf(vault());
  // The writers and the checks each keep a memo across attempts, so that
  // only what an attempt left behind is read again.
  const auto writerMemo = std::make_shared<VaultGraphMemo>();
  const auto checkMemo = std::make_shared<VaultGraphMemo>();
  // Each attempt starts from the unpacked vault, its writer already open.
  const auto freshWriter = [&](const std::shared_ptr<FaultyFileSystem>& files) {
    fs::remove_all(vault_layout::packsDirectory(vault()));
    fs::remove_all(vault_layout::stagingDirectory(vault()));
    return writerThrough(files, writerMemo);
  };
  int changingCalls = 0;
  {
    auto files = std::make_shared<FaultyFileSystem>(scratch_.path());
    VaultWriter writer = freshWriter(files);
    const int opening = files->changingCalls();
    ASSERT_TRUE(writer.beginWrite().packLooseTransactions().has_value());
    changingCalls = files->changingCalls() - opening;
  }
  ASSERT_GT(changingCalls, 3);

  for (int point = 0; point < changingCalls; ++point) {
    SCOPED_TRACE("power cut before changing call " + std::to_string(point + 1));
    auto files = std::make_shared<FaultyFileSystem>(scratch_.path());
    VaultWriter writer = freshWriter(files);
    files->cutPowerAfter(point);
    EXPECT_THROW(writer.beginWrite().packLooseTransactions(), testkit::PowerCut);
    files->restoreAfterPowerCut();
    EXPECT_EQ(graphOf(vault(), checkMemo), before);
  }

  using Call = FaultyFileSystem::Call;
  // The power cuts above stop every step; these fail the first write, folder
  // flush, rename and link of packing with an error the writer sees.
  for (const Call kind : {Call::write, Call::flushDirectory, Call::rename, Call::link}) {
    SCOPED_TRACE("failing call kind " + std::to_string(static_cast<int>(kind)));
    auto files = std::make_shared<FaultyFileSystem>(scratch_.path());
    VaultWriter writer = freshWriter(files);
    files->failCall(kind, 1, EIO);
    try {
      writer.beginWrite().packLooseTransactions();
    } catch (const FileSystemError&) {
    }
    EXPECT_EQ(graphOf(vault(), checkMemo), before);
  }

  // Whatever the last failure left, a later attempt packs what is left or
  // finds it packed, and a plain open still gives the same graph.
  VaultWriter again = writerThrough(nullptr);
  if (packsOf(vault()).empty()) {
    EXPECT_TRUE(again.beginWrite().packLooseTransactions().has_value());
  }
  EXPECT_EQ(again.beginWrite().packLooseTransactions(), std::nullopt);
  EXPECT_EQ(graphOf(vault()), before);
}

TEST(PackingSchedule, ThirtySecondsAfterTheLastSaveThenEveryFiveMinutesWhileThereIsWork) {
  using namespace std::chrono_literals;
  using Outcome = PackingSchedule::Outcome;
  const auto clock = std::make_shared<worker::ManualClock>();
  worker::ManualClock& time = *clock;
  PackingSchedule schedule(clock);
  std::vector<std::string> skipped;
  schedule.onSkipped([&](const std::string& message) { skipped.push_back(message); });
  int attempts = 0;
  const auto packs = [&] {
    ++attempts;
    return std::optional<std::string>("pack.zip");
  };
  const auto nothing = [&] {
    ++attempts;
    return std::optional<std::string>();
  };
  const auto fails = [&]() -> std::optional<std::string> {
    ++attempts;
    throw std::runtime_error(vault_messages::kPackSourceDiffers);
  };

  EXPECT_EQ(schedule.runIfDue(packs), Outcome::notDue) << "nothing before the first save";
  schedule.saved();
  time.advance(29s);
  EXPECT_EQ(schedule.runIfDue(packs), Outcome::notDue);
  schedule.saved();  // each save starts the wait again
  time.advance(29s);
  EXPECT_EQ(schedule.runIfDue(packs), Outcome::notDue);
  time.advance(1s);
  EXPECT_EQ(schedule.runIfDue(fails), Outcome::skipped);
  EXPECT_EQ(skipped, std::vector<std::string>{vault_messages::kPackSourceDiffers});

  time.advance(299s);
  EXPECT_EQ(schedule.runIfDue(packs), Outcome::notDue);
  time.advance(1s);
  EXPECT_EQ(schedule.runIfDue(packs), Outcome::packed);
  time.advance(300s);
  EXPECT_EQ(schedule.runIfDue(nothing), Outcome::nothingToPack);
  time.advance(3600s);
  EXPECT_EQ(schedule.runIfDue(packs), Outcome::notDue) << "idle until the next save";
  EXPECT_EQ(schedule.nextAttempt(), std::nullopt);
  EXPECT_EQ(attempts, 3);
}

}  // namespace
}  // namespace vardle
