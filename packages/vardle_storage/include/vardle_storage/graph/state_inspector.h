#pragma once

// What a graph open's reading workers may be asked to do besides checking
// files: inspect every snapshot state they verified. The reading itself is
// internal to the graph open.

#include <functional>
#include <string>

#include "vardle_domain/json.h"

namespace vardle::transaction_reader {

// Called by the reading workers for every verified snapshot state with
// (object id, revision hash, state); must be callable from any thread. An
// empty function means no inspection.
using Inspector =
    std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>;

}  // namespace vardle::transaction_reader
