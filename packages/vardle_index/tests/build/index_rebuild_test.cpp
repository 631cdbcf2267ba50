/*
 * Builds indexes from vault folders on disk and reads the prepared file with plain SQL. The tests
 * follow a build through the hooks of `IndexBuildSources`, which run in the middle of it: one can
 * record a chunk, cancel the token or hold the build back at a known count. Refusals are checked
 * by what they leave on disk as well as by their exception, since that shows how far the build had
 * come. Where timing matters, a manual clock moves on with each reading, so the expected reports
 * and pauses follow from the number of readings. None of these builds publishes its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "build/build_test_vaults.h"
#include "vardle_domain/errors.h"
#include "vardle_index/index_build.h"
#include "vardle_storage/vault_error.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/clock.h"

namespace vardle::index_build_test {
namespace {

namespace fs = std::filesystem;

std::string preparedIn(const std::string& folder) { return folder + "/" + search_index::kPreparedIndexFile; }

TEST(IndexRebuild, WritesTheVaultInTransactionsOf500WithTheFirstProgressForced) {
  testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "device/index";
  auto clock = std::make_shared<worker::ManualClock>();
  // Each reading moves the time by 1 ms, so elapsed time is a count of readings and does not
  // depend on the machine.
  clock->stepEachReading(std::chrono::milliseconds(1));
  ReportedBuild build(clock);
  IndexBuildSources sources = testSources();
  std::vector<std::int64_t> chunks;
  sources.afterChunk = [&](std::int64_t done) { chunks.push_back(done); };

  const IndexBuildReport report = build.run(sharedVault().directory(), folder, std::nullopt, sources);

  // The 1200 objects make two full transactions and a last one with the remaining 200.
  EXPECT_EQ(chunks, (std::vector<std::int64_t>{500, 1000, 1200}));
  // The objects that a new vault starts with add no blocks; each of the others adds two.
  EXPECT_EQ(report, (IndexBuildReport{.documents = kSharedVaultObjects - 1,  // all but the settings
                                      .blocks = 2 * (kSharedVaultObjects - kGenesisObjects),
                                      .skipped = 0,
                                      .changedIds = std::nullopt,
                                      .inPlace = false}));
  ASSERT_FALSE(build.reports.empty());
  EXPECT_EQ(build.reports.front(), std::make_pair(std::int64_t{0}, std::int64_t{kSharedVaultObjects}));
  // Later reports name the objects done before the one being processed, at
  // least 100 ms apart (a millisecond per clock reading, one reading per
  // object).
  for (std::size_t at = 1; at < build.reports.size(); ++at) {
    // At 1 ms a reading, 100 ms normally means 100 objects; 98 leaves room for two readings that
    // belong to no object.
    EXPECT_GE(build.reports[at].first - build.reports[at - 1].first, 98);
    EXPECT_LT(build.reports[at].first, kSharedVaultObjects);
  }
  // About 1200 readings with a report per 100 would give around twelve, so this bound is loose on
  // purpose and just rules out a build that goes quiet.
  EXPECT_GT(build.reports.size(), 5u);

  const std::string prepared = preparedIn(folder);
  EXPECT_EQ(quickCheck(prepared), "ok");
  // The build stops at the prepared file; putting it in place is a separate step.
  EXPECT_FALSE(fs::exists(folder + "/search.sqlite"));
  EXPECT_FALSE(fs::exists(prepared + "-journal"));
  // The list is exact, so a new key in `index_meta` has to be added here as well.
  EXPECT_EQ(textColumn(prepared, "SELECT meta_key FROM index_meta ORDER BY meta_key"),
            (std::vector<std::string>{"alias_definitions", "alias_definitions_digest", "vault_id"}));
  EXPECT_EQ(textColumn(prepared, "SELECT value FROM index_meta WHERE meta_key = 'vault_id'"),
            std::vector<std::string>{sharedVault().vaultId()});
  EXPECT_EQ(countRows(prepared, "SELECT count(*) FROM indexed_documents"), kSharedVaultObjects - 1);
  // One more than the documents: the settings object has a revision head but no document row.
  EXPECT_EQ(countRows(prepared, "SELECT count(*) FROM indexed_revision_heads"), kSharedVaultObjects);
  EXPECT_GT(countRows(prepared, "SELECT count(*) FROM indexed_vocab"), 0);
  EXPECT_TRUE(fs::is_directory(folder + "/graph-cache"));
}

TEST(IndexRebuild, CancellingDuringTheSecondChunkEndsItAndDeletesTheFile) {
  testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "index";
  const CancelToken token = CancelToken::inside(scratch.path(), "build", {.fileSystem = FileSystem::posix()});
  IndexBuildSources sources = testSources();
  std::vector<std::int64_t> chunks;
  sources.afterChunk = [&](std::int64_t done) {
    chunks.push_back(done);
    // Cancels from inside the build, after the first transaction, so the second chunk is the first
    // to notice.
    if (done == 500) token.cancel();
  };
  ReportedBuild build;
  try {
    build.run(sharedVault().directory(), folder, token, sources);
    FAIL() << "the build went on";
  } catch (const VaultError& failure) {
    EXPECT_EQ(failure.kind(), VaultErrorKind::cancelled);
  }
  // The second chunk ended at its first object, and was committed.
  EXPECT_EQ(chunks, (std::vector<std::int64_t>{500, 501}));
  // The 501 objects already committed do not save the file: a cancelled build leaves no prepared
  // index behind.
  EXPECT_FALSE(fs::exists(preparedIn(folder)));
}

TEST(IndexRebuild, ACancelledTokenStopsBeforeAnythingIsMade) {
  testkit::ScratchDirectory scratch;
  const CancelToken token = CancelToken::inside(scratch.path(), "build", {.fileSystem = FileSystem::posix()});
  token.cancel();
  EXPECT_THROW(
      rebuildSearchIndex(sharedVault().directory(), scratch / "index", true, token, nullptr, testSources()),
      VaultError);
  // The missing folder shows that the token is looked at before the folder is created.
  EXPECT_FALSE(fs::exists(scratch / "index"));
}

void expectOutsideVaultRefusal(const std::string& vault, const std::string& folder) {
  try {
    rebuildSearchIndex(vault, folder, true, std::nullopt, nullptr, testSources());
    // Does not end the test, so the remaining folders of the caller's list are still tried.
    ADD_FAILURE() << folder << " was accepted";
  } catch (const FileSystemError& failure) {
    EXPECT_STREQ(failure.what(), search_index::kIndexOutsideVault) << folder;
    // The error names no path, so the message alone has to tell what was wrong.
    EXPECT_EQ(failure.path(), "") << folder;
  }
}

TEST(IndexRebuild, AnIndexFolderInTheVaultIsRefusedBeforeAnyFolderIsMade) {
  const std::string vault = sharedVault().directory();
  testkit::ScratchDirectory scratch;
  fs::create_directory_symlink(vault, scratch / "vault-link");
  // The fourth path comes down to "other" inside the vault once its dots are resolved. Together
  // with the trailing slash it checks that folders are compared by where they lead and not by
  // their spelling.
  const std::string cases[] = {vault, vault + "/", vault + "/device/index", vault + "/./index/../other",
                               // the vault spelt through a link: inside it by the vault as given
                               scratch / "vault-link/index"};
  for (const std::string& folder : cases)
    expectOutsideVaultRefusal(folder == cases[4] ? scratch / "vault-link" : vault, folder);
  // These are the folders that the cases would have created, the one reached through the link
  // included.
  EXPECT_FALSE(fs::exists(vault + "/device"));
  EXPECT_FALSE(fs::exists(vault + "/index"));
  EXPECT_FALSE(fs::exists(vault + "/other"));
}

TEST(IndexRebuild, AnIndexFolderThatLinksIntoTheVaultIsRefusedAfterItWasMade) {
  testkit::ScratchDirectory scratch;
  // A vault of its own and not the shared one, because the refused build leaves a folder in it.
  testkit::VaultFolder vault(scratch / "vault");
  fs::create_directory_symlink(vault.directory(), scratch / "into-vault");
  // By its spelling this folder lies outside the vault; that it leads inside shows once links are
  // followed.
  expectOutsideVaultRefusal(vault.directory(), scratch / "into-vault/index");
  // The folder was made before the refusal and stays, but no database was started in it.
  EXPECT_TRUE(fs::is_directory(vault.directory() + "/index"));
  EXPECT_FALSE(fs::exists(vault.directory() + "/index/search.next.sqlite"));
  // A link to the vault itself.
  expectOutsideVaultRefusal(vault.directory(), scratch / "into-vault");
}

TEST(IndexRebuild, AVaultWithAPendingRevisionIsRefusedAndTheLeftoverFileStays) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  const Json document = vault.newDocument(1);
  // The revision refers to an earlier one that no commit here contains, so it stays pending and
  // the vault counts as incomplete.
  vault.commit({testkit::snapshotRevision(document, {std::string(64, 'a')}, vault.author())});
  const std::string folder = scratch / "index";
  fs::create_directories(folder);
  // Not a database, so any attempt to open, replace or delete it would show in the comparison at
  // the end.
  writeText(preparedIn(folder), "left over");
  try {
    rebuildSearchIndex(vault.directory(), folder, true, std::nullopt, nullptr, testSources());
    FAIL() << "an incomplete vault was indexed";
  } catch (const FormatError& failure) {
    EXPECT_STREQ(failure.what(), search_index::kVaultIncomplete);
  }
  std::ifstream in(preparedIn(folder));
  // The refusal comes before old prepared files are cleared away, which a build that goes ahead
  // does.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "left over");
}

TEST(IndexRebuild, ConflictsAreSkippedDeletedObjectsLeftOutUncounted) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  const Json live = vault.newDocument(1);
  Json deleted = vault.newDocument(1);
  deleted.mutableObject().set("deletedAt", vault.nextInstant());
  const Json conflicted = vault.newDocument(1);
  // The rival has the same id but names no earlier revision, so neither version replaces the other
  // and the object ends up with two heads.
  Json rival = conflicted;
  rival.mutableObject().set("updatedAt", vault.nextInstant());
  vault.commit({testkit::snapshotRevision(live, {}, vault.author()),
                testkit::snapshotRevision(deleted, {}, vault.author()),
                testkit::snapshotRevision(conflicted, {}, vault.author())});
  vault.commit({testkit::snapshotRevision(rival, {}, vault.author())});
  const std::string folder = scratch / "index";

  const IndexBuildReport report =
      rebuildSearchIndex(vault.directory(), folder, true, std::nullopt, nullptr, testSources());

  EXPECT_EQ(report.documents, 2);  // the live one and the task inbox
  // The conflicted object is the one counted here; the deleted one is in neither number.
  EXPECT_EQ(report.skipped, 1);
  const std::string prepared = preparedIn(folder);
  const std::string conflictId = conflicted["id"].asString();
  EXPECT_EQ(countRows(prepared, "SELECT count(*) FROM indexed_documents WHERE document_id IN ('" +
                                    conflictId + "', '" + deleted["id"].asString() + "')"),
            0);
  // Both heads are recorded although the object has no document row.
  EXPECT_EQ(countRows(prepared,
                      "SELECT count(*) FROM indexed_revision_heads WHERE object_id = '" + conflictId + "'"),
            2);
}

TEST(IndexRebuild, AnObjectWhoseRowsCannotBeWrittenIsSkippedAlone) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  // Both terms carry an alias with this id, so the rows of the term that is written second clash
  // with those of the first.
  const std::string sharedAlias = vault.nextId();
  // The alias text comes from the name ("Zebras", "Zebus") and the project id is new for each
  // call, so the alias id is what the two terms share. The project gives each term a membership
  // row.
  const auto term = [&](const std::string& id, const std::string& name) {
    return testkit::aggregateEnvelope(
        id, "term",
        Json::object({{"name", name},
                      {"description", ""},
                      {"definitionDocumentId", nullptr},
                      {"scope", Json::object({{"projectIds", Json::array({Json(vault.nextId())})},
                                              {"topicIds", Json::array()}})},
                      {"aliases", Json::array({Json::object({{"id", sharedAlias},
                                                             {"text", name + "s"},
                                                             {"matchPolicy", "folded"},
                                                             {"scope", nullptr},
                                                             {"expansion", nullptr}})})}}));
  };
  const std::string first = vault.nextId();
  const std::string second = vault.nextId();
  // Opens the vault again to learn the order in which the build meets its objects. It has to be
  // called after the commit, since an id that is not found would give the end of the list.
  const auto bulkPosition = [&](const std::string& id) {
    const std::shared_ptr<VaultGraph> graph = testkit::openGraph(vault.directory());
    const std::vector<std::string>& order = graph->bulkOrder();
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  vault.commit({testkit::snapshotRevision(term(first, "Zebra"), {}, vault.author()),
                testkit::snapshotRevision(term(second, "Zebu"), {}, vault.author())});
  IndexBuildSources sources = testSources();
  std::vector<std::string> logged;
  sources.log = [&](const std::string& line) { logged.push_back(line); };

  const IndexBuildReport report =
      rebuildSearchIndex(vault.directory(), scratch / "index", true, std::nullopt, nullptr, sources);

  // The one the build met second is left out.
  const bool firstFirst = bulkPosition(first) < bulkPosition(second);
  const std::string kept = firstFirst ? first : second;
  const std::string skipped = firstFirst ? second : first;
  EXPECT_EQ(report.skipped, 1);
  // One line for one skipped object; the term that was kept logs nothing.
  ASSERT_EQ(logged.size(), 1u);
  // `rfind` with position 0 tests for a prefix. The reason after the colon is left open, so its
  // wording may change.
  EXPECT_EQ(logged[0].rfind("Object " + skipped + " left out of the index: ", 0), 0u) << logged[0];
  const std::string prepared = preparedIn(scratch / "index");
  // DISTINCT because a term can have more than one row here, one for its name and one for an
  // alias.
  EXPECT_EQ(textColumn(prepared, "SELECT DISTINCT term_id FROM indexed_terms"),
            std::vector<std::string>{kept});
  // Its memberships and its name's row went with the failing alias row.
  EXPECT_EQ(textColumn(prepared, "SELECT DISTINCT owner_id FROM indexed_memberships WHERE owner_id IN ('" +
                                     first + "', '" + second + "')"),
            std::vector<std::string>{kept});
}

TEST(IndexRebuild, LeftoverPreparedFilesAreDeletedAFolderOfThatNameFailsTheBuild) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  const std::string folder = scratch / "index";
  fs::create_directories(folder);
  const std::string prepared = preparedIn(folder);
  // Neither of these can be read by SQLite, so the build has to delete them before it opens its
  // own file.
  writeText(prepared, std::string(5000, 'x'));
  writeText(prepared + "-journal", std::string(5000, 'y'));
  rebuildSearchIndex(vault.directory(), folder, true, std::nullopt, nullptr, testSources());
  EXPECT_EQ(quickCheck(prepared), "ok");
  EXPECT_FALSE(fs::exists(prepared + "-journal"));

  fs::remove(prepared);
  fs::create_directory(prepared);
  // A folder under that name is not cleared away like a leftover file: the build fails and the
  // folder stays.
  EXPECT_THROW(rebuildSearchIndex(vault.directory(), folder, true, std::nullopt, nullptr, testSources()),
               FileSystemError);
  EXPECT_TRUE(fs::is_directory(prepared));
}

TEST(IndexRebuild, AnUpdateRoadThatAnswersIsTheResult) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  const std::string folder = scratch / "index";
  // A report that no real build of this vault would give, so getting it back proves that it came
  // from the road.
  const IndexBuildReport inPlace{
      .documents = 1, .changedIds = std::vector<std::string>{"x"}, .inPlace = true};
  IndexBuildSources sources = testSources();
  int copies = 0;
  sources.roads.inPlace = [&](const search_index::IndexUpdateInput&) { return inPlace; };
  // The return type is written out because `std::nullopt` alone would not give the optional that
  // the road returns.
  sources.roads.copied = [&](const search_index::IndexUpdateInput&) -> std::optional<IndexBuildReport> {
    ++copies;
    return std::nullopt;
  };
  // Updating in place is allowed here, so that road is asked first and its report is handed back
  // unchanged.
  EXPECT_EQ(rebuildSearchIndex(vault.directory(), folder, true, std::nullopt, nullptr, sources), inPlace);
  EXPECT_FALSE(fs::exists(preparedIn(folder)));
  // Once the first road has answered, the copying one is not asked.
  EXPECT_EQ(copies, 0);

  // Not allowed in place, the copy declines: the full build.
  const IndexBuildReport full =
      rebuildSearchIndex(vault.directory(), folder, false, std::nullopt, nullptr, sources);
  EXPECT_FALSE(full.inPlace);
  // The in-place road would have answered again, so a full report means it was passed over. The
  // copying road was asked once and declined.
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(quickCheck(preparedIn(folder)), "ok");
}

TEST(IndexRebuild, TwoBuildsOfOneFolderTakeTurns) {
  testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "index";
  std::mutex mutex;
  std::vector<std::string> chunks;
  // Sized before the threads start, so each can write its own element without the lock.
  std::vector<std::string> failures(2);
  const auto build = [&](std::size_t at) {
    IndexBuildSources sources = testSources();
    sources.afterChunk = [&, at](std::int64_t done) {
      {
        // Guards `chunks`, which both threads fill. The lock ends before the sleep; held longer,
        // it would keep the other build from recording a chunk and hide the overlap this test
        // looks for.
        std::lock_guard lock(mutex);
        chunks.push_back(std::to_string(at) + ":" + std::to_string(done));
      }
      // Time for the other build to write into the same file, were it let.
      if (done == 500) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    // An exception that left the thread's function would end the whole program, so it is kept as
    // text and compared after the join.
    try {
      rebuildSearchIndex(sharedVault().directory(), folder, true, std::nullopt, nullptr, sources);
    } catch (const std::exception& failure) {
      failures[at] = failure.what();
    }
  };
  std::thread first(build, 0);
  std::thread second(build, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures, (std::vector<std::string>{"", ""}));
  // Three chunks per build, as in "0:500", "0:1000", "0:1200". The first character names the
  // build, and either of them may come first.
  ASSERT_EQ(chunks.size(), 6u);
  // One build's chunks, then the other's.
  for (std::size_t at = 1; at < 3; ++at) {
    EXPECT_EQ(chunks[at].front(), chunks[0].front()) << chunks[at];
    EXPECT_EQ(chunks[at + 3].front(), chunks[3].front()) << chunks[at + 3];
  }
  EXPECT_EQ(quickCheck(preparedIn(folder)), "ok");
  EXPECT_EQ(countRows(preparedIn(folder), "SELECT count(*) FROM indexed_documents"), kSharedVaultObjects - 1);
}

TEST(IndexRebuild, ABusyUserGetsAPauseAfterEach100MsOfWork) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  commitDocuments(vault, 100);
  auto clock = std::make_shared<worker::ManualClock>();
  // Each reading adds 10 ms, so ten readings make up 100 ms of work.
  clock->stepEachReading(std::chrono::milliseconds(10));
  IndexBuildSources sources = testSources();
  sources.clock = clock;
  std::vector<std::int64_t> pauses;
  // Records the pause in milliseconds and does not sleep, so the test takes no longer for it.
  sources.wait = [&](std::chrono::microseconds pause) { pauses.push_back(pause.count() / 1000); };
  const CancelToken token =
      CancelToken::inside(scratch.path(), "build", {.clock = clock, .fileSystem = FileSystem::posix()});

  rebuildSearchIndex(vault.directory(), scratch / "idle", true, token, nullptr, sources);
  // The token alone causes no pauses; it has to be marked busy first.
  EXPECT_TRUE(pauses.empty());

  token.markBusy();
  // Another folder, so that this build cannot find anything the idle one left.
  rebuildSearchIndex(vault.directory(), scratch / "busy", true, token, nullptr, sources);
  // Between objects 100 ms each, one per 100 ms of work (a reading of the
  // clock per object, 10 ms each); after a stage (not timed here: the graph
  // open and the statements read no clock of the build) as long as its work.
  EXPECT_GE(pauses.size(), 9u) << ::testing::PrintToString(pauses);
  // A hundred documents at 10 ms each are 1000 ms of work, enough for about ten pauses; asking for
  // nine leaves some room at the ends.
  EXPECT_GE(std::count(pauses.begin(), pauses.end(), 100), 9) << ::testing::PrintToString(pauses);
  for (std::int64_t pause : pauses)
    EXPECT_TRUE(pause >= 100 && pause <= 2000) << pause;
}

TEST(BuildProgress, SendsTheFirstAndForcedReportsAndAtMostOnePer100Ms) {
  auto clock = std::make_shared<worker::ManualClock>();
  worker::EventLoop loop;
  worker::ReceivePort<Json> port(loop.executor());
  std::vector<Json> sent;
  port.listen([&](Json message) { sent.push_back(std::move(message)); });
  BuildProgress progress(port.sendPort(), clock);

  // Sent at once without being forced, because it is the first.
  progress.report(0, 10);
  // These fall 16, 32 and 48 ms after the first report, too early to be sent.
  for (int call = 1; call <= 3; ++call) {
    clock->advance(std::chrono::milliseconds(16));
    progress.report(call, 10);
  }
  // Brings the time since the first report to 168 ms, so the next one goes out.
  clock->advance(std::chrono::milliseconds(120));
  progress.report(4, 10);
  // No time has passed since the report before, so this one gets through by being forced.
  progress.report(5, 10, /*force=*/true);
  // One millisecond short of the interval, so the report for 6 is held back.
  clock->advance(std::chrono::milliseconds(99));
  progress.report(6, 10);
  loop.runUntilIdle();
  // The reports held back are dropped and not sent later: 1, 2, 3 and 6 do not appear.
  EXPECT_EQ(sent, (std::vector<Json>{Json::array({Json(0), Json(10)}), Json::array({Json(4), Json(10)}),
                                     Json::array({Json(5), Json(10)})}));
}

}  // namespace
}  // namespace vardle::index_build_test
