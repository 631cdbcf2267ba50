/*
 * Declares the state providers around the search index and one way to watch them together. The
 * index controller depends on the vault identity, while the revision and swapping providers watch
 * nothing.
 */
#include "desktop_search/search_index_state.h"

#include "desktop_state/vault_session.h"

namespace qavro::search::search_index_state {

using state::BuildContext;
using state::NotifierProvider;

const NotifierProvider<SearchIndexController> searchIndexProvider(
    "searchIndexProvider", [](BuildContext& context) {
      // Another vault folder (or none) starts over without an index.
      context.watch(state::vault_session::vaultIdentityProvider);
      return std::make_shared<SearchIndexController>();
    });

const NotifierProvider<SearchIndexRevision> searchIndexRevisionProvider(
    "searchIndexRevisionProvider", [](BuildContext&) { return std::make_shared<SearchIndexRevision>(); });

const NotifierProvider<SearchIndexSwapping> searchIndexSwappingProvider(
    "searchIndexSwappingProvider", [](BuildContext&) { return std::make_shared<SearchIndexSwapping>(); });

SharedSearchIndex watchSearchIndex(BuildContext& context) {
  // The returned revision is dropped: this watch only ties the caller to the revision provider as
  // well as to the index itself.
  context.watch(searchIndexRevisionProvider);
  return context.watch(searchIndexProvider);
}

}  // namespace qavro::search::search_index_state
