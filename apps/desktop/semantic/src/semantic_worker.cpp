/*
 * Answers search and sync requests on an event loop, over one vector store, its in-memory matrix
 * and an embedder opened on demand. A search is answered as soon as it arrives, even in the middle
 * of a sync; other commands wait in a chain and run one after another. This works because a sync
 * hands control back to the loop at its yield points and pauses. Whatever a sync keeps across such
 * a point may therefore be changed by a search, while the shared state needs no lock as long as it
 * is used from the loop alone.
 */
#include "desktop_semantic/semantic_worker.h"

#include <deque>
#include <utility>

#include "desktop_semantic/onnx_text_embedder.h"
#include "vardle_domain/errors.h"
#include "vardle_index/semantic/semantic_indexer.h"
#include "vardle_storage/cache/cache_folder_writes.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/recovery/cancel_token.h"

namespace qavro::semantic {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::StateError;
namespace vs = vardle::semantic;
namespace vw = vardle::worker;

namespace {

// Rethrowing is how the object behind an exception_ptr is reached. Something thrown that is not a
// std::exception gives an empty message.
std::string failureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return {};
  }
}

// What the worker keeps between requests.
class SemanticWorkerState {
 public:
  SemanticWorkerState(std::filesystem::path modelFolder, const SemanticWorkerSources& sources)
      : modelFolder_(std::move(modelFolder)), sources_(sources) {}

  // The open store of (index folder, vault id), opened (and the matrix
  // dropped) when another pair than the last one comes.
  std::shared_ptr<vs::VectorIndex> indexFor(const std::string& indexFolder, const std::string& vaultId) {
    const std::string key = indexFolder + "|" + vaultId;
    if (store_ && key == storeKey_) return store_;
    // The old store, matrix and key go before the steps that can throw, so a failed open leaves
    // nothing behind under a wrong key and the next request tries again. A sync that still uses
    // the old store holds its own shared_ptr to it.
    store_.reset();
    matrix_.reset();
    storeKey_.clear();
    // The store needs the vector width to open, and this gets it without loading the model.
    // Without a model the request fails here, before a store is opened.
    const std::optional<int> dimensions =
        sources_.dimensionsOf ? sources_.dimensionsOf(modelFolder_) : [&]() -> std::optional<int> {
      const auto description = OnnxTextEmbedder::describe(modelFolder_);
      return description ? std::optional<int>(description->dimensions) : std::nullopt;
    }();
    if (!dimensions) throw StateError(std::string(kEmbeddingModelUnavailable));
    store_ = std::make_shared<vs::VectorIndex>(vs::VectorIndex::open(
        std::filesystem::path(indexFolder) / kVectorStoreFileName, *dimensions, vaultId));
    // Set only after the open succeeded, so a key here goes with an open store.
    storeKey_ = key;
    return store_;
  }

  // The embedder is kept until close. A failed open leaves it empty, so a later request tries
  // again, for instance after the model has been put in place.
  vs::TextEmbedder& embedderOrThrow() {
    if (!embedder_)
      embedder_ = sources_.openEmbedder ? sources_.openEmbedder(modelFolder_)
                                        : OnnxTextEmbedder::tryOpen(modelFolder_);
    if (!embedder_) throw StateError(std::string(kEmbeddingModelUnavailable));
    return *embedder_;
  }

  // The matrix of the open store, loaded when none is kept.
  const vs::VectorMatrix& matrixOf(vs::VectorIndex& store) {
    // The returned reference ends with dropMatrix, close or a change of store, so a caller must
    // not let the loop run while it holds one.
    if (!matrix_) matrix_.emplace(store.loadMatrix());
    return *matrix_;
  }
  void dropMatrix() { matrix_.reset(); }

  void close() {
    matrix_.reset();
    if (store_) store_->close();
    store_.reset();
    storeKey_.clear();
    embedder_.reset();
  }

 private:
  std::filesystem::path modelFolder_;
  // A reference, so the sources must outlive this object.
  const SemanticWorkerSources& sources_;
  std::unique_ptr<vs::TextEmbedder> embedder_;
  std::shared_ptr<vs::VectorIndex> store_;
  std::string storeKey_;
  std::optional<vs::VectorMatrix> matrix_;
};

// An embedder that opens the model only when a text is to be embedded.
class LazyEmbedder final : public vs::TextEmbedder {
 public:
  explicit LazyEmbedder(SemanticWorkerState& state) : state_(state) {}
  std::vector<vs::EmbeddingVector> embedPassages(const std::vector<std::string>& texts) override {
    // A sync that finds nothing to embed thus never loads the model.
    if (texts.empty()) return {};
    return state_.embedderOrThrow().embedPassages(texts);
  }
  vs::EmbeddingVector embedQuery(std::string_view text) override {
    return state_.embedderOrThrow().embedQuery(text);
  }

 private:
  SemanticWorkerState& state_;
};

vs::RevisionMap revisionMapOf(const Json& heads) {
  vs::RevisionMap map;
  for (const auto& [id, hash] : heads.asObject())
    map.emplace(std::string(id), hash.asString());
  return map;
}

// The worker's service: its request port, the chain of syncs and closes,
// and the handlers. Lives as a resource of the worker's loop.
class SemanticService {
 public:
  // The members are built in the order of their declaration, on which this relies: state_ refers
  // to sources_, and lazyEmbedder_ refers to state_.
  SemanticService(vw::EventLoop& loop, vw::SendPort<SemanticWorkerMessage> client,
                  std::filesystem::path modelFolder, SemanticWorkerSources sources)
      : loop_(loop),
        client_(std::move(client)),
        sources_(std::move(sources)),
        state_(std::move(modelFolder), sources_),
        lazyEmbedder_(state_),
        requests_(loop.executor()) {}

  void begin() {
    // Listening starts before the client learns the port, so its first request finds a listener.
    requests_.listen([this](SemanticRequest request) { arrived(std::move(request)); });
    client_.send(SemanticWorkerMessage(requests_.sendPort()));
  }

 private:
  void arrived(SemanticRequest request) {
    // Handled here and not queued: during a sync this runs from inside one of its yield points,
    // and queueing would make the search wait for the sync's end.
    if (request.command == "search") {
      handle(request);
      return;
    }
    chain_.push_back(std::move(request));
    // While a sync runs, the loop in runChain picks the new request up by itself. Two requests
    // arriving before the chain starts post two runs, and the second finds either an empty chain
    // or a running one.
    if (!chainRunning_) loop_.post([this] { runChain(); });
  }

  void runChain() {
    // A posted run can come up while a sync yields; without this check a second sync would start
    // nested inside the first.
    if (chainRunning_) return;
    chainRunning_ = true;
    // After a stop the requests left in the chain get no reply; the client fails their calls
    // itself when it shuts down.
    while (!chain_.empty() && !loop_.stopRequested()) {
      SemanticRequest request = std::move(chain_.front());
      chain_.pop_front();
      // A close waits for the syncs queued before it, sends no reply and leaves whatever was
      // queued after it undone.
      if (request.command == "close") {
        state_.close();
        loop_.requestStop();
        break;
      }
      handle(request);
    }
    chainRunning_ = false;
  }

  void handle(const SemanticRequest& request) {
    // Nothing escapes into the loop: a handled request ends in one reply, either "result" or
    // "error". Progress replies come before it.
    try {
      Json value;
      if (request.command == "search")
        value = search(request.arguments);
      else if (request.command == "sync")
        value = sync(request.id, request.arguments);
      else
        throw StateError(std::string(kUnknownSemanticCommand));
      client_.send(SemanticWorkerMessage(SemanticReply{"result", request.id, std::move(value)}));
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // The client gets the type name alone; the message text goes to the failed hook.
      const std::string typeName = vardle::typeNameOf(failure);
      if (sources_.failed) sources_.failed(typeName, failureMessage(failure));
      client_.send(SemanticWorkerMessage(SemanticReply{"error", request.id, Json(typeName)}));
    }
  }

  // The arguments, by position: index folder, vault id, query, heads (document id to hash), limit
  // and minimum score. The matrix reference stays valid throughout, as nothing here lets the loop
  // run.
  Json search(const Json& arguments) {
    const auto store = state_.indexFor(arguments[0].asString(), arguments[1].asString());
    const vs::VectorMatrix& matrix = state_.matrixOf(*store);
    const vs::EmbeddingVector query = state_.embedderOrThrow().embedQuery(arguments[2].asString());
    const auto passages =
        matrix.search(query, revisionMapOf(arguments[3]), static_cast<std::size_t>(arguments[4].asInt()),
                      arguments[5].asNumber());
    JsonArray records;
    for (const auto& passage : passages)
      records.push_back(Json::object({{"blockId", Json(passage.blockId)},
                                      {"documentId", Json(passage.documentId)},
                                      {"preview", Json(passage.preview)},
                                      {"score", Json(passage.score)}}));
    return Json(std::move(records));
  }

  // The arguments, by position: vault folder, graph cache folder, index folder, vault id, cancel
  // marker or null, and limit or null.
  Json sync(std::int64_t id, const Json& arguments) {
    const vw::TimePoint started = sources_.clock->now();
    // This shared_ptr keeps the store alive if a search for another vault replaces the kept one
    // while the sync yields.
    const auto store = state_.indexFor(arguments[2].asString(), arguments[3].asString());
    vs::semantic_indexer::SyncOptions options;
    options.clock = sources_.clock;
    if (arguments[4].isString())
      options.cancel.emplace(arguments[4].asString(),
                             vardle::CancelToken::Sources{sources_.clock, sources_.fileSystem});

    vardle::vault_graph::OpenOptions open{.fileSystem = sources_.fileSystem};
    open.cacheDirectory = arguments[1].asString();
    open.lean = true;
    open.clock = sources_.clock;
    awaitCacheWrites(open.cacheDirectory, options.cancel);
    const auto graph = vardle::vault_graph::open(arguments[0].asString(), open);
    if (arguments[5].isInt()) options.limit = static_cast<std::size_t>(arguments[5].asInt());
    options.progress = [&](std::size_t done, std::size_t total) {
      // Makes the next search load the matrix again, so passages embedded so far can be found
      // before the sync ends. With a step of 50, for example, it is dropped at 0, 50, 100 and so
      // on.
      if (done % kMatrixRefreshEvery == 0) state_.dropMatrix();
      client_.send(SemanticWorkerMessage(SemanticReply{
          "progress", id,
          Json::array({Json(static_cast<long long>(done)), Json(static_cast<long long>(total))})}));
    };
    options.yield = [&] { letOthersRun(); };
    options.pause = [&](vw::Duration span) { pauseFor(span); };
    options.skipped = [&](std::string_view documentId, const std::exception& failure) {
      if (sources_.failed)
        sources_.failed(vardle::typeNameOf(std::make_exception_ptr(failure)),
                        std::string(documentId) + ": " + failure.what());
    };
    const vs::SemanticSyncReport report =
        vs::semantic_indexer::syncSemanticIndex(lazyEmbedder_, *graph, *store, options);
    // Covers the changes since the last refresh in progress; a search would otherwise go on using
    // a matrix loaded before them.
    state_.dropMatrix();
    // The time includes the wait for the caches, the pauses and the searches answered meanwhile.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(sources_.clock->now() - started);
    return Json::object({{"embeddedDocuments", Json(static_cast<long long>(report.embeddedDocuments))},
                         {"indexedDocuments", Json(static_cast<long long>(report.indexed.size()))},
                         {"milliseconds", Json(static_cast<long long>(elapsed.count()))},
                         {"remaining", Json(static_cast<long long>(report.remaining))}});
  }

  // The caches of the folder that this process has promised to write (the
  // window's open writes them after it returned): without them the sync's
  // open would read and hash every file a second time. The wait lets the
  // worker's messages run between its slices and ends with a cancel or a
  // stop; past kCacheWriteWait the sync opens all the same (the same graph).
  void awaitCacheWrites(const std::string& cacheFolder, const std::optional<vardle::CancelToken>& cancel) {
    vardle::CacheFolderWrites::process().awaitSettledInSlices(cacheFolder, kCacheWriteWait, *sources_.clock,
                                                              [&] {
                                                                letOthersRun();
                                                                if (cancel) cancel->throwIfCancelled();
                                                              });
  }

  // A yield point of a sync: the messages waiting meanwhile run (searches
  // are answered, syncs and closes join the chain); a stop ends the sync.
  void letOthersRun() {
    // The stop is checked after the messages have run, since one of them may have brought it.
    loop_.runUntilIdle();
    throwIfStopped();
  }
  // Waits without blocking the loop, so searches are still answered during the pause, and a stop
  // cuts it short. The timer is cancelled for that case; its callback shares ownership of the flag
  // and so never points into this frame.
  void pauseFor(vw::Duration span) {
    auto over = std::make_shared<bool>(false);
    const vw::TimerId timer = loop_.postAfter(span, [over] { *over = true; });
    loop_.runUntil([&] { return *over || loop_.stopRequested(); });
    loop_.cancelTimer(timer);
    throwIfStopped();
  }
  // The exception unwinds the running sync up to handle, which turns it into an error reply;
  // runChain then sees the stop and ends.
  void throwIfStopped() const {
    if (loop_.stopRequested()) throw StateError(std::string(kSemanticWorkerStopped));
  }

  vw::EventLoop& loop_;
  vw::SendPort<SemanticWorkerMessage> client_;
  // Declared before state_, which keeps a reference to it.
  SemanticWorkerSources sources_;
  SemanticWorkerState state_;
  LazyEmbedder lazyEmbedder_;
  vw::ReceivePort<SemanticRequest> requests_;
  std::deque<SemanticRequest> chain_;
  // True also while a running sync yields, which is what keeps chained requests from overlapping.
  bool chainRunning_ = false;
};

}  // namespace

void semanticMain(vw::EventLoop& loop, vw::SendPort<SemanticWorkerMessage> client,
                  std::filesystem::path modelFolder, SemanticWorkerSources sources) {
  // Filled in before the sources move into the service, because a sync uses the clock without
  // checking it.
  if (!sources.clock) sources.clock = vw::systemClock();
  auto service =
      std::make_shared<SemanticService>(loop, std::move(client), std::move(modelFolder), std::move(sources));
  // The loop takes a share of the service because this function returns at once, while the request
  // listener keeps using the service through a plain pointer.
  loop.adopt(service);
  service->begin();
}

}  // namespace qavro::semantic
