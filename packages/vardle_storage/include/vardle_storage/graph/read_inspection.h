#pragma once

// The type of `vault_graph::OpenOptions::inspectRead`, which documents it.
// It stands here, apart from the open's header, because the file readers
// inside the storage library take it too and must not include the open.

#include <functional>
#include <string>

#include "vardle_domain/json.h"

namespace vardle::transaction_reader {

using Inspector =
    std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>;

}  // namespace vardle::transaction_reader
