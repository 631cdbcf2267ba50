#pragma once

// What the conflict and version screens' wiring reads of the window: the
// home screen while it is shown, the open vault and its graph, and saving
// the open documents; and the hooks their services share.
//
// Threads: user-interface thread only.

#include <QPointer>
#include <memory>

#include "desktop_app/app_root.h"
#include "desktop_device/async_result.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

struct WindowReach {
  WindowReach(app::AppContext& context, std::weak_ptr<DocumentWiring> documents)
      : context(context), documents(std::move(documents)) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  state::VaultSessionPtr vault() const {
    return context.container().read(state::vault_session::vaultSessionProvider);
  }
  std::shared_ptr<const vardle::VaultGraph> graph() const {
    const state::VaultSessionPtr session = vault();
    const auto contents = session ? session->sharedContents() : nullptr;
    return contents ? contents->graph : nullptr;
  }
  // A long operation runs, or the window is gone.
  bool running() const { return !shown() || screen->busy(); }
  device::AsyncResult<bool> saveAll() const {
    const auto live = shown() ? documents.lock() : nullptr;
    return live ? live->workflow()->saveAll() : device::AsyncResult<bool>::completed(false);
  }

  app::AppContext& context;
  std::weak_ptr<DocumentWiring> documents;
  QPointer<home::HomeScreen> screen;
};

// Sets `shown`, `running`, `save` and `graph` of `services` from the reach
// of `weak`, which they outlive safely.
template <typename Services, typename Reach>
void reachWindow(Services& services, std::weak_ptr<Reach> weak) {
  services.shown = [weak] {
    const auto reach = weak.lock();
    return reach && reach->shown();
  };
  services.running = [weak] {
    const auto reach = weak.lock();
    return !reach || reach->running();
  };
  services.save = [weak] {
    const auto reach = weak.lock();
    return reach ? reach->saveAll() : device::AsyncResult<bool>::completed(false);
  };
  services.graph = [weak]() -> std::shared_ptr<const vardle::VaultGraph> {
    const auto reach = weak.lock();
    return reach ? reach->graph() : nullptr;
  };
}

}  // namespace qavro::host
