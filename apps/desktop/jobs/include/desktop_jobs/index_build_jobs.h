#pragma once

// The requester's road to a full index build of a vault, whose lean open
// takes the vault's graph cache folder on this device (`graphCacheFolder`,
// the folder the window's open keeps): through the background
// instance when "qavro.index-build" is registered, otherwise on a one-shot
// thread of this instance (vardle_index/index_build_service.h for both).
// The name is looked up at every call, so an instance that started or ended
// since the last build is noticed; a registered port whose instance has
// ended counts as none. `done` gets the report or the failure on `loop`,
// once (a request the port no longer takes fails as the service's "crash").
//
// Threads: on the thread that runs `loop`.

#include <optional>
#include <string>

#include "desktop_jobs/background_instance.h"
#include "vardle_index/index_build_service.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/port_registry.h"

namespace qavro::jobs {

void prepareSearchIndexOffHeap(
    vardle::worker::EventLoop& loop, const std::string& vaultPath, const std::string& indexFolder,
    const std::string& graphCacheFolder, const std::optional<vardle::CancelToken>& token,
    vardle::search_index::IndexBuildProgress progress, vardle::search_index::IndexBuildDone done,
    vardle::search_index::IndexBuildSources localSources,
    vardle::worker::PortRegistry& registry = vardle::worker::PortRegistry::process());

// The background instance's side of one build request, on the calling
// thread: its elements as the index service reads them (a graph worker's
// reply port, which no build request holds, reads as a malformed element).
void serveIndexBuildOnInstance(const BackgroundRequest& request,
                               const vardle::search_index::IndexBuildSources& sources);

}  // namespace qavro::jobs
