#pragma once

// Similar passages in the window: the home's semantic state
// (desktop_search/semantic_home.h) over the program's semantic worker, the
// device folders, the preference `similaritySearch` and the window's timers.
//
// The model is looked for as `semantic::semanticModelDirectory` says: the
// folder named by VD_EMBEDDING_MODEL_DIR, else
// "<program folder>/data/qavro/assets/models/multilingual-e5-small". Without
// one nothing starts and the status reads "model missing".
//
// Who calls what: the index lifecycle's requests arm the sync
// (`scheduleSync`) and its busy signal refreshes the sync's busy marker
// (`markBusy`); the home's `stopSemantic` (activation, closing, disposal)
// stops it; the preference's switch reaches `similaritySearchSwitched`;
// quick open and the global search append similar passages after their
// literal hits (`quickSimilar`, `globalSimilar`). Every status change is
// published in semantic_status_state's holder and rebuilds the home screen's
// status parts. Failed syncs and lookups go to the diagnostic log
// ("semantic_sync" / "semantic_search", "error", the failure's code). The
// home screen carries the state as the properties "semanticState" ("off",
// "noModel", "failed", "syncing", "notSynced", "partial", "complete") and
// "semanticIndexed" (the documents of the last successful sync, -1 unknown).
//
// Under QAVRO_INDEX_TEST_MODE=1 the index's requests arm the sync after 1 s
// instead of 25 s or 45 s (the window tests).
//
// Threads: user-interface thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_home/home_services.h"
#include "desktop_search/semantic_home.h"
#include "desktop_state/container.h"
#include "vardle_index/search_hit.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::lifecycle {
class VaultLifecycleController;
}

namespace qavro::host {

class SemanticHomeWiring {
 public:
  using Hits = std::vector<vardle::search_index::SearchHit>;

  // `screen` answers the home screen once it exists (null before and after);
  // `lifecycle` says whether the vault's files block writes (may be null).
  SemanticHomeWiring(app::AppContext& context, std::function<home::HomeScreen*()> screen,
                     std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle);
  ~SemanticHomeWiring();
  SemanticHomeWiring(const SemanticHomeWiring&) = delete;
  SemanticHomeWiring& operator=(const SemanticHomeWiring&) = delete;

  // The hooks handed out hold the state weakly: after the wiring is gone they
  // do nothing.
  std::function<void(std::chrono::milliseconds)> scheduleSync() const;
  std::function<void()> markBusy() const;
  std::function<void()> stop() const;
  // The toolbar's semantic case: while the sync reports progress, waiting
  // for 2 s, then running with its fraction; else `Shown::nothing`.
  std::function<home::IndexIndicator()> indicator() const;
  std::function<void(bool on)> similaritySearchSwitched() const;
  std::function<void(const std::string& text, const Hits& hits, std::function<void(Hits)> apply)>
  quickSimilar() const;
  std::function<void(const std::string& text, const Hits& hits,
                     const std::optional<std::set<std::string>>& allowed, std::function<void(Hits)> apply)>
  globalSimilar() const;

  const std::shared_ptr<search::SemanticHome>& home() const { return home_; }

 private:
  std::shared_ptr<bool> gone_ = std::make_shared<bool>(false);
  std::shared_ptr<search::SemanticHome> home_;
  // Publishes the state and rebuilds the home screen's status parts.
  std::function<void()> publish_;
  state::Subscription vaultWatch_;
};

}  // namespace qavro::host
