#pragma once

// How a document's filing changes: the places (projects and topics) it is
// filed under and its primary project, in the document state's data fields
// `projectIds`, `topicIds` (lists of ids, written sorted by code units) and
// `primaryProjectId` (a project id or null).
//
// Pure functions; any thread. The callers look up the kinds of the places and
// commit the result.

#include <optional>
#include <string>

#include "vardle_domain/json.h"

namespace qavro::filing_changes {

struct FilingChange {
  // Taken off both lists (first occurrence); a primary project equal to it
  // is cleared.
  std::optional<std::string> remove;
  // Added to the list of its kind unless present; kinds other than "project"
  // and "topic" add nothing.
  std::optional<std::string> add;
  std::string addKind;
  // Added to the project list unless present and made the primary project.
  std::optional<std::string> primary;
  // An added project becomes the primary project when there is none (the
  // change of one document); a batch leaves that to the rule below.
  bool addedProjectBecomesPrimary = true;
};

// A copy of `state` with the change applied: remove, add, primary, then
// (without a primary project) the first project of the list as it stands,
// or null; both lists sorted. Entries of the lists that are not texts are
// dropped. TypeError "Document state has no data object" when `state` has
// no `data` object.
vardle::Json withFiling(const vardle::Json& state, const FilingChange& change);

}  // namespace qavro::filing_changes
