// Feeds arbitrary bytes to the readers of storage's per-device cache files
// (the cache-file frame, the verified-transaction cache, lean shards, the
// owner index and the markers of unpacked packs), as a damaged or foreign
// file in the cache folder would. The bytes go to each reader as they are and
// framed as a sound file of its kind, so that mutations reach the payload
// decoders past the frame's checksum. Every reader must answer with a value
// or none, never fail; an owner index that loads must save to bytes that
// load back to the same index. Any exception, crash or sanitizer report is a
// finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "cache/verified_cache.h"
#include "packs/unpacked_packs.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/owner_index.h"

namespace {

using namespace vardle;

constexpr char kVaultId[] = "11111111-1111-4111-8111-111111111111";
constexpr char kCache[] = "/cache";
const std::string kPack = "/vault/revisions/packs/" + std::string(64, 'a') + ".zip";

[[noreturn]] void refused() { throw FileSystemError("Not offered by the fuzzing file system", "/"); }

// A file system whose every regular file holds the same bytes and whose
// folders are empty; everything else is refused.
class OneFile final : public FileSystem {
 public:
  explicit OneFile(std::string_view bytes) : bytes_(bytes) {}
  std::optional<EntryStatus> status(const std::string&) override { return entry(); }
  std::optional<EntryStatus> linkStatus(const std::string&) override { return entry(); }
  std::optional<std::string> readLink(const std::string&) override { return std::nullopt; }
  std::optional<std::string> readRegularFile(const std::string&, std::size_t maxBytes) override {
    return bytes_.substr(0, maxBytes);
  }
  std::string readFile(const std::string&) override { return bytes_; }
  std::vector<DirectoryEntry> list(const std::string&) override { return {}; }
  std::unique_ptr<NewFile> createNew(const std::string&) override { refused(); }
  void flushDirectory(const std::string&) override { refused(); }
  void createDirectory(const std::string&) override { refused(); }
  void renameNoReplace(const std::string&, const std::string&) override { refused(); }
  void renameReplacing(const std::string&, const std::string&) override { refused(); }
  void link(const std::string&, const std::string&) override { refused(); }
  bool remove(const std::string&) override { refused(); }

 private:
  std::optional<EntryStatus> entry() const {
    return EntryStatus{EntryType::regularFile, static_cast<std::int64_t>(bytes_.size()), 1};
  }
  std::string bytes_;
};

void readEveryKind(std::string_view bytes) {
  OneFile files(bytes);
  const auto verified = verified_cache::VerifiedCache::load(files, kCache, kVaultId);
  (void)verified->takeUnusable();
  for (std::uint32_t shard = 0; shard < verified_cache::kLeanShards; ++shard)
    (void)verified->leanTransaction("/revisions/loose/r/a.json", {static_cast<std::int64_t>(bytes.size()), 1},
                                    files);

  if (const auto owners = OwnerIndex::tryLoad(files, "/cache/owners.cache", kVaultId)) {
    const std::string saved = owners->serialize(kVaultId);
    OneFile again(saved);
    const auto reloaded = OwnerIndex::tryLoad(again, "/cache/owners.cache", kVaultId);
    if (!reloaded || reloaded->serialize(kVaultId) != saved) std::abort();
  }

  (void)unpacked_packs::unpackedFiles(files, kCache, kPack, {static_cast<std::int64_t>(bytes.size()), 1});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readEveryKind(bytes);
  for (const cache_file::Kind& kind : {verified_cache::kFileKind, verified_cache::kLeanKind,
                                       OwnerIndex::kFileKind, unpacked_packs::kMarkerKind})
    readEveryKind(cache_file::frame(kind, bytes));
  (void)verified_cache::VerifiedCache::parseLeanShard(bytes, kVaultId, 0);
  return 0;
}
