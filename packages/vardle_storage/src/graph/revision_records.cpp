#include "vardle_storage/graph/revision_records.h"

namespace vardle {

bool RevisionRecords::insertNew(const Json& revision) {
  const Json& hash = revision["revisionHash"];
  const auto [entry, inserted] = positions_.try_emplace(hash, static_cast<std::uint32_t>(records_.size()));
  if (!inserted) return false;
  try {
    records_.push_back(revision);
  } catch (...) {
    positions_.erase(entry);
    throw;
  }
  return true;
}

void RevisionRecords::set(const Json& revision) {
  const auto found = positions_.find(revision["revisionHash"].asString());
  if (found == positions_.end()) {
    insertNew(revision);
    return;
  }
  records_[found->second] = revision;
}

const Json* RevisionRecords::find(std::string_view hash) const {
  const auto found = positions_.find(hash);
  return found == positions_.end() ? nullptr : &records_[found->second];
}

const Json& RevisionRecords::get(std::string_view hash) const {
  const Json* record = find(hash);
  return record != nullptr ? *record : Json::null();
}

void RevisionRecords::reserve(std::size_t count) {
  records_.reserve(count);
  positions_.reserve(count);
}

}  // namespace vardle
