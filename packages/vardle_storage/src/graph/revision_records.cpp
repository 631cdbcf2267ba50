/*
 * Keeps revisions in insertion order and finds them by hash through a map from hash to position. A
 * revision is held either as a plain value in `records_` or in encoded form in `encoded_`, at the
 * same position in both; the encoded form wins when a record is read. `encoded_` stays empty until
 * the first encoded revision arrives, and from then on grows along with `records_`.
 */
#include "vardle_storage/graph/revision_records.h"

namespace vardle {

bool RevisionRecords::insertNew(const Json& revision) {
  const Json& hash = revision["revisionHash"];
  const auto [entry, inserted] = positions_.try_emplace(hash, static_cast<std::uint32_t>(records_.size()));
  if (!inserted) return false;
  try {
    records_.push_back(revision);
    if (!encoded_.empty()) encoded_.resize(records_.size());
  } catch (...) {
    // The entry's position is the size before the insert, so a larger size means the record was
    // appended before the throw: with 3 records the entry holds 3, and only a size of 4 needs the
    // pop.
    if (records_.size() > entry->second) records_.pop_back();
    positions_.erase(entry);
    throw;
  }
  return true;
}

bool RevisionRecords::insertNewEncoded(std::shared_ptr<const EncodedRevision> revision) {
  const auto [entry, inserted] =
      positions_.try_emplace(revision->revisionHash, static_cast<std::uint32_t>(records_.size()));
  if (!inserted) return false;
  try {
    records_.emplace_back();
    // Earlier plain records get null here: after 3 of them, the first encoded revision makes this
    // 4 long with three nulls.
    encoded_.resize(records_.size());
  } catch (...) {
    if (records_.size() > entry->second) records_.pop_back();
    positions_.erase(entry);
    throw;
  }
  encoded_.back() = std::move(revision);
  return true;
}

void RevisionRecords::setEncoded(std::shared_ptr<const EncodedRevision> revision) {
  const auto found = positions_.find(revision->revisionHash.asString());
  if (found == positions_.end()) {
    insertNewEncoded(std::move(revision));
    return;
  }
  // Growing may throw, so it comes before the plain record is dropped.
  if (encoded_.size() < records_.size()) encoded_.resize(records_.size());
  records_[found->second] = Json();
  encoded_[found->second] = std::move(revision);
}

Json RevisionRecords::record(std::string_view hash) const {
  const auto found = positions_.find(hash);
  return found == positions_.end() ? Json() : recordAt(found->second);
}

Json RevisionRecords::recordAt(std::size_t position) const {
  if (const EncodedRevision* encoded = encodedAt(position)) return encoded->record();
  return records_[position];
}

const std::shared_ptr<const EncodedRevision>& RevisionRecords::sharedEncodedAt(
    std::size_t position) const noexcept {
  static const std::shared_ptr<const EncodedRevision> none;
  return position < encoded_.size() ? encoded_[position] : none;
}

const std::shared_ptr<const EncodedRevision>* RevisionRecords::encodedOf(std::string_view hash) const {
  const auto found = positions_.find(hash);
  if (found == positions_.end() || found->second >= encoded_.size() || !encoded_[found->second])
    return nullptr;
  return &encoded_[found->second];
}

bool operator==(const RevisionRecords& a, const RevisionRecords& b) {
  if (a.encoded_.empty() && b.encoded_.empty()) return a.records_ == b.records_;
  if (a.size() != b.size()) return false;
  // Goes through `recordAt`, so a plain and an encoded copy of one revision can compare equal;
  // order counts.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.recordAt(i) != b.recordAt(i)) return false;
  return true;
}

void RevisionRecords::set(const Json& revision) {
  const auto found = positions_.find(revision["revisionHash"].asString());
  if (found == positions_.end()) {
    insertNew(revision);
    return;
  }
  records_[found->second] = revision;
  // An encoded form left here would hide the new record from `recordAt`.
  if (found->second < encoded_.size()) encoded_[found->second] = nullptr;
}

const Json* RevisionRecords::find(std::string_view hash) const {
  const auto found = positions_.find(hash);
  // For a revision held encoded this points at the null placeholder; `record` gives its contents.
  return found == positions_.end() ? nullptr : &records_[found->second];
}

const Json& RevisionRecords::get(std::string_view hash) const {
  const Json* record = find(hash);
  return record != nullptr ? *record : Json::null();
}

void RevisionRecords::reserve(std::size_t count) {
  records_.reserve(count);
  if (!encoded_.empty()) encoded_.reserve(count);
  positions_.reserve(count);
}

}  // namespace vardle
