/*
 * Decides what opening an object does with a recovery draft: open the head, clear the draft, open
 * the draft or ask the user. The shorter decideRecovery compares contents and heads; the longer
 * one starts from its answer and searches the journal only where the user would be asked.
 */
#include "desktop_documents/recovery_decision.h"

#include <algorithm>
#include <utility>

#include "desktop_jobs/journal_worker.h"
#include "vardle_domain/canonical.h"

namespace qavro::documents {

namespace {

// Order doesn't matter, but repeats do: A, B equals B, A, while A, A differs from A.
bool sameHeads(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return vardle::canonical::canonicalJson(sortedHeads(a)) == vardle::canonical::canonicalJson(sortedHeads(b));
}

// The head was written by this machine on top of exactly the draft's heads.
bool ownChildOf(const vardle::RecoveryDraft& draft, const HeadSeen& head, const std::string& replicaId) {
  const vardle::Json& author = head.revision["author"];
  const bool ours =
      author.isObject() && author["replicaId"].isString() && author["replicaId"].asString() == replicaId;
  // More than one current head is a conflict and never counts as an own child.
  return ours && head.currentHeads.size() == 1 &&
         vardle::canonical::canonicalJson(head.revision["parents"]) ==
             vardle::canonical::canonicalJson(sortedHeads(draft.expectedHeads));
}

}  // namespace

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
  // Equal content comes first, so a draft that adds nothing is cleared even when the heads have
  // moved on.
  if (jobs::sameDraftContent(draft->state, headState)) return RecoveryDecision::clearDraft;
  return sameHeads(currentHeads, draft->expectedHeads) ? RecoveryDecision::openDraft
                                                       : RecoveryDecision::askUser;
}

RecoveryDecision decideRecovery(const vardle::RecoveryJournal& journal,
                                const std::optional<vardle::RecoveryDraft>& draft, const HeadSeen& head,
                                const std::optional<std::string>& replicaId) {
  const RecoveryDecision decision = decideRecovery(draft, head.state, head.currentHeads);
  if (decision != RecoveryDecision::askUser || !replicaId || !ownChildOf(*draft, head, *replicaId))
    return decision;
  // An earlier draft on the same heads with the head's content shows that the head is a stage this
  // draft passed through. If the draft began on A, was saved as B with "ab" and now reads "abc",
  // it opens without a question.
  const auto drafted =
      journal.earlier(draft->state["id"].asString(), [&](const vardle::RecoveryDraft& earlier) {
        return sameHeads(earlier.expectedHeads, draft->expectedHeads) &&
               jobs::sameDraftContent(earlier.state, head.state);
      });
  return drafted ? RecoveryDecision::openDraft : RecoveryDecision::askUser;
}

}  // namespace qavro::documents
