#include "vardle_storage/graph/transaction_paths.h"

#include "vardle_domain/utf16.h"

namespace vardle {
namespace {

constexpr std::string_view kFileSuffix = ".json";

// Whether `path` is "<folder>/<id>.json", and the folder when it is.
std::optional<std::string_view> folderOfFileNamedBy(std::string_view path, std::string_view id) {
  if (id.empty() || path.size() < id.size() + kFileSuffix.size() + 1) return std::nullopt;
  const std::size_t nameAt = path.size() - kFileSuffix.size() - id.size();
  if (path.substr(path.size() - kFileSuffix.size()) != kFileSuffix || path.substr(nameAt, id.size()) != id ||
      path[nameAt - 1] != '/')
    return std::nullopt;
  return path.substr(0, nameAt - 1);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::uint32_t TransactionPaths::folderNumber(std::string_view folder) {
  // Files are assigned in listing order, folder after folder: the folder of
  // the file before, compared, spares hashing the next one's.
  if (lastFolder_ < folders_.size() && folders_[lastFolder_] == folder) return lastFolder_;
  if (const auto found = folderNumbers_.find(folder); found != folderNumbers_.end())
    return lastFolder_ = found->second;
  const auto number = static_cast<std::uint32_t>(folders_.size());
  folders_.emplace_back(folder);
  folderNumbers_.emplace(std::string(folder), number);
  return lastFolder_ = number;
}

void TransactionPaths::assign(const Json& id, std::string_view path) {
  Place place;
  if (const std::optional<std::string_view> folder = folderOfFileNamedBy(path, id.asString())) {
    place.folder = folderNumber(*folder);
  } else {
    place.other = static_cast<std::uint32_t>(otherPaths_.size());
    otherPaths_.emplace_back(path);
  }
  const auto [entry, inserted] = entries_.try_emplace(id, place);
  if (inserted) return;
  // A path named otherwise that is replaced gives its slot to the new one,
  // or frees its text.
  if (entry->second.other != kNamedById) {
    if (place.other != kNamedById) {
      otherPaths_[entry->second.other] = std::move(otherPaths_.back());
      otherPaths_.pop_back();
      place.other = entry->second.other;
    } else {
      otherPaths_[entry->second.other] = std::string();
    }
  }
  entry->second = place;
}

const TransactionPaths::Entry* TransactionPaths::find(std::string_view id) const {
  const auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : &*found;
}

const TransactionPaths::Entry* TransactionPaths::findFrom(std::string_view id, std::size_t& hint) const {
  if (hint < entries_.size()) {
    const Entry& entry = *(entries_.begin() + static_cast<std::ptrdiff_t>(hint));
    const std::string_view held = entry.first.asString();
    // Keys are the records' own id values, which the callers' ids usually
    // share: the same bytes need no comparing.
    if (held.size() == id.size() && (held.data() == id.data() || held == id)) {
      ++hint;
      return &entry;
    }
  }
  const auto found = entries_.find(id);
  if (found == entries_.end()) return nullptr;
  hint = static_cast<std::size_t>(found - entries_.begin()) + 1;
  return &*found;
}

void TransactionPaths::writePath(const Entry* entry, std::string& out) const {
  out.clear();
  if (entry == nullptr) return;
  if (entry->second.other != kNamedById) {
    out = otherPaths_[entry->second.other];
    return;
  }
  const std::string& folder = folders_[entry->second.folder];
  const std::string& id = entry->first.asString();
  out.reserve(folder.size() + 1 + id.size() + kFileSuffix.size());
  out.append(folder).append(1, '/').append(id).append(kFileSuffix);
}

std::optional<std::string> TransactionPaths::pathOf(std::string_view id) const {
  const Entry* entry = find(id);
  if (entry == nullptr) return std::nullopt;
  std::string path;
  writePath(entry, path);
  return path;
}

bool TransactionPaths::pathLess(const Entry* a, const Entry* b, std::string& scratchA,
                                std::string& scratchB) const {
  if (a == b) return false;
  if (a != nullptr && b != nullptr && a->second.other == kNamedById && b->second.other == kNamedById &&
      a->second.folder == b->second.folder) {
    // "<folder>/<id>.json" in one folder: the ids decide, unless one is the
    // start of the other and the suffix comes into play.
    const std::string& idA = a->first.asString();
    const std::string& idB = b->first.asString();
    if (!startsWith(idA, idB) && !startsWith(idB, idA)) return utf16::less(idA, idB);
  }
  writePath(a, scratchA);
  writePath(b, scratchB);
  return utf16::less(scratchA, scratchB);
}

bool operator==(const TransactionPaths& a, const TransactionPaths& b) {
  if (a.size() != b.size()) return false;
  std::string pathA;
  std::string pathB;
  for (const TransactionPaths::Entry& entry : a.entries_) {
    const TransactionPaths::Entry* other = b.find(entry.first.asString());
    if (other == nullptr) return false;
    a.writePath(&entry, pathA);
    b.writePath(other, pathB);
    if (pathA != pathB) return false;
  }
  return true;
}

}  // namespace vardle
