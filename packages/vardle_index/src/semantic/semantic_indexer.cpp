/*
 * Brings a vector store in line with the current heads of a vault graph. The sync compares the
 * revision key of each id with the one the store holds, which gives ids to drop and ids to redo,
 * recent ones first. A live document with a single head is cut into chunks, and stored vectors are
 * reused for chunks that did not change. Other entries, and documents that could not be cut, are
 * recorded without passages. The graph is read again at the end, so the report lists only
 * documents whose stored revision is still the current one.
 */
#include "vardle_index/semantic/semantic_indexer.h"

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_index/semantic/chunker.h"

namespace vardle::semantic::semantic_indexer {

namespace {

// What the walk over the graph found.
struct SyncWorkList {
  std::vector<std::string> present;
  std::vector<std::string> removed;
  std::vector<std::string> ids;  // recent first, then the other changed ids
};

// The cutoff is text because findWork compares it with authoredAt as strings; that follows time
// order only while both use the same UTC format.
std::string recencyCutoff(const worker::Clock& clock) {
  return iso8601::writeUtc(clock.wallNow() -
                           std::chrono::duration_cast<std::chrono::microseconds>(kRecencyWindow));
}

// A missing or non-text authoredAt gives an empty string, which findWork files under the older
// ids.
std::string authoredAtOf(const RevisionState& head) {
  const Json revision = head.revision();
  const Json* authoredAt = revision.isObject() ? revision.find("authoredAt") : nullptr;
  return authoredAt != nullptr && authoredAt->isString() ? authoredAt->asString() : std::string();
}

SyncWorkList findWork(const VaultGraph& graph, const RevisionMap& known, const std::string& cutoff) {
  SyncWorkList work;
  std::vector<std::string> older;
  // These are views of the ids that bulkOrder() yields, so those strings must stay alive and
  // unmoved until the removed ids have been collected below.
  std::unordered_set<std::string_view> present;
  for (const std::string& id : graph.bulkOrder()) {
    const auto heads = graph.heads(id);
    // An id without heads does not count as present, so a stored entry for it ends up in the
    // removed list.
    if (heads.empty()) continue;
    work.present.push_back(id);
    present.insert(id);
    const auto stored = known.find(id);
    if (stored != known.end() && stored->second == revisionKey(heads)) continue;
    const std::string authoredAt = authoredAtOf(*heads.front());
    if (!authoredAt.empty() && authoredAt >= cutoff)
      work.ids.push_back(id);
    else
      older.push_back(id);
  }
  // The order matters when a limit is set: the recent documents are then served before the rest.
  work.ids.insert(work.ids.end(), older.begin(), older.end());
  for (const auto& [id, key] : known)
    if (!present.contains(id)) work.removed.push_back(id);
  std::sort(work.removed.begin(), work.removed.end());
  return work;
}

// A deletedAt that is absent or null means live; a value of another kind, even an empty string,
// means deleted.
bool isLiveDocument(const Json& state) {
  if (!state.isObject()) return false;
  const Json* kind = state.find("kind");
  const Json* deletedAt = state.find("deletedAt");
  return kind != nullptr && kind->isString() && kind->asString() == "document" &&
         (deletedAt == nullptr || deletedAt->isNull());
}

// The passages to store: stored vectors where chunk id and source hash still
// match, the rest embedded in one call.
std::vector<StoredChunk> passagesToStore(TextEmbedder& embedder, const std::vector<SemanticChunk>& chunks,
                                         std::unordered_map<std::string, StoredChunk> stored) {
  std::vector<std::string> texts;
  std::vector<std::size_t> embeddedAt;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto found = stored.find(chunks[i].id);
    if (found == stored.end() || found->second.sourceHash != chunks[i].sourceHash) {
      texts.push_back(chunks[i].text);
      // Stays ascending and parallel to texts. If chunks 1 and 3 of four have changed it holds {1,
      // 3}, and below vectors[0] goes to chunk 1 and vectors[1] to chunk 3.
      embeddedAt.push_back(i);
    }
  }
  std::vector<EmbeddingVector> vectors;
  if (!texts.empty()) vectors = embedder.embedPassages(texts);
  // The loop below indexes vectors by position in texts, so a shorter answer would be read past
  // its end.
  if (vectors.size() != texts.size()) throw StateError("The embedder returned a wrong number of vectors");

  std::vector<StoredChunk> passages;
  passages.reserve(chunks.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const SemanticChunk& chunk = chunks[i];
    StoredChunk passage{chunk.id, chunk.firstBlockId, chunk.ordinal, chunk.sourceHash, chunk.preview, {}};
    // A chunk not listed here was found in the map above, so at() succeeds. Its vector is moved
    // out, which requires chunk ids to be unique within a document.
    if (next < embeddedAt.size() && embeddedAt[next] == i)
      passage.vector = QuantizedVector::of(vectors[next++]);
    else
      passage.vector = std::move(stored.at(chunk.id).vector);
    passages.push_back(std::move(passage));
  }
  return passages;
}

// Cancellation and the busy pause, before each entry of the work list.
class SyncPacer {
 public:
  explicit SyncPacer(const SyncOptions& options) : options_(options), since_(options.clock->now()) {}

  void beforeNext() {
    if (!options_.cancel) return;
    options_.cancel->throwIfCancelled();
    // Cancellation is checked before each entry, but the busy state at most once per interval.
    if (options_.clock->now() - since_ < kBusyCheckInterval) return;
    if (options_.cancel->isBusy()) {
      if (options_.pause)
        options_.pause(kBusyPause);
      else
        std::this_thread::sleep_for(kBusyPause);
    }
    // Read again after the pause, so that the time spent pausing does not count towards the next
    // interval.
    since_ = options_.clock->now();
  }

 private:
  // Held by reference: the options must outlive the pacer.
  const SyncOptions& options_;
  worker::TimePoint since_;
};

}  // namespace

// Sorting makes the key independent of head order: hashes "b" and "a" give "a,b". A single head
// gives its bare hash, which the final report relies on when it compares keys with revisionHash().
std::string revisionKey(const std::vector<RevisionStatePtr>& heads) {
  std::vector<std::string> hashes;
  hashes.reserve(heads.size());
  for (const auto& head : heads)
    hashes.push_back(head->revisionHash());
  std::sort(hashes.begin(), hashes.end());
  std::string key;
  for (const auto& hash : hashes) {
    if (!key.empty()) key += ',';
    key += hash;
  }
  return key;
}

SemanticSyncReport syncSemanticIndex(TextEmbedder& embedder, const VaultGraph& graph, VectorIndex& store,
                                     const SyncOptions& options) {
  const SyncWorkList work = findWork(graph, store.knownRevisions(), recencyCutoff(*options.clock));
  // Runs before the loop, so neither the limit nor a cancellation inside the loop holds removals
  // back.
  store.remove(work.removed);

  SyncPacer pacer(options);
  const std::size_t total = work.ids.size();
  std::size_t handled = 0;
  std::size_t stored = 0;
  for (const std::string& id : work.ids) {
    // The limit counts only documents stored with passages; entries marked without passages do not
    // use it up.
    if (options.limit && stored >= *options.limit) break;
    pacer.beforeNext();
    const auto heads = graph.heads(id);
    // Built from the same heads whose state is indexed below, so the stored key describes exactly
    // that content.
    const std::string key = revisionKey(heads);
    ++handled;
    if (heads.size() == 1) {
      RevisionState& head = *heads.front();
      const Json state = head.state();
      if (isLiveDocument(state)) {
        std::vector<SemanticChunk> chunks;
        bool cut = true;
        // Only a failure to cut is caught. An error from the embedder or the store leaves the loop
        // and ends the sync.
        try {
          chunks = options.chunk ? options.chunk(id, state) : chunker::chunkDocument(id, state);
        } catch (const Error& failure) {
          cut = false;
          if (options.skipped) options.skipped(id, failure);
        }
        head.release();
        if (cut) {
          store.replaceDocument(id, key, passagesToStore(embedder, chunks, store.chunksOf(id)));
          ++stored;
          if (options.progress) options.progress(handled, total);
          if (options.yield) options.yield();
          continue;
        }
      } else {
        head.release();
      }
    }
    // Reached unless exactly one head held a live document that could be cut. The key is passed
    // along here too, so the entry stays tied to these heads.
    store.markWithoutPassages(id, key);
  }
  VaultGraph::releaseReadWindow();

  SemanticSyncReport report;
  report.embeddedDocuments = stored;
  report.remaining = total - handled;
  const RevisionMap documents = store.documentRevisions();
  for (const std::string& id : work.present) {
    const auto found = documents.find(id);
    // Documents left over by the limit may still hold passages of an older revision; the hash
    // comparison below keeps them out of the report.
    if (found == documents.end()) continue;
    const auto heads = graph.heads(id);
    if (heads.size() == 1 && found->second == heads.front()->revisionHash())
      report.indexed.emplace(id, found->second);
  }
  return report;
}

}  // namespace vardle::semantic::semantic_indexer
