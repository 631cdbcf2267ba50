#pragma once

// The graph worker in the program: the background instance serves it on a
// thread named "graph" for every ["graph", reply port] request on
// "qavro.index-build", reading the vault's published search index file
// through the index's own relation reader. Where the instance is not
// running, the client starts the worker on a thread of its own.
//
// Threads: `serveGraphWorkers` and `graphWorkerLaunch` from any thread; the
// relations they hold are read on the graph worker's thread.

#include "desktop_graph/graph_worker.h"
#include "desktop_jobs/background_instance.h"

namespace qavro::host {

// Reference, mention, term and web-site relations of a search index file,
// read-only (a missing file has none; a locked or damaged one fails).
graph::IndexRelations searchIndexRelations();

// Gives the background instance's services the graph worker.
void serveGraphWorkers(jobs::BackgroundServices& services);

// How the graph section starts its worker: through the background instance
// registered in `registry`, else on a thread of its own.
graph::GraphWorkerLaunch graphWorkerLaunch(
    vardle::worker::PortRegistry& registry = vardle::worker::PortRegistry::process());

}  // namespace qavro::host
