#pragma once

// What every search screen of the window does with a hit: the path of names
// of the place a document is filed in, the meta line under a hit's title,
// the tint of that place, and opening a hit (a document at the hit's block
// in the documents section, an entity in its section). Quick open and the
// search section both use these.
//
// Threads: user-interface thread only.

#include <QColor>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state/container.h"
#include "desktop_state/read_models.h"
#include "vardle_index/search_hit.h"

namespace vardle {
class VaultGraph;
}
namespace qavro::home {
class HomeScreen;
}
namespace qavro::host {

class DocumentWiring;

// The path of names of a document's place: the primary project when it is a
// known project or topic, else the first such project, else the first such
// topic, else the primary id itself; none without any.
std::optional<std::string> hitPlaceOf(const std::optional<std::string>& primary,
                                      const std::vector<std::string>& projects,
                                      const std::vector<std::string>& topics,
                                      const state::read_models::EntityStructure& structure,
                                      const vardle::VaultGraph* graph);
// A hit's meta line: `typeLabel`, then for a document its place and its date,
// joined by " · ".
std::string hitMeta(const vardle::search_index::SearchHit& hit, const std::string& typeLabel,
                    const vardle::VaultGraph* graph, const state::read_models::EntityStructure* structure);
// The meta line with the open vault's type labels, graph and structure.
std::string windowHitMeta(state::Container& container, const vardle::search_index::SearchHit& hit);
// The tint of the project or topic the hit's document is filed in; none.
std::optional<QColor> windowHitTint(state::Container& container, const vardle::search_index::SearchHit& hit);

// Opens hits for as long as `screen` and `documents` live: an entity hit
// saves the open documents, then shows its section with it selected; a
// document hit shows the documents section and opens the document at the
// hit's block, its editor taking the keys unless something else claimed
// them meanwhile.
std::function<void(const vardle::search_index::SearchHit&)> searchHitOpener(
    QPointer<home::HomeScreen> screen, const std::shared_ptr<DocumentWiring>& documents);

}  // namespace qavro::host
