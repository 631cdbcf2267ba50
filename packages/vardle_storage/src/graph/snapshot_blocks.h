#pragma once

// Blocks shared between the snapshot states of one document.
//
// A writer stores a fresh snapshot of a document every few edits, and each
// snapshot carries every block again, most of them unchanged. A full graph
// keeps every accepted transaction, so without sharing it holds each
// unchanged block once per snapshot: the bulk of a large vault's memory.
// `SnapshotBlocks` remembers, per object, the block map of the last snapshot
// it took, and puts those blocks in place of identical ones in the next
// snapshot of the same object.
//
// Identical means the same kinds, texts and numbers (binary64 numbers bit for
// bit) and objects with the same members in the same order, so a shared
// block writes the same bytes, canonical or not: no hash and no stored byte
// changes. Only the identity of the values differs, which nothing but memos
// of computed texts looks at (and they gain from it).
//
// Threads: one instance belongs to the open that fills its tables.

#include <string>

#include "vardle_domain/json.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle::snapshot_blocks {

// Whether `a` and `b` are the same value written the same way (see above).
bool identical(const Json& a, const Json& b) noexcept;

class SnapshotBlocks {
 public:
  // Shares the blocks of the transaction's snapshot states ("payload" kind
  // "snapshot" whose state has an object `data.blocksById`) with the last
  // snapshot taken of the same object, then remembers this transaction's
  // block maps. A transaction nobody else holds is changed in place; a held
  // one is copied along the paths to the shared blocks only (copy-on-write).
  // Anything not shaped as above is left as it is; nothing throws but
  // allocation failure.
  void share(Json& tx);

  // Forgets every remembered block map.
  void clear() noexcept { lastBlocks_.clear(); }

 private:
  // Object id to the block map of the last snapshot taken of it.
  StringMap<Json> lastBlocks_;
};

}  // namespace vardle::snapshot_blocks
