#pragma once

// The semantic state of the open vault as the screens read it (the search
// section's semantic line, the toolbar's slot): `semanticStatusProvider`
// holds the last `SemanticStatus` the home's semantic part published, its
// text through `semanticStatusLine`. Starts as `Kind::off`.
//
// Threads: user-interface thread only.

#include "desktop_search/semantic_home.h"
#include "desktop_state/container.h"

namespace qavro::search {

class SemanticStatusHolder final : public state::Notifier<SemanticStatus> {
 public:
  SemanticStatusHolder() : Notifier(SemanticStatus{}) {}
  // Listeners hear of a value that differs from the held one.
  void set(SemanticStatus status) { setState(status); }
};

namespace semantic_status_state {
extern const state::NotifierProvider<SemanticStatusHolder> semanticStatusProvider;
}  // namespace semantic_status_state

}  // namespace qavro::search
