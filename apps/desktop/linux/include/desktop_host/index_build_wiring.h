#pragma once

// The index build of the program: what a build reads attachments with (the
// PDF program beside the running program) and the background instance's
// "qavro.index-build" service, which serves each build request with
// search_index::serveIndexBuildRequest on a thread of its own. Skipped
// objects are logged as warnings. The requester side is
// jobs::prepareSearchIndexOffHeap with `indexBuildSources` as its local
// sources.
//
// Threads: the sources are shared by the build threads; the PDF program runs
// one process per PDF.

#include <string>

#include "desktop_jobs/background_instance.h"
#include "vardle_index/index_build.h"

namespace qavro::host {

// The sources of a build in this program; `programDirectory` holds
// `qavro-pdf-text`.
vardle::search_index::IndexBuildSources indexBuildSources(const std::string& programDirectory);

// Gives the background instance's services the index build.
void serveIndexBuilds(jobs::BackgroundServices& services, const std::string& programDirectory);

}  // namespace qavro::host
