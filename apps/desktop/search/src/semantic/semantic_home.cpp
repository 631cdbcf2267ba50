/*
 * Keeps a semantic index of the open vault up to date and adds similar passages to literal search
 * results. Syncs start from a timer, run one at a time through a lazily made client, and report
 * back through progress and ended, which feed the status shown to the user. Each run carries a
 * generation number, so callbacks of a run overtaken by stop change no state of a later one. Timer
 * and result callbacks hold only weak references and do nothing to a home that is gone.
 */
#include "desktop_search/semantic_home.h"

#include <cmath>
#include <utility>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::search {

using vardle::search_index::SearchHit;
using vardle::semantic::SimilarPassage;

namespace {

// The real client: the semantic worker's own calls.
class WorkerSemanticClient final : public SemanticClient {
 public:
  explicit WorkerSemanticClient(std::unique_ptr<semantic::SemanticWorker> worker)
      : worker_(std::move(worker)) {}
  device::AsyncResult<std::vector<SimilarPassage>> search(const vardle::semantic::RevisionMap& heads,
                                                          const std::string& indexFolder,
                                                          const std::string& query,
                                                          const std::string& vaultId) override {
    return worker_->search(heads, indexFolder, query, vaultId);
  }
  device::AsyncResult<semantic::SemanticSyncResult> sync(
      const std::string& vaultFolder, const std::string& graphCacheFolder, const std::string& indexFolder,
      const std::string& vaultId, const std::string& cancelMarker, Progress progress) override {
    return worker_->sync(vaultFolder, graphCacheFolder, indexFolder, vaultId, cancelMarker,
                         std::move(progress));
  }
  void shutDown() override { worker_->shutDown(); }

 private:
  std::unique_ptr<semantic::SemanticWorker> worker_;
};

// Rounds down so that unfinished work never reads as 100: 199 of 200 gives 99. A whole of zero or
// less gives 0 instead of dividing by it.
std::int64_t semanticFloorPercent(std::int64_t part, std::int64_t whole) {
  return whole <= 0 ? 0 : part * 100 / whole;
}

// An exception_ptr reveals its type only by being rethrown. A null pointer or any other exception
// type answers false.
bool isStateFailure(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const vardle::StateError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// A document without a summary, or whose summary lacks the field, is titled by its id and typed as
// a note, so the passage still becomes a usable hit.
SearchHit similarPassageHit(const SimilarPassage& passage, const vardle::VaultGraph& graph) {
  SearchHit hit;
  hit.documentId = passage.documentId;
  const std::optional<vardle::ObjectSummary> summary = graph.summary(passage.documentId);
  hit.title = summary && summary->title ? *summary->title : passage.documentId;
  hit.documentType = summary && summary->type ? *summary->type : "note";
  hit.reason = kSemanticReason;
  if (!passage.blockId.empty()) hit.blockId = passage.blockId;
  hit.excerpt = passage.preview;
  hit.detail = semanticPercentText(passage.score);
  return hit;
}

std::set<std::string> documentsOfHits(const SemanticHome::Hits& hits) {
  std::set<std::string> ids;
  for (const SearchHit& hit : hits)
    ids.insert(hit.documentId);
  return ids;
}

}  // namespace

std::unique_ptr<SemanticClient> semanticWorkerClient(std::unique_ptr<semantic::SemanticWorker> worker) {
  return std::make_unique<WorkerSemanticClient>(std::move(worker));
}

// Rounds to the nearest whole percent, so a score of 0.876 reads "88 %".
std::string semanticPercentText(double score) { return std::to_string(std::llround(score * 100)) + " %"; }

// The kinds off, notSynced and complete give no line at all, which callers must tell apart from an
// empty text.
std::optional<std::string> semanticStatusLine(const SemanticStatus& status) {
  switch (status.kind) {
    case SemanticStatus::Kind::noModel:
      return l10n::tr("Ähnliche Inhalte: Modell nicht installiert – nur wörtliche Suche");
    case SemanticStatus::Kind::failed:
      return l10n::tr("Ähnliche Inhalte: Index konnte nicht aktualisiert werden");
    case SemanticStatus::Kind::syncing:
      return l10n::tr("Ähnliche Inhalte: Index wird aufgebaut ({0} %)",
                      {std::to_string(semanticFloorPercent(status.done, status.total))});
    case SemanticStatus::Kind::partial:
      return l10n::tr("Ähnliche Inhalte: {0} % der Dokumente indexiert",
                      {std::to_string(semanticFloorPercent(status.indexed, status.documents))});
    case SemanticStatus::Kind::off:
    case SemanticStatus::Kind::notSynced:
    case SemanticStatus::Kind::complete:
      break;
  }
  return std::nullopt;
}

// Building through a shared_ptr is what makes weak_from_this work in the later callbacks. The
// sources checked here are called without a further test, whereas mounted, changed and logFailure
// may stay unset and are tested at each use.
std::shared_ptr<SemanticHome> SemanticHome::create(SemanticHomeSources sources) {
  auto need = [](bool present, const char* member) {
    if (!present) throw vardle::ArgumentError(std::string("Semantic home needs ") + member);
  };
  need(bool(sources.modelDirectory), "modelDirectory");
  need(bool(sources.makeClient), "makeClient");
  need(bool(sources.enabled), "enabled");
  need(bool(sources.openVault), "openVault");
  need(bool(sources.localState), "localState");
  need(bool(sources.graphCacheFor), "graphCacheFor");
  need(bool(sources.cancelFolder), "cancelFolder");
  need(bool(sources.newUuid), "newUuid");
  need(bool(sources.startTimer) && bool(sources.cancelTimer), "startTimer");
  need(bool(sources.steadyMicros), "steadyMicros");
  return std::shared_ptr<SemanticHome>(new SemanticHome(std::move(sources)));
}

SemanticHome::SemanticHome(SemanticHomeSources sources) : sources_(std::move(sources)) {}

// Pending timers are cancelled through sources_, which is still alive in the destructor body.
// Unlike stop, this neither writes a cancel marker nor notifies.
SemanticHome::~SemanticHome() {
  cancelSyncTimer();
  cancelQuickTimer();
  if (busyShownTimer_) sources_.cancelTimer(*busyShownTimer_);
  if (client_) client_->shutDown();
}

// The client is made on first need and then kept. It is null while there is no model directory,
// and after stop the next call looks the directory up again.
SemanticClient* SemanticHome::client() {
  if (client_) return client_.get();
  const std::optional<std::filesystem::path> folder = sources_.modelDirectory();
  if (!folder) return nullptr;
  client_ = sources_.makeClient(*folder);
  return client_.get();
}

bool SemanticHome::enabled() const { return sources_.enabled(); }

bool SemanticHome::modelPresent() const {
  // A client already made counts as a present model, which spares the directory lookup.
  return client_ != nullptr || sources_.modelDirectory().has_value();
}

// Without a mounted source the home counts as mounted.
bool SemanticHome::mounted() const { return !sources_.mounted || sources_.mounted(); }

void SemanticHome::notify() {
  if (mounted() && sources_.changed) sources_.changed();
}

void SemanticHome::cancelSyncTimer() {
  // The handle is cleared before the cancel call, so the member no longer holds a timer that is
  // being cancelled.
  if (syncTimer_) sources_.cancelTimer(*std::exchange(syncTimer_, std::nullopt));
}

void SemanticHome::cancelQuickTimer() {
  if (quickTimer_) sources_.cancelTimer(*std::exchange(quickTimer_, std::nullopt));
}

// Replaces a waiting sync rather than adding one. The old timer is dropped even if the conditions
// below then prevent a new one.
void SemanticHome::scheduleSync(std::chrono::milliseconds delay) {
  cancelSyncTimer();
  if (!enabled() || !sources_.openVault() || !modelPresent()) return;
  syncTimer_ = sources_.startTimer(delay, [weak = weak_from_this()] {
    const auto live = weak.lock();
    if (!live) return;
    // The timer has fired, so its handle is forgotten before runSync, and a later schedule won't
    // try to cancel it.
    live->syncTimer_.reset();
    live->runSync();
  });
}

device::AsyncResult<void> SemanticHome::runSync() {
  const std::optional<SemanticVault> vault = sources_.openVault();
  // A request during a running sync is dropped, not queued. The returned result is already
  // complete in that case, so completion does not prove that a sync took place.
  if (!vault || !vault->graph || !enabled() || syncing_ || vault->filesBlockWrites)
    return device::AsyncResult<void>::completed();
  SemanticClient* worker = client();
  if (worker == nullptr) return device::AsyncResult<void>::completed();
  syncing_ = true;
  // The callbacks of this run compare this number with generation_ to learn whether they are still
  // current.
  const std::uint64_t generation = ++generation_;
  std::optional<vardle::CancelToken> token;
  std::string indexFolder;
  std::string graphCache;
  // Everything that can throw before the worker starts is gathered here. On failure syncing_ has
  // to be released again, since no ended call will follow to do it and later runs would be turned
  // away.
  try {
    indexFolder = sources_.localState(vault->vaultId, vault->folder);
    token = vardle::CancelToken::inside(sources_.cancelFolder(), sources_.newUuid(), sources_.cancelSources);
    graphCache = sources_.graphCacheFor(vault->folder);
  } catch (...) {
    syncing_ = false;
    failed_ = true;
    if (sources_.logFailure) sources_.logFailure("semantic_sync", std::current_exception());
    notify();
    return device::AsyncResult<void>::completed();
  }
  cancel_ = token;
  // The start counts as the last progress, so reports within the first interval are swallowed and
  // a very short sync never shows as syncing.
  lastProgressMicros_ = sources_.steadyMicros();
  device::AsyncPromise<void> finished;
  // A throw from the call itself is turned into a failed result, so that it reaches ended along
  // the same path as a failure of the running sync.
  const device::AsyncResult<semantic::SemanticSyncResult> result = [&] {
    try {
      return worker->sync(vault->folder, graphCache, indexFolder, vault->vaultId, token->tokenFile(),
                          [weak = weak_from_this(), generation](std::int64_t done, std::int64_t total) {
                            if (const auto live = weak.lock()) live->progress(generation, done, total);
                          });
    } catch (...) {
      return device::AsyncResult<semantic::SemanticSyncResult>::failed(std::current_exception());
    }
  }();
  // The token is captured by value because cancel_ may belong to another run by the time this one
  // finishes.
  result.whenReady([weak = weak_from_this(), generation, token = *token, result, finished]() mutable {
    const auto live = weak.lock();
    std::optional<semantic::SemanticSyncResult> report;
    if (!result.failure()) report = result.get();
    if (live)
      live->ended(generation, token, report, result.failure());
    else
      try {
        token.dispose();
      } catch (...) {
        // The home is gone; a marker left behind is removed with the cancel folder.
      }
    // Completes on success, failure and cancellation alike: a waiting caller learns that the run
    // is over, while the outcome is found in status.
    finished.complete();
  });
  return finished.result();
}

void SemanticHome::progress(std::uint64_t generation, std::int64_t done, std::int64_t total) {
  if (!mounted() || generation != generation_ || !syncing_) return;
  const std::int64_t now = sources_.steadyMicros();
  // Reports that come too soon are dropped whole, including their numbers, so done_ and total_ can
  // lag behind the worker by up to an interval or more.
  if (now - lastProgressMicros_ < std::chrono::microseconds(kSemanticProgressInterval).count()) return;
  lastProgressMicros_ = now;
  done_ = done;
  total_ = total;
  // The timer is armed once per run, at the first accepted report with a positive total. A sync
  // that ends before it fires never sets busyShown_.
  if (total_ > 0 && !busyShown_ && !busyShownTimer_)
    busyShownTimer_ = sources_.startTimer(kSemanticBusyShownAfter, [weak = weak_from_this(), generation] {
      const auto live = weak.lock();
      if (!live) return;
      live->busyShownTimer_.reset();
      // The run may have ended or been replaced while the timer waited, so its right to show
      // anything is checked again.
      if (generation != live->generation_ || !live->syncing_ || live->total_ <= 0) return;
      live->busyShown_ = true;
      live->notify();
    });
  notify();
}

// A failure to dispose is logged but not thrown, so that ended can go on to release syncing_.
void SemanticHome::disposeToken(const vardle::CancelToken& token) {
  try {
    token.dispose();
  } catch (...) {
    if (sources_.logFailure) sources_.logFailure("semantic_sync", std::current_exception());
  }
  // A later run may already have stored its own token, so cancel_ is cleared only when it still
  // names the same file.
  if (cancel_ && cancel_->tokenFile() == token.tokenFile()) cancel_.reset();
}

void SemanticHome::ended(std::uint64_t generation, const vardle::CancelToken& token,
                         const std::optional<semantic::SemanticSyncResult>& report,
                         std::exception_ptr failure) {
  const bool current = mounted() && generation == generation_;
  bool cancelled = false;
  // The marker has to be looked up before disposeToken below, which may take it away.
  if (current && !report) {
    bool marked = false;
    try {
      marked = sources_.cancelSources.fileSystem->status(token.tokenFile()).has_value();
    } catch (...) {
    }
    // Both signs are needed: a state error without the marker is a real failure, and so is another
    // error type with it. A cancelled run leaves failed_ and indexed_ as they were.
    cancelled = isStateFailure(failure) && marked;
    if (!cancelled) {
      failed_ = true;
      if (sources_.logFailure) sources_.logFailure("semantic_sync", failure);
    }
  }
  disposeToken(token);
  // A run overtaken by `stop` or by a later run records nothing, and leaves
  // the flag to whichever run is current now.
  if (!current) return;
  syncing_ = false;
  if (report) {
    indexed_ = report->indexedDocuments;
    failed_ = false;
  }
  // Clearing total_ also takes the status out of syncing, since status goes by total_ and not by
  // syncing_.
  done_ = 0;
  total_ = 0;
  busyShown_ = false;
  if (busyShownTimer_) sources_.cancelTimer(*std::exchange(busyShownTimer_, std::nullopt));
  notify();
  const std::int64_t documents = documentCount();
  // Only a run that made headway is followed up: documents the worker can
  // never store would otherwise reopen the graph every 30 s.
  const bool headway = report && (report->embeddedDocuments > 0 || report->remaining > 0);
  // For example, 40 of 100 documents indexed with 60 remaining schedules another run, while a
  // report with nothing embedded and nothing remaining ends the chain.
  if (!failed_ && headway && documents > 0 && indexed_ < documents) scheduleSync(kSemanticSyncFollowUp);
}

void SemanticHome::stop() {
  cancelSyncTimer();
  cancelQuickTimer();
  if (busyShownTimer_) sources_.cancelTimer(*std::exchange(busyShownTimer_, std::nullopt));
  // Raised before the cancel and shutdown below, so that whatever they set off in the running sync
  // already counts as outdated. Its token is still disposed, because ended does that before
  // checking for currency.
  ++generation_;
  if (cancel_) {
    try {
      cancel_->cancel();
    } catch (...) {
      if (sources_.logFailure) sources_.logFailure("semantic_sync", std::current_exception());
    }
  }
  if (client_) {
    client_->shutDown();
    client_.reset();
  }
  syncing_ = false;
  // Minus one means that no sync has reported yet, as opposed to 0 for an index without documents.
  indexed_ = -1;
  done_ = 0;
  total_ = 0;
  busyShown_ = false;
  notify();
}

// Switching off cancels the run but, unlike stop, keeps its generation. The run therefore still
// ends as the current one, and ended clears syncing_ and the progress numbers.
void SemanticHome::similaritySearchSwitched(bool on) {
  if (on) {
    scheduleSync(kSemanticSyncSwitchedOn);
  } else {
    cancelSyncTimer();
    cancelQuickTimer();
    if (cancel_) {
      try {
        cancel_->cancel();
      } catch (...) {
        if (sources_.logFailure) sources_.logFailure("semantic_sync", std::current_exception());
      }
    }
    if (client_) client_->shutDown();
  }
  notify();
}

void SemanticHome::markBusy() {
  // Outside a running sync there is no worker to tell, so the call does nothing.
  if (syncing_ && cancel_) cancel_->markBusy();
}

std::int64_t SemanticHome::documentCount() const {
  const std::optional<SemanticVault> vault = sources_.openVault();
  // Without an open graph the count is 0, which also prevents follow-up syncs in ended.
  if (!vault || !vault->graph) return 0;
  return static_cast<std::int64_t>(vault->graph->currentDocumentHeads().size());
}

// Finds passages similar to the text and turns them into hits, skipping the documents in leaveOut.
// With no vault, model or permission by the setting it completes with an empty list. Reading the
// local state or starting the search may throw directly, so both callers wrap the call.
device::AsyncResult<SemanticHome::Hits> SemanticHome::similarHits(const std::string& text,
                                                                  const std::set<std::string>& leaveOut) {
  const std::optional<SemanticVault> vault = sources_.openVault();
  if (!vault || !vault->graph || !enabled()) return device::AsyncResult<Hits>::completed(Hits{});
  SemanticClient* worker = client();
  if (worker == nullptr) return device::AsyncResult<Hits>::completed(Hits{});
  // The heads are gathered once per graph.
  if (headsGraph_.lock() != vault->graph) {
    heads_.clear();
    for (const auto& [documentId, revision] : vault->graph->currentDocumentHeads())
      heads_.emplace(documentId, revision);
    headsGraph_ = vault->graph;
  }
  const device::AsyncResult<std::vector<SimilarPassage>> passages =
      worker->search(heads_, sources_.localState(vault->vaultId, vault->folder), text, vault->vaultId);
  device::AsyncPromise<Hits> promise;
  // The graph is held by the callback, so titles come from the same graph the search used even if
  // the vault is closed meanwhile.
  passages.whenReady([passages, promise, graph = vault->graph, leaveOut]() mutable {
    if (const std::exception_ptr failure = passages.failure()) return promise.fail(failure);
    Hits hits;
    for (const SimilarPassage& passage : passages.get())
      if (!leaveOut.contains(passage.documentId)) hits.push_back(similarPassageHit(passage, *graph));
    promise.complete(std::move(hits));
  });
  return promise.result();
}

void SemanticHome::scheduleQuickSimilar(const std::string& text, Hits hits, std::function<void(Hits)> apply) {
  // Each new text first drops the waiting search, even when the new text is too short to start its
  // own.
  cancelQuickTimer();
  const std::size_t length = vardle::utf16::length(vardle::text::trimmed(text));
  // The length is measured in UTF-16 units without surrounding blanks, but the search itself gets
  // the text untrimmed.
  if (length < kQuickSimilarMinLength || !enabled() || !modelPresent()) return;
  const std::uint64_t request = ++quickRequest_;
  quickTimer_ = sources_.startTimer(kQuickSimilarPause, [weak = weak_from_this(), text,
                                                         hits = std::move(hits), apply = std::move(apply),
                                                         request]() mutable {
    const auto live = weak.lock();
    if (!live) return;
    live->quickTimer_.reset();
    device::AsyncResult<Hits> similar = device::AsyncResult<Hits>::completed(Hits{});
    try {
      // The ids are copied out of hits here, before the list is moved into the callback below.
      similar = live->similarHits(text, documentsOfHits(hits));
    } catch (...) {
      similar = device::AsyncResult<Hits>::failed(std::current_exception());
    }
    similar.whenReady([weak, similar, hits = std::move(hits), apply = std::move(apply), request]() mutable {
      const auto home = weak.lock();
      if (!home || !home->mounted()) return;
      if (const std::exception_ptr failure = similar.failure()) {
        if (home->sources_.logFailure) home->sources_.logFailure("semantic_search", failure);
        return;
      }
      // A newer text of quick open was scheduled meanwhile: this one is outdated.
      if (request != home->quickRequest_) return;
      Hits found = similar.get();
      // With nothing found, apply is not called, and the literal hits already on display stay as
      // they are.
      if (found.empty()) return;
      hits.insert(hits.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
      apply(std::move(hits));
    });
  });
}

// Searches at once, without the pause of quick open. Without an allowed set every similar document
// passes, whereas an empty set lets none through. With hits for a, similar hits for b and c, and
// only c allowed, apply receives a and c.
device::AsyncResult<void> SemanticHome::appendSimilarGlobalHits(const std::string& text, Hits hits,
                                                                std::optional<std::set<std::string>> allowed,
                                                                std::function<void(Hits)> apply) {
  device::AsyncResult<Hits> similar = device::AsyncResult<Hits>::completed(Hits{});
  try {
    similar = similarHits(text, documentsOfHits(hits));
  } catch (...) {
    similar = device::AsyncResult<Hits>::failed(std::current_exception());
  }
  device::AsyncPromise<void> finished;
  similar.whenReady([weak = weak_from_this(), similar, hits = std::move(hits), allowed = std::move(allowed),
                     apply = std::move(apply), finished]() mutable {
    const auto home = weak.lock();
    if (home && home->mounted()) {
      if (const std::exception_ptr failure = similar.failure()) {
        if (home->sources_.logFailure) home->sources_.logFailure("semantic_search", failure);
      } else {
        bool kept = false;
        for (SearchHit& hit : similar.get())
          if (!allowed || allowed->contains(hit.documentId)) {
            hits.push_back(std::move(hit));
            kept = true;
          }
        if (kept) apply(std::move(hits));
      }
    }
    // Reached after a failure or with the home gone as well, so a caller waiting on the result is
    // released in those cases too.
    finished.complete();
  });
  return finished.result();
}

// Also writes the document count into status, which the partial line needs for its percentage. A
// vault without documents is not partial and so ends up as complete.
bool SemanticHome::partlyIndexed(SemanticStatus& status) const {
  status.documents = documentCount();
  return status.documents > 0 && indexed_ < status.documents;
}

SemanticStatus SemanticHome::status() const {
  SemanticStatus status;
  status.done = done_;
  status.total = total_;
  status.indexed = indexed_;
  status.busyShown = busyShown_;
  // The order of these tests decides which state wins. An earlier failure hides a running sync,
  // because failed_ is cleared only when a run delivers a report.
  if (!enabled())
    status.kind = SemanticStatus::Kind::off;
  else if (!modelPresent())
    status.kind = SemanticStatus::Kind::noModel;
  else if (failed_)
    status.kind = SemanticStatus::Kind::failed;
  else if (total_ >= 1)
    status.kind = SemanticStatus::Kind::syncing;
  else if (indexed_ < 0)
    status.kind = SemanticStatus::Kind::notSynced;
  else
    // Counting walks the heads of a new graph: only the statuses that
    // depend on it pay for it.
    status.kind = partlyIndexed(status) ? SemanticStatus::Kind::partial : SemanticStatus::Kind::complete;
  return status;
}

}  // namespace qavro::search
