#pragma once

// What opening a document does with its newest recovery draft.
//
//   draft                    | current heads vs the draft's expected heads | decision
//   none                     | -                                           | openHead
//   same content as the head | -                                           | clearDraft (then open the head)
//   different content        | equal (sorted, as canonical JSON)           | openDraft (recovered, dirty)
//   different content        | different; the single head is this          | openDraft (recovered on that
//                            | machine's own save on the draft's heads     | head, dirty)
//   different content        | different otherwise                         | askUser (nothing opened)
//
// "Same content" is jobs::sameDraftContent (compared with the head's
// `updatedAt`). A draft is deleted only when its content is in the vault.
//
// The own save: a save whose commit landed while the program ended before
// the session took the new head (and before it cleared the drafts) leaves
// drafts on the head before it: the save's own complete draft, holding what
// it committed, and the drafts of the edits made after it. The single head
// is recognised as that save when its parents are the newest draft's
// expected heads, its author is this machine's replica, and an earlier draft
// on those same heads holds the head's content. The newest draft is then the
// user's work continued on that head, not an older local state beside an
// outside change, and nothing is asked.

#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/recovery/recovery_journal.h"

namespace qavro::documents {

enum class RecoveryDecision { openHead, clearDraft, openDraft, askUser };

// The table without the own-save row. Failures of the comparison (a draft
// that is no JSON object, ...) propagate; the opening shows them and keeps
// the draft. Pure; any thread.
RecoveryDecision decideRecovery(const std::optional<vardle::RecoveryDraft>& draft,
                                const vardle::Json& headState, const std::vector<std::string>& currentHeads);

// The single current head of a document as the opening sees it.
struct HeadSeen {
  vardle::Json state;
  vardle::Json revision;  // its envelope: `parents`, `author`
  std::vector<std::string> currentHeads;
};

// The whole table: reads the journal's earlier drafts of `draft`'s document
// only where the own-save row may apply. `replicaId` is this machine's (none
// without a writer: no head counts as its own). Reads files: the journal
// worker's thread. Failures of the comparison and of the journal's reads
// propagate (RecoveryJournal::earlier).
RecoveryDecision decideRecovery(const vardle::RecoveryJournal& journal,
                                const std::optional<vardle::RecoveryDraft>& draft, const HeadSeen& head,
                                const std::optional<std::string>& replicaId);

// Revision hashes as the writer compares expected heads: sorted, as a JSON
// list.
vardle::Json sortedHeads(std::vector<std::string> heads);

}  // namespace qavro::documents
