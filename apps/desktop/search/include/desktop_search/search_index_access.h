#pragma once

// The home screen's door to the published index: the one reader that may
// keep answering after the home screen is gone (with the index it read
// last), and the one writer of `searchIndexProvider`.
//
// Publishing first tells the graph view that every index edge is to be
// reloaded (`noteFullGraphChange`), then, unless the home screen was
// disposed, sets the holder.
//
// Threads: user-interface thread only.

#include <functional>

#include "desktop_search/search_index_state.h"
#include "desktop_state/container.h"

namespace qavro::search {

class SearchIndexAccess {
 public:
  // `container` outlives the object; empty hooks: never disposed, nobody to
  // tell of graph changes.
  SearchIndexAccess(state::Container& container, std::function<bool()> disposed,
                    std::function<void()> noteFullGraphChange);

  // The published index (null: none); after disposal the one read last.
  SharedSearchIndex index();
  void publish(SharedSearchIndex index);

 private:
  bool disposed() const { return disposed_ && disposed_(); }
  state::Container& container_;
  std::function<bool()> disposed_;
  std::function<void()> noteFullGraphChange_;
  SharedSearchIndex last_;
};

}  // namespace qavro::search
