#pragma once

// The open search index as every screen sees it. Three holders:
//
//   searchIndexProvider          the open index, or null. Owned by the home
//                                screen, which alone opens, publishes and
//                                closes it; readers use it but never close it
//                                and never keep it past the next change of
//                                the holder. Falls back to null by itself
//                                whenever the folder of the open vault
//                                changes (open, switch, close).
//   searchIndexRevisionProvider  how often the published index changed in
//                                place (same object, new contents); starts
//                                at 0 and only grows, through `bump`.
//   searchIndexSwappingProvider  true only between the home screen's
//                                withdrawing an index to replace its file and
//                                the replacement's publication (or failure).
//
// The index is held by shared ownership: a holder or cache that keeps the
// pointer keeps the object, so a new index can never be mistaken for an old
// one that happened to live at the same address.
//
// Threads: user-interface thread only.

#include <cstdint>
#include <memory>

#include "desktop_state/container.h"
#include "vardle_index/search_index.h"

namespace qavro::search {

using SharedSearchIndex = std::shared_ptr<vardle::search_index::SearchIndex>;

// Holds the open index of the open vault, or null. Built afresh (null) when
// the vault's folder changes.
class SearchIndexController final : public state::Notifier<SharedSearchIndex> {
 public:
  SearchIndexController() : Notifier(nullptr) {}
  // Publishes `index` (null: none open). Listeners hear of it when it is
  // another object than the one held.
  void set(SharedSearchIndex index) { setState(std::move(index)); }
};

// Counts in-place updates of the published index.
class SearchIndexRevision final : public state::Notifier<std::int64_t> {
 public:
  SearchIndexRevision() : Notifier(0) {}
  // revision := revision + 1.
  void bump() { setState(state() + 1); }
};

// Whether the index file is being replaced right now.
class SearchIndexSwapping final : public state::Notifier<bool> {
 public:
  SearchIndexSwapping() : Notifier(false) {}
  void set(bool swapping) { setState(swapping); }
};

namespace search_index_state {
extern const state::NotifierProvider<SearchIndexController> searchIndexProvider;
extern const state::NotifierProvider<SearchIndexRevision> searchIndexRevisionProvider;
extern const state::NotifierProvider<SearchIndexSwapping> searchIndexSwappingProvider;

// What every index-backed holder calls to reach the index: watches the
// revision first and the index holder second, so that a bump and every
// replacement rebuild the caller. Returns the index or null.
SharedSearchIndex watchSearchIndex(state::BuildContext& context);
}  // namespace search_index_state

}  // namespace qavro::search
