/*
 * Sends a search index build to the background instance when that is reachable and runs it through
 * the local entry point otherwise. On the way out each request is widened to the instance's
 * element type; on the instance's side serveIndexBuildOnInstance narrows it again and passes it to
 * the search index code. Both conversions keep the number and order of the elements, since the
 * instance recognises a build request by its count and last element.
 */
#include "desktop_jobs/index_build_jobs.h"

#include <utility>
#include <variant>

#include "desktop_jobs/background_instance.h"

namespace qavro::jobs {

namespace search_index = vardle::search_index;

namespace {

// A build request as the instance's wider request type carries it.
BackgroundRequest instanceRequestOf(const search_index::IndexBuildRequest& request) {
  BackgroundRequest wide;
  wide.reserve(request.size());
  for (const search_index::IndexBuildElement& element : request)
    std::visit([&wide](const auto& value) { wide.emplace_back(value); }, element);
  return wide;
}

}  // namespace

void prepareSearchIndexOffHeap(vardle::worker::EventLoop& loop, const std::string& vaultPath,
                               const std::string& indexFolder, const std::string& graphCacheFolder,
                               const std::optional<vardle::CancelToken>& token,
                               search_index::IndexBuildProgress progress, search_index::IndexBuildDone done,
                               search_index::IndexBuildSources localSources,
                               vardle::worker::PortRegistry& registry) {
  const auto service = registry.lookup<BackgroundRequest>(kIndexBuildPort);
  // A name can still be registered after its receiver has ended, hence the second test.
  // `localSources` matter only for the local build below; the instance serves with its own.
  if (service && service->alive()) {
    search_index::prepareSearchIndexVia(
        loop,
        [port = *service](const search_index::IndexBuildRequest& request) {
          return port.send(instanceRequestOf(request));
        },
        vaultPath, indexFolder, graphCacheFolder, token, std::move(progress), std::move(done));
    return;
  }
  search_index::prepareSearchIndex(loop, vaultPath, indexFolder, graphCacheFolder, token, std::move(progress),
                                   std::move(done), std::move(localSources));
}

void serveIndexBuildOnInstance(const BackgroundRequest& request,
                               const search_index::IndexBuildSources& sources) {
  search_index::IndexBuildRequest narrow;
  narrow.reserve(request.size());
  // An element with no narrow counterpart, such as a graph reply port, becomes a null value
  // instead of being left out, so the ones after it keep their positions.
  for (const BackgroundElement& element : request) {
    if (const auto* value = std::get_if<vardle::Json>(&element))
      narrow.emplace_back(*value);
    else if (const auto* port = std::get_if<BackgroundPort>(&element))
      narrow.emplace_back(*port);
    else
      narrow.emplace_back(vardle::Json());
  }
  search_index::serveIndexBuildRequest(narrow, sources);
}

}  // namespace qavro::jobs
