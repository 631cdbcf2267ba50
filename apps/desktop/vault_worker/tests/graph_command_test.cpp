#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/vault_writes.h"
#include "projection_fixture.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/cache/cache_folder_writes.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/transaction_reads.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/event_loop.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;
namespace fs = std::filesystem;

namespace {

// A worker side driven by hand: the commands run on the test's thread.
struct Commands {
  explicit Commands(GraphCommandOptions options = {.projections = realEnvironment()})
      : state(withQuiet(std::move(options))) {}
  static GraphCommandOptions withQuiet(GraphCommandOptions options) {
    if (!options.projections.timing) options.projections.timing = false;
    return options;
  }
  GraphReply reply(const ProjectionVault& vault) {
    return state.graph(worker, client.graphArguments(vault.path(), vault.cache));
  }
  GraphLoad load(const ProjectionVault& vault) { return client.apply(vault.path(), reply(vault)); }

  vardle::worker::EventLoop loop;
  VaultWorkerState worker{loop.executor(), {}};
  GraphCommandState state;
  GraphClientCache client;
};

template <typename F>
std::string stateErrorOf(F&& f) {
  try {
    f();
  } catch (const vardle::StateError& e) {
    return e.what();
  }
  return "none";
}

}  // namespace

TEST(GraphCommand, UnchangedTermsKeepTheirTriggerSourceObjects) {
  // The user interface caches each source's triggers for as long as the
  // source object lives: a new term must not renew the others' sources.
  ProjectionVault vault;
  const std::string kept = vault.add("term", 41);
  const std::string renamed = vault.add("term", 42);
  Commands commands;
  const GraphReply first = commands.reply(vault);
  ASSERT_TRUE(first.termTriggers.sources);
  ASSERT_EQ(first.termTriggers.sources->size(), 2u);
  commands.client.apply(vault.path(), first);

  vault.add("term", 43);
  vault.editData(renamed, "name", Json("Renamed"));
  const GraphReply second = commands.reply(vault);
  ASSERT_TRUE(second.termTriggers.sources);
  ASSERT_EQ(second.termTriggers.sources->size(), 3u);
  const auto sourceOf = [](const GraphReply& reply, const std::string& id) -> const void* {
    for (const auto& source : *reply.termTriggers.sources)
      if (source->termId == id) return source.get();
    return nullptr;
  };
  ASSERT_NE(sourceOf(first, kept), nullptr);
  EXPECT_EQ(sourceOf(second, kept), sourceOf(first, kept));
  EXPECT_NE(sourceOf(second, renamed), sourceOf(first, renamed));
}

TEST(GraphCommand, FirstReplyIsWholeThenUnchangedPartsComeBackAsNullAndStayTheSameObjects) {
  ProjectionVault vault;
  vault.add("person", 31);
  vault.add("term", 32);
  Commands commands;
  const GraphReply first = commands.reply(vault);
  EXPECT_FALSE(first.graph.base);
  EXPECT_TRUE(first.graph.graph);
  EXPECT_FALSE(first.tasks.base);
  for (int part = 0; part < ListParts::kCount; ++part)
    EXPECT_NE(first.lists.object(part), nullptr) << part;
  EXPECT_TRUE(first.termTriggers.sources);
  EXPECT_EQ(first.timeZone, first.timeZone.empty() ? "UTC" : first.timeZone);
  const GraphLoad before = commands.client.apply(vault.path(), first);

  const GraphReply second = commands.reply(vault);
  EXPECT_EQ(second.graph.base, std::optional(first.graph.version));
  EXPECT_EQ(second.graph.version, first.graph.version);
  EXPECT_FALSE(second.graph.graph);
  EXPECT_FALSE(second.graph.delta);
  for (int part = 0; part < ListParts::kCount; ++part)
    EXPECT_EQ(second.lists.object(part), nullptr) << part;
  EXPECT_GT(second.listsVersion, first.listsVersion);
  EXPECT_GT(second.tasks.version, first.tasks.version);
  EXPECT_FALSE(second.termTriggers.sources);
  const GraphLoad after = commands.client.apply(vault.path(), second);
  EXPECT_EQ(after.graph, before.graph);
  for (int part = 0; part < ListParts::kCount; ++part)
    EXPECT_EQ(after.lists.object(part), before.lists.object(part)) << part;
  EXPECT_EQ(after.tasks, before.tasks);

  // An edit: a delta on the known graph, and the changed parts only.
  vault.add("person", 33);
  const GraphReply third = commands.reply(vault);
  EXPECT_TRUE(third.graph.delta);
  EXPECT_NE(third.lists.people, nullptr);
  EXPECT_EQ(third.lists.terms, nullptr);
  const GraphLoad next = commands.client.apply(vault.path(), third);
  EXPECT_EQ(next.graph->objectIds().size(), before.graph->objectIds().size() + 1);
  EXPECT_EQ(next.lists.people->size(), before.lists.people->size() + 1);

  // A lists version the worker did not send last gets every part.
  Arguments stale = commands.client.graphArguments(vault.path(), vault.cache);
  stale[5] = Json(1);
  const GraphReply whole = commands.state.graph(commands.worker, stale);
  for (int part = 0; part < ListParts::kCount; ++part)
    EXPECT_NE(whole.lists.object(part), nullptr) << part;
}

TEST(GraphCommand, RepliesThatDoNotFitTheClientFailWithStateErrors) {
  ProjectionVault vault;
  Commands commands;
  commands.load(vault);
  const GraphReply unchanged = commands.reply(vault);

  GraphClientCache empty;
  EXPECT_EQ(stateErrorOf([&] { empty.apply(vault.path(), unchanged); }), kUnchangedListWithoutBase);

  Commands fresh;
  const GraphReply full = fresh.reply(vault);
  GraphReply noGraph = full;
  noGraph.graph = GraphPart{full.graph.version, nullptr, nullptr, full.graph.version};
  EXPECT_EQ(stateErrorOf([&] { GraphClientCache().apply(vault.path(), noGraph); }), kGraphDeltaWithoutBase);

  GraphReply taskDelta = full;
  taskDelta.tasks.base = 12345;
  EXPECT_EQ(stateErrorOf([&] { GraphClientCache().apply(vault.path(), taskDelta); }), kTaskDeltaWithoutBase);
}

TEST(GraphCommand, AmbiguousWorkspaceSettingsFailTheRun) {
  const auto settings = [](const std::string& inbox, const std::string& zone) {
    return [=](Json state) {
      state = withData(std::move(state), "taskInboxDocumentId", Json(inbox));
      return withData(std::move(state), "timeZone", Json(zone));
    };
  };
  const struct {
    const char* name;
    std::string inbox;
    std::string zone;
    std::string failure;
  } cases[] = {
      {"another inbox", "", "Europe/Berlin", kAmbiguousTaskInbox},
      {"another time zone", "same", "America/New_York", kAmbiguousTimeZone},
      {"equal settings", "same", "same", ""},
  };
  for (const auto& entry : cases) {
    ProjectionVault vault;
    const Json own = vault.graph()->heads(vault.graph()->objectIds().front()).front()->state();
    ASSERT_EQ(own["kind"], Json("workspace_settings"));
    const std::string inbox = entry.inbox == "same" ? own["data"]["taskInboxDocumentId"].asString()
                                                    : "11111111-1111-4111-8111-111111111111";
    const std::string zone = entry.zone == "same" ? own["data"]["timeZone"].asString() : entry.zone;
    vault.add("workspace_settings", 41, settings(inbox, zone));
    GraphProjections worker(quiet());
    std::string failure;
    try {
      worker.run(vault.path(), vault.cache, nullptr);
    } catch (const vardle::FormatError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, entry.failure) << entry.name;
    // A failed run leaves no aggregate behind.
    EXPECT_EQ(worker.aggregateOf(vault.path()) == nullptr, !failure.empty()) << entry.name;
  }
}

// The worker's writer and its "graph" command share the vault's memo and open
// the vault the same way, so that each continues the other's last open: a
// commit finds the graph of the last reply still standing, and the refresh
// after it grows that graph by the commit instead of building it anew.
TEST(GraphCommand, CommitsAndRefreshesContinueEachOthersOpens) {
  ProjectionVault vault;
  const std::string document = vault.add("document", 41);
  vault.add("person", 42);
  Commands commands;
  commands.load(vault);
  const auto memo = commands.worker.existingMemo(vault.path());
  ASSERT_NE(memo, nullptr);
  const vardle::VaultWriter received =
      vardle::VaultWriter::open(vault.path(), vault.path() + "-worker-local", vardle::testkit::realSources());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::shared_ptr<vardle::VaultGraph> replied = commands.worker.graphOf(vault.path());
    std::vector<Json> states{withData(vault.head(document), "title", Json("round " + std::to_string(round)))};
    commitInTransaction(commands.worker.writerFor(received), states,
                        {{document, {replied->heads(document).front()->revisionHash()}}}, "edit_document");
    EXPECT_EQ(memo->graph(), replied) << "the commit opened the vault anew";
    commands.load(vault);
    const std::shared_ptr<vardle::VaultGraph> refreshed = commands.worker.graphOf(vault.path());
    EXPECT_EQ(refreshed->baseGeneration(), std::optional(replied->generation()))
        << "the refresh built the graph anew";
    EXPECT_EQ(refreshed->heads(document).front()->state()["data"]["title"],
              Json("round " + std::to_string(round)));
  }
}

namespace {

// Counts the listings of folders below "revisions": the walks of the vault.
class WalkCountingFileSystem final : public vardle::testkit::ForwardingFileSystem {
 public:
  int walks = 0;
  std::vector<vardle::DirectoryEntry> list(const std::string& directory) override {
    if (directory.find("/revisions") != std::string::npos) ++walks;
    return ForwardingFileSystem::list(directory);
  }
};

}  // namespace

// The "graph" command opens through the vault's writer: after a commit the
// refresh reads just the commit's file, and the next commit takes the
// refreshed graph; neither walks the vault's folders once the writer's
// change watch covers them. Another writer of the vault makes both walk.
TEST(GraphCommand, RefreshesAndCommitsReadOnlyWhatTheOtherAdded) {
  ProjectionVault vault;
  const std::string document = vault.add("document", 43);
  const auto files = std::make_shared<WalkCountingFileSystem>();
  ProjectionEnvironment environment = realEnvironment();
  environment.files = files;
  Commands commands({.projections = environment});
  commands.load(vault);
  vardle::VaultWriter::Sources sources = vardle::testkit::realSources();
  sources.fileSystem = files;
  const vardle::VaultWriter received =
      vardle::VaultWriter::open(vault.path(), vault.path() + "-worker-local", sources);
  const auto commit = [&](const vardle::VaultWriter& writer, const std::string& title) {
    const std::shared_ptr<vardle::VaultGraph> replied = commands.worker.graphOf(vault.path());
    std::vector<Json> states{withData(vault.head(document), "title", Json(title))};
    files->walks = 0;
    commitInTransaction(commands.worker.writerFor(writer), states,
                        {{document, {replied->heads(document).front()->revisionHash()}}}, "edit_document");
    return files->walks;
  };
  const auto refresh = [&] {
    files->walks = 0;
    const GraphLoad load = commands.load(vault);
    EXPECT_EQ(load.graph->heads(document).front()->state(),
              vardle::testkit::openGraph(vault.path())->heads(document).front()->state());
    return files->walks;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int commitWalks = commit(received, "round " + std::to_string(round));
    const int refreshWalks = refresh();
    // The first commit walks (nothing vouches for before it) and makes the
    // writer's replica folder, which the refresh reads once.
    if (round == 0) continue;
    EXPECT_EQ(commitWalks, 0);
    EXPECT_EQ(refreshWalks, 0);
  }
  const vardle::VaultWriter second =
      vardle::VaultWriter::open(vault.path(), vault.path() + "-second-local", sources);
  EXPECT_GT(commit(second, "second writer"), 0);
  EXPECT_GT(refresh(), 0);
}

TEST(GraphCommand, ForgetDropsTheVaultsStateAndAnEarlierAfterGraphJobWritesNothing) {
  ProjectionVault vault;
  vault.add("document", 51);
  Commands commands;
  commands.load(vault);
  commands.state.projections().runPendingSaves(vault.cache);
  vault.add("document", 52);
  commands.load(vault);  // queues saves for the after-graph job
  ASSERT_TRUE(commands.state.projections().hasPendingSave(vault.cache));

  // Another vault whose path merely begins with this one keeps its state.
  commands.worker.memoFor(vault.path() + "2");
  commands.state.forget(commands.worker, vault.path());
  EXPECT_FALSE(commands.state.projections().hasPendingSave(vault.cache));
  EXPECT_EQ(commands.state.projections().readModelBaseOf(vault.path()), nullptr);
  EXPECT_EQ(commands.state.projections().storeOf(vault.cache), nullptr);
  EXPECT_EQ(commands.worker.graphOf(vault.path()), nullptr);
  EXPECT_EQ(commands.worker.existingMemo(vault.path()), nullptr);
  EXPECT_NE(commands.worker.existingMemo(vault.path() + "2"), nullptr);

  fs::remove_all(vault.cache);
  commands.state.afterGraph(commands.worker, vault.path(), vault.cache);
  EXPECT_FALSE(fs::exists(vault.cache));

  // The next graph starts over and sends everything in full.
  commands.client.forget(vault.path());
  const GraphReply again = commands.reply(vault);
  EXPECT_TRUE(again.graph.graph);
  EXPECT_FALSE(again.tasks.base);
}

TEST(GraphCommand, ThroughTheWorkerThreadWithTheAfterGraphJobAndForgetDerivedState) {
  ProjectionVault vault;
  vault.add("document", 61);
  ClientHarness harness;
  GraphClientCache cache;
  std::optional<vardle::worker::Outcome<GraphLoad>> loaded;
  graphInWorker(harness.client, cache, vault.path(), vault.cache,
                [&](vardle::worker::Outcome<GraphLoad> outcome) { loaded.emplace(std::move(outcome)); });
  harness.loop.runUntil([&] { return loaded.has_value(); });
  ASSERT_TRUE(loaded->ok()) << failureOf(vardle::worker::Outcome<Value>::failure(loaded->error())).second;
  // The after-graph job runs behind the reply at priority 2: a later call of
  // that priority (refused here for want of its arguments) comes after it.
  harness.call("graphFacts");
  EXPECT_TRUE(fs::exists(vault.cache + "/" + kProjectionFile));
  EXPECT_TRUE(cache.readModelsOf(vault.path()));

  const std::string device = fs::path(vault.cache).parent_path().parent_path().string();
  std::optional<vardle::worker::Outcome<bool>> forgotten;
  forgetDerivedState(
      harness.client, cache, vault.path(), device, vault.cache,
      [&](vardle::worker::Outcome<bool> outcome) { forgotten.emplace(std::move(outcome)); },
      vardle::FileSystem::posix());
  harness.loop.runUntil([&] { return forgotten.has_value(); });
  ASSERT_TRUE(forgotten->ok());
  EXPECT_FALSE(fs::exists(vault.cache));
  EXPECT_FALSE(cache.readModelsOf(vault.path()));

  // Again, with the folder already gone.
  forgotten.reset();
  forgetDerivedState(
      harness.client, cache, vault.path(), device, vault.cache,
      [&](vardle::worker::Outcome<bool> outcome) { forgotten.emplace(std::move(outcome)); },
      vardle::FileSystem::posix());
  harness.loop.runUntil([&] { return forgotten.has_value(); });
  EXPECT_TRUE(forgotten->ok());
}

// The next start of the program on a vault that did not change: a new
// worker whose cache folder the last one filled (verified cache, lean
// shards, projection files, owner index) answers "graph" without reading a
// single transaction file, on one reading thread and with a helper thread
// alike, and its reply is the one the last worker gave: the same heads and
// states as a cold open, the same lists and task rows.
TEST(GraphCommand, ANewWorkerOnAnUnchangedVaultReadsNoTransactionFile) {
  for (const std::size_t processors : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(processors);
    const vardle::testkit::ProcessorCountForTest machine(processors);
    ProjectionVault vault;
    // More files than the open reads one after another, so that a helper
    // thread looks the shards up ahead.
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
      const std::string document = vault.add("document", 500 + seed);
      vault.editData(document, "title", Json("edited " + std::to_string(seed)));
    }
    vault.add("person", 520);
    vault.add("project", 521);
    vault.add("term", 522);

    const auto environmentWith = [](std::shared_ptr<vardle::FileSystem> files) {
      ProjectionEnvironment environment = quiet();
      environment.files = std::move(files);
      return environment;
    };
    Commands first({.projections = environmentWith(std::make_shared<vardle::testkit::SettledTimestamps>())});
    const GraphLoad before = first.load(vault);
    first.state.afterGraph(first.worker, vault.path(), vault.cache);

    const auto files = std::make_shared<vardle::testkit::TransactionReadRecorder>();
    Commands next({.projections = environmentWith(files)});
    const GraphLoad after = next.load(vault);
    // Taken before any state is read back for the comparisons below.
    EXPECT_EQ(files->transactionReads(), std::multiset<std::string>());

    EXPECT_EQ(*after.lists.people, *before.lists.people);
    EXPECT_EQ(*after.lists.projects, *before.lists.projects);
    EXPECT_EQ(*after.lists.terms, *before.lists.terms);
    EXPECT_EQ(*after.lists.meetingsByPerson, *before.lists.meetingsByPerson);
    EXPECT_EQ(after.tasks->size(), before.tasks->size());
    const std::shared_ptr<vardle::VaultGraph> cold = vardle::testkit::openGraph(vault.path());
    ASSERT_EQ(after.graph->storageOrder(), cold->storageOrder());
    for (const std::string& id : cold->storageOrder()) {
      const auto heads = after.graph->heads(id);
      const auto coldHeads = cold->heads(id);
      ASSERT_EQ(heads.size(), coldHeads.size()) << id;
      for (std::size_t i = 0; i < heads.size(); ++i) {
        EXPECT_EQ(heads[i]->revisionHash(), coldHeads[i]->revisionHash()) << id;
        EXPECT_EQ(heads[i]->state(), coldHeads[i]->state()) << id;
      }
    }
  }
}

TEST(GraphProjectionsTiming, OneLineOnlyWhenTimingIsOn) {
  ProjectionVault vault;
  for (const bool on : {false, true}) {
    std::vector<std::string> lines;
    ProjectionEnvironment environment = realEnvironment();
    environment.timing = on;
    environment.timingSink = [&](const std::string& line) { lines.push_back(line); };
    const auto clock = std::make_shared<vardle::worker::ManualClock>();
    clock->stepEachReading(std::chrono::milliseconds(2));
    environment.clock = clock;
    GraphProjections worker(environment);
    worker.run(vault.path(), vault.cache, nullptr);
    if (!on) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "graph_projections open2 projectionCache2 inspect2 patch2 loop2 sort2 save2 lists2 models2");
  }
}

TEST(GraphProjectionsInspection, TwoThousandStaleObjectsAreInspectedAsOneBatchAndFewerOneByOne) {
  vardle::testkit::ScratchDirectory scratch;
  vardle::testkit::VaultGenerationOptions options;
  options.vaultDirectory = scratch / "vault";
  options.localDirectory = scratch / "local";
  options.documents = 2001;
  options.documentsPerSave = 2001;
  options.editSaves = 0;
  options.minBlocks = 1;
  options.maxBlocks = 1;
  vardle::testkit::generateVault(options);
  const std::string vaultPath = options.vaultDirectory;
  const std::string cache = scratch / "cache";

  // The full cache of a first run; then copies of it that know all but 2000,
  // or all but 1999, objects.
  GraphProjections first(quiet());
  first.run(vaultPath, cache, nullptr);
  first.runPendingSaves(cache);
  const std::string file = cacheFileIn(cache, kProjectionFile);
  const Json whole = readCacheValue(*vardle::FileSystem::posix(), file, kProjectionKind).value_or(Json());
  const std::size_t total = whole["objects"].size();
  ASSERT_GT(total, 2000u);
  for (const std::size_t stale : {std::size_t{2000}, std::size_t{1999}}) {
    vardle::JsonObject kept;
    std::size_t index = 0;
    for (const auto& [id, compact] : whole["objects"].asObject())
      if (index++ >= stale) kept.set(id, compact);
    Json value = whole;
    value.mutableObject().set("objects", Json(std::move(kept)));
    writeCacheValue(*vardle::FileSystem::posix(), file, kProjectionKind, value, {}, 1);
    fs::remove(cacheFileIn(cache, kRecentProjectionFile));

    // A graph opened without an inspector: the open produced no facts.
    GraphProjections worker(quiet());
    worker.runOnGraph(vaultPath, cache, vardle::testkit::openGraph(vaultPath));
    const ProjectionRunReport& report = worker.lastReport();
    if (stale == 2000) {
      EXPECT_EQ(report.inspectedInBatch, 2000u);
      EXPECT_EQ(report.inspectedOneByOne, 0u);
    } else {
      EXPECT_EQ(report.inspectedInBatch, 0u);
      EXPECT_EQ(report.inspectedOneByOne, 1999u);
    }
    EXPECT_EQ(report.changedIds.size(), stale);
    EXPECT_TRUE(sameAggregate(*worker.aggregateOf(vaultPath), *first.aggregateOf(vaultPath)));
  }
}

// The after-graph job's cache writes are promised before the reply goes, so
// that an open of the folder the reply sets off waits for them, and the
// promise ends with the job.
TEST(GraphCommand, TheReplyComesWithTheAfterGraphWritesPromisedUntilTheJobEnded) {
  ProjectionVault vault;
  vault.add("document", 71);
  CommandTable table;
  addGraphCommands(table, Commands::withQuiet({.projections = realEnvironment()}));
  vardle::worker::EventLoop loop;
  VaultWorkerState worker{loop.executor(), {}};
  GraphClientCache client;
  vardle::CacheFolderWrites& writes = vardle::CacheFolderWrites::process();
  std::optional<std::size_t> promisedAtReply;
  bool ok = false;
  table.at("graph")(worker, client.graphArguments(vault.path(), vault.cache),
                    [&](vardle::worker::Outcome<Value> reply) {
                      ok = reply.ok();
                      promisedAtReply = writes.pending(vault.cache);
                    });
  loop.runUntilIdle();
  ASSERT_TRUE(ok);
  EXPECT_EQ(promisedAtReply, 1u);
  EXPECT_TRUE(fs::exists(vault.cache + "/" + kProjectionFile)) << "the after-graph job did not run";
  EXPECT_EQ(writes.pending(vault.cache), 0u);
}
