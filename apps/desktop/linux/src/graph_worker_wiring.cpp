/*
 * Connects the graph jobs to the relation readers of the search index. searchIndexRelations wraps
 * the two readers in one value, and that value reaches a graph worker by either start: run
 * directly with a reply port by the background services, or described by a launch that goes
 * through a port registry.
 */
#include "desktop_host/graph_worker_wiring.h"

#include "vardle_index/graph_relations.h"

namespace qavro::host {

graph::IndexRelations searchIndexRelations() {
  graph::IndexRelations relations;
  relations.readAll = [](const std::filesystem::path& file, const graph::RelationCallback& deliver) {
    vardle::graph_relations::readGraphRelations(
        file, [&deliver](int kind, const std::string& source, const std::string& target) {
          // The inner lambda holds deliver by reference, so it may be called only while this read
          // is running.
          deliver(kind, source, target);
        });
  };
  relations.readOf = [](const std::filesystem::path& file, const std::vector<std::string>& ids,
                        const graph::RelationCallback& deliver, bool targets) {
    vardle::graph_relations::readGraphRelationsOf(
        file, ids,
        [&deliver](int kind, const std::string& source, const std::string& target) {
          deliver(kind, source, target);
        },
        targets);
  };
  return relations;
}

void serveGraphWorkers(jobs::BackgroundServices& services) {
  services.graphWorker = [](graph::GraphReplyPort reply) {
    graph::runGraphWorker(std::move(reply), searchIndexRelations());
  };
}

graph::GraphWorkerLaunch graphWorkerLaunch(vardle::worker::PortRegistry& registry) {
  graph::GraphWorkerLaunch launch;
  // The registry is held by reference and must outlive the returned launch.
  launch.throughInstance = [&registry](const graph::GraphReplyPort& reply) {
    return jobs::startGraphWorkerThroughInstance(reply, registry);
  };
  launch.relations = searchIndexRelations();
  return launch;
}

}  // namespace qavro::host
