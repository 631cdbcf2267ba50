#pragma once

// The index updates of the program: the vault worker's "indexCheck",
// "warmIndex" and "index" commands (index_commands.h) read PDF attachments of
// edited documents with the PDF program beside the running program, and the
// program's index builds try the in-place and the copied update before
// building from scratch (index_update.h). Documents left out are logged as
// warnings.
//
// Threads: the commands run on the vault worker's loop; the build roads on
// the build's thread.

#include <functional>
#include <string>

#include "desktop_vault_worker/vault_worker_service.h"
#include "vardle_index/index_build.h"

namespace qavro::host {

// Adds the index commands to the vault worker's table; `programDirectory`
// holds `qavro-pdf-text`.
std::function<void(vault_worker::CommandTable&)> indexCommandsOfProgram(const std::string& programDirectory);

// The update roads of a build with these sources.
vardle::search_index::IndexBuildRoads indexUpdateRoadsOf(
    const vardle::search_index::IndexBuildSources& sources);

}  // namespace qavro::host
