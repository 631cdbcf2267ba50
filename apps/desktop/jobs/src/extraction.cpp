// Preparing a block extraction: the dispatch to the operation the request
// names, and the check that the target gained blocks.

#include <algorithm>

#include "desktop_jobs/one_shot_jobs.h"
#include "vardle_domain/errors.h"

namespace qavro::jobs {

namespace {

namespace be = vardle::block_extraction;

// The order of the tests is the precedence of the request's fields: a request with both
// `rootBlocks` and `parentBlockId` set is treated as one for root blocks. `copy` chooses between
// two operations in the later cases but is passed on as an argument for an arbitrary selection.
be::ExtractionResult extract(const ExtractionRequest& r, const be::Sources& sources) {
  const Json& source = r.sourceState;
  const auto& ids = r.selectedBlockIds;
  const std::string& target = r.targetDocumentId;
  if (r.arbitrarySelection)
    return be::extractArbitraryBlocks(source, ids, target, r.targetTitle, r.collections, r.copy,
                                      r.targetState, sources);
  if (r.rootBlocks)
    return r.copy
               ? be::copyRootBlocks(source, ids, target, r.targetTitle, r.collections, r.targetState, sources)
               : be::extractRootBlocks(source, ids, target, r.targetTitle, r.collections, r.targetState,
                                       sources);
  if (r.parentBlockId)
    return r.copy ? be::copyChildBlocks(source, *r.parentBlockId, ids, target, r.targetTitle, r.collections,
                                        r.targetState, sources)
                  : be::extractChildBlocks(source, *r.parentBlockId, ids, target, r.targetTitle,
                                           r.collections, r.targetState, sources);
  // Reached when no other form applied, and needed before the dereferences below.
  if (!r.parentTaskBlockId) throw vardle::FormatError(kParentTaskBlockMissing);
  return r.copy ? be::copyTaskResults(source, *r.parentTaskBlockId, ids, target, r.targetTitle, r.collections,
                                      r.targetState, sources)
                : be::extractTaskResults(source, *r.parentTaskBlockId, ids, target, r.targetTitle,
                                         r.collections, r.targetState, sources);
}

// A null state or a missing list gives no ids, so for a target that does not exist yet every root
// block counts as added. Ids that are not strings are skipped.
std::vector<std::string> rootIdsOf(const Json& state) {
  std::vector<std::string> ids;
  if (state.isNull()) return ids;
  const Json& roots = state["data"]["rootBlockIds"];
  if (!roots.isArray()) return ids;
  for (const Json& id : roots.asArray())
    if (id.isString()) ids.push_back(id.asString());
  return ids;
}

}  // namespace

PreparedExtraction prepareExtraction(const ExtractionRequest& request, const be::Sources& sources) {
  be::ExtractionResult result = extract(request, sources);
  const std::vector<std::string> before = rootIdsOf(request.targetState);
  std::vector<std::string> added;
  // Keeps the order of the new target: with roots [a, b] before and [a, c, b, d] after, `added` is
  // [c, d]. The strings moved from are copies, so the result's target stays intact.
  for (std::string& id : rootIdsOf(result.target))
    if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(std::move(id));
  // Only root ids are compared, so blocks gained below an existing root do not count and the
  // extraction is refused.
  if (added.empty()) throw vardle::FormatError(kNoBlocksExtracted);
  return {std::move(result.source), std::move(result.target), std::move(added)};
}

}  // namespace qavro::jobs
