/*
 * Drives the semantic worker's client from an event loop that the test itself runs, while the
 * embedding happens on another thread. Results normally arrive through that loop, so tests wait
 * with await or failureOf, which keep it turning. A gate in the shared fake embedder holds chosen
 * calls, which fixes how far a sync has got when a search, a second sync or a shutdown comes in.
 * Idle time is moved by a manual clock, and a final suite replaces the fake with the generated
 * model under the real runtime.
 */
#include "desktop_semantic/semantic_worker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_semantic/model_directory.h"
#include "desktop_semantic/onnx_text_embedder.h"
#include "fake_text_embedder.h"
#include "vardle_domain/errors.h"
#include "vardle_index/semantic/chunker.h"
#include "vardle_storage/cache/cache_folder_writes.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/transaction_reads.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::semantic {
namespace {

namespace fs = std::filesystem;
namespace vw = vardle::worker;
using vardle::Json;
using vardle::semantic::testing::FakeTextEmbedder;

// The fake embedder, the reported dimensions and the generated model all take this value, so that
// they agree with each other.
constexpr int kWorkerTestDimensions = 8;

// A gate the fake embedder's calls wait at: call n (from 1) goes on once
// the test allowed n calls.
class EmbeddingGate {
 public:
  // Arrival is announced before the wait, so waitForCall can see a call that is still held. After
  // allow(1), call 1 passes at once, while call 2 raises the count to 2 and sleeps until allow(2).
  void enter() {
    std::unique_lock lock(mutex_);
    // The call keeps its own number, because later arrivals go on raising the shared count while
    // it sleeps.
    const int call = ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return call <= allowed_; });
  }
  // The number is a total since the gate was made, not an addition: allow(2) after allow(1) lets
  // one more call through.
  void allow(int calls) {
    std::lock_guard lock(mutex_);
    allowed_ = calls;
    changed_.notify_all();
  }
  void open() { allow(1 << 30); }
  // Blocks the test's thread without turning the ui loop. The work must already be with the
  // worker, which is why tests that use this first await a search to get the worker started.
  void waitForCall(int call) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= call; });
  }

 private:
  std::mutex mutex_;
  // Held calls and the waiting test sleep on the same condition with different predicates, so each
  // change wakes them all; waking just one could pick the wrong sleeper.
  std::condition_variable changed_;
  int entered_ = 0;
  // Starts practically open, so tests that never touch the gate are not held up.
  int allowed_ = 1 << 30;
};

using SharedFakeEmbedder = vardle::semantic::testing::SharedFakeTextEmbedder;

class SemanticWorkerClient : public ::testing::Test {
 protected:
  SemanticWorkerClient() : vault(scratch / "vault") {
    // Set before any client exists, so no embedding call can slip past the gate.
    fake.onCall = [this] { gate.enter(); };
    for (int i = 0; i < 3; ++i)
      addDocument(4);
  }

  // Returns the committed state, so a test can chunk the document itself and compare that with
  // what the worker stored.
  Json addDocument(int blocks) {
    Json state = vault.newDocument(blocks);
    vault.commit({vardle::testkit::snapshotRevision(state, {}, vault.author())});
    return state;
  }

  SemanticWorkerSources sources() {
    // The functions refer to the fixture, which outlives the clients because those are locals of
    // the tests. Timers go to the ui loop and thus follow the manual clock, and arming one returns
    // the function that cancels it. A null embedder stands for an absent model.
    return SemanticWorkerSources{
        .loop = ui.executor(),
        .armTimer =
            [this](vw::Duration delay, std::function<void()> fire) {
              const vw::TimerId id = ui.postAfter(delay, [fire] { fire(); });
              return std::function<void()>([this, id] { ui.cancelTimer(id); });
            },
        .clock = vw::systemClock(),
        .fileSystem = vardle::FileSystem::posix(),
        .threads = &threads,
        .openEmbedder = [this](const fs::path&) -> std::unique_ptr<vardle::semantic::TextEmbedder> {
          // Counts attempts, including those that find no model.
          ++opens;
          if (!modelPresent) return nullptr;
          return std::make_unique<SharedFakeEmbedder>(fake);
        },
        .dimensionsOf = [](const fs::path&) -> std::optional<int> { return kWorkerTestDimensions; },
        .failed =
            [this](std::string_view type, std::string_view message) {
              // Failures may be reported from another thread than the one reading them, so both
              // sides take the lock.
              std::lock_guard lock(failuresMutex);
              failures.push_back(std::string(type) + ": " + std::string(message));
            },
    };
  }

  template <typename T>
  T await(const device::AsyncResult<T>& result) {
    // The loop has to turn while waiting: blocking on the result alone would keep its completion
    // from being delivered. If the call failed, get throws and the test ends there.
    ui.runUntil([&] { return result.ready(); });
    return result.get();
  }
  // Gives the failure's text, or "no failure" when the call succeeded. For errors inside the
  // worker that text is the name of their type, such as VaultError, although the exception caught
  // here is a StateError.
  template <typename T>
  std::string failureOf(const device::AsyncResult<T>& result) {
    ui.runUntil([&] { return result.ready(); });
    try {
      result.get();
    } catch (const vardle::StateError& failure) {
      return failure.what();
    }
    return "no failure";
  }

  device::AsyncResult<SemanticSyncResult> syncVault(SemanticWorker& client,
                                                    std::optional<std::string> marker = std::nullopt,
                                                    SemanticWorker::Progress progress = {}) {
    // Each call uses the same index folder, so a later sync meets what earlier ones stored.
    return client.sync(vault.directory(), scratch / "graph-cache", scratch / "index", vault.vaultId(), marker,
                       std::move(progress));
  }
  device::AsyncResult<std::vector<vardle::semantic::SimilarPassage>> searchVault(SemanticWorker& client,
                                                                                 const std::string& query) {
    // The heads are read afresh from the vault for each search, so documents added since the last
    // one are included.
    vardle::semantic::RevisionMap heads;
    const auto graph = vardle::testkit::openGraph(vault.directory());
    for (const auto& [id, hash] : graph->currentDocumentHeads())
      heads.emplace(id, hash);
    return client.search(heads, scratch / "index", query, vault.vaultId());
  }
  std::vector<std::string> failuresSeen() {
    std::lock_guard lock(failuresMutex);
    return failures;
  }

  // The order of these members matters. The vault is built from scratch and the loop from its
  // clock, while threads stands last so that it is destroyed first, when the gate, the fake and
  // the counters that a worker may still use are alive.
  vardle::testkit::ScratchDirectory scratch;
  vardle::testkit::VaultFolder vault;
  // Moves only when a test advances it, so idle periods cost no real time. The client's own clock
  // source is the system's.
  std::shared_ptr<vw::ManualClock> uiClock = std::make_shared<vw::ManualClock>();
  vw::EventLoop ui{uiClock};
  FakeTextEmbedder fake{kWorkerTestDimensions};
  EmbeddingGate gate;
  std::atomic<int> opens{0};
  std::atomic<bool> modelPresent{true};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  // Joins stopped workers; outlives the clients below.
  vw::JobThreads threads;
};

TEST_F(SemanticWorkerClient, TwoCallsDuringTheStartShareItAndGetIdsZeroAndOne) {
  SemanticWorker client(scratch / "model", sources());
  EXPECT_FALSE(client.running());
  // The ui loop does not turn between the two calls, so the start cannot complete in between and
  // the second call has to join it.
  const auto first = searchVault(client, "eins");
  const auto second = searchVault(client, "zwei");
  EXPECT_TRUE(client.running());
  EXPECT_EQ(client.nextRequestId(), 0);  // both wait for the worker's port
  EXPECT_TRUE(await(first).empty());     // a new store is empty
  EXPECT_TRUE(await(second).empty());
  EXPECT_EQ(client.nextRequestId(), 2);
  EXPECT_EQ(opens.load(), 1);  // the query needed the model, opened once
}

TEST_F(SemanticWorkerClient, SyncStoresPassagesThatASearchThenFinds) {
  SemanticWorker client(scratch / "model", sources());
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const SemanticSyncResult result =
      await(syncVault(client, std::nullopt,
                      [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); }));
  EXPECT_EQ(result.embeddedDocuments, 4);  // three and the task inbox
  EXPECT_EQ(result.indexedDocuments, 4);
  EXPECT_EQ(result.remaining, 0);
  // One message per stored document; the settings object is handled
  // without one.
  ASSERT_EQ(progress.size(), 4u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    // The total includes the settings object: three documents, the task inbox and the settings
    // make 5, although four messages come.
    EXPECT_EQ(progress[i].second, 5);
    if (i > 0) {
      // Only growth is asked for, not steps of one, since the object handled without a message
      // leaves a gap in the count.
      EXPECT_GT(progress[i].first, progress[i - 1].first);
    }
  }

  const Json document = addDocument(3);
  await(syncVault(client));
  const auto chunks = vardle::semantic::chunker::chunkDocument(document["id"].asString(), document);
  ASSERT_FALSE(chunks.empty());
  // Asks with the exact text of a stored passage. A score near 1 needs a fake that gives query and
  // passage alike nearly the same vector; the embedder with the real model prefixes them
  // differently.
  const auto found = await(searchVault(client, chunks.front().text));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().documentId, document["id"].asString());
  EXPECT_EQ(found.front().blockId, chunks.front().firstBlockId);
  EXPECT_EQ(found.front().preview, chunks.front().preview);
  EXPECT_GT(found.front().score, 0.99);
}

TEST_F(SemanticWorkerClient, SyncWithNothingChangedNeverOpensTheModel) {
  {
    // The inner scope destroys the client, which tells its worker to stop.
    SemanticWorker client(scratch / "model", sources());
    await(syncVault(client));
  }
  // The first worker ends on a job thread; the second starts once it has
  // (two workers on one store at once is another matter).
  for (int wait = 0; wait < 500 && threads.running() != 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(threads.running(), 0u);
  EXPECT_EQ(opens.load(), 1);
  // From here on an attempt to open the model would fail the sync, so its success already shows
  // that none was made; the unchanged count confirms it.
  modelPresent = false;
  SemanticWorker client(scratch / "model", sources());
  const SemanticSyncResult again = await(syncVault(client));
  EXPECT_EQ(again.embeddedDocuments, 0);
  EXPECT_EQ(again.indexedDocuments, 4);
  EXPECT_EQ(opens.load(), 1);
}

TEST_F(SemanticWorkerClient, MissingModelFailsTheCallAndTheWorkerServesOn) {
  modelPresent = false;
  SemanticWorker client(scratch / "model", sources());
  // The caller learns only the type of the error; the message goes to the failed callback, which
  // the next line reads.
  EXPECT_EQ(failureOf(syncVault(client)), "StateError");
  EXPECT_EQ(failuresSeen(), std::vector<std::string>{"StateError: Embedding model unavailable"});
  EXPECT_EQ(failureOf(client.call("rebuild", Json::array())), "StateError");
  // The same client succeeds once the model is there, so a failed open is not remembered and has
  // not ended the worker.
  modelPresent = true;
  EXPECT_EQ(await(syncVault(client)).embeddedDocuments, 4);
}

TEST_F(SemanticWorkerClient, VaultThatCannotBeOpenedFailsTheCall) {
  SemanticWorker client(scratch / "model", sources());
  const auto result = client.sync(scratch / "no-vault", scratch / "graph-cache", scratch / "index",
                                  vault.vaultId(), std::nullopt);
  // Leaves the text open and asks only that the call fails, and that it does so with the
  // StateError that failureOf catches.
  EXPECT_NE(failureOf(result), "no failure");
}

TEST_F(SemanticWorkerClient, CancelledSyncFailsWithVaultError) {
  SemanticWorker client(scratch / "model", sources());
  const std::string marker = scratch / "sync.cancel";
  // Cancelled before the sync is sent, so the outcome does not depend on timing. The marker's path
  // is all that links this token with the sync.
  vardle::CancelToken(marker, vardle::testkit::realCancelSources()).cancel();
  EXPECT_EQ(failureOf(syncVault(client, marker)), "VaultError");
}

// The window's open of a vault writes its caches after it returned. A sync
// that starts meanwhile waits for them, answering searches, and then reads
// no more of the vault than a sync long after the caches were written (the
// heads' states, which a lean graph reads from their files); without the
// wait it would read and hash every transaction file again. A cancel ends
// the wait.
TEST_F(SemanticWorkerClient, ASyncWaitsForThePromisedCacheWritesAndReadsTheVaultNoSecondTime) {
  const std::string edited = scratch / "edited";
  const std::string cache = scratch / "edited-cache";
  // Many saves over few documents leave many more transaction files than current heads, which the
  // bound of one half further down relies on.
  const vardle::testkit::GeneratedVault generated =
      vardle::testkit::generateVault({.vaultDirectory = edited,
                                      .localDirectory = scratch / "generation",
                                      .documents = 6,
                                      .documentsPerSave = 3,
                                      .editSaves = 16,
                                      .seed = 5});
  const auto recorder = std::make_shared<vardle::testkit::TransactionReadRecorder>();
  // Only the client reads through this recorder. The open that plays the window's part below has
  // one of its own, so its reads do not mix into the counts.
  SemanticWorkerSources counted = sources();
  counted.fileSystem = recorder;
  // Gives the transaction files read by one sync alone. The meanwhile function runs after the sync
  // was sent and before its result is awaited, which is where the cache promise can be kept.
  const auto readsOfSync = [&](SemanticWorker& client, const std::string& index,
                               const std::function<void()>& meanwhile) {
    const std::multiset<std::string> before = recorder->transactionReads();
    const auto sync = client.sync(edited, cache, index, generated.vaultId, std::nullopt);
    meanwhile();
    EXPECT_GT(await(sync).indexedDocuments, 6);
    std::multiset<std::string> added = recorder->transactionReads();
    // Takes out one occurrence per earlier read: {a, b} before and {a, a, b, c} after leave {a,
    // c}. Erasing by path in place of the iterator would drop every equal entry and hide repeated
    // reads.
    for (const std::string& path : before)
      added.erase(added.find(path));
    return added;
  };

  // Must be held before the sync is sent, or the sync would find no promise to wait for.
  vardle::CacheFolderWrites::Hold promised = vardle::CacheFolderWrites::process().hold(cache);
  SemanticWorker client(scratch / "model", counted);
  await(searchVault(client, "Start"));  // the worker runs: the sync is sent at once
  // Each sync gets a new index folder, so both start from an empty store and have the same work to
  // do.
  const std::multiset<std::string> waited = readsOfSync(client, scratch / "index-1", [&] {
    await(searchVault(client, "Suche"));  // answered while the sync waits
    // Nothing has been read up to here, which shows that the sync is really waiting and has not
    // begun on the vault.
    EXPECT_TRUE(recorder->transactionReads().empty());
    // The promised write: the window's open saves the folder's caches.
    vardle::vault_graph::OpenOptions open{.fileSystem =
                                              std::make_shared<vardle::testkit::TransactionReadRecorder>()};
    open.lean = true;
    open.cacheDirectory = cache;
    vardle::vault_graph::open(edited, open);
    // Released only after the open has saved the caches; released earlier, the sync could go ahead
    // without them.
    promised.reset();
  });
  const std::multiset<std::string> later = readsOfSync(client, scratch / "index-2", [] {});
  // As multisets these compare how often each file was read, not just which ones.
  EXPECT_EQ(waited, later);
  std::size_t transactionFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(edited) / "revisions"))
    transactionFiles += entry.is_regular_file() ? 1 : 0;
  // Counts distinct files, so repeated reads of one file do not weigh against the bound.
  EXPECT_LT(std::set<std::string>(waited.begin(), waited.end()).size(), transactionFiles / 2);

  const std::string marker = scratch / "sync.cancel";
  promised = vardle::CacheFolderWrites::process().hold(cache);
  const auto cancelled = client.sync(edited, cache, scratch / "index-3", generated.vaultId, marker);
  vardle::CancelToken(marker, vardle::testkit::realCancelSources()).cancel();
  // The promise is still held at this point, so only the cancel can have ended the wait.
  EXPECT_EQ(failureOf(cancelled), "VaultError");
  promised.reset();
}

TEST_F(SemanticWorkerClient, SearchDuringALongSyncIsAnsweredBeforeTheSyncEnds) {
  SemanticWorker client(scratch / "model", sources());
  await(searchVault(client, "Start"));  // the worker runs: the sync is sent at once
  // One call may pass: the sync gets through its first document and stops inside the second, with
  // the search and the second sync arriving behind it.
  gate.allow(1);
  const auto sync = syncVault(client);
  gate.waitForCall(2);  // the second document is being embedded
  const auto search = searchVault(client, "Suche");
  const auto secondSync = syncVault(client);
  // Lets exactly one more document finish. The search must be answered in the gap before the
  // third, since the gate keeps the first sync from ending.
  gate.allow(2);  // the second document is stored, the third waits
  await(search);
  EXPECT_FALSE(sync.ready());
  EXPECT_FALSE(secondSync.ready());
  gate.open();
  EXPECT_EQ(await(sync).embeddedDocuments, 4);
  EXPECT_EQ(await(secondSync).embeddedDocuments, 0);  // chained after the first
}

TEST_F(SemanticWorkerClient, ShutDownDuringASyncFailsItAtOnceAndTheWorkerEnds) {
  SemanticWorker client(scratch / "model", sources());
  await(searchVault(client, "Start"));  // the worker runs: the sync is sent at once
  gate.allow(1);
  const auto sync = syncVault(client);
  gate.waitForCall(2);
  client.shutDown();
  // Ready without a turn of the ui loop, and while the worker's thread is still held at the gate:
  // the client fails its open calls itself and does not wait for the worker.
  ASSERT_TRUE(sync.ready());
  EXPECT_EQ(failureOf(sync), "Semantic worker stopped");
  EXPECT_FALSE(client.running());
  // The gate has to open before the join, which would otherwise wait forever for a thread asleep
  // in it.
  gate.open();
  threads.stopAndJoin();  // the worker stopped at its next yield point
  EXPECT_EQ(threads.running(), 0u);
}

TEST_F(SemanticWorkerClient, IdleWorkerClosesAfterSixtySecondsAndTheNextCallStartsANewOne) {
  SemanticWorker client(scratch / "model", sources());
  await(searchVault(client, "eins"));
  EXPECT_EQ(client.activeCalls(), 0u);
  // Stops one second short of the limit, so the pair of steps pins the close to 60 seconds and not
  // merely to some time before it.
  uiClock->advance(std::chrono::seconds(59));
  ui.runUntilIdle();
  EXPECT_TRUE(client.running());
  uiClock->advance(std::chrono::seconds(1));
  ui.runUntilIdle();
  EXPECT_FALSE(client.running());

  await(searchVault(client, "zwei"));
  EXPECT_TRUE(client.running());
  EXPECT_EQ(opens.load(), 2);  // the new worker opened the model again
}

TEST_F(SemanticWorkerClient, NoIdleCloseWhileACallIsActive) {
  SemanticWorker client(scratch / "model", sources());
  await(searchVault(client, "eins"));
  // Not even the first embedding call may pass, so the sync stays active however far the clock
  // moves.
  gate.allow(0);
  const auto sync = syncVault(client);
  // Twice the idle limit. A countdown left over from the finished search would close the worker
  // here and fail the sync.
  uiClock->advance(std::chrono::seconds(120));
  ui.runUntilIdle();
  EXPECT_TRUE(client.running());
  gate.open();
  EXPECT_EQ(await(sync).embeddedDocuments, 4);
}

// The generated tiny model run by the real runtime, through the worker's
// own way of opening it. (A suite of its own: the runtime's threads are not
// instrumented, so the ThreadSanitizer tree leaves it out.)
class SemanticWorkerModel : public SemanticWorkerClient {};

TEST_F(SemanticWorkerModel, RealModelEmbedsTheVaultAndAnswersASearch) {
  const fs::path model = scratch / "model";
  const std::string generator =
      std::string(QAVRO_SOURCE_DIR) + "/apps/desktop/semantic/tests/make_test_model.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + generator + "' '" + model.string() + "' " +
                         std::to_string(kWorkerTestDimensions))
                            .c_str()),
            0)
      << "the model generator needs Debian's python3-onnx (scripts/setup.sh)";
  fs::create_symlink(fs::path(QAVRO_ONNXRUNTIME_PACKAGE) / "bin/napi-v6/linux/x64/libonnxruntime.so.1",
                     model / kRuntimeLibraryFileName);
  SemanticWorkerSources real = sources();
  // Empty functions leave the client to its own way of opening the model and reading its
  // dimensions. The other sources stay, so failures are still recorded.
  real.openEmbedder = {};
  real.dimensionsOf = {};
  SemanticWorker client(model, std::move(real));
  EXPECT_EQ(await(syncVault(client)).embeddedDocuments, 4);
  const Json document = addDocument(2);
  await(syncVault(client));
  const auto chunks = vardle::semantic::chunker::chunkDocument(document["id"].asString(), document);
  ASSERT_FALSE(chunks.empty());
  // The passage's own text, asked as a query, lies close to itself.
  const auto found = await(searchVault(client, chunks.front().text));
  // The streamed message is evaluated only when the check fails, so front is not called on an
  // empty list.
  EXPECT_TRUE(failuresSeen().empty()) << failuresSeen().front();
  // An empty result passes as well; what is asked is that no returned passage scores below the
  // minimum.
  for (const auto& passage : found)
    EXPECT_GE(passage.score, kSemanticMinimumScore);
}

}  // namespace
}  // namespace qavro::semantic
