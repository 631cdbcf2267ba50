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
//
// Reading threads can spare themselves most of those blocks before they are
// ever made: `ReadBlocks` holds, per object, the block map of the snapshot
// state a reading thread read last, and a parse that meets a block of the
// same id in a later file of the same object takes the earlier block when
// its bytes read as exactly that block (`BlockReading`, through
// json_reader::MemberReading). Nothing but identities changes, and
// `SnapshotBlocks::share` then finds those blocks shared already.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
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

  // Whether `share` of the transaction, were it next, would put an earlier
  // block identical to it in place of every block whose identity is among
  // `blocks` (sorted), or find it there already. Changes nothing.
  bool sharesEach(const Json& tx, const std::vector<const void*>& blocks) const;

  // Forgets every remembered block map.
  void clear() noexcept { lastBlocks_.clear(); }

 private:
  // Object id to the block map of the last snapshot taken of it.
  StringMap<Json> lastBlocks_;
};

// The block maps that the reading threads of one open read, shared by those
// threads for as long as they read: per object id, the block map of the
// last snapshot state entered (a value the read transaction holds too, so
// the table costs an entry per object). A value in the table is never
// changed in place again: whoever changes it copies it first.
//
// Threads: any thread may call both at once; one shard is locked for each.
class ReadBlocks {
 public:
  ReadBlocks() = default;
  ReadBlocks(const ReadBlocks&) = delete;
  ReadBlocks& operator=(const ReadBlocks&) = delete;

  // The block map entered last for the object, or null.
  Json find(std::string_view objectId) const;
  // Enters `blocks` (an object; anything else is left out) as the object's
  // block map, in place of any earlier one.
  void enter(const std::string& objectId, const Json& blocks);

 private:
  struct Shard {
    mutable std::mutex mutex;
    StringMap<Json> objects;
  };
  static constexpr std::size_t kShards = 64;
  const Shard& shardOf(std::string_view objectId) const noexcept;
  Shard& shardOf(std::string_view objectId) noexcept;

  Shard shards_[kShards];
};

// The reading of one transaction file through a `ReadBlocks`: the blocks of
// its snapshot states (the members of `data.blocksById` in a revision's
// `payload.state`, under the revision's `objectId` when that comes before
// the payload, and of a payload whose `kind` "snapshot" comes before its
// state) are named to the parse as the blocks of the same ids in the
// table's block map of the object; the block maps read are noted, and
// `enterRead` enters them into the table once the file passed its checks,
// so that no damaged file lends its blocks (nor values the parse still
// counts as its own, see MemberReading).
//
// A block taken so is shared with a block of another file, which need not
// be the one `SnapshotBlocks::share` shares it with when the transactions
// are accepted in order: `takenBlocks` lists them, and a reader whose
// transaction `share` would not put earlier identical blocks in place of
// all of them reads its bytes again without the table
// (`SnapshotBlocks::sharesEach`), so that the accepted transaction holds
// exactly what it would have held.
//
// Threads: one file on one thread; the table as above.
class BlockReading final : public json_reader::MemberReading {
 public:
  explicit BlockReading(ReadBlocks& blocks) noexcept;

  const Json* candidate(std::size_t depth, std::size_t position, std::string_view key) override;
  void read(std::size_t depth, std::size_t position, std::string_view key, const Json& value,
            bool taken) override;

  // Enters the block maps read into the table.
  void enterRead();
  // The identities of the blocks taken from the table, sorted; handed over
  // once.
  std::vector<const void*> takenBlocks();

 private:
  struct Read {
    Json objectId;
    Json blocks;
  };
  // The depths of the members on the way to a block.
  enum Depth : std::size_t { kTop = 1, kRevisionList, kRevision, kPayload, kState, kData, kBlocks };
  // Whether the member being read at `depth` lies on the way.
  bool onWay(std::size_t depth) const noexcept { return onWay_[depth]; }
  void setOnWay(std::size_t depth, bool on) noexcept;

  ReadBlocks& blocks_;
  bool onWay_[kBlocks + 1] = {};
  // The object id of the revision being read, null until it was read.
  Json objectId_;
  // Whether the payload being read is a snapshot's, as read so far.
  bool snapshot_ = false;
  std::vector<const void*> taken_;
  // The table's block map of that object while its block map is read.
  Json earlier_;
  std::vector<Read> read_;
};

}  // namespace vardle::snapshot_blocks
