#pragma once

// A header of its own so that the transaction readers and the graph open's
// options can both name this callback type without including each other.
// `vault_graph::OpenOptions` documents its use.

#include <functional>
#include <string>

#include "vardle_domain/json.h"

namespace vardle::transaction_reader {

using Inspector =
    std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>;

}  // namespace vardle::transaction_reader
