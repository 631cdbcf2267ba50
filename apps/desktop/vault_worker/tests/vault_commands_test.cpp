/*
 * Tests how saves reach the vault through the worker, and how revision states are read back. A
 * "commit" request carries a writer, the new states, the heads the caller expects and a label; the
 * worker exchanges the writer for its cached one, and the save is refused if the expected heads
 * are not the current ones. "state" answers from a graph that an earlier "graph" request left in
 * the worker, so that order matters. The last tests use the writer cache and the write lock
 * directly, including two threads that save the same document.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "desktop_vault_worker/vault_worker_client.h"
#include "desktop_vault_worker/vault_writes.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;
using vardle::testkit::TemporaryVault;
using vardle::worker::Outcome;

namespace {

// Searches the transactions for one with this hash and returns its id, the key of the map. An
// empty result means that the vault holds no such transaction.
std::string transactionHashOf(const vardle::VaultGraph& graph, const std::string& hash) {
  for (const auto& [id, tx] : graph.transactions())
    if (tx["transactionHash"] == Json(hash)) return id;
  return {};
}

TEST(CommitCommand, CommitsThroughTheWorkerIntoTheVault) {
  TemporaryVault vault;
  ClientHarness h;
  // Read before the commit: these are both the heads the save expects to replace and the old value
  // compared below.
  const auto before = vault.inboxHeads();
  Outcome<Value> reply = h.call("commit", commitArguments(vault.writer, {vault.inboxTitled("Eingang")},
                                                          {{vault.inboxId, before}}, "edit_document"));
  ASSERT_TRUE(reply.ok()) << failureOf(reply).second;
  const Json hash = reply.get().json();
  ASSERT_TRUE(hash.isString());
  const auto graph = vault.graph();
  EXPECT_FALSE(transactionHashOf(*graph, hash.asString()).empty());
  const auto heads = graph->heads(vault.inboxId);
  ASSERT_EQ(heads.size(), 1u);
  // Together with the single head checked above, this shows that the new revision replaced the old
  // one instead of standing beside it.
  EXPECT_NE(heads[0]->revisionHash(), before[0]);
  EXPECT_EQ(heads[0]->state()["data"]["title"], Json("Eingang"));
}

TEST(CommitCommand, OperationIdIsTheOptionalFifthArgument) {
  TemporaryVault vault;
  ClientHarness h;
  const auto commitTitled = [&](const std::string& title, std::optional<Json> fifth) {
    Arguments args = commitArguments(vault.writer, {vault.inboxTitled(title)},
                                     {{vault.inboxId, vault.inboxHeads()}}, "edit_document");
    // Cuts the list to the four required arguments, whatever commitArguments put after them, so
    // that the fifth can be absent, JSON null or an id.
    args.resize(4);
    if (fifth) args.emplace_back(*fifth);
    return h.call("commit", std::move(args));
  };
  EXPECT_TRUE(commitTitled("four arguments", std::nullopt).ok());
  EXPECT_TRUE(commitTitled("null fifth", Json()).ok());
  const Json operationId("0b9d9a52-5a4e-4f33-9d60-2d6a2c7c3c11");
  Outcome<Value> first = commitTitled("with id", operationId);
  ASSERT_TRUE(first.ok()) << failureOf(first).second;
  // A retry of the same save with its operation id writes nothing new.
  Outcome<Value> retry =
      h.call("commit", commitArguments(vault.writer, {vault.inboxTitled("with id again")},
                                       {{vault.inboxId, {}}}, "edit_document", operationId.asString()));
  // The retry expects no heads and has another title, so as a new save it would be refused as
  // stale. It succeeds because the operation id is already known, and it gets the hash of the
  // first save.
  ASSERT_TRUE(retry.ok()) << failureOf(retry).second;
  EXPECT_EQ(retry.get().json(), first.get().json());
  // One transaction from the creation of the vault and three from the saves above; the retry adds
  // none.
  EXPECT_EQ(vault.graph()->transactions().size(), 4u);
}

// The worker keeps the first writer of each (folder, replica): a later
// request's own copy, here one whose write steps fail, is not looked at; a
// writer of another replica is a writer of its own.
TEST(CommitCommand, LaterWritersOfTheSameFolderAndReplicaUseTheCachedOne) {
  TemporaryVault vault;
  ClientHarness h;
  // Reads the heads anew for each save, so that a failure cannot come from a stale head.
  const auto commitWith = [&](const vardle::VaultWriter& writer, const std::string& title) {
    return h.call("commit", commitArguments(writer, {vault.inboxTitled(title)},
                                            {{vault.inboxId, vault.inboxHeads()}}, "edit_document"));
  };
  ASSERT_TRUE(commitWith(vault.writer, "first").ok());
  vardle::VaultWriter::Sources failingSteps = vardle::testkit::realSources();
  failingSteps.afterWriteStep = [](std::string_view) { throw vardle::FileSystemError("Disk gone"); };
  // Only the replica id varies; folder, vault and local directory stay those of the vault's own
  // writer.
  const auto failingAs = [&](const std::string& replicaId) {
    return vardle::VaultWriter(vault.writer.vaultDirectory(), vault.writer.vaultId(), replicaId,
                               vault.writer.localDirectory(), failingSteps);
  };
  // This writer would throw at its first write step, so success proves that the cached one did the
  // work.
  EXPECT_TRUE(commitWith(failingAs(vault.writer.replicaId()), "same pair").ok());
  EXPECT_EQ(failureOf(commitWith(failingAs("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"), "other replica")),
            std::make_pair(std::string("FileSystemError"), std::string("Disk gone")));
}

TEST(CommitCommand, WriterFailuresArriveAsFormatErrorsWithTheirText) {
  TemporaryVault vault;
  ClientHarness h;
  // "0000" is not the hash of the inbox's head, so the comparison of heads refuses the save.
  Outcome<Value> stale = h.call("commit", commitArguments(vault.writer, {vault.inboxTitled("x")},
                                                          {{vault.inboxId, {"0000"}}}, "edit_document"));
  EXPECT_EQ(failureOf(stale),
            std::make_pair(std::string("FormatError"), std::string("Stale aggregate revision")));
  Outcome<Value> empty = h.call("commit", commitArguments(vault.writer, {}, {}, "edit_document"));
  EXPECT_EQ(failureOf(empty), std::make_pair(std::string("FormatError"),
                                             std::string(vardle::vault_messages::kEmptyTransaction)));
  // A text stands where the writer belongs. This fails on the arguments, with the plain type
  // "Error", and not as a FormatError like the refusals of the writer.
  Outcome<Value> malformed =
      h.call("commit", {Json("not a writer"), Json::array(), Json::object(), Json("x")});
  EXPECT_EQ(failureOf(malformed), std::make_pair(std::string("Error"), std::string(kInvalidArguments)));
  // No heads for an object may be written as null: the request reaches the
  // writer, which finds the inbox has a head after all.
  Outcome<Value> nullHeads =
      h.call("commit", commitArgumentsFromJson(vault.writer, {vault.inboxTitled("x")},
                                               Json::object({{vault.inboxId, Json()}}), "edit_document"));
  EXPECT_EQ(failureOf(nullHeads),
            std::make_pair(std::string("FormatError"), std::string("Stale aggregate revision")));
}

// "graph" arrives with its own subsystem; this stand-in opens the graph the
// way it will and keeps it for "state".
void withGraphCommand(CommandTable& table) {
  table["graph"] = syncCommand([](VaultWorkerState& worker, const Arguments& args) {
    const std::string& path = args.at(0).json().asString();
    vardle::vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    // Opens with the worker's memo for this path instead of a new one.
    options.memo = worker.memoFor(path);
    worker.rememberGraph(path, vardle::vault_graph::open(path, options));
    return Value(Json(true));
  });
}

TEST(StateCommand, AnswersTheRevisionStateOrAnEmptyMap) {
  TemporaryVault vault;
  VaultWorkerOptions options = realWorkerOptions();
  options.extendCommands = withGraphCommand;
  ClientHarness h(options);
  const std::string head = vault.inboxHeads().at(0);
  // Expects success each time: a missing graph or an unknown hash is answered with an empty
  // object, not with a failure.
  const auto stateOf = [&](const std::string& path, const std::string& hash) {
    Outcome<Value> reply = h.call("state", {Json(path), Json(hash)});
    EXPECT_TRUE(reply.ok());
    return reply.get().json();
  };
  EXPECT_EQ(stateOf(vault.path(), head), Json::object()) << "no graph yet";
  ASSERT_TRUE(h.call("graph", {Json(vault.path())}).ok());
  EXPECT_EQ(stateOf(vault.path(), head), vault.graph()->heads(vault.inboxId).front()->state());
  EXPECT_EQ(stateOf(vault.path(), std::string(64, 'a')), Json::object()) << "a hash the graph does not hold";
  EXPECT_EQ(stateOf(vault.path() + "/", head), Json::object()) << "state is keyed by the path text";
}

TEST(WriterCache, OneWriterPerFolderAndReplicaPair) {
  TemporaryVault vault;
  WriterCache cache;
  auto memo = std::make_shared<vardle::VaultGraphMemo>();
  vardle::VaultWriter first = transferableWriter(vault.writer);
  // The result is a reference into the cache, so the checks below can compare addresses to tell
  // whether the same writer came back.
  vardle::VaultWriter& cached = cache.writerFor(first, memo);
  // The writer went in without a memo, and the cache gave it the one passed along.
  EXPECT_EQ(cached.memo(), memo);

  // Its own settings are not looked at.
  const vardle::VaultWriter sameKey(first.vaultDirectory(), first.vaultId(), first.replicaId(), "/elsewhere",
                                    vardle::testkit::realSources());
  EXPECT_EQ(&cache.writerFor(sameKey, memo), &cached);
  // Still the directory of the first writer, not the "/elsewhere" of the second.
  EXPECT_EQ(cached.localDirectory(), vault.writer.localDirectory());

  const vardle::VaultWriter otherReplica(first.vaultDirectory(), first.vaultId(),
                                         "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", first.localDirectory(),
                                         vardle::testkit::realSources());
  EXPECT_NE(&cache.writerFor(otherReplica, memo), &cached);
  EXPECT_EQ(cache.size(), 2u);

  // Folder and replica are a pair, not joined text: "a|b" + "c" is not
  // "a" + "b|c".
  vardle::VaultWriter left("/v/a|b", "", "c", "", vardle::testkit::realSources());
  vardle::VaultWriter right("/v/a", "", "b|c", "", vardle::testkit::realSources());
  cache.writerFor(left, memo);
  cache.writerFor(right, memo);
  // Two replicas of the real vault plus these two. Joined with a bar, both would read "/v/a|b|c"
  // and share one entry, which would leave 3.
  EXPECT_EQ(cache.size(), 4u);
  cache.forgetVault("/v/a");
  // The folder has to match as a whole: "/v/a" goes, while "/v/a|b" stays although it begins with
  // the same text.
  EXPECT_EQ(cache.size(), 3u);
  // Drops both replicas of the vault at once, among them the writer that cached refers to, so
  // cached must not be used after this.
  cache.forgetVault(vault.path());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(VaultWriteLock, TransferableWritersCarryNoMemo) {
  TemporaryVault vault;
  const vardle::VaultWriter writer = vault.writer.withMemo(std::make_shared<vardle::VaultGraphMemo>());
  // Without a memo to begin with, the check for its absence below would prove nothing.
  ASSERT_NE(writer.memo(), nullptr);
  EXPECT_EQ(transferableWriter(writer).memo(), nullptr);
  EXPECT_EQ(transferableWriter(writer).replicaId(), writer.replicaId());
}

// Two threads, each with a writer of its own (two replicas of one machine),
// save the same document as fast as they can, each on the heads it last saw.
// Under the vault's write lock a save either lands on the current head or is
// refused as stale; the document never gets a second head.
TEST(VaultWriteLock, TwoWritersRacingOnOneVaultNeverMakeASecondHead) {
  TemporaryVault vault;
  const std::string path = vault.path();
  std::atomic<int> landed{0};
  std::atomic<int> refused{0};
  // Takes the writer by value, so that each thread works on its own.
  const auto saver = [&](vardle::VaultWriter writer, const std::string& name) {
    for (int i = 0; i < 6; ++i) {
      std::vector<Json> states;
      std::vector<std::string> heads;
      {
        // The lock keeps the heads and the title state from the same moment. It is released at the
        // end of this block, before the save, so the other thread can land in between; that gap is
        // what makes refusals possible.
        const vardle::WriteTransaction held = writer.beginWrite();  // a consistent read of the heads
        heads = vault.inboxHeads();
        states.push_back(vault.inboxTitled(name + std::to_string(i)));
      }
      // Only the refusal is handled here. Any other exception would leave the thread's function
      // and end the whole test program.
      try {
        commitInTransaction(writer, states, {{vault.inboxId, heads}}, "edit_document");
        ++landed;
      } catch (const vardle::FormatError& e) {
        EXPECT_STREQ(e.what(), "Stale aggregate revision");
        ++refused;
      }
    }
  };
  std::thread a(
      saver, vardle::VaultWriter::open(path, vault.writer.localDirectory(), vardle::testkit::realSources()),
      "a");
  // Opened with another local directory, which makes it the second replica.
  std::thread b(saver, vardle::VaultWriter::open(path, vault.otherLocal(), vardle::testkit::realSources()),
                "b");
  // The counters and the vault are final only after both threads have ended.
  a.join();
  b.join();
  EXPECT_EQ(landed + refused, 12);
  // A save is refused only if the other thread landed between its read and its commit, and one
  // landing can spoil only one such gap. So there are at most as many refusals as landings, and of
  // 12 saves at least 6 land.
  EXPECT_GE(landed, 6);  // a refusal follows a landing of the other
  EXPECT_EQ(vault.inboxHeads().size(), 1u);
  // The vault starts with one transaction and a refused save adds none: with 9 landed and 3
  // refused there are 10.
  EXPECT_EQ(vault.graph()->transactions().size(), static_cast<std::size_t>(1 + landed));
}

}  // namespace
