#pragma once

// Document deltas: the difference between a document state and the state of
// one earlier revision (its base), stored in place of a whole snapshot.
//
// Both operations are pure. They build fresh maps only at the levels they
// rebuild (envelope, `data`, `blocksById`, the payload's own maps) and share
// every value below those levels (blocks, run lists, id lists) with their
// inputs, so unchanged blocks of a result are the base's blocks by identity.

#include <string_view>

#include "vardle_domain/json.h"

namespace vardle::document_delta {

// The "document_delta" payload that turns `baseState` into `newState`.
// Values count as changed when their canonical JSON texts differ. Fails with
// FormatError when `id`, `kind`, `schemaVersion` or `createdAt` differ or the
// base is not a document; TypeError when a `data` or `blocksById` is not an
// object. `extensions` is not carried: a change there cannot be a delta.
Json makeDocumentDelta(std::string_view baseRevisionHash, const Json& baseState, const Json& newState);

// Rebuilds the new state from the base state and a delta payload. Does not
// look at `baseRevisionHash` and does not validate the result. Fails with
// FormatError on a forbidden or inconsistent payload, TypeError when one of
// its members has the wrong JSON type; no partial result escapes.
Json applyDocumentDelta(const Json& baseState, const Json& delta);

}  // namespace vardle::document_delta
