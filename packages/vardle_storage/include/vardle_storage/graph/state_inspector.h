#pragma once

// A callback for the threads that read transaction files while a graph is
// opened: it sees each snapshot state once its hash checked out. How the
// files are read stays inside the storage package.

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
