/*
 * Combines whether a commit was stored and whether the reload worked into one landing. A failed
 * commit is `notSaved` whatever the reload says, and only `savedNotRefreshed` has a notice.
 */
#include "desktop_state/commit_landing.h"

namespace qavro::state {

Landing landingOf(bool committed, bool reloaded) {
  if (!committed) return Landing::notSaved;
  return reloaded ? Landing::saved : Landing::savedNotRefreshed;
}

bool stored(Landing landing) { return landing != Landing::notSaved; }

std::optional<const char*> landingNotice(Landing landing) {
  if (landing == Landing::savedNotRefreshed) return kSavedNotRefreshed;
  return std::nullopt;
}

}  // namespace qavro::state
