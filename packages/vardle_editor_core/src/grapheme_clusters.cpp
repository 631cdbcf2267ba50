/*
 * Makes ICU's character iterator for the root locale; a failure status and a missing iterator both
 * end in the same StateError.
 */
#include "grapheme_clusters.h"

#include <unicode/locid.h>

#include "vardle_domain/errors.h"

namespace vardle::editor {

std::unique_ptr<icu::BreakIterator> newClusterIterator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> created(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !created) throw StateError(kClusterRulesUnavailable);
  return created;
}

}  // namespace vardle::editor
