// The start's early load of its first vault: alone over seams on a real
// event loop, and as the program's services take it when they open a vault
// (the opening shows what the early load read, never another vault's, and a
// change that came after its fingerprint still reaches the window).

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "desktop_device/external_change_monitor.h"
#include "desktop_device/storage_vault_migrator.h"
#include "desktop_lifecycle/early_vault_load.h"
#include "desktop_state/container.h"
#include "desktop_state/projected_contents.h"
#include "desktop_state/read_models.h"
#include "desktop_ui/time_source.h"
#include "desktop_vault_worker/graph_projections.h"
#include "lifecycle_fixture.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_testkit/call_gate.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace qavro::lifecycle::testing {
namespace {

void awaitJobs() {
  while (vardle::worker::JobThreads::process().running() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

// The load's listing gives the fingerprint; it reaches the opening while
// the contents are still read, and only the first one counts.
TEST(EarlyVaultLoad, TakesEachResultOnceForItsOwnFolderFingerprintFirst) {
  vardle::worker::EventLoop loop;
  auto recorder = std::make_shared<Recorder>();
  auto door = std::make_shared<vardle::testkit::CallGate>();
  const auto contents = std::make_shared<const state::VaultContents>();
  auto load = EarlyVaultLoad::start(
      "/vaults/a", "/cache/a",
      {.contents =
           [recorder, door, contents](const std::string& folder, const std::string& cache,
                                      const FolderFingerprintSink& fingerprint) {
             recorder->note("fingerprint " + folder);
             fingerprint("fp-a");
             fingerprint("fp-later");
             door->wait();
             recorder->note("contents " + folder + " " + cache);
             return contents;
           }},
      loop.executor());
  const auto fingerprint = load->takeFingerprint("/vaults/a");
  ASSERT_TRUE(fingerprint);
  EXPECT_FALSE(load->takeFingerprint("/vaults/a")) << "taken once";
  const auto loaded = load->takeContents("/vaults/a", "/cache/a");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(load->takeContents("/vaults/a", "/cache/a")) << "taken once";
  ASSERT_TRUE(loop.runUntil([&] { return fingerprint->ready(); }));
  EXPECT_EQ(fingerprint->get(), "fp-a");
  EXPECT_FALSE(loaded->ready()) << "the contents wait for their load";
  door->open();
  ASSERT_TRUE(loop.runUntil([&] { return loaded->ready(); }));
  EXPECT_EQ(loaded->get(), contents);
  awaitJobs();
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"fingerprint /vaults/a", "contents /vaults/a /cache/a"}));
}

// An opening that asks only after the load handed its results to the loop
// (a small vault, a slow format check) still takes them, and the load keeps
// none of what it took.
TEST(EarlyVaultLoad, ResultsHandedOverBeforeTheOpeningAsksAreStillTaken) {
  vardle::worker::EventLoop loop;
  auto contents = std::make_shared<const state::VaultContents>();
  std::weak_ptr<const state::VaultContents> watched = contents;
  auto load = EarlyVaultLoad::start(
      "/vaults/a", "/cache/a",
      {.contents = [kept = std::move(contents)](const std::string&, const std::string&,
                                                const FolderFingerprintSink& fingerprint) -> ContentsPtr {
        fingerprint("fp-a");
        return kept;
      }},
      loop.executor());
  awaitJobs();
  loop.runUntilIdle();
  std::optional<device::AsyncResult<std::string>> fingerprint = load->takeFingerprint("/vaults/a");
  std::optional<device::AsyncResult<ContentsPtr>> loaded = load->takeContents("/vaults/a", "/cache/a");
  ASSERT_TRUE(fingerprint && loaded);
  ASSERT_TRUE(fingerprint->ready() && loaded->ready());
  EXPECT_EQ(fingerprint->get(), "fp-a");
  EXPECT_EQ(loaded->get(), watched.lock());
  EXPECT_FALSE(load->takeFingerprint("/vaults/a")) << "taken once";
  loaded.reset();
  EXPECT_TRUE(watched.expired()) << "the load keeps no contents it handed over";
}

TEST(EarlyVaultLoad, ATakeForAnotherVaultReleasesTheLoadAndItsContentsGo) {
  vardle::worker::EventLoop loop;
  auto door = std::make_shared<vardle::testkit::CallGate>();
  auto contents = std::make_shared<const state::VaultContents>();
  std::weak_ptr<const state::VaultContents> watched = contents;
  auto load =
      EarlyVaultLoad::start("/vaults/a", "/cache/a",
                            {.contents = [door, kept = std::move(contents)](
                                             const std::string&, const std::string&,
                                             const FolderFingerprintSink& fingerprint) -> ContentsPtr {
                              fingerprint("fp");
                              door->wait();
                              return kept;
                            }},
                            loop.executor());
  // Another folder, or the same folder with another cache folder.
  EXPECT_FALSE(load->takeContents("/vaults/a", "/cache/b"));
  EXPECT_FALSE(load->takeFingerprint("/vaults/b"));
  EXPECT_FALSE(load->takeFingerprint("/vaults/a")) << "released: not even its own folder";
  EXPECT_FALSE(load->takeContents("/vaults/a", "/cache/a"));
  door->open();
  awaitJobs();
  loop.runUntilIdle();
  EXPECT_TRUE(watched.expired()) << "no contents are kept that no opening took";
}

// A load that fails before its listing fails both results with its
// failure; one that ends without listing fails the fingerprint alone, so
// that the opening seeds no fingerprint the folder never had.
TEST(EarlyVaultLoad, AReleaseKeepsWhatWasTakenAndFailuresTravel) {
  vardle::worker::EventLoop loop;
  auto door = std::make_shared<vardle::testkit::CallGate>();
  auto load = EarlyVaultLoad::start("/vaults/a", "/cache/a",
                                    {.contents = [door](const std::string&, const std::string&,
                                                        const FolderFingerprintSink&) -> ContentsPtr {
                                      door->wait();
                                      throw vardle::FormatError("Spilled snapshot missing");
                                    }},
                                    loop.executor());
  const auto fingerprint = load->takeFingerprint("/vaults/a");
  ASSERT_TRUE(fingerprint);
  const auto loaded = load->takeContents("/vaults/a", "/cache/a");
  ASSERT_TRUE(loaded);
  load->release();
  door->open();
  ASSERT_TRUE(loop.runUntil([&] { return fingerprint->ready() && loaded->ready(); }));
  for (const auto& failed :
       {std::function<void()>([&] { fingerprint->get(); }), std::function<void()>([&] { loaded->get(); })}) {
    try {
      failed();
      ADD_FAILURE() << "the load's failure reaches its opening";
    } catch (const vardle::FormatError& error) {
      EXPECT_STREQ(error.what(), "Spilled snapshot missing");
    }
  }
  awaitJobs();

  const auto contents = std::make_shared<const state::VaultContents>();
  auto unlisted = EarlyVaultLoad::start(
      "/vaults/a", "/cache/a",
      {.contents = [contents](const std::string&, const std::string&,
                              const FolderFingerprintSink&) -> ContentsPtr { return contents; }},
      loop.executor());
  const auto none = unlisted->takeFingerprint("/vaults/a");
  const auto read = unlisted->takeContents("/vaults/a", "/cache/a");
  ASSERT_TRUE(none && read);
  ASSERT_TRUE(loop.runUntil([&] { return none->ready() && read->ready(); }));
  EXPECT_EQ(read->get(), contents);
  try {
    none->get();
    ADD_FAILURE() << "a fingerprint the load never gave";
  } catch (const vardle::StateError& error) {
    EXPECT_STREQ(error.what(), kVaultNotListed);
  }
  awaitJobs();
}

// What a load leaves to do after its contents (the start's cache writes)
// runs on the load's own thread, once the contents are on their way to the
// opening: a task it posts then finds them handed over. A load that failed
// leaves nothing to do.
TEST(EarlyVaultLoad, WhatFollowsTheContentsRunsOnTheLoadsThreadOnceTheyAreHandedOn) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed load" : "load");
    vardle::worker::EventLoop loop;
    auto recorder = std::make_shared<Recorder>();
    auto loadThread = std::make_shared<std::thread::id>();
    auto taken = std::make_shared<std::optional<device::AsyncResult<ContentsPtr>>>();
    const auto contents = std::make_shared<const state::VaultContents>();
    auto door = std::make_shared<vardle::testkit::CallGate>();
    auto load = EarlyVaultLoad::start(
        "/vaults/a", "/cache/a",
        {.contents = [fails, contents, loadThread, door](
                         const std::string&, const std::string&,
                         const FolderFingerprintSink& fingerprint) -> ContentsPtr {
           *loadThread = std::this_thread::get_id();
           fingerprint("fp-a");
           door->wait();
           if (fails) throw vardle::FormatError("Spilled snapshot missing");
           return contents;
         },
         .afterContents =
             [recorder, loadThread, taken, executor = loop.executor()] {
               recorder->note(std::this_thread::get_id() == *loadThread ? "on the load's thread"
                                                                        : "on another thread");
               (void)executor.post([recorder, taken] {
                 recorder->note(*taken && (*taken)->ready() ? "after the contents" : "before the contents");
               });
             }},
        loop.executor());
    *taken = load->takeContents("/vaults/a", "/cache/a");
    ASSERT_TRUE(*taken);
    door->open();
    awaitJobs();
    loop.runUntilIdle();
    ASSERT_TRUE((*taken)->ready());
    if (fails) {
      EXPECT_THROW((*taken)->get(), vardle::FormatError);
      EXPECT_TRUE(recorder->calls.empty());
    } else {
      EXPECT_EQ((*taken)->get(), contents);
      EXPECT_EQ(recorder->calls, (std::vector<std::string>{"on the load's thread", "after the contents"}));
    }
  }
}

// The real file system, running `act` (when set) once, at the first status
// of a loose transaction file.
class FirstLooseStatus final : public vardle::testkit::ForwardingFileSystem {
 public:
  explicit FirstLooseStatus(std::function<void()> act) : act_(std::move(act)) {}
  std::optional<vardle::EntryStatus> status(const std::string& path) override {
    if (path.find("/revisions/loose/") != std::string::npos && path.ends_with(".json"))
      if (std::function<void()> act = std::exchange(act_, nullptr)) act();
    return ForwardingFileSystem::status(path);
  }

 private:
  std::function<void()> act_;
};

// The real file system, running `act` (when set) once, just before the
// first listing of a folder of loose transactions of `vault`.
class BeforeLooseListing final : public vardle::testkit::ForwardingFileSystem {
 public:
  void arm(std::string vault, std::function<void()> act) {
    std::lock_guard lock(mutex_);
    vault_ = std::move(vault);
    act_ = std::move(act);
  }
  std::vector<vardle::DirectoryEntry> list(const std::string& directory) override {
    std::function<void()> act;
    {
      std::lock_guard lock(mutex_);
      if (act_ && directory.starts_with(vault_ + "/") &&
          directory.find("/revisions/loose") != std::string::npos)
        act = std::exchange(act_, nullptr);
    }
    if (act) act();
    return ForwardingFileSystem::list(directory);
  }

 private:
  std::mutex mutex_;
  std::string vault_;
  std::function<void()> act_;
};

// The program's services over a real vault, with an early load started as
// the host starts it.
class EarlyOpenTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    device::DeviceStoreSeams seams;
    seams.environment = {{"HOME", root.string()}, {"XDG_DATA_HOME", (root / "xdg").string()}};
    store = std::make_shared<device::LocalDeviceStore>(seams);
  }
  void TearDown() override {
    if (lifecycle) lifecycle->attach(nullptr);
    lifecycle.reset();
    awaitJobs();
    LifecycleTest::TearDown();
  }

  // Starts the early load of `folder`; `afterContents` runs on the load's
  // thread once its contents are read, `afterListing` at its graph open's
  // first status of a transaction file: after the listing, before any read.
  void startEarly(const std::string& folder, std::function<void()> afterContents = {},
                  std::function<void()> afterListing = {}) {
    early = EarlyVaultLoad::start(
        folder, store->graphCacheFor(folder),
        {.contents =
             [this, afterContents, afterListing](const std::string& vault, const std::string& cache,
                                                 const FolderFingerprintSink& fingerprint) {
               ContentsPtr contents =
                   contentsOfVault(vault, cache, std::make_shared<FirstLooseStatus>(afterListing),
                                   [&](const std::string& listed) {
                                     earlyFingerprint = listed;
                                     fingerprint(listed);
                                   });
               earlyContents = contents;
               if (afterContents) afterContents();
               return contents;
             }},
        loop.executor());
  }

  void makeLifecycle() {
    RealServiceDependencies dependencies{store, loop.executor(), nullptr,
                                         [] { return device::makeStorageVaultMigrator(); }, nullptr};
    dependencies.files = files;
    dependencies.earlyLoad = early;
    lifecycle = makeVaultLifecycle(dependencies);
    lifecycle->attach(&host);
  }

  void settle(device::AsyncResult<void> result) {
    ASSERT_TRUE(loop.runUntil([&] { return result.ready(); }));
    result.get();
  }

  static void addDocument(const std::string& folder, const std::string& local, int number) {
    auto writer = vardle::VaultWriter::open(folder, local, vardle::testkit::realSources());
    const std::string id = vardle::testkit::numberedId(700 + number);
    const std::string block = vardle::testkit::numberedId(800 + number);
    std::vector<vardle::Json> states{vardle::testkit::smallDocument(
        id, {block}, {vardle::testkit::paragraphBlock(block, "Text")}, "Notiz " + std::to_string(number))};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }

  bool shows(const std::string& id) const {
    return host.current && host.current->contents().graph->currentDocumentHeads().contains(id);
  }

  vardle::worker::EventLoop loop;
  std::shared_ptr<device::LocalDeviceStore> store;
  std::shared_ptr<EarlyVaultLoad> early;
  // Where the program's services read and write; null: the real file system.
  std::shared_ptr<vardle::FileSystem> files;
  std::shared_ptr<VaultLifecycleController> lifecycle;
  ContentsPtr earlyContents;
  std::string earlyFingerprint;
};

TEST_F(EarlyOpenTest, TheOpeningOfTheFirstVaultShowsWhatTheEarlyLoadRead) {
  const std::string folder = makeVault("a");
  addDocument(folder, device() + "/author", 1);
  startEarly(folder);
  makeLifecycle();
  settle(lifecycle->openVaultAt(folder));
  ASSERT_TRUE(host.current) << host.lastStatus();
  EXPECT_EQ(host.current->sharedContents(), earlyContents) << "the opening took the early contents";
  EXPECT_TRUE(shows(vardle::testkit::numberedId(701)));
  EXPECT_EQ(host.logs.back(), "open_vault/ok");
}

TEST_F(EarlyOpenTest, AnotherVaultOpensWithItsOwnContentsAndTheEarlyOnesAreNeverShown) {
  const std::string a = makeVault("a");
  const std::string b = makeVault("b");
  addDocument(b, device() + "/author", 2);
  startEarly(a);
  makeLifecycle();
  settle(lifecycle->openVaultAt(b));
  ASSERT_TRUE(host.current) << host.lastStatus();
  EXPECT_EQ(host.current->directory(), b);
  EXPECT_TRUE(shows(vardle::testkit::numberedId(702)));
  awaitJobs();
  loop.runUntilIdle();
  settle(lifecycle->openVaultAt(a));
  ASSERT_TRUE(host.current) << host.lastStatus();
  EXPECT_EQ(host.current->directory(), a);
  EXPECT_NE(host.current->sharedContents(), earlyContents) << "released: the vault was read anew";
  EXPECT_FALSE(shows(vardle::testkit::numberedId(702)));
}

// A sync tool adds a document after the early load read the vault and before
// the window shows it: the window shows the vault as read, and the next scan
// of the change monitor (seeded with the early fingerprint) brings the
// document in.
TEST_F(EarlyOpenTest, AChangeAfterTheEarlyReadReachesTheWindowAtTheNextScan) {
  const std::string folder = makeVault("a");
  startEarly(folder, [this, folder] { addDocument(folder, device() + "/other-machine", 3); });
  makeLifecycle();
  settle(lifecycle->openVaultAt(folder));
  ASSERT_TRUE(host.current) << host.lastStatus();
  EXPECT_FALSE(shows(vardle::testkit::numberedId(703))) << "the early contents, as read";
  settle(lifecycle->scanExternalChanges());
  EXPECT_TRUE(shows(vardle::testkit::numberedId(703))) << host.lastStatus();
}

// The fingerprint the window starts with is the open's own, the same text a
// walk of the folder gives; a document that arrives after the open listed,
// while it still reads, reaches the window at the next scan.
TEST_F(EarlyOpenTest, TheOpensOwnFingerprintSeedsTheMonitorAndAChangeWhileItReadsIsNoticed) {
  const std::string folder = makeVault("a");
  addDocument(folder, device() + "/author", 5);
  const std::string walked =
      vardle::vault_fingerprint::vaultFingerprint(folder, *vardle::FileSystem::posix());
  startEarly(folder, {}, [this, folder] { addDocument(folder, device() + "/other-machine", 6); });
  makeLifecycle();
  settle(lifecycle->openVaultAt(folder));
  ASSERT_TRUE(host.current) << host.lastStatus();
  EXPECT_EQ(earlyFingerprint, walked);
  EXPECT_TRUE(shows(vardle::testkit::numberedId(705)));
  EXPECT_FALSE(shows(vardle::testkit::numberedId(706))) << "listed before it arrived";
  settle(lifecycle->scanExternalChanges());
  EXPECT_TRUE(shows(vardle::testkit::numberedId(706))) << host.lastStatus();
}

// A vault opened later from the window, from its folder or from the recent
// vaults, is listed once, by its graph open, which gives the monitor its
// fingerprint: a document that arrives just before that listing shows at
// once, and the next scan finds nothing to reload (a walk of the folder
// before the graph would have missed the document and reloaded the vault).
TEST_F(EarlyOpenTest, AVaultOpenedLaterTakesItsFingerprintFromItsGraphOpen) {
  const std::string a = makeVault("a");
  const std::string b = makeVault("b");
  auto listing = std::make_shared<BeforeLooseListing>();
  files = listing;
  startEarly(a);
  makeLifecycle();
  settle(lifecycle->openVaultAt(a));
  ASSERT_TRUE(host.current) << host.lastStatus();
  const std::vector<std::function<device::AsyncResult<void>()>> laterOpenings{
      [&] { return lifecycle->openVaultAt(b); },
      [&] {
        for (const device::RecentVault& entry : lifecycle->recentVaults())
          if (entry.path() == b) return lifecycle->openRecent(entry, false);
        ADD_FAILURE() << "the vault is among the recent ones";
        return device::AsyncResult<void>::completed();
      },
  };
  ui::ManualTimeSource timers;
  ui::ScopedTimeSource installed(timers);
  lifecycle->startExternalChanges();
  // The monitor's own scan, with every job it starts and every answer on the loop.
  const auto scanned = [&] {
    timers.advance(device::kExternalCheckInterval);
    do
      awaitJobs();
    while (loop.runUntilIdle() > 0);
  };
  int number = 10;
  for (const auto& openLater : laterOpenings) {
    ++number;
    listing->arm(b, [this, b, number] { addDocument(b, device() + "/other-machine", number); });
    settle(openLater());
    ASSERT_TRUE(host.current) << host.lastStatus();
    ASSERT_EQ(host.current->directory(), b);
    EXPECT_TRUE(shows(vardle::testkit::numberedId(700 + number))) << "listed after it arrived";
    const ContentsPtr opened = host.current->sharedContents();
    scanned();
    EXPECT_EQ(host.current->sharedContents(), opened) << "the monitor knew the opened vault's listing";
    addDocument(b, device() + "/other-machine", number + 10);
    scanned();
    EXPECT_TRUE(shows(vardle::testkit::numberedId(710 + number))) << "a later change still reloads";
    settle(lifecycle->openVaultAt(a));
    ASSERT_EQ(host.current->directory(), a) << host.lastStatus();
  }
  lifecycle->stopExternalChanges();
}

// The window shown from the early load lists projects and topics as a
// window that works them out from the graph itself would: the entity models
// worked out beside the load equal those of a graph opened on its own, for
// a vault with nested, pinned, paused and finished projects and topics.
TEST_F(EarlyOpenTest, TheEntityModelsOfTheEarlyLoadEqualThoseWorkedOutFromTheGraph) {
  const std::string folder = makeVault("a");
  std::vector<vardle::Json> states;
  const auto entity = [&](const char* kind, int seed, const char* name, vardle::Json structure) {
    vardle::Json state = vardle::testkit::aggregate(kind, seed);
    vardle::Json data = state["data"];
    data.mutableObject().set("name", vardle::Json(name));
    data.mutableObject().set("archived", vardle::Json(false));
    state.mutableObject().set("data", std::move(data));
    vardle::Json extensions = state["extensions"].isObject() ? state["extensions"] : vardle::Json::object();
    extensions.mutableObject().set("qavro.structure", std::move(structure));
    state.mutableObject().set("extensions", std::move(extensions));
    states.push_back(state);
    return state["id"].asString();
  };
  const std::string house = entity("project", 31, "Haus", vardle::Json::object({{"pinned", true}}));
  entity("project", 32, "Garten", vardle::Json::object({{"parentId", house}, {"status", "done"}}));
  const std::string topic = entity("topic", 33, "Kochen", vardle::Json::object({{"status", "paused"}}));
  entity("topic", 34, "Backen", vardle::Json::object({{"parentId", topic}, {"pinned", true}}));
  for (int number = 0; number < 6; ++number) {
    const std::string id = vardle::testkit::numberedId(900 + number);
    const std::string block = vardle::testkit::numberedId(950 + number);
    vardle::Json document = vardle::testkit::smallDocument(
        id, {block}, {vardle::testkit::paragraphBlock(block, "Text")}, "Notiz " + std::to_string(number));
    vardle::Json data = document["data"];
    data.mutableObject().set("projectIds",
                             number % 2 == 0 ? vardle::Json::array({house}) : vardle::Json::array());
    data.mutableObject().set("topicIds",
                             number % 3 == 0 ? vardle::Json::array({topic}) : vardle::Json::array());
    document.mutableObject().set("data", std::move(data));
    states.push_back(document);
  }
  {
    auto writer = vardle::VaultWriter::open(folder, device() + "/author", vardle::testkit::realSources());
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  startEarly(folder);
  makeLifecycle();
  settle(lifecycle->openVaultAt(folder));
  ASSERT_TRUE(host.current) << host.lastStatus();
  ASSERT_EQ(host.current->sharedContents(), earlyContents);

  state::Container window;
  window.notifier(state::vault_session::vaultSessionProvider).set(host.current);
  const auto shownStructure = window.read(state::read_models::entityStructureProvider);
  const auto shownActivity = window.read(state::read_models::entityActivityProvider);

  vault_worker::GraphProjections own(
      vault_worker::ProjectionEnvironment{.files = vardle::FileSystem::posix(), .timing = false});
  const ContentsPtr apart =
      state::projectedContents(own.run(folder, device() + "/graph-cache-apart", nullptr));
  state::Container graphRoad;
  graphRoad.notifier(state::vault_session::vaultSessionProvider)
      .set(std::make_shared<state::VaultSession>(folder, nullptr, nullptr, nullptr, apart));
  const auto workedOut = graphRoad.read(state::read_models::entityStructureProvider);
  ASSERT_NE(workedOut, shownStructure) << "worked out on its own";
  EXPECT_EQ(*shownStructure, *workedOut);
  EXPECT_EQ(*shownActivity, *graphRoad.read(state::read_models::entityActivityProvider));
  EXPECT_EQ(shownStructure->kinds.size(), 4u);
  EXPECT_EQ(shownActivity->size(), 2u) << "the project and the topic with documents";
  EXPECT_EQ(shownStructure->pinned.size(), 2u);
}

// The last document reopens from the recorded ones alone: the newest that is
// a live document of the vault, passing over an id the vault does not hold
// and one of another kind.
TEST_F(EarlyOpenTest, TheNewestRecordedLiveDocumentReopens) {
  const std::string folder = makeVault("a");
  addDocument(folder, device() + "/author", 4);
  std::vector<vardle::Json> states{vardle::testkit::aggregate("person", 9)};
  const std::string person = states.front()["id"].asString();
  {
    auto writer = vardle::VaultWriter::open(folder, device() + "/author", vardle::testkit::realSources());
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  makeLifecycle();
  settle(lifecycle->openVaultAt(folder));
  ASSERT_TRUE(host.current) << host.lastStatus();
  const std::string document = vardle::testkit::numberedId(704);
  for (const std::string& id : {document, person, vardle::testkit::numberedId(705)}) {
    lifecycle->documentShown(id);
    awaitJobs();
    loop.runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the record keeps wall-clock times
  }
  settle(lifecycle->closeVault());
  ASSERT_EQ(lifecycle->recentVaults().size(), 1u);
  settle(lifecycle->openRecent(lifecycle->recentVaults()[0], false));
  EXPECT_EQ(host.opened, std::vector<std::string>{document});
}

}  // namespace
}  // namespace qavro::lifecycle::testing
