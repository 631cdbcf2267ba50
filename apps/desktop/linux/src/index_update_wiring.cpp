/*
 * Equips a vault worker's command table with the index commands and derives the update roads of an
 * index build from its sources.
 */
#include "desktop_host/index_update_wiring.h"

#include <QtDebug>
#include <memory>

#include "desktop_host/attachment_text_wiring.h"
#include "desktop_vault_worker/index_commands.h"
#include "vardle_index/index_update.h"

namespace qavro::host {

std::function<void(vault_worker::CommandTable&)> indexCommandsOfProgram(const std::string& programDirectory) {
  // Keeps its own copy of the directory and creates the PDF program only when run, so each table
  // filled this way gets a separate one.
  return [programDirectory](vault_worker::CommandTable& table) {
    vault_worker::addIndexCommands(
        table,
        {.files = vardle::FileSystem::posix(),
         .pdf = std::make_shared<ProcessPdfTextProgram>(pdfTextCommand(programDirectory)),
         .log = [](const std::string& line) { qWarning().noquote() << QString::fromStdString(line); }});
  };
}

vardle::search_index::IndexBuildRoads indexUpdateRoadsOf(
    const vardle::search_index::IndexBuildSources& sources) {
  return vardle::search_index::indexUpdateRoads(vardle::search_index::updateSourcesOf(sources));
}

}  // namespace qavro::host
