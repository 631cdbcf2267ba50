/*
 * Runs syncSemanticIndex against a real vault folder on disk, a vector store in a scratch
 * directory and a fake embedder that counts its calls and passages. A test commits document states
 * as snapshot revisions, syncs a store and then compares the report, the store's rows and the
 * embedder's counters. The fixture records the head and the transaction file of what it commits,
 * so that a later commit finds its parent and a test can take a commit away again. The graph is
 * reopened for each sync, so commits made between two syncs reach the second one, while the manual
 * clock decides which documents count as recent.
 */
#include "vardle_index/semantic/semantic_indexer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_text_embedder.h"
#include "vardle_domain/errors.h"
#include "vardle_index/semantic/chunker.h"
#include "vardle_storage/vault_error.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::semantic {
namespace {

namespace fs = std::filesystem;
using semantic_indexer::SyncOptions;
using semantic_indexer::syncSemanticIndex;
using testing::FakeTextEmbedder;

// The fake embedder and the stores opened here share this number, because a store refuses vectors
// of another length.
constexpr int kSyncTestDimensions = 8;
// Every instant the vault fixture writes lies in March 2025; the sync's clock
// stands on 1 June 2025, so they are all older than a week.
const worker::Instant kSyncNow{std::chrono::seconds{1'748'736'000}};
// Twelve hours before kSyncNow, so a document authored then falls inside the last week and the
// fixture's March documents do not.
constexpr std::string_view kRecentInstant = "2025-05-31T12:00:00.000Z";

// The whole content of a store: every row and every passage.
struct StoreContent {
  // Includes the rows of objects stored without passages, so two stores that differ merely in such
  // marks compare unequal.
  RevisionMap known;
  // Document id, then passage id. A document without passages has no entry here, since contentOf
  // inserts while it walks passages.
  std::map<std::string, std::map<std::string, StoredChunk>> chunks;
  friend bool operator==(const StoreContent&, const StoreContent&) = default;
};

class SemanticSync : public ::testing::Test {
 protected:
  SemanticSync() : vault(scratch / "vault") {}

  // Opens the vault from disk on each call, so the result reflects transactions committed or
  // removed since the last one.
  std::shared_ptr<VaultGraph> graph() const {
    auto options = testkit::realOpenOptions();
    options.lean = true;
    return vault_graph::open(vault.directory(), options);
  }
  // A name stands for one file: opening it again continues the same store, and another name gives
  // an independent one. The vault's id is passed because a store stamped with a different id would
  // be started afresh.
  VectorIndex openStore(const std::string& name = "vectors.sqlite") const {
    return VectorIndex::open(scratch / name, kSyncTestDimensions, vault.vaultId());
  }
  SyncOptions options() const {
    SyncOptions options;
    // The options refer to the fixture's own clock, so a test may change how it steps after
    // building them, as the pausing test does.
    options.clock = clock;
    return options;
  }
  // The graph is a temporary that lives until the call has returned, so nothing taken from it by
  // reference may be kept afterwards.
  SemanticSyncReport sync(VectorIndex& store, SyncOptions given) {
    return syncSemanticIndex(embedder, *graph(), store, given);
  }
  SemanticSyncReport sync(VectorIndex& store) { return sync(store, options()); }

  // A new document, committed as a snapshot; returns its state and records
  // its head.
  Json addDocument(int blocks, std::string_view authoredAt = {}) {
    Json state = vault.newDocument(blocks);
    // The id is new and has no recorded head, so with no parents given the revision starts a
    // history of its own.
    commitState(state, {}, authoredAt);
    return state;
  }
  // The state as the next snapshot of its object on top of `parents`
  // (its recorded head when none are given).
  std::string commitState(const Json& state, std::vector<std::string> parents = {},
                          std::string_view authoredAt = {}) {
    const std::string id = state["id"].asString();
    // Without parents an edit extends the recorded head, giving a linear history. Passing the same
    // parent in two calls makes two heads, and passing both heads joins them again.
    if (parents.empty() && heads_.contains(id)) parents = {heads_[id]};
    Json revision = testkit::snapshotRevision(state, parents, vault.author(), authoredAt);
    // One revision per transaction, so deleting a transaction's file takes exactly one revision
    // out of the vault.
    const Json transaction = vault.commit({revision});
    // After a fork this holds the side committed last, so tests that build conflicts have to pass
    // the parents themselves.
    heads_[id] = revision["revisionHash"].asString();
    // Keyed by revision hash, not by object id: look up the object's head first, then its file.
    transactionFiles_[heads_[id]] = vault.transactionPath(transaction);
    return heads_[id];
  }
  static Json withData(Json state, std::string_view key, Json value) {
    // The data is taken out, changed and put back into this function's own copy of the state, so
    // one document can be the base of several different edits.
    Json data = state["data"];
    data.mutableObject().set(key, std::move(value));
    state.mutableObject().set("data", std::move(data));
    return state;
  }

  static StoreContent contentOf(VectorIndex& store) {
    StoreContent content;
    content.known = store.knownRevisions();
    // Walks the known rows rather than the documents with passages; otherwise deleted or
    // conflicting objects would drop out of the comparison.
    for (const auto& [id, key] : content.known)
      for (auto& [chunkId, chunk] : store.chunksOf(id))
        content.chunks[id][chunkId] = chunk;
    return content;
  }

  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault;
  std::shared_ptr<worker::ManualClock> clock = std::make_shared<worker::ManualClock>(kSyncNow);
  FakeTextEmbedder embedder{kSyncTestDimensions};
  std::map<std::string, std::string> heads_;
  std::map<std::string, std::string> transactionFiles_;
};

TEST_F(SemanticSync, UnchangedVaultNeverEmbedsAndListsEveryCurrentDocument) {
  for (int i = 0; i < 3; ++i)
    addDocument(6);
  VectorIndex store = openStore();
  const SemanticSyncReport first = sync(store);
  EXPECT_EQ(first.embeddedDocuments, 4u);  // three and the task inbox
  EXPECT_EQ(first.remaining, 0u);
  const std::size_t callsAfterFirst = embedder.calls();

  const SemanticSyncReport second = sync(store);
  // Comparing the counter with its earlier value shows that the second run made no call at all,
  // not even one with an empty batch.
  EXPECT_EQ(embedder.calls(), callsAfterFirst);
  EXPECT_EQ(second.embeddedDocuments, 0u);
  RevisionMap current;
  // Held in a variable so that the graph outlives the loop; a temporary in the range expression
  // could be gone before the first pass.
  const auto currentGraph = graph();
  for (const auto& [id, hash] : currentGraph->currentDocumentHeads())
    current.emplace(id, hash);
  EXPECT_EQ(second.indexed, current);
  EXPECT_EQ(first.indexed, current);
}

TEST_F(SemanticSync, DocumentAuthoredThisWeekGoesFirst) {
  for (int i = 0; i < 3; ++i)
    addDocument(4);
  // Added last, so committing order alone would not put it first. With a limit of one, the single
  // stored document shows which one the sync chose.
  const Json recent = addDocument(4, kRecentInstant);
  VectorIndex store = openStore();
  SyncOptions capped = options();
  capped.limit = 1;
  const SemanticSyncReport report = sync(store, capped);
  EXPECT_EQ(report.embeddedDocuments, 1u);
  EXPECT_EQ(store.documentRevisions().size(), 1u);
  EXPECT_TRUE(store.documentRevisions().contains(recent["id"].asString()));
}

TEST_F(SemanticSync, ConflictIsMarkedUnderBothHeadsUntilResolved) {
  const Json document = addDocument(4);
  const std::string id = document["id"].asString();
  const std::string base = heads_[id];
  // Both edits name `base` as their parent. Without it the second would extend the first, and
  // there would be no conflict.
  const std::string left = commitState(withData(document, "title", Json("Links")), {base});
  const std::string right = commitState(withData(document, "title", Json("Rechts")), {base});
  VectorIndex store = openStore();
  sync(store);
  // The key joins both heads in ascending order, so it does not depend on which side was committed
  // first: heads "b" and "a" give "a,b".
  const std::string both = left < right ? left + "," + right : right + "," + left;
  EXPECT_EQ(store.knownRevisions().at(id), both);
  // A conflicting object is known but not a stored document. The row keeps its key, so a later
  // sync can tell whether the heads have changed.
  EXPECT_FALSE(store.documentRevisions().contains(id));
  EXPECT_TRUE(store.chunksOf(id).empty());

  // A snapshot with both heads as parents leaves one head, and the object becomes an ordinary
  // document again.
  const std::string resolved = commitState(withData(document, "title", Json("Beide")), {left, right});
  const SemanticSyncReport report = sync(store);
  EXPECT_EQ(report.embeddedDocuments, 1u);
  EXPECT_EQ(store.documentRevisions().at(id), resolved);
  EXPECT_EQ(report.indexed.at(id), resolved);
  EXPECT_FALSE(store.chunksOf(id).empty());
}

TEST_F(SemanticSync, DeletedDocumentKeepsMinusOneRowAndObjectWithoutHeadsLosesBoth) {
  const Json deleted = addDocument(4);
  const Json vanished = addDocument(4);
  VectorIndex store = openStore();
  sync(store);
  const std::string deletedId = deleted["id"].asString();
  const std::string vanishedId = vanished["id"].asString();
  ASSERT_FALSE(store.chunksOf(deletedId).empty());

  Json gone = deleted;
  gone.mutableObject().set("deletedAt", Json(std::string(kRecentInstant)));
  // Deleting is an edit that sets deletedAt. The object still has a head, so its row stays under
  // the new key while its passages go.
  const std::string deletedKey = commitState(gone);
  // The vanished document's only transaction leaves the vault.
  ASSERT_TRUE(fs::remove(transactionFiles_.at(heads_[vanishedId])));
  const SemanticSyncReport report = sync(store);
  EXPECT_EQ(store.knownRevisions().at(deletedId), deletedKey);
  EXPECT_TRUE(store.chunksOf(deletedId).empty());
  EXPECT_FALSE(report.indexed.contains(deletedId));
  // With no revision left there is no key to keep, so here the row itself goes, unlike that of the
  // deleted document.
  EXPECT_FALSE(store.knownRevisions().contains(vanishedId));
  EXPECT_TRUE(store.chunksOf(vanishedId).empty());
}

TEST_F(SemanticSync, LimitOfTwoStoresTwoOfFiveAndCountsTheRestAsRemaining) {
  VectorIndex store = openStore();
  // Done first so that the five documents added next are the only pending work and the counts
  // below come out even.
  sync(store);  // the genesis objects
  for (int i = 0; i < 5; ++i)
    addDocument(3);
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  SyncOptions capped = options();
  capped.limit = 2;
  capped.progress = [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); };
  const SemanticSyncReport report = sync(store, capped);
  EXPECT_EQ(report.embeddedDocuments, 2u);
  EXPECT_EQ(report.remaining, 3u);
  // The total is the five pending documents, not the limit of two, so a capped run ends at 2 of 5.
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 5}, {2, 5}}));

  const SemanticSyncReport rest = sync(store);
  EXPECT_EQ(rest.embeddedDocuments, 3u);
  EXPECT_EQ(rest.remaining, 0u);
}

TEST_F(SemanticSync, DocumentWithUnchangedPassagesIsStoredAgainWithoutEmbedding) {
  Json document = addDocument(5);
  VectorIndex store = openStore();
  sync(store);
  const auto before = store.chunksOf(document["id"].asString());
  const std::size_t calls = embedder.calls();

  // Changes the state and therefore the revision hash, but no passage text.
  document.mutableObject().set("updatedAt", Json("2025-03-20T10:00:00.000Z"));
  const std::string key = commitState(document);
  const SemanticSyncReport report = sync(store);
  EXPECT_EQ(embedder.calls(), calls);
  // This counts documents stored in the run, whether or not the embedder was needed: one here,
  // with no call made.
  EXPECT_EQ(report.embeddedDocuments, 1u);
  EXPECT_EQ(store.documentRevisions().at(document["id"].asString()), key);
  EXPECT_EQ(store.chunksOf(document["id"].asString()), before);
}

TEST_F(SemanticSync, EditedTitleReembedsEveryPassageAndOnlyThose) {
  Json document = addDocument(12);
  VectorIndex store = openStore();
  sync(store);
  const std::size_t passages = embedder.passages();
  // Taken before the edit, so the final comparison also relies on the new title leaving the number
  // of passages as it was.
  const std::size_t chunkCount = store.chunksOf(document["id"].asString()).size();
  commitState(withData(document, "title", Json("Ein neuer Titel")));
  sync(store);
  // The title is part of what is embedded for a passage, so changing it renews all passages of
  // this document. The unchanged task inbox adds nothing to the difference.
  EXPECT_EQ(embedder.passages() - passages, chunkCount);
}

TEST_F(SemanticSync, DocumentWithoutTextOrTitleIsIndexedWithNoPassages) {
  Json empty = vault.newDocument(1);
  empty = withData(empty, "title", Json(""));
  Json data = empty["data"];
  Json blocks = data["blocksById"];
  for (const Json& blockId : data["rootBlockIds"].asArray()) {
    Json block = blocks[blockId.asString()];
    block.mutableObject().set("runs", Json::array());
    blocks.mutableObject().set(blockId.asString(), std::move(block));
  }
  empty = withData(empty, "blocksById", blocks);
  // Guards the premise: if the chunker still found a passage, the checks below would say nothing
  // about empty documents.
  ASSERT_TRUE(chunker::chunkDocument(empty["id"].asString(), empty).empty());
  commitState(empty);
  VectorIndex store = openStore();
  const SemanticSyncReport report = sync(store);
  // Zero passages still make a stored document, unlike an object marked without passages, which
  // documentRevisions leaves out.
  EXPECT_TRUE(store.documentRevisions().contains(empty["id"].asString()));
  EXPECT_TRUE(report.indexed.contains(empty["id"].asString()));
}

TEST_F(SemanticSync, DocumentThatCannotBeCutIsMarkedAndTheRunGoesOn) {
  // The vault's contract keeps such states out of a graph; a chunker older
  // than the vault's writer can still meet a block it cannot read.
  const Json broken = addDocument(3);
  const Json fine = addDocument(3);
  const std::string brokenId = broken["id"].asString();
  std::vector<std::string> skipped;
  SyncOptions logged = options();
  // Replaces the chunker for one id and passes the others through, so the failure hits a single
  // document in the middle of a normal run.
  logged.chunk = [&](std::string_view id, const Json& state) {
    if (id == brokenId) throw FormatError("Unsupported rich-text run");
    return chunker::chunkDocument(id, state);
  };
  logged.skipped = [&](std::string_view id, const std::exception& failure) {
    skipped.emplace_back(std::string(id) + ": " + failure.what());
  };
  VectorIndex store = openStore();
  const SemanticSyncReport report = sync(store, logged);
  EXPECT_EQ(skipped, std::vector<std::string>{brokenId + ": Unsupported rich-text run"});
  // The row under the current head is what stops the next sync from cutting the same revision
  // again.
  EXPECT_EQ(store.knownRevisions().at(brokenId), heads_[brokenId]);
  EXPECT_FALSE(store.documentRevisions().contains(brokenId));
  EXPECT_TRUE(report.indexed.contains(fine["id"].asString()));
  EXPECT_EQ(report.embeddedDocuments, 2u);  // the fine one and the task inbox
  EXPECT_EQ(report.remaining, 0u);
  // Not retried until it changes.
  skipped.clear();
  sync(store, logged);
  EXPECT_TRUE(skipped.empty());
}

TEST_F(SemanticSync, CancellingBetweenDocumentsKeepsWhatWasStored) {
  for (int i = 0; i < 3; ++i)
    addDocument(3);
  const CancelToken token(scratch / "sync.cancel", testkit::realCancelSources());
  // Cancels from inside the first embedding call. That document is still finished and stored, and
  // the run stops before it stores another.
  embedder.onCall = [&] { token.cancel(); };
  SyncOptions cancellable = options();
  cancellable.cancel = token;
  VectorIndex store = openStore();
  try {
    sync(store, cancellable);
    FAIL() << "the run was not cancelled";
  } catch (const VaultError& failure) {
    EXPECT_EQ(failure.kind(), VaultErrorKind::cancelled);
  }
  EXPECT_EQ(store.documentRevisions().size(), 1u);
}

TEST_F(SemanticSync, BusyUserPausesTheRunAtMostEvery200Milliseconds) {
  for (int i = 0; i < 3; ++i)
    addDocument(2);
  const CancelToken token(scratch / "sync.cancel", testkit::realCancelSources());
  std::vector<worker::Duration> pauses;
  SyncOptions paced = options();
  paced.cancel = token;
  paced.pause = [&](worker::Duration span) { pauses.push_back(span); };
  VectorIndex store = openStore();

  // Two readings now lie 250 ms apart, more than the 200 ms after which a busy user earns a pause,
  // so the missing pauses can only come from the token.
  clock->stepEachReading(std::chrono::milliseconds(250));
  sync(store, paced);
  EXPECT_TRUE(pauses.empty());  // not busy

  token.markBusy();
  for (int i = 0; i < 3; ++i)
    addDocument(2);
  sync(store, paced);
  // Three documents, each with more than 200 ms on the clock, give three pauses of 200 ms.
  EXPECT_EQ(pauses, std::vector<worker::Duration>(3, std::chrono::milliseconds(200)));

  pauses.clear();
  // At 10 ms a reading it takes 20 steps to reach 200 ms, more than a run over three small
  // documents uses.
  clock->stepEachReading(std::chrono::milliseconds(10));
  for (int i = 0; i < 3; ++i)
    addDocument(2);
  sync(store, paced);
  EXPECT_TRUE(pauses.empty());  // less than 200 ms of work
}

TEST_F(SemanticSync, IncrementalSyncsEqualAFreshSyncAfterRandomEdits) {
  // The fixed seed repeats the same edits in each run, so a failing batch can be reproduced.
  testkit::Rng rng(7);
  std::vector<Json> documents;
  for (int i = 0; i < 6; ++i)
    documents.push_back(addDocument(rng.between(2, 14)));
  VectorIndex store = openStore();
  for (int batch = 0; batch < 5; ++batch) {
    for (auto& document : documents) {
      // Values without a case leave the document alone, so a batch can mix changed and unchanged
      // documents.
      switch (rng.between(0, 4)) {
        case 0:
          document = testkit::editBlocks(document, rng.between(1, 3), rng);
          commitState(document);
          break;
        case 1:
          document = withData(document, "title", Json("Titel " + std::to_string(rng.between(0, 3))));
          commitState(document);
          break;
        case 2:
          // A document is deleted once at most, but the other cases may still edit it afterwards,
          // which covers new revisions of deleted objects.
          if (document["deletedAt"].isNull()) {
            document.mutableObject().set("deletedAt", Json("2025-03-20T10:00:00.000Z"));
            commitState(document);
          }
          break;
        default:
          break;
      }
    }
    documents.push_back(
        addDocument(rng.between(1, 10), batch % 2 == 0 ? kRecentInstant : std::string_view()));
    sync(store);

    // A new file per batch makes this sync start from nothing. Its content is the measure for the
    // store that went through all the edits step by step.
    VectorIndex fresh = openStore("fresh-" + std::to_string(batch) + ".sqlite");
    sync(fresh);
    ASSERT_EQ(contentOf(store), contentOf(fresh)) << "after batch " << batch;
  }
}

}  // namespace
}  // namespace vardle::semantic
