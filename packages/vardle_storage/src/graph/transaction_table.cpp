/*
 * Keeps transactions by id in one of two modes, fixed by encoded_: plain JSON trees in trees_, or
 * encoded records in entries_ that are decoded when read. An encoded record carries its id, hash
 * and revision hashes beside its bytes, so lookups and comparisons by hash need no decoding. In
 * encoded mode the slots hold the records in order and a hash index maps each id to its slot
 * position, so the two must change together. Entries can be shared between tables, and writers go
 * through owned() first, which copies them while another table still holds them.
 */
#include "vardle_storage/graph/transaction_table.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "graph/dense_record.h"
#include "vardle_domain/errors.h"

namespace vardle {

namespace {

// Gives null both for a missing key and for a record that is no object, so lookups can be chained
// without checks. The result may point into record, which must outlive it.
const Json& memberOrNull(const Json& record, std::string_view key) {
  if (!record.isObject()) return Json::null();
  const Json* found = record.find(key);
  return found != nullptr ? *found : Json::null();
}

// Relaxed order is enough because only uniqueness matters. Counting starts at 1, which leaves 0
// free to mean no transaction.
std::uint64_t nextTransactionSerial() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The last transaction of several revisions this thread decoded for one of
// them, by serial (0 for none).
struct LastDecoded {
  std::uint64_t serial = 0;
  Json transaction;
};
// One per thread, so it needs no lock. The decoded tree stays in memory until this thread decodes
// another transaction of several revisions or ends.
thread_local LastDecoded lastDecoded;

}  // namespace

// --- RecordBytes -----------------------------------------------------------------

RecordBytes::RecordBytes(std::string_view own) : size_(own.size()) {
  // Empty input allocates nothing and leaves data_ as it was initialised, with size 0.
  if (own.empty()) return;
  std::shared_ptr<char[]> buffer = std::make_shared_for_overwrite<char[]>(own.size());
  char* const at = buffer.get();
  std::memcpy(at, own.data(), own.size());
  // Shares ownership of the array while exposing it as a pointer to const char, so the last holder
  // frees the whole buffer.
  data_ = std::shared_ptr<const char>(std::move(buffer), at);
}

// --- EncodedTransaction ----------------------------------------------------------

EncodedTransaction::EncodedTransaction(const Json& transaction) : serial_(nextTransactionSerial()) {
  // The member is built in place, and letGoOfBytes() must later destroy this same one. Leaving
  // kGiven out of the serial is what tells the two cases apart.
  new (&bytes_.encoded) std::string(dense_record::encode(transaction));
  keepFieldsOrLetGo(transaction);
}

EncodedTransaction::EncodedTransaction(RecordBytes bytes, const Json& transaction)
    : serial_(nextTransactionSerial() | kGiven) {
  new (&bytes_.given) RecordBytes(std::move(bytes));
  keepFieldsOrLetGo(transaction);
}

// Takes the fields as handed in, without decoding the bytes to compare them. The count of
// revisionHashes matters too, since revision() uses it to decide whether to keep the decoded tree.
EncodedTransaction::EncodedTransaction(RecordBytes bytes, Json id, Json hash,
                                       std::vector<Json> revisionHashes)
    : serial_(nextTransactionSerial() | kGiven),
      id_(std::move(id)),
      hash_(std::move(hash)),
      revisionHashes_(std::move(revisionHashes)) {
  new (&bytes_.given) RecordBytes(std::move(bytes));
}

void EncodedTransaction::keepFieldsOrLetGo(const Json& transaction) {
  try {
    keepFieldsOf(transaction);
  } catch (...) {
    // A constructor that throws leaves the bytes to no destructor.
    letGoOfBytes();
    throw;
  }
}

// Must run exactly once per object: from the destructor, or from a constructor that fails after
// building the bytes.
void EncodedTransaction::letGoOfBytes() noexcept {
  if (given())
    bytes_.given.~RecordBytes();
  else
    bytes_.encoded.~basic_string();
}

void EncodedTransaction::keepFieldsOf(const Json& transaction) {
  id_ = memberOrNull(transaction, "transactionId");
  hash_ = memberOrNull(transaction, "transactionHash");
  const Json& revisions = memberOrNull(transaction, "revisions");
  if (!revisions.isArray()) return;
  revisionHashes_.reserve(revisions.size());
  // A revision without a hash still adds a null, so positions match the revisions and the size
  // equals their count, which revision() relies on.
  for (const Json& revision : revisions.asArray())
    revisionHashes_.push_back(memberOrNull(revision, "revisionHash"));
}

EncodedTransaction::~EncodedTransaction() { letGoOfBytes(); }

Json EncodedTransaction::decode() const { return dense_record::decode(bytes()); }

// Reading revisions 0, 1 and 2 of one transaction in a row on one thread decodes it once. An index
// past the end gives a default Json.
Json EncodedTransaction::revision(std::size_t index) const {
  Json transaction;
  // With fewer than two revisions there is no sibling to ask for next, so the tree kept for
  // another transaction is left in place.
  if (revisionHashes_.size() < 2) {
    transaction = decode();
  } else {
    LastDecoded& last = lastDecoded;
    if (last.serial != serial_) {
      // Cleared first so that a throw while decoding leaves the entry marked as holding nothing,
      // not matched to a serial.
      last.serial = 0;
      last.transaction = decode();
      last.serial = serial_;
    }
    transaction = last.transaction;
  }
  const Json& revisions = memberOrNull(transaction, "revisions");
  if (!revisions.isArray() || index >= revisions.size()) return Json();
  return revisions.asArray()[index];
}

std::shared_ptr<const EncodedRevision> EncodedRevision::of(EncodedTransactionPtr transaction,
                                                           std::size_t index, const Json& revision) {
  return std::make_shared<const EncodedRevision>(EncodedRevision{
      std::move(transaction), static_cast<std::uint32_t>(index), memberOrNull(revision, "revisionHash"),
      memberOrNull(revision, "objectId"), memberOrNull(revision, "parents"), deltaBaseOf(revision)});
}

std::shared_ptr<const EncodedRevision> EncodedRevision::of(EncodedTransactionPtr transaction,
                                                           std::size_t index, Json revisionHash,
                                                           Json objectId, Json parents, Json deltaBase) {
  return std::make_shared<const EncodedRevision>(
      EncodedRevision{std::move(transaction), static_cast<std::uint32_t>(index), std::move(revisionHash),
                      std::move(objectId), std::move(parents), std::move(deltaBase)});
}

// Null unless the payload kind is document_delta. A missing payload or kind ends up null as well,
// through the chained lookups.
const Json& deltaBaseOf(const Json& revision) {
  const Json& payload = memberOrNull(revision, "payload");
  const Json& kind = memberOrNull(payload, "kind");
  if (!kind.isString() || kind.asString() != "document_delta") return Json::null();
  return memberOrNull(payload, "baseRevisionHash");
}

// --- TransactionTable ------------------------------------------------------------

TransactionTable TransactionTable::encoded() {
  TransactionTable table;
  table.encoded_ = true;
  // Made at once because the encoded paths dereference entries_ without checking for null.
  table.entries_ = std::make_shared<Entries>();
  return table;
}

// Copies the slots and the index but not the records, which are held by shared pointer. Call it
// before any change, and take references to slots only afterwards, as the copy replaces entries_.
TransactionTable::Entries& TransactionTable::owned() {
  if (entries_.use_count() > 1) entries_ = std::make_shared<Entries>(*entries_);
  return *entries_;
}

TransactionTable TransactionTable::encodedFrom(const JsonObject& trees) {
  TransactionTable table = encoded();
  table.reserve(trees.size());
  for (const auto& [id, transaction] : trees)
    table.set(id, transaction);
  return table;
}

bool TransactionTable::contains(std::string_view id) const {
  return encoded_ ? entries_->positionOf(id) != kAbsent : trees_.contains(id);
}

// In encoded mode each call decodes the whole record, so contains() or hashOf() is cheaper when
// the content is not needed.
Json TransactionTable::find(std::string_view id) const {
  if (!encoded_) {
    const Json* found = trees_.find(id);
    return found != nullptr ? *found : Json();
  }
  const std::uint32_t found = entries_->positionOf(id);
  return found != kAbsent ? entries_->slots[found].transaction->decode() : Json();
}

Json TransactionTable::hashOf(std::string_view id) const {
  if (!encoded_) {
    const Json* found = trees_.find(id);
    return found != nullptr ? memberOrNull(*found, "transactionHash") : Json();
  }
  const std::uint32_t found = entries_->positionOf(id);
  return found != kAbsent ? entries_->slots[found].transaction->hash() : Json();
}

// Lists ids that are new here or whose hash differs; ids that only the older table has are not
// reported. The results are views, so the ids must stay in place while they are read.
std::vector<std::string_view> TransactionTable::idsChangedSince(const TransactionTable& older) const {
  std::vector<std::string_view> changed;
  if (encoded_ && older.encoded_) {
    if (entries_ == older.entries_) return changed;
    const std::vector<Slot>& mine = entries_->slots;
    const std::vector<Slot>& theirs = older.entries_->slots;
    std::size_t same = 0;
    // Tables that grew from a common one usually share a leading run of records, which pointer
    // comparison skips cheaply. For older A, B, C and this A, B, C, D, same stops at 3 and only D
    // is left.
    while (same < theirs.size() && same < mine.size() && mine[same].transaction == theirs[same].transaction &&
           mine[same].id.asString() == theirs[same].id.asString())
      ++same;
    // Past the shared records, each id is looked up in the older table.
    for (std::size_t at = same; at < mine.size(); ++at) {
      const Slot& slot = mine[at];
      // If the run covered the whole older table, no remaining id can be in it, as ids are unique,
      // so the probe is skipped.
      const std::uint32_t found =
          same == theirs.size() ? kAbsent : older.entries_->positionOf(slot.id.asString());
      // Different pointers alone do not count as a change: a transaction encoded twice has two
      // records but the same hash.
      if (found == kAbsent || (older.entries_->slots[found].transaction != slot.transaction &&
                               older.entries_->slots[found].transaction->hash() != slot.transaction->hash()))
        changed.push_back(slot.id.asString());
    }
    return changed;
  }
  forEachHash([&](const std::string& id, const Json& hash) {
    if (!older.contains(id) || older.hashOf(id) != hash) changed.push_back(id);
  });
  return changed;
}

EncodedTransactionPtr TransactionTable::encodedOf(std::string_view id) const {
  if (!encoded_) return nullptr;
  const std::uint32_t found = entries_->positionOf(id);
  return found != kAbsent ? entries_->slots[found].transaction : nullptr;
}

void TransactionTable::set(std::string_view id, const Json& transaction) {
  if (!encoded_) {
    trees_.set(id, transaction);
    return;
  }
  setEncoded(id, std::make_shared<const EncodedTransaction>(transaction));
}

// An existing id keeps its slot and index entry and only its record is swapped. A new id goes to
// the end, and its record must not be null because addEncoded() reads the id from it.
void TransactionTable::setEncoded(std::string_view id, EncodedTransactionPtr encoded) {
  if (!encoded_) throw ArgumentError("Encoded transaction needs an encoded table");
  Entries& entries = owned();
  if (const std::uint32_t found = entries.positionOf(id); found != kAbsent) {
    entries.slots[found].transaction = std::move(encoded);
    return;
  }
  addEncoded(entries, id, std::move(encoded));
}

bool TransactionTable::insertNewEncoded(std::string_view id, const EncodedTransactionPtr& encoded) {
  if (!encoded_) throw ArgumentError("Encoded transaction needs an encoded table");
  Entries& entries = owned();
  // New ids, the usual case, are placed with the one probe that found
  // them missing.
  const std::uint64_t hash = textHash(id);
  // Room is made before probing, since growing the index afterwards could make the found place
  // stale. It also gives an empty index places to probe.
  entries.index.reserve(entries.slots.size() + 1);
  const std::size_t at = entries.placeOf(id, hash);
  if (entries.index.positionAt(at) != kAbsent) return false;
  addEncoded(entries, id, encoded, at, hash);
  return true;
}

void TransactionTable::addEncoded(Entries& entries, std::string_view id, EncodedTransactionPtr encoded) {
  const std::uint64_t hash = textHash(id);
  entries.index.reserve(entries.slots.size() + 1);
  addEncoded(entries, id, std::move(encoded), entries.placeOf(id, hash), hash);
}

// The place must come from placeOf() for this id and hash, after the index has reserved room and
// with no change to it since.
void TransactionTable::addEncoded(Entries& entries, std::string_view id, EncodedTransactionPtr encoded,
                                  std::size_t at, std::uint64_t hash) {
  const Json& own = encoded->id();
  // The key is always the id asked for, even if the transaction carries another. It is built
  // before encoded is moved away, because own refers into that record.
  Json key = own.isString() && own.asString() == id ? own : Json(id);
  const auto position = static_cast<std::uint32_t>(entries.slots.size());
  entries.slots.push_back({std::move(key), std::move(encoded)});
  // Filled only after the slot exists, so a failed push_back leaves no index entry pointing past
  // the slots.
  entries.index.fill(at, hash, position);
}

bool TransactionTable::insertNew(std::string_view id, const Json& transaction) {
  if (!encoded_) return trees_.insertNew(std::string(id), Json(transaction));
  // Checked first because set() would replace an existing transaction.
  if (contains(id)) return false;
  set(id, transaction);
  return true;
}

bool TransactionTable::erase(std::string_view id) {
  if (!encoded_) return trees_.erase(id);
  if (entries_->positionOf(id) == kAbsent) return false;
  // Costs a pass over all slots and a new index, so several ids are better removed by one
  // eraseAll() call.
  eraseAll({std::string(id)});
  return true;
}

// The remaining slots keep their order. Removing B and D from A, B, C, D marks positions 1 and 3,
// moves C from 2 to 1 and ends with kept at 2. Unknown or repeated ids do no harm.
void TransactionTable::eraseAll(const std::vector<std::string>& ids) {
  if (!encoded_) {
    for (const std::string& id : ids)
      trees_.erase(id);
    return;
  }
  std::vector<bool> gone(entries_->slots.size(), false);
  bool any = false;
  for (const std::string& id : ids)
    if (const std::uint32_t found = entries_->positionOf(id); found != kAbsent) {
      gone[found] = true;
      any = true;
    }
  // Returns before owned(), so shared entries are not copied when nothing is removed. Positions
  // already marked stay valid after a copy, which keeps the slot order.
  if (!any) return;
  Entries& entries = owned();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.slots.size(); ++i)
    if (!gone[i]) entries.slots[kept++] = std::move(entries.slots[i]);
  entries.slots.resize(kept);
  // Slots after the first gap have moved, so the positions in the index are out of date until it
  // is rebuilt.
  entries.relist();
}

std::uint32_t TransactionTable::Entries::positionOf(std::string_view id) const noexcept {
  return positionOf(id, textHash(id));
}

std::uint32_t TransactionTable::Entries::positionOf(std::string_view id, std::uint64_t hash) const noexcept {
  // An index without capacity has no place to probe, so placeOf() must not be reached.
  if (index.capacity() == 0) return kAbsent;
  return index.positionAt(placeOf(id, hash));
}

// Gives the place that holds id, or the free one where it would go. Ids are compared in full
// because different ids can share a hash.
std::size_t TransactionTable::Entries::placeOf(std::string_view id, std::uint64_t hash) const noexcept {
  return index.probe(hash, [&](std::uint32_t position) { return slots[position].id.asString() == id; });
}

void TransactionTable::Entries::relist(std::size_t count) {
  index.clear();
  index.reserve(std::max(count, slots.size()));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::uint64_t hash = textHash(slots[i].id.asString());
    // Slot ids are unique, so the test can refuse every match and let the probe run on to a free
    // place without comparing text.
    index.fill(index.probe(hash, [](std::uint32_t) { return false; }), hash, static_cast<std::uint32_t>(i));
  }
}

JsonObject TransactionTable::trees() const {
  if (!encoded_) return trees_;
  JsonObject trees;
  trees.reserve(entries_->slots.size());
  for (const Slot& slot : entries_->slots)
    trees.set(slot.id.asString(), slot.transaction->decode());
  return trees;
}

// A tree table gives up its trees and is left empty, while an encoded one decodes copies and keeps
// its entries.
JsonObject TransactionTable::takeTrees() {
  if (encoded_) return trees();
  return std::exchange(trees_, JsonObject());
}

void TransactionTable::reserve(std::size_t count) {
  if (!encoded_) {
    trees_.reserve(count);
    return;
  }
  // Even this separates the table from others sharing its entries, as reserving changes the slots
  // and the index.
  Entries& entries = owned();
  entries.slots.reserve(count);
  entries.index.reserve(count);
}

// Only one cursor counts in each mode: tree_ for trees, position_ for slots. The iterator points
// to the table, which must outlive it.
TransactionTable::const_iterator TransactionTable::begin() const {
  const_iterator it;
  it.table_ = this;
  if (!encoded_) it.tree_ = trees_.begin();
  return it;
}

TransactionTable::const_iterator TransactionTable::end() const {
  const_iterator it;
  it.table_ = this;
  if (encoded_)
    it.position_ = entries_->slots.size();
  else
    it.tree_ = trees_.end();
  return it;
}

TransactionTable::Entry TransactionTable::const_iterator::operator*() const {
  if (!table_->encoded_) return {tree_->first, tree_->second};
  const Slot& slot = table_->entries_->slots[position_];
  // Decodes anew on every dereference, so loops should keep the entry instead of dereferencing
  // twice.
  return {slot.id.asString(), slot.transaction->decode()};
}

// With an encoded table on either side, order does not count: sizes match and ids are unique, so
// finding each transaction of a in b rules out extras in b. Encoded sides are decoded along the
// way.
bool operator==(const TransactionTable& a, const TransactionTable& b) {
  if (!a.encoded_ && !b.encoded_) return a.trees_ == b.trees_;
  if (a.size() != b.size()) return false;
  for (const auto& [id, transaction] : a)
    if (b.find(id) != transaction) return false;
  return true;
}

}  // namespace vardle
