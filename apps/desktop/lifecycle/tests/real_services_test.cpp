// The program's services end to end: one-shot jobs on a real event loop, the
// storage format gate, the device store's folders and the host's folder
// channel.

#include <thread>

#include "desktop_device/storage_vault_migrator.h"
#include "desktop_home/command_table.h"
#include "desktop_lifecycle/lifecycle_commands.h"
#include "lifecycle_fixture.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace qavro::lifecycle::testing {
namespace {

TEST_F(LifecycleTest, TheProgramsServicesCreateCloseAndReopenAVault) {
  // The one-shot jobs deliver their results on this loop, so nothing asynchronous finishes unless
  // the test runs it.
  vardle::worker::EventLoop loop;
  device::DeviceStoreSeams seams;
  // Points the store's home and data folders into the test's scratch root, so the device state is
  // written there and not in the user's own folders.
  seams.environment = {{"HOME", root.string()}, {"XDG_DATA_HOME", (root / "xdg").string()}};
  auto store = std::make_shared<device::LocalDeviceStore>(seams);
  auto channels = std::make_shared<vardle::bridge::InProcessHost>();
  std::vector<vardle::Json> asked;
  // Plays the platform's folder dialog: notes what was asked and answers at once with a folder
  // below the scratch root.
  channels->setHostHandler(
      "vardle/folders", [&](const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) {
        asked.push_back(call.argument);
        answer(vardle::bridge::ChannelReply::answer(vardle::Json((root / "vaults").string())));
      });
  RealServiceDependencies dependencies{store, loop.executor(), channels,
                                       [] { return device::makeStorageVaultMigrator(); }, nullptr};
  const auto lifecycle = makeVaultLifecycle(dependencies);
  lifecycle->attach(&host);
  // Drives the loop until the result is ready; get() then rethrows a failure of the operation, so
  // it surfaces at the step that caused it.
  const auto settle = [&](device::AsyncResult<void> result) {
    ASSERT_TRUE(loop.runUntil([&] { return result.ready(); }));
    result.get();
  };

  settle(lifecycle->createVault());
  ASSERT_TRUE(host.current) << host.lastStatus();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["title"], vardle::Json("Wo soll der neue Wissensordner angelegt werden?"));
  EXPECT_EQ(asked[0]["prompt"], vardle::Json("Speicherort auswählen"));
  const std::string folder = host.current->directory();
  const std::string vaultId = host.current->contents().graph->vaultId();
  // The device's own state for this vault lies in the store's folder, looked up by vault id and
  // directory, not in the vault itself.
  EXPECT_TRUE(fs::exists(fs::path(store->vaultState(vaultId, folder)) / "replica.json"));

  settle(lifecycle->closeVault());
  // Closing settles before the list of recent vaults is written, so the loop has to run on until
  // an entry shows.
  EXPECT_FALSE(host.current);
  // The list is rewritten on a job of its own and shows once written.
  loop.runUntil([&] { return !lifecycle->recentVaults().empty(); });
  ASSERT_EQ(lifecycle->recentVaults().size(), 1u);

  settle(lifecycle->openRecent(lifecycle->recentVaults()[0], false));
  ASSERT_TRUE(host.current) << host.lastStatus();
  EXPECT_TRUE(host.current->writer());
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kReady));
  EXPECT_EQ(host.logs.back(), "open_vault/ok");
  // Detaches the host and then drops the session while the loop and the store still exist. The
  // host belongs to the fixture and would otherwise keep the session beyond them.
  lifecycle->attach(nullptr);
  host.current.reset();
}

TEST_F(LifecycleTest, TheProgramsLifecycleHasItsOutsideChangeMonitor) {
  vardle::worker::EventLoop loop;
  device::DeviceStoreSeams seams;
  seams.environment = {{"HOME", root.string()}, {"XDG_DATA_HOME", (root / "xdg").string()}};
  auto store = std::make_shared<device::LocalDeviceStore>(seams);
  // No host channels are given: the vault is opened by its path, so no folder has to be asked for.
  RealServiceDependencies dependencies{store, loop.executor(), nullptr,
                                       [] { return device::makeStorageVaultMigrator(); }, nullptr};
  const auto lifecycle = makeVaultLifecycle(dependencies);
  lifecycle->attach(&host);
  const auto settle = [&](device::AsyncResult<void> result) {
    ASSERT_TRUE(loop.runUntil([&] { return result.ready(); }));
    result.get();
  };
  const std::string folder = makeVault("a");
  settle(lifecycle->openVaultAt(folder));
  ASSERT_TRUE(host.current) << host.lastStatus();
  // A requested scan runs only through the monitor the program installed.
  settle(lifecycle->scanExternalChanges());
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kRescanned));
  lifecycle->attach(nullptr);
  host.current.reset();
}

TEST_F(LifecycleTest, TheCancelCommandExistsOnlyWhileABackupRuns) {
  home::CommandTable table;
  make();
  LifecycleCommands commands(table, controller);
  EXPECT_TRUE(table.has("vault.backup") && table.has("vault.backupSchedule") && table.has("help.privacy"));
  // The command is absent even though the table is already filled, because no backup is running
  // yet.
  EXPECT_FALSE(table.has("operation.cancel"));
  const std::string folder = makeVault("a");
  controller->openVaultAt(folder);
  fs::create_directories(root / "backups");
  picked = (root / "backups").string();
  bool offered = false;
  // Called while the backup runs. Syncing at this point must add the command, and running it
  // cancels the very backup that is waiting for this callback to return.
  onBackup = [&](const vardle::CancelToken&) {
    commands.syncCancelCommand();
    offered = table.has("operation.cancel");
    table.run("operation.cancel");
  };
  table.run("vault.backup");
  // The table changes when it is synced, so a second sync after the backup is needed to take the
  // command away.
  commands.syncCancelCommand();
  EXPECT_TRUE(offered);
  EXPECT_FALSE(table.has("operation.cancel"));
  EXPECT_TRUE(namesIn(root / "backups").empty()) << "the command cancelled the backup";
}

// The vault opens lean and fills its cache folder; the first open and the
// next one from the filled folder show the screens the same heads, states and
// summaries as a plain open (the summaries attached,
// so that no screen reads a state back from its file for them).
TEST(VaultContents, ALeanOpenWithItsCacheShowsWhatAPlainOpenShows) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string vault = scratch.path() + "/vault";
  const std::string cache = scratch.path() + "/graph-cache";
  vardle::testkit::writeEditedVault(vault, 12, 5, 2);
  const std::shared_ptr<vardle::VaultGraph> plain = vardle::testkit::openGraph(vault);
  // The first round starts without a cache folder and fills it; the second opens the same vault
  // from the files the first one left.
  for (const char* open : {"first", "from the filled cache"}) {
    SCOPED_TRACE(open);
    const ContentsPtr lean = contentsOfVault(vault, cache);
    // The cache is written on background threads after the open returns. Without waiting for them,
    // the file checks below and the second round could run before the files are complete.
    while (vardle::worker::JobThreads::process().running() > 0)  // the cache written
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(cache + "/verified-transactions.bin"));
    EXPECT_TRUE(std::filesystem::exists(cache + "/projections.bin"));
    // Fatal on a mismatch, since the loop below looks up the plain graph's ids in the lean graph
    // and relies on both holding the same objects.
    ASSERT_EQ(lean->graph->bulkOrder(), plain->bulkOrder());
    for (const std::string& id : plain->bulkOrder()) {
      const auto heads = lean->graph->heads(id);
      ASSERT_EQ(heads.size(), 1u) << id;
      EXPECT_EQ(heads.front()->revisionHash(), plain->heads(id).front()->revisionHash());
      // A null pointer means that no summary is attached. It is checked before the dereference and
      // before this object's state is read further down.
      ASSERT_NE(lean->graph->attachedSummary(id), nullptr) << id;
      EXPECT_EQ(*lean->graph->attachedSummary(id), plain->summary(id)) << id;
      EXPECT_EQ(heads.front()->state(), plain->heads(id).front()->state()) << id;
    }
  }
}

}  // namespace
}  // namespace qavro::lifecycle::testing
