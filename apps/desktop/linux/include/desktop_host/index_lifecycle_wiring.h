#pragma once

// The search index of the window's open vault: the index lifecycle
// (desktop_search/index_lifecycle.h) over the program's vault worker, the
// full build through the background instance or a one-shot job of this
// process, the device folders and the window's timers. It follows the open
// vault session: a vault activated (another folder, or the same one opened
// again) withdraws the old index and requests a first check; a reload with
// new contents requests a run after the idle delay; closing cancels.
//
// The command "index.retry" and the toolbar's failure button ask for a new
// run; the document pipeline's edits signal user activity; cleaning local
// data stops the index first and schedules it afterwards. The index is
// published through search_index_state's holders.
//
// Under QAVRO_INDEX_TEST_MODE=1 edits request a run after 350 ms instead of
// 2 s (the window tests).
//
// Threads: user-interface thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_device/async_result.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_services.h"
#include "desktop_host/wiring_census.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_state/container.h"
#include "desktop_state/vault_session.h"

namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

// What the search screens do when the index settles: the results take the
// stale-document count; the visible queries run again.
struct IndexSearchScreens {
  std::function<void(std::int64_t count)> setStaleCount;
  std::function<void()> rerunQueries;
  // Another index replaced the open one: the shown quick open runs again.
  std::function<void()> indexReplaced;
  // The graph view reloads the index edges of these documents (none: all).
  std::function<void(const std::optional<std::vector<std::string>>& documentIds)> noteGraphChanges;
  // Every request arms the semantic sync with its delay; user activity
  // refreshes the sync's busy marker.
  std::function<void(std::chrono::milliseconds)> scheduleSemanticSync;
  std::function<void()> markSemanticBusy;
  // An update starts: the hover card goes; one ended: the open document's
  // term mentions are read again.
  std::function<void()> hideTermHover;
  std::function<void()> reloadTermMentions;
  // Where a new open index (or none) is published; empty: straight into the
  // index holder.
  std::function<void(search::SharedSearchIndex)> publish;
};

class IndexLifecycleWiring : public std::enable_shared_from_this<IndexLifecycleWiring> {
 public:
  // `screen` answers the home screen once it exists (null before and after).
  static std::shared_ptr<IndexLifecycleWiring> create(app::AppContext& context,
                                                      std::function<home::HomeScreen*()> screen,
                                                      IndexSearchScreens screens = {});
  ~IndexLifecycleWiring();

  // The home screen's index part of `home::Search`: cancelling, closing,
  // releasing memory, requests and the toolbar's indicator.
  std::shared_ptr<home::Search> search();
  // Follows the open vault session and registers "index.retry" for as long
  // as this lives.
  void attach(home::CommandTable& commands);
  // What the document pipeline calls on every edit.
  std::function<void()> signalBusy();
  // Cleaning local data: stop (wait for the run, close the index), then schedule.
  std::function<device::AsyncResult<void>()> stopForCleaning();
  std::function<void()> scheduleAfterCleaning();

  const std::shared_ptr<search::IndexLifecycle>& lifecycle() const { return lifecycle_; }
  // The lifecycle's window hooks and whether this wiring sets them (the
  // census's "index" owner).
  const std::vector<HookSlot>& hookSlots() const { return hookSlots_; }

 private:
  IndexLifecycleWiring(app::AppContext& context, std::function<home::HomeScreen*()> screen);
  void follow(const state::VaultSessionPtr& session);
  void announce(const std::string& text) const;

  app::AppContext& context_;
  std::function<home::HomeScreen*()> screen_;
  std::shared_ptr<search::IndexLifecycle> lifecycle_;
  state::VaultSessionPtr followed_;
  state::Subscription sessions_;
  std::vector<home::CommandTable::Registration> registrations_;
  std::vector<HookSlot> hookSlots_;
};

}  // namespace qavro::host
