#pragma once

// The type of `vault_graph::OpenOptions::inspectRead`, kept apart so that
// the transaction readers and the open's options share it without including
// each other. The options' field documents when it is called and on which
// threads.

#include <functional>
#include <string>

#include "vardle_domain/json.h"

namespace vardle::transaction_reader {

// (object id, revision hash, state) -> the value the graph keeps for that
// revision hash.
using Inspector =
    std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>;

}  // namespace vardle::transaction_reader
