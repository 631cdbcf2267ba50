/*
 * Gathers the sources an index build draws on and installs the handler that runs each build
 * request with them.
 */
#include "desktop_host/index_build_wiring.h"

#include <QtDebug>
#include <memory>

#include "desktop_host/attachment_text_wiring.h"
#include "desktop_host/index_update_wiring.h"
#include "desktop_jobs/index_build_jobs.h"
#include "vardle_index/index_build_service.h"

namespace qavro::host {

vardle::search_index::IndexBuildSources indexBuildSources(const std::string& programDirectory) {
  vardle::search_index::IndexBuildSources sources;
  sources.pdf = std::make_shared<ProcessPdfTextProgram>(pdfTextCommand(programDirectory));
  sources.log = [](const std::string& line) { qWarning().noquote() << QString::fromStdString(line); };
  // Set last because the roads are derived from the sources as they stand here, with the PDF
  // program and the log already filled in.
  sources.roads = indexUpdateRoadsOf(sources);
  return sources;
}

void serveIndexBuilds(jobs::BackgroundServices& services, const std::string& programDirectory) {
  // Built once at registration, so all requests share one PDF program.
  services.indexBuild = [sources =
                             indexBuildSources(programDirectory)](const jobs::BackgroundRequest& request) {
    jobs::serveIndexBuildOnInstance(request, sources);
  };
}

}  // namespace qavro::host
