#pragma once

// "vault.mirrorEdits" in the window's table: the review of hand-edited
// readable copies (desktop_lifecycle/mirror_edit_review.h) over the home
// screen (shown, busy, read-only, status line, error texts) and the open
// session. The search for edited copies and the previews run in one-shot
// jobs; each adoption or discard runs as a one-shot writer job through the
// documents' command bus (the write transaction of the vault's one writer,
// so no commit of this process interleaves), with the window's running mark
// held until the vault has been reloaded through the documents' road; the
// open documents then follow their new heads (an open note shows the
// adopted version). Kept copies go to the device folder of the lifecycle's
// services.
//
//   auto mirrorEdits = std::make_unique<MirrorEditsWiring>(screen, context, table, documents,
//                                                          lifecycle, census);
//
// The command is registered for as long as the wiring lives. Threads:
// user-interface thread only.

#include <memory>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_home/command_table.h"
#include "desktop_host/wiring_census.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::lifecycle {
class VaultLifecycleController;
}

namespace qavro::host {

class DocumentWiring;

class MirrorEditsWiring {
 public:
  MirrorEditsWiring(home::HomeScreen& screen, app::AppContext& context, home::CommandTable& table,
                    std::shared_ptr<DocumentWiring> documents,
                    std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle, WiringCensus* census);
  ~MirrorEditsWiring();
  MirrorEditsWiring(const MirrorEditsWiring&) = delete;
  MirrorEditsWiring& operator=(const MirrorEditsWiring&) = delete;

 private:
  struct Parts;
  std::shared_ptr<Parts> parts_;
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
