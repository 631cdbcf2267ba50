#include "vardle_storage/graph/transaction_table.h"

#include <algorithm>
#include <functional>

#include "graph/dense_record.h"
#include "vardle_domain/errors.h"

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
    : bytes_(dense_record::encode(transaction)),
      id_(memberOrNull(transaction, "transactionId")),
      hash_(memberOrNull(transaction, "transactionHash")) {
  const Json& revisions = memberOrNull(transaction, "revisions");
  if (!revisions.isArray()) return;
  revisionHashes_.reserve(revisions.size());
  for (const Json& revision : revisions.asArray())
    revisionHashes_.push_back(memberOrNull(revision, "revisionHash"));
}

Json EncodedTransaction::decode() const { return dense_record::decode(bytes_); }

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
  return table;
}

TransactionTable TransactionTable::encodedFrom(const JsonObject& trees) {
  TransactionTable table = encoded();
  table.reserve(trees.size());
  for (const auto& [id, transaction] : trees)
    table.set(id, transaction);
  return table;
}

bool TransactionTable::contains(std::string_view id) const {
  return encoded_ ? positionOf(id) != kAbsent : trees_.contains(id);
}

Json TransactionTable::find(std::string_view id) const {
  if (!encoded_) {
    const Json* found = trees_.find(id);
    return found != nullptr ? *found : Json();
  }
  const std::uint32_t found = positionOf(id);
  return found != kAbsent ? entries_[found].transaction->decode() : Json();
}

Json TransactionTable::hashOf(std::string_view id) const {
  if (!encoded_) {
    const Json* found = trees_.find(id);
    return found != nullptr ? memberOrNull(*found, "transactionHash") : Json();
  }
  const std::uint32_t found = positionOf(id);
  return found != kAbsent ? entries_[found].transaction->hash() : Json();
}

EncodedTransactionPtr TransactionTable::encodedOf(std::string_view id) const {
  if (!encoded_) return nullptr;
  const std::uint32_t found = positionOf(id);
  return found != kAbsent ? entries_[found].transaction : nullptr;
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
  if (const std::uint32_t found = positionOf(id); found != kAbsent) {
    entries_[found].transaction = std::move(encoded);
    return;
  }
  const Json& own = encoded->id();
  Json key = own.isString() && own.asString() == id ? own : Json(id);
  entries_.push_back({key, std::move(encoded)});
  try {
    index(static_cast<std::uint32_t>(entries_.size() - 1));
  } catch (...) {
    entries_.pop_back();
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
  if (positionOf(id) == kAbsent) return false;
  eraseAll({std::string(id)});
  return true;
}

void TransactionTable::eraseAll(const std::vector<std::string>& ids) {
  if (!encoded_) {
    for (const std::string& id : ids)
      trees_.erase(id);
    return;
  }
  std::vector<bool> gone(entries_.size(), false);
  bool any = false;
  for (const std::string& id : ids)
    if (const std::uint32_t found = positionOf(id); found != kAbsent) {
      gone[found] = true;
      any = true;
    }
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!gone[i]) entries_[kept++] = std::move(entries_[i]);
  entries_.resize(kept);
  reindex();
}

std::uint32_t TransactionTable::positionOf(std::string_view id) const noexcept {
  if (slots_.empty()) return kAbsent;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>()(id) & mask;; at = (at + 1) & mask) {
    const std::uint32_t position = slots_[at];
    if (position == kAbsent || entries_[position].id.asString() == id) return position;
  }
}

void TransactionTable::index(std::uint32_t position) {
  if (2 * (static_cast<std::size_t>(position) + 1) > slots_.size()) {
    reindex(position + 1);
    return;
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = std::hash<std::string_view>()(entries_[position].id.asString()) & mask;
  while (slots_[at] != kAbsent)
    at = (at + 1) & mask;
  slots_[at] = position;
}

void TransactionTable::reindex(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * std::max(count, entries_.size()))
    size *= 2;
  if (size != slots_.size()) {
    std::vector<std::uint32_t>(size, kAbsent).swap(slots_);
  } else {
    std::fill(slots_.begin(), slots_.end(), kAbsent);
  }
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t at = std::hash<std::string_view>()(entries_[i].id.asString()) & mask;
    while (slots_[at] != kAbsent)
      at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(i);
  }
}

JsonObject TransactionTable::trees() const {
  if (!encoded_) return trees_;
  JsonObject trees;
  trees.reserve(entries_.size());
  for (const Slot& slot : entries_)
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
  entries_.reserve(count);
  if (2 * count > slots_.size()) reindex(count);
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
    it.position_ = entries_.size();
  else
    it.tree_ = trees_.end();
  return it;
}

TransactionTable::Entry TransactionTable::const_iterator::operator*() const {
  if (!table_->encoded_) return {tree_->first, tree_->second};
  const Slot& slot = table_->entries_[position_];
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
