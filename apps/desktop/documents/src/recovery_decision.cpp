#include "desktop_documents/recovery_decision.h"

#include <algorithm>
#include <utility>

#include "desktop_jobs/journal_worker.h"
#include "vardle_domain/canonical.h"

namespace qavro::documents {

vardle::Json sortedHeads(std::vector<std::string> heads) {
  std::sort(heads.begin(), heads.end());
  vardle::JsonArray list;
  for (auto& hash : heads)
    list.push_back(vardle::Json(std::move(hash)));
  return vardle::Json(std::move(list));
}

RecoveryDecision decideRecovery(const std::optional<vardle::RecoveryDraft>& draft,
                                const vardle::Json& headState, const std::vector<std::string>& currentHeads) {
  if (!draft) return RecoveryDecision::openHead;
  if (jobs::sameDraftContent(draft->state, headState)) return RecoveryDecision::clearDraft;
  const bool sameBase = vardle::canonical::canonicalJson(sortedHeads(currentHeads)) ==
                        vardle::canonical::canonicalJson(sortedHeads(draft->expectedHeads));
  return sameBase ? RecoveryDecision::openDraft : RecoveryDecision::askUser;
}

}  // namespace qavro::documents
