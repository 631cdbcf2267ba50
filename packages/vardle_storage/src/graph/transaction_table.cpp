#include "vardle_storage/graph/transaction_table.h"

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"

namespace vardle {

namespace {

const Json& memberOrNull(const Json& record, std::string_view key) {
  if (!record.isObject()) return Json::null();
  const Json* found = record.find(key);
  return found != nullptr ? *found : Json::null();
}

}  // namespace

// --- EncodedTransaction ----------------------------------------------------------

EncodedTransaction::EncodedTransaction(const Json& transaction)
    : bytes_(binary_value::encodeBinaryValue(transaction)),
      id_(memberOrNull(transaction, "transactionId")),
      hash_(memberOrNull(transaction, "transactionHash")) {
  bytes_.shrink_to_fit();
  const Json& revisions = memberOrNull(transaction, "revisions");
  if (!revisions.isArray()) return;
  revisionHashes_.reserve(revisions.size());
  for (const Json& revision : revisions.asArray())
    revisionHashes_.push_back(memberOrNull(revision, "revisionHash"));
}

Json EncodedTransaction::decode() const { return binary_value::decodeBinaryValue(bytes_); }

Json EncodedTransaction::revision(std::size_t index) const {
  const Json transaction = decode();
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
  table.entries_ = std::make_shared<Entries>();
  return table;
}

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
  return encoded_ ? entries_->positions.find(id) != entries_->positions.end() : trees_.contains(id);
}

Json TransactionTable::find(std::string_view id) const {
  if (!encoded_) {
    const Json* found = trees_.find(id);
    return found != nullptr ? *found : Json();
  }
  const auto found = entries_->positions.find(id);
  return found != entries_->positions.end() ? entries_->slots[found->second].transaction->decode() : Json();
}

Json TransactionTable::hashOf(std::string_view id) const {
  if (!encoded_) {
    const Json* found = trees_.find(id);
    return found != nullptr ? memberOrNull(*found, "transactionHash") : Json();
  }
  const auto found = entries_->positions.find(id);
  return found != entries_->positions.end() ? entries_->slots[found->second].transaction->hash() : Json();
}

EncodedTransactionPtr TransactionTable::encodedOf(std::string_view id) const {
  if (!encoded_) return nullptr;
  const auto found = entries_->positions.find(id);
  return found != entries_->positions.end() ? entries_->slots[found->second].transaction : nullptr;
}

void TransactionTable::set(std::string_view id, const Json& transaction) {
  if (!encoded_) {
    trees_.set(id, transaction);
    return;
  }
  setEncoded(id, std::make_shared<const EncodedTransaction>(transaction));
}

void TransactionTable::setEncoded(std::string_view id, EncodedTransactionPtr encoded) {
  if (!encoded_) throw ArgumentError("Encoded transaction needs an encoded table");
  Entries& entries = owned();
  if (const auto found = entries.positions.find(id); found != entries.positions.end()) {
    entries.slots[found->second].transaction = std::move(encoded);
    return;
  }
  const Json& own = encoded->id();
  Json key = own.isString() && own.asString() == id ? own : Json(id);
  entries.slots.push_back({key, std::move(encoded)});
  try {
    entries.positions.emplace(std::move(key), static_cast<std::uint32_t>(entries.slots.size() - 1));
  } catch (...) {
    entries.slots.pop_back();
    throw;
  }
}

bool TransactionTable::insertNew(std::string_view id, const Json& transaction) {
  if (!encoded_) return trees_.insertNew(std::string(id), Json(transaction));
  if (contains(id)) return false;
  set(id, transaction);
  return true;
}

bool TransactionTable::erase(std::string_view id) {
  if (!encoded_) return trees_.erase(id);
  const auto found = entries_->positions.find(id);
  if (found == entries_->positions.end()) return false;
  eraseAll({std::string(id)});
  return true;
}

void TransactionTable::eraseAll(const std::vector<std::string>& ids) {
  if (!encoded_) {
    for (const std::string& id : ids)
      trees_.erase(id);
    return;
  }
  std::vector<bool> gone(entries_->slots.size(), false);
  bool any = false;
  for (const std::string& id : ids)
    if (const auto found = entries_->positions.find(id); found != entries_->positions.end()) {
      gone[found->second] = true;
      any = true;
    }
  if (!any) return;
  Entries& entries = owned();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.slots.size(); ++i)
    if (!gone[i]) entries.slots[kept++] = std::move(entries.slots[i]);
  entries.slots.resize(kept);
  reindex(entries);
}

void TransactionTable::reindex(Entries& entries) {
  entries.positions.clear();
  for (std::size_t i = 0; i < entries.slots.size(); ++i)
    entries.positions.emplace(entries.slots[i].id, static_cast<std::uint32_t>(i));
}

JsonObject TransactionTable::trees() const {
  if (!encoded_) return trees_;
  JsonObject trees;
  trees.reserve(entries_->slots.size());
  for (const Slot& slot : entries_->slots)
    trees.set(slot.id.asString(), slot.transaction->decode());
  return trees;
}

JsonObject TransactionTable::takeTrees() {
  if (encoded_) return trees();
  return std::exchange(trees_, JsonObject());
}

void TransactionTable::reserve(std::size_t count) {
  if (!encoded_) {
    trees_.reserve(count);
    return;
  }
  Entries& entries = owned();
  entries.slots.reserve(count);
  entries.positions.reserve(count);
}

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
  return {slot.id.asString(), slot.transaction->decode()};
}

bool operator==(const TransactionTable& a, const TransactionTable& b) {
  if (!a.encoded_ && !b.encoded_) return a.trees_ == b.trees_;
  if (a.size() != b.size()) return false;
  for (const auto& [id, transaction] : a)
    if (b.find(id) != transaction) return false;
  return true;
}

}  // namespace vardle
