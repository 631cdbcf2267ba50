#pragma once

// Redirects for blocks merged away in the editor, so that links to a vanished
// block lead to the block that absorbed it.
//
// At save time the editor's merge map (merged-away id to surviving id) becomes
// new "merge_blocks" redirects, and such redirects whose source block is back
// in the document (after an undo) are retired.

#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/json.h"
#include "vardle_worker/clock.h"

namespace vardle::block_redirects {

using IdSource = document_templates::IdSource;

// A live `link_redirect` with exactly one head.
struct ActiveRedirect {
  Json state;                // its current aggregate state
  std::string revisionHash;  // the revision hash of its single head
};

// One planned write of a `link_redirect`.
struct RedirectChange {
  Json state;
  // Empty for a new redirect; the single head of a retired one.
  std::vector<std::string> expectedHeads;
};

// Merged-away block id to surviving block id, in the order of the merges.
using MergeMap = std::vector<std::pair<std::string, std::string>>;

// The redirect writes for saving `documentState`: new redirects in merge
// order (none when the merged-away block is still there, the survivor is gone
// or a redirect from that block is already in force), then retirements of
// "merge_blocks" redirects whose source block the document holds again, in
// the order of `active`. Redirects of other reasons are never made or
// retired, but do block a new one from the same id. All changes carry `now`.
std::vector<RedirectChange> redirectChangesForSave(const std::vector<ActiveRedirect>& active,
                                                   const Json& documentState, worker::Instant now,
                                                   const MergeMap& merges,
                                                   const IdSource& newId = document_templates::randomIds());

}  // namespace vardle::block_redirects
