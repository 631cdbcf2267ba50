#pragma once

// What opening a document does with its newest recovery draft.
//
//   draft                    | current heads vs the draft's expected heads | decision
//   none                     | -                                           | openHead
//   same content as the head | -                                           | clearDraft (then open the head)
//   different content        | equal (sorted, as canonical JSON)           | openDraft (recovered, dirty)
//   different content        | different                                   | askUser (nothing opened)
//
// "Same content" is jobs::sameDraftContent (compared with the head's
// `updatedAt`). A draft is deleted only when its content is in the vault.
//
// Pure; any thread.

#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/recovery_journal.h"

namespace qavro::documents {

enum class RecoveryDecision { openHead, clearDraft, openDraft, askUser };

// Failures of the comparison (a draft that is no JSON object, ...) propagate;
// the opening shows them and keeps the draft.
RecoveryDecision decideRecovery(const std::optional<vardle::RecoveryDraft>& draft,
                                const vardle::Json& headState, const std::vector<std::string>& currentHeads);

// Revision hashes as the writer compares expected heads: sorted, as a JSON
// list.
vardle::Json sortedHeads(std::vector<std::string> heads);

}  // namespace qavro::documents
