#pragma once

// The transactions a graph holds, by transaction id, as value trees or kept
// encoded.
//
// A graph opened in full keeps every accepted transaction as the value tree
// it was read into. A lean graph keeps each one as the bytes of the dense
// in-memory form (graph/dense_record.h, private to this library): about a
// tenth of the tree's heap, and decoded again, member order and number
// kinds intact, whenever a caller asks for it; the records an open takes
// from the lean shards stay where the shard's bytes were read, viewed
// rather than copied (`RecordBytes`). The few fields the graph
// reads on its hot paths stay values beside the bytes, shared with the tree they were taken from: the
// transaction's id, hash and revision hashes, and of each revision its
// hash, object id, parents and a document delta's base (`EncodedRevision`).
//
// The bytes never leave the process and are written once from a tree, so
// they cannot be damaged short of memory corruption; a decoding failure is
// still a FormatError ("Damaged in-memory record"), never a wrong value.
//
// Threads: an encoded transaction is immutable and may be decoded on any
// thread at once. A table is changed by one thread at a time, like a
// standard container. Copies of an encoded table share its entries until one
// of them is changed, which then copies them first (as a copied object of
// trees shares its members): a graph, the open that built it and a memo may
// each hold the table without copying every entry, and a copy read on
// another thread stays as it was while the original changes.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/text_key_table.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle {

// The bytes of one record in the dense in-memory form: a buffer of their
// own, or a part of a larger buffer that every record viewing it keeps
// alive (a lean shard as read from its file, whose records are taken as
// they lie: no copy and no allocation per record). A held buffer is the
// process's own memory, never a map of a file, and nothing changes it while
// it is held, so the bytes stay as they were whatever happens to the file
// they came from. Immutable; copies share the buffer.
class RecordBytes {
 public:
  RecordBytes() noexcept = default;
  // A copy of `own` in a buffer of its own (one allocation).
  explicit RecordBytes(std::string_view own);
  // `bytes` lies within the buffer that `buffer` keeps alive.
  RecordBytes(const std::shared_ptr<const void>& buffer, std::string_view bytes) noexcept
      : data_(buffer, bytes.data()), size_(bytes.size() | kViewed) {}

  std::string_view view() const noexcept { return {data_.get(), size_ & ~kViewed}; }
  std::size_t size() const noexcept { return size_ & ~kViewed; }
  bool empty() const noexcept { return size() == 0; }
  // Whether the bytes lie in a buffer shared with other records.
  bool viewsSharedBuffer() const noexcept { return (size_ & kViewed) != 0; }

 private:
  // The top bit of `size_` marks bytes viewed in a shared buffer.
  static constexpr std::size_t kViewed = ~(~std::size_t{0} >> 1);
  // Shares the buffer's ownership and points at the bytes.
  std::shared_ptr<const char> data_;
  std::size_t size_ = 0;
};

// One transaction record in the dense in-memory form.
class EncodedTransaction {
 public:
  // Encodes `transaction` (ArgumentError "Value nested too deeply for a
  // binary cache value" when it nests deeper than the binary cache form
  // allows); keeps its `transactionId` and `transactionHash` values (null
  // when missing) and the `revisionHash` of each of its `revisions` (null
  // for one without) without copying their texts.
  explicit EncodedTransaction(const Json& transaction);
  // Takes `bytes`, the dense form of a value equal to `transaction` (as a
  // lean shard stores it, decoded into `transaction`), without encoding
  // anything; keeps the same values of `transaction` as above.
  EncodedTransaction(RecordBytes bytes, const Json& transaction);
  // Takes `bytes`, the dense form of a transaction whose `transactionId`,
  // `transactionHash` and revisions' `revisionHash` values are these (as a
  // lean shard's record, read without building its tree).
  EncodedTransaction(RecordBytes bytes, Json id, Json hash, std::vector<Json> revisionHashes);

  EncodedTransaction(const EncodedTransaction&) = delete;
  EncodedTransaction& operator=(const EncodedTransaction&) = delete;

  // The transaction as it was encoded; FormatError "Damaged in-memory
  // record" when the bytes do not decode.
  Json decode() const;
  // Its revision at `index` of `revisions`, or null when there is none.
  // Each thread keeps the last transaction of several revisions it decoded
  // here, so that walking the revisions of one large transaction (an import
  // commits thousands in one) decodes it once, not once per revision.
  Json revision(std::size_t index) const;

  const Json& id() const noexcept { return id_; }
  const Json& hash() const noexcept { return hash_; }
  const std::vector<Json>& revisionHashes() const noexcept { return revisionHashes_; }
  ~EncodedTransaction();

  std::size_t byteSize() const noexcept { return bytes().size(); }
  // The dense form itself, for a cache that stores it as it is.
  std::string_view bytes() const noexcept { return given() ? bytes_.given.view() : bytes_.encoded; }
  // Whether its bytes lie in a buffer shared with other records (RecordBytes).
  bool viewsSharedBuffer() const noexcept { return given() && bytes_.given.viewsSharedBuffer(); }

 private:
  // The bytes it encoded itself, or those it was given: one or the other in
  // the room of a string, told apart by the top bit of `serial_`.
  union Bytes {
    Bytes() noexcept {}
    ~Bytes() {}
    std::string encoded;
    RecordBytes given;
  };
  static constexpr std::uint64_t kGiven = std::uint64_t{1} << 63;
  bool given() const noexcept { return (serial_ & kGiven) != 0; }
  Bytes bytes_;
  // Tells this transaction apart from every other made in the process, also
  // from one made later at the same address, for the decoded one a thread
  // keeps (its top bit: `bytes_` holds `given`).
  std::uint64_t serial_;
  Json id_;
  Json hash_;
  std::vector<Json> revisionHashes_;

  // Keeps the values named above of `transaction`.
  void keepFieldsOf(const Json& transaction);
  // The same, giving the bytes back when it throws.
  void keepFieldsOrLetGo(const Json& transaction);
  // Destroys whichever bytes `bytes_` holds.
  void letGoOfBytes() noexcept;
};

using EncodedTransactionPtr = std::shared_ptr<const EncodedTransaction>;

// One revision of an encoded transaction, with the fields that the graph's
// hot paths read kept as values shared with the tree it was encoded from.
struct EncodedRevision {
  EncodedTransactionPtr transaction;
  std::uint32_t index = 0;
  // The record's `revisionHash`, `objectId` and `parents` (null when
  // missing), and a document delta's `payload.baseRevisionHash` (null for
  // any other payload).
  Json revisionHash;
  Json objectId;
  Json parents;
  Json deltaBase;

  // The revision at `index` of `transaction`'s tree, with its fields.
  static std::shared_ptr<const EncodedRevision> of(EncodedTransactionPtr transaction, std::size_t index,
                                                   const Json& revision);
  // The same with the fields given as they are.
  static std::shared_ptr<const EncodedRevision> of(EncodedTransactionPtr transaction, std::size_t index,
                                                   Json revisionHash, Json objectId, Json parents,
                                                   Json deltaBase);
  // The whole record, decoded (the codec's FormatError as above).
  Json record() const { return transaction->revision(index); }
};

// The `payload.baseRevisionHash` of a revision record whose payload is a
// document delta, else null.
const Json& deltaBaseOf(const Json& revision);

class TransactionTable {
 public:
  // One entry as iteration gives it: the id (the record's own value, or the
  // key it was set under) and the transaction, decoded for an encoded table.
  using Entry = std::pair<const std::string&, Json>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;

    const_iterator() = default;
    Entry operator*() const;
    const_iterator& operator++() {
      if (table_->encoded_)
        ++position_;
      else
        ++tree_;
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.position_ == b.position_ && a.tree_ == b.tree_;
    }

   private:
    friend class TransactionTable;
    const TransactionTable* table_ = nullptr;
    JsonObject::const_iterator tree_{};
    std::size_t position_ = 0;
  };

  // An empty table of trees.
  TransactionTable() = default;
  // The transactions as they are, by id: a full graph's table, no copy of a
  // tree made.
  TransactionTable(JsonObject trees) : trees_(std::move(trees)) {}  // NOLINT: a table of trees is its object
  // Copies share an encoded table's entries (see above). A table moved from
  // is left an empty table of trees.
  TransactionTable(const TransactionTable&) = default;
  TransactionTable& operator=(const TransactionTable&) = default;
  TransactionTable(TransactionTable&& other) noexcept
      : encoded_(std::exchange(other.encoded_, false)),
        trees_(std::move(other.trees_)),
        entries_(std::move(other.entries_)) {}
  TransactionTable& operator=(TransactionTable&& other) noexcept {
    encoded_ = std::exchange(other.encoded_, false);
    trees_ = std::move(other.trees_);
    entries_ = std::move(other.entries_);
    return *this;
  }
  // An empty table that keeps what is set into it encoded.
  static TransactionTable encoded();
  // The same transactions in the same order, each encoded.
  static TransactionTable encodedFrom(const JsonObject& trees);

  bool isEncoded() const noexcept { return encoded_; }
  std::size_t size() const noexcept { return encoded_ ? entries_->slots.size() : trees_.size(); }
  bool empty() const noexcept { return size() == 0; }
  bool contains(std::string_view id) const;
  // The transaction, or null when the table holds none with the id.
  Json find(std::string_view id) const;
  // Its `transactionHash` without decoding it, or null.
  Json hashOf(std::string_view id) const;
  // The encoded transaction, or null (also for a table of trees).
  EncodedTransactionPtr encodedOf(std::string_view id) const;

  // Sets the transaction under `id`, keeping the place of an id held
  // already; an encoded table encodes it (the codec's ArgumentError).
  void set(std::string_view id, const Json& transaction);
  // Sets a transaction encoded already (its id and hash are the record's);
  // an encoded table only (ArgumentError "Encoded transaction needs an
  // encoded table" otherwise).
  void setEncoded(std::string_view id, EncodedTransactionPtr transaction);
  // Adds the transaction last unless the id is held already (then false,
  // and no change).
  bool insertNew(std::string_view id, const Json& transaction);
  // The same for a transaction encoded already, as `setEncoded`; one lookup
  // of the id for a new one.
  bool insertNewEncoded(std::string_view id, const EncodedTransactionPtr& transaction);
  bool erase(std::string_view id);
  // Erases every listed id the table holds; the others keep their order.
  void eraseAll(const std::vector<std::string>& ids);

  // Calls `visit(const std::string& id, const Json& transactionHash)` for
  // every transaction in order, without decoding any (the hash is null when
  // the record has none).
  template <typename Visit>
  void forEachHash(Visit&& visit) const {
    if (encoded_) {
      for (const Slot& slot : entries_->slots)
        visit(slot.id.asString(), slot.transaction->hash());
      return;
    }
    for (const auto& [id, transaction] : trees_) {
      const Json* hash = transaction.isObject() ? transaction.find("transactionHash") : nullptr;
      visit(id, hash != nullptr ? *hash : Json::null());
    }
  }

  // The ids of the transactions that `older` lacks or holds with another
  // `transactionHash`, in this table's order, none decoded. A table that
  // continues `older` (its entries first, the very same records, then new
  // ones, as an extended graph's) is told apart by comparing records, not by
  // looking each id up. The texts live as long as this table is unchanged.
  std::vector<std::string_view> idsChangedSince(const TransactionTable& older) const;

  // Calls `visit(const std::string& id, const EncodedTransactionPtr&)` for
  // every transaction of an encoded table in order; a table of trees visits
  // none.
  template <typename Visit>
  void forEachEncoded(Visit&& visit) const {
    if (!encoded_) return;
    for (const Slot& slot : entries_->slots)
      visit(slot.id.asString(), slot.transaction);
  }

  // The table as an object of trees, in the same order.
  JsonObject trees() const;
  // A table of trees hands its object over and is left empty; an encoded
  // table gives its trees decoded and stays as it is.
  JsonObject takeTrees();
  // Makes room for this many transactions.
  void reserve(std::size_t count);

  const_iterator begin() const;
  const_iterator end() const;

  // The same transactions under the same ids (as JsonObject compares).
  friend bool operator==(const TransactionTable& a, const TransactionTable& b);

 private:
  // The id is the record's own value when it is the key, so that the
  // table holds no copy of its text.
  struct Slot {
    Json id;
    EncodedTransactionPtr transaction;
  };
  static constexpr std::uint32_t kAbsent = 0xffffffffu;
  // The entries of an encoded table, shared by its copies: the slots in
  // insertion order, and an open-addressing index of their positions with
  // the hashes of their ids (text_key_table.h), at most half full: eight
  // bytes a place, where a node-based map took a node of some fifty bytes
  // per id, and a probe compares an id's text only where its hash matches.
  struct Entries {
    std::vector<Slot> slots;
    text_key_detail::Index index;

    // The position in `slots` of the id, or kAbsent; the second form with
    // the id's `textHash` at hand.
    std::uint32_t positionOf(std::string_view id) const noexcept;
    std::uint32_t positionOf(std::string_view id, std::uint64_t hash) const noexcept;
    // The place of the id in `index`, or the free place where it would go.
    std::size_t placeOf(std::string_view id, std::uint64_t hash) const noexcept;
    // Makes `index` large enough for `count` slots and lists every slot.
    void relist(std::size_t count = 0);
  };
  // The entries to change, copied first while other tables share them.
  Entries& owned();
  // Adds an id the entries do not hold, last; the second form at the free
  // place `at` of the index that the id's `hash` leads to, with room made.
  static void addEncoded(Entries& entries, std::string_view id, EncodedTransactionPtr encoded);
  static void addEncoded(Entries& entries, std::string_view id, EncodedTransactionPtr encoded, std::size_t at,
                         std::uint64_t hash);

  bool encoded_ = false;
  JsonObject trees_;
  // Set for an encoded table only.
  std::shared_ptr<Entries> entries_;
};

}  // namespace vardle
