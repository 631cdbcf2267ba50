/*
 * Reads and publishes the shared search index through the state container. Once disposed, the
 * container is left alone: reads repeat the index from the last live read and published indexes
 * are dropped.
 */
#include "desktop_search/search_index_access.h"

namespace qavro::search {

SearchIndexAccess::SearchIndexAccess(state::Container& container, std::function<bool()> disposed,
                                     std::function<void()> noteFullGraphChange)
    : container_(container),
      disposed_(std::move(disposed)),
      noteFullGraphChange_(std::move(noteFullGraphChange)) {}

SharedSearchIndex SearchIndexAccess::index() {
  if (disposed()) return last_;
  last_ = container_.read(search_index_state::searchIndexProvider);
  return last_;
}

void SearchIndexAccess::publish(SharedSearchIndex index) {
  // Runs before the disposal check, so a change is noted even when its index is then dropped.
  if (noteFullGraphChange_) noteFullGraphChange_();
  if (disposed()) return;
  container_.notifier(search_index_state::searchIndexProvider).set(std::move(index));
}

}  // namespace qavro::search
