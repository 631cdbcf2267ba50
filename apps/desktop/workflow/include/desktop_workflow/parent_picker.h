#pragma once

// The list dialog "Übergeordnetes Dokument" (520 wide): a first row "Kein
// übergeordnetes Dokument" ("parent-option-none"), one row per candidate
// ("parent-option-<id>", its title on one line) and "Abbrechen"
// ("parent-cancel"). The current parent's row, or the first row without
// one, is shown selected.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::workflow {

// The chosen id, "" for no parent, or none when cancelled, dismissed or
// without a graph (then no dialog is shown).
device::AsyncResult<std::optional<std::string>> pickParentDocument(
    QWidget* place, std::shared_ptr<const vardle::VaultGraph> graph, std::vector<std::string> candidates,
    std::optional<std::string> current);

}  // namespace qavro::workflow
