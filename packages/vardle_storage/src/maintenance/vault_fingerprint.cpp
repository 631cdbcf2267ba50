#include "vardle_storage/maintenance/vault_fingerprint.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>

#include "maintenance/maintenance_files.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_fingerprint {

namespace {

constexpr std::string_view kFingerprintAreas[] = {
    vault_layout::kLooseDirectory, vault_layout::kPacksDirectory, vault_layout::kThinningDirectory};

// The paths below the vault folder ("/revisions/...") of the counted names a
// walk of `area` finds.
void addCountedPaths(const std::string& vaultDirectory, std::string_view area, FileSystem& files,
                     const std::function<void(std::string relative)>& add) {
  const std::string root = maintenance::below(vaultDirectory, area);
  maintenance::walkTree(files, root, [&](const std::string& relative, EntryType type) {
    if (type == EntryType::regularFile && countsName(vault_layout::lastSegment(relative)))
      add("/" + std::string(area) + "/" + relative);
    return true;
  });
}

void appendDecimal(std::string& out, std::int64_t value) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, written.ptr);
}

// "<path>|<size>|<modified micros>", into `line`.
void writeLine(const CountedFile& file, std::string& line) {
  line.assign(file.relative);
  line.push_back('|');
  appendDecimal(line, file.size);
  line.push_back('|');
  appendDecimal(line, file.modifiedMicros);
}

// Byte order of the lines, decided by their paths where it can be: two
// different paths without "|" differ before either line's first "|", or one
// is the start of the other, whose next byte then meets that "|".
class LineOrder {
 public:
  bool operator()(const CountedFile& a, const CountedFile& b) const {
    if (a.relative.find('|') != std::string_view::npos || b.relative.find('|') != std::string_view::npos)
      return byWholeLines(a, b);
    const std::size_t common = std::min(a.relative.size(), b.relative.size());
    const int order = std::memcmp(a.relative.data(), b.relative.data(), common);
    if (order != 0) return order < 0;
    if (a.relative.size() == b.relative.size()) return byWholeLines(a, b);
    const auto next = [common](std::string_view longer) {
      return static_cast<unsigned char>(longer[common]);
    };
    return a.relative.size() < b.relative.size() ? static_cast<unsigned char>('|') < next(b.relative)
                                                 : next(a.relative) < static_cast<unsigned char>('|');
  }

 private:
  bool byWholeLines(const CountedFile& a, const CountedFile& b) const {
    writeLine(a, left_);
    writeLine(b, right_);
    return left_ < right_;
  }

  mutable std::string left_;
  mutable std::string right_;
};

}  // namespace

bool countsName(std::string_view name) noexcept {
  return !name.starts_with('.') && (name.ends_with(".json") || name.ends_with(".zip"));
}

void addCountedFilesBelow(const std::string& vaultDirectory, std::string_view area, FileSystem& files,
                          std::deque<std::string>& paths, std::vector<CountedFile>& into) {
  addCountedPaths(vaultDirectory, area, files, [&](std::string relative) {
    const std::optional<EntryStatus> status =
        files.linkStatus(maintenance::below(vaultDirectory, std::string_view(relative).substr(1)));
    // A file removed since the listing is no longer part of the area.
    if (!status || status->type != EntryType::regularFile) return;
    paths.push_back(std::move(relative));
    into.push_back({paths.back(), status->size, status->modifiedMicros});
  });
}

std::string fingerprintOf(std::vector<CountedFile>& counted) {
  // Listings arrive in path order nearly always, which is line order unless
  // a path continues another one.
  const LineOrder order;
  if (!std::is_sorted(counted.begin(), counted.end(), order))
    std::sort(counted.begin(), counted.end(), order);
  // The canonical text of the list of lines, hashed as it is written, a
  // few pages at a time.
  constexpr std::size_t kHashedPiece = 64 * 1024;
  digest::Sha256 hasher;
  std::string line;
  std::string text;
  text.reserve(kHashedPiece + 1024);
  for (std::size_t i = 0; i < counted.size(); ++i) {
    writeLine(counted[i], line);
    text.push_back(i == 0 ? '[' : ',');
    canonical::appendString(text, line);
    if (text.size() >= kHashedPiece) {
      hasher.update(text);
      text.clear();
    }
  }
  text.append(counted.empty() ? "[]" : "]");
  hasher.update(text);
  return hasher.finishHex();
}

std::string vaultFingerprint(const std::string& vaultDirectory, FileSystem& files) {
  std::vector<std::string> paths;
  for (const std::string_view area : kFingerprintAreas)
    addCountedPaths(vaultDirectory, area, files,
                    [&paths](std::string relative) { paths.push_back(std::move(relative)); });
  // Most of the time goes to the statuses of a large vault's files, so they
  // are read on several threads where the machine has them.
  std::vector<std::optional<CountedFile>> statuses(paths.size());
  maintenance::forEachIndex(paths.size(), [&](std::size_t i) {
    const std::optional<EntryStatus> status =
        files.linkStatus(maintenance::below(vaultDirectory, std::string_view(paths[i]).substr(1)));
    // A file removed since the listing is no longer part of the area.
    if (status && status->type == EntryType::regularFile)
      statuses[i] = CountedFile{paths[i], status->size, status->modifiedMicros};
  });
  std::vector<CountedFile> counted;
  counted.reserve(paths.size());
  for (const std::optional<CountedFile>& file : statuses)
    if (file) counted.push_back(*file);
  statuses = {};
  return fingerprintOf(counted);
}

}  // namespace vardle::vault_fingerprint
