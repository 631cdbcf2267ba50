#pragma once

// A hook that lets the caller of a graph open note facts of each document
// state while the files are still being read, so that it need not walk the
// states once more after the open. How the files are read is the storage
// library's own business.

#include <functional>
#include <string>

#include "vardle_domain/json.h"

namespace vardle::transaction_reader {

// Gets the id of the document, the hash of the revision that carries the
// state, and the state, once the state's hash has checked out; what it
// returns is kept for that revision. Several reading threads call it at
// once, so it must touch nothing shared without its own locking. A failure it
// throws costs only that revision's entry. An empty function is never called.
using Inspector =
    std::function<Json(const std::string& objectId, const std::string& revisionHash, const Json& state)>;

}  // namespace vardle::transaction_reader
