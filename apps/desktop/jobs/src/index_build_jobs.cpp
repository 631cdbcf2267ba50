#include "desktop_jobs/index_build_jobs.h"

#include <type_traits>
#include <utility>

#include "desktop_jobs/background_instance.h"

namespace qavro::jobs {

namespace search_index = vardle::search_index;

// The background instance and the index service speak one request type.
static_assert(std::is_same_v<BackgroundRequest, search_index::IndexBuildRequest>);

void prepareSearchIndexOffHeap(vardle::worker::EventLoop& loop, const std::string& vaultPath,
                               const std::string& indexFolder,
                               const std::optional<vardle::CancelToken>& token,
                               search_index::IndexBuildProgress progress, search_index::IndexBuildDone done,
                               search_index::IndexBuildSources localSources,
                               vardle::worker::PortRegistry& registry) {
  const auto service = registry.lookup<BackgroundRequest>(kIndexBuildPort);
  if (service && service->alive()) {
    search_index::prepareSearchIndexVia(loop, *service, vaultPath, indexFolder, token, std::move(progress),
                                        std::move(done));
    return;
  }
  search_index::prepareSearchIndex(loop, vaultPath, indexFolder, token, std::move(progress), std::move(done),
                                   std::move(localSources));
}

}  // namespace qavro::jobs
