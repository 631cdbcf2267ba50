/*
 * Provides the shared holder of the semantic search status, which is created without watching any
 * other provider.
 */
#include "desktop_search/semantic_status_state.h"

namespace qavro::search::semantic_status_state {

const state::NotifierProvider<SemanticStatusHolder> semanticStatusProvider(
    "semanticStatusProvider", [](state::BuildContext&) { return std::make_shared<SemanticStatusHolder>(); });

}  // namespace qavro::search::semantic_status_state
