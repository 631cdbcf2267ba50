#pragma once

// Bench mode's measuring modes in the program (bench_run.h): the window's
// side that they drive.
//
//   frames     a probe on the main window's update requests: each request is
//              dispatched by the probe itself, which times its build and
//              paint; "the end of the next frame" is the end of the next
//              request after an update was asked for (1 s at most, so that a
//              window that draws nothing never stalls the run);
//   documents  the live document list with the titles the graph gives
//              (its attached summary, else its computed one);
//   actions    opening documents through the document wiring (the main
//              view), the quick-open overlay shown and hidden without the
//              editor's focus, "x" typed into the main view's first text
//              block and saved behind the save queue, quick searches on the
//              open index (20 hits, as the overlay asks);
//   loads      "import": the folder of VD_BENCH_IMPORT_DIR scanned in a
//              one-shot job and its readable files created as notes one
//              after another (failed unless all were created); "pack": the
//              open writer's loose transactions packed in a one-shot job.
//
// VD_BENCH_SETTLE_MS (whole milliseconds) shortens the wait after "VD_BENCH
// ready" for the bench script's quick runs; unset it is 20 s.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>

#include "desktop_app/app_root.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"

namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

class DocumentWiring;
class QuickOpenPanel;

// Gives `lifecycle` the window side of bench mode. `screen` and the
// wiring's parts outlive the lifecycle's attachment to the window;
// `quickOpen` answers the overlay (null while there is none).
void wireBench(app::AppContext& context, lifecycle::VaultLifecycleController& lifecycle,
               home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
               std::function<QuickOpenPanel*()> quickOpen);

}  // namespace qavro::host
