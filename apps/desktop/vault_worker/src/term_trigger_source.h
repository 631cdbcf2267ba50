#pragma once

// The part of a term that term expansion watches for. Lives with the object
// facts until the terms code has a home of its own.

#include <optional>

#include "desktop_vault_worker/object_info.h"

namespace qavro::vault_worker {

// None unless `state` is a live term. `aliases` = data key `aliases` (an
// empty list when absent), `label` = data key `name`, `scope` = the term
// scope's `projectIds` and `topicIds` (empty lists when absent), `state` =
// {"extensions": {"qavro.expansion": ...}} when that extension is a map (else
// {"extensions": {}}), `termId` = the state's `id`.
std::optional<TermSource> termTriggerSourceOf(const Json& state);

}  // namespace qavro::vault_worker
