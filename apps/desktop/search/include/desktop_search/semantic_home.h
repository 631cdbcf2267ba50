#pragma once

// The home screen's side of the semantic search: when the semantic worker's
// client exists, when the open vault's vector store is brought up to date
// ("sync"), what the window shows of it, and how similar passages become
// search hits appended to quick open's and the global search's hits.
//
// Everything is optional: nothing runs unless the device preference
// `similaritySearch` is on and a model folder is found (`modelDirectory`).
// Without a model no client is made, no sync is armed and no passage is
// looked up; the status says so.
//
// Syncs. Every trigger re-arms the one sync timer (`scheduleSync`): 25 s
// after a saved edit and 45 s after other index requests (the index
// lifecycle), 2 s when the preference is switched on, 30 s after a run that
// still left documents out. A run starts only while none is under way, with a
// fresh cancel marker "<cancel folder>/<uuid>.cancel"; it applies its report,
// failure and progress only while it is current (no `stop` and no later run
// since). Progress reaches the status at most once per 750 ms. A failed run
// sets `failed` (cleared by the next successful run) and arms nothing. A run
// cancelled through its marker (the preference switched off) records
// nothing. The cancel marker and its busy file are removed on every road.
// The 30 s follow-up is armed only when the run stored at least one
// document or reported documents remaining: documents the worker can never
// index (in conflict, bad data) keep the indexed count below the vault's
// document count and must not reopen the vault's graph every 30 s.
//
// Similar passages: at most 8 per lookup (the worker's rule: one per
// document, score at least 0.82, best first), those of documents already
// among the hits left out, each a hit with reason "body_semantic", the
// summary's title and type (the document id and "note" for a document in
// conflict or missing from the graph), the passage's block and preview, and
// detail "NN %" (the score in percent, halves away from zero). A failed
// lookup leaves the literal hits as they are and goes to `logFailure`.
//
// Threads: user-interface thread only; the client's answers settle there.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_semantic/semantic_worker.h"
#include "vardle_index/search_hit.h"
#include "vardle_index/semantic/vector_index.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/recovery/cancel_token.h"

namespace qavro::search {

inline constexpr std::chrono::milliseconds kSemanticSyncAfterEdit{25'000};
inline constexpr std::chrono::milliseconds kSemanticSyncOtherwise{45'000};
inline constexpr std::chrono::milliseconds kSemanticSyncSwitchedOn{2'000};
inline constexpr std::chrono::milliseconds kSemanticSyncFollowUp{30'000};
inline constexpr std::chrono::milliseconds kSemanticProgressInterval{750};
inline constexpr std::chrono::milliseconds kQuickSimilarPause{450};
// The toolbar shows a running sync once it has reported progress this long.
inline constexpr std::chrono::milliseconds kSemanticBusyShownAfter{2'000};
// Quick open looks similar passages up for trimmed texts longer than this
// (UTF-16 units).
inline constexpr std::size_t kQuickSimilarMinLength = 4;
inline constexpr char kSemanticReason[] = "body_semantic";

// What the home uses of the semantic worker's client (SemanticWorker).
class SemanticClient {
 public:
  using Progress = semantic::SemanticWorker::Progress;
  virtual ~SemanticClient() = default;
  virtual device::AsyncResult<std::vector<vardle::semantic::SimilarPassage>> search(
      const vardle::semantic::RevisionMap& heads, const std::string& indexFolder, const std::string& query,
      const std::string& vaultId) = 0;
  virtual device::AsyncResult<semantic::SemanticSyncResult> sync(
      const std::string& vaultFolder, const std::string& graphCacheFolder, const std::string& indexFolder,
      const std::string& vaultId, const std::string& cancelMarker, Progress progress) = 0;
  // Pending calls fail, the worker is told to close; the client may be
  // called again (its worker starts anew).
  virtual void shutDown() = 0;
};

// The real client over the semantic worker.
std::unique_ptr<SemanticClient> semanticWorkerClient(std::unique_ptr<semantic::SemanticWorker> worker);

// The vault the semantic state follows.
struct SemanticVault {
  std::string folder;
  std::string vaultId;
  std::shared_ptr<const vardle::VaultGraph> graph;
  // The vault's files refuse writes (another writer, read-only): no sync.
  bool filesBlockWrites = false;
};

// The semantic state as the status line and the toolbar read it.
struct SemanticStatus {
  // notSynced: no sync has ended since the vault was activated.
  enum class Kind { off, noModel, failed, syncing, notSynced, partial, complete };
  Kind kind = Kind::off;
  std::int64_t done = 0;
  std::int64_t total = 0;
  std::int64_t indexed = -1;   // after the last successful sync; -1 unknown
  std::int64_t documents = 0;  // current documents of the open vault; 0 unless partial or complete
  // A sync with progress has run for kSemanticBusyShownAfter (the toolbar).
  bool busyShown = false;
  friend bool operator==(const SemanticStatus&, const SemanticStatus&) = default;
};

// The search section's semantic line, translated; none when there is no
// line (off, notSynced, complete):
//   noModel  "Ähnliche Inhalte: Modell nicht installiert – nur wörtliche Suche"
//   failed   "Ähnliche Inhalte: Index konnte nicht aktualisiert werden"
//   syncing  "Ähnliche Inhalte: Index wird aufgebaut ({0} %)", floor(done × 100 / total)
//   partial  "Ähnliche Inhalte: {0} % der Dokumente indexiert", floor(indexed × 100 / documents)
std::optional<std::string> semanticStatusLine(const SemanticStatus& status);

// "NN %" of a score: the score times 100 rounded half away from zero.
std::string semanticPercentText(double score);

struct SemanticHomeSources {
  using Timer = std::uint64_t;
  // The model folder, none when no complete one is installed (required).
  std::function<std::optional<std::filesystem::path>()> modelDirectory;
  // A client for that folder; starts nothing (required).
  std::function<std::unique_ptr<SemanticClient>(const std::filesystem::path&)> makeClient;
  // The preference `similaritySearch` (required).
  std::function<bool()> enabled;
  // The open vault, none without one (required).
  std::function<std::optional<SemanticVault>()> openVault;
  // The vault's device-local state folder (the vector store's), the graph
  // cache folder of a vault folder and the cancel-marker folder (required).
  std::function<std::string(const std::string& vaultId, const std::string& vaultFolder)> localState;
  std::function<std::string(const std::string& vaultFolder)> graphCacheFor;
  std::function<std::string()> cancelFolder;
  std::function<std::string()> newUuid;
  vardle::CancelToken::Sources cancelSources;
  // The UI timer seam (required).
  std::function<Timer(std::chrono::milliseconds delay, std::function<void()> fire)> startTimer;
  std::function<void(Timer)> cancelTimer;
  // Steady time in microseconds (required).
  std::function<std::int64_t()> steadyMicros;
  // Whether the home screen still exists; empty: always.
  std::function<bool()> mounted;
  // The status changed: the window rebuilds (may be empty).
  std::function<void()> changed;
  // A failed sync or lookup, for the diagnostic log: "semantic_sync" or
  // "semantic_search" and the failure (may be empty).
  std::function<void(std::string_view operation, std::exception_ptr failure)> logFailure;
};

class SemanticHome : public std::enable_shared_from_this<SemanticHome> {
 public:
  using Hits = std::vector<vardle::search_index::SearchHit>;

  // ArgumentError "Semantic home needs <member>" for a missing required one.
  static std::shared_ptr<SemanticHome> create(SemanticHomeSources sources);
  ~SemanticHome();
  SemanticHome(const SemanticHome&) = delete;
  SemanticHome& operator=(const SemanticHome&) = delete;

  // The client, made when a model folder is found; null otherwise.
  SemanticClient* client();
  bool enabled() const;
  bool modelPresent() const;

  // Re-arms the sync timer; nothing when the preference is off, no vault is
  // open or there is no model.
  void scheduleSync(std::chrono::milliseconds delay);
  // One run; completes when it has ended (at once when it cannot start).
  device::AsyncResult<void> runSync();
  // Stops all semantic work: timers cancelled, the running run overtaken and
  // cancelled through its marker, the client shut down and dropped, the
  // progress and the indexed count forgotten (`failed` stays).
  void stop();
  // The preference switched: on arms a sync in 2 s; off cancels the running
  // run, shuts the worker down (the client stays) and rebuilds.
  void similaritySearchSwitched(bool on);
  // User activity: refreshes the running run's busy marker.
  void markBusy();

  // The similar passages of `text` as hits, those of `leaveOut` dropped;
  // empty without a vault, preference or model. Fails with the lookup.
  device::AsyncResult<Hits> similarHits(const std::string& text, const std::set<std::string>& leaveOut);
  // Quick open's fresh hits of `text`: after a 450 ms pause (re-armed by the
  // next call) the similar passages are looked up and, when there are any,
  // `apply` gets `hits` followed by them; `apply` checks itself that the panel
  // still shows that query. Texts of 4 units or fewer get nothing.
  void scheduleQuickSimilar(const std::string& text, Hits hits, std::function<void(Hits)> apply);
  // The global search's ranked hits of `text` completed with similar
  // passages, only those of `allowed` when given; `apply` gets the hits
  // followed by them when any were kept and checks the generation itself.
  device::AsyncResult<void> appendSimilarGlobalHits(const std::string& text, Hits hits,
                                                    std::optional<std::set<std::string>> allowed,
                                                    std::function<void(Hits)> apply);

  SemanticStatus status() const;
  bool syncing() const { return syncing_; }
  std::int64_t indexed() const { return indexed_; }
  bool failed() const { return failed_; }
  std::uint64_t generation() const { return generation_; }

 private:
  explicit SemanticHome(SemanticHomeSources sources);
  bool mounted() const;
  void cancelSyncTimer();
  void cancelQuickTimer();
  void notify();
  void progress(std::uint64_t generation, std::int64_t done, std::int64_t total);
  void ended(std::uint64_t generation, const vardle::CancelToken& token,
             const std::optional<semantic::SemanticSyncResult>& report, std::exception_ptr failure);
  void disposeToken(const vardle::CancelToken& token);
  std::int64_t documentCount() const;
  // Fills the status's document count; true when fewer are indexed.
  bool partlyIndexed(SemanticStatus& status) const;

  SemanticHomeSources sources_;
  std::unique_ptr<SemanticClient> client_;
  std::optional<SemanticHomeSources::Timer> syncTimer_;
  std::optional<SemanticHomeSources::Timer> quickTimer_;
  std::optional<SemanticHomeSources::Timer> busyShownTimer_;
  std::optional<vardle::CancelToken> cancel_;
  bool syncing_ = false;
  std::int64_t indexed_ = -1;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  bool failed_ = false;
  bool busyShown_ = false;
  std::uint64_t generation_ = 0;
  std::int64_t lastProgressMicros_ = 0;
  std::uint64_t quickRequest_ = 0;
  // The current heads of `headsGraph_`, as the lookups send them.
  std::weak_ptr<const vardle::VaultGraph> headsGraph_;
  vardle::semantic::RevisionMap heads_;
};

}  // namespace qavro::search
