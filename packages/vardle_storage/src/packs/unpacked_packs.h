#pragma once

// The unpacked pack cache: the transactions of each revision pack written
// out as single files in the per-device graph cache folder, so that a lean
// open can treat them like loose files (read, verify, spill against and
// reload from them) without opening the archive again.
//
// Layout below the cache folder:
//   unpacked/<pack name>/<transactionId>.tx.json  one transaction, the JSON
//       encoder's text of the record as read from the pack (UTF-8, no white
//       space, keys in the record's order);
//   unpacked/<pack name>/complete.bin  the marker, written last: a cache
//       file (cache_file.h, kind "unpacked-pack" version 1, with a checksum)
//       holding the binary value {"size", "modified", "count",
//       "transactions"}: the pack file's size in bytes and modification time
//       in microseconds when it was unpacked, the number of transaction
//       files, and each transaction id with the transactionHash that the
//       verified archive gave for it. A pack written within one timestamp
//       tick before the open is not unpacked (vault_graph_memo.h,
//       `trustHorizon`): the marker would vouch for it by its status. A
//       folder with the earlier "complete.json" marker counts as unmarked.
// The pack name is the pack file's last path segment without ".zip". Only
// packs named by a lower-case SHA-256 digest (as every published pack is)
// get a folder: a name from the vault folder is never composed into a cache
// path unchecked, so "..zip" or "...zip" cannot name the cache folder itself.
//
// Trust: a folder is used only when its marker matches the pack file's
// current size and modification time and lists exactly the transaction files
// present; the caller then checks every file's transaction against the
// marker (id and hash) and in full before it takes any of them. A folder
// without a marker (an interrupted unpack), stale or with a file that fails
// is dropped and rewritten from the archive, which stays the authority.
//
// Failures: none of these functions raises for a file-system, format or
// type error; a failed unpack yields no files, a failed lookup yields none,
// failed removals are ignored. Everything goes through the FileSystem given.
//
// Threads: the cache folder belongs to one device and is written only by
// lean opens with that folder, which their caller serialises; within one
// open, different packs' folders may be handled by different threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"

namespace vardle::unpacked_packs {

inline constexpr std::string_view kMarkerName = "complete.bin";
// A marker lists at most 1,024 ids with their hashes: far below its limit.
inline constexpr cache_file::Kind kMarkerKind{"unpacked-pack", 1, 1'048'576};

// The last "/"-separated segment of `packPath`, without a final ".zip".
std::string packName(std::string_view packPath);

// "<cacheDirectory>/unpacked/<pack name>", or nullopt when the pack name is
// not a lower-case SHA-256 hex digest.
std::optional<std::string> unpackedDirectory(const std::string& cacheDirectory, std::string_view packPath);

// One transaction file written by `unpackTo`.
struct UnpackedFile {
  std::string path;
  // "/unpacked/<pack name>/<transactionId>.tx.json", the file's key in the
  // per-device caches.
  std::string relativePath;
  // The status of the written file.
  FileStatus status;
  Json transaction;
};

// Rewrites the pack's folder from its verified `transactions` (the pack file
// had `packStatus`) and returns the written files in transaction order.
// Returns nothing when anything fails (what was written stays; without the
// marker it is never used) or when the pack has no folder of its own.
std::vector<UnpackedFile> unpackTo(FileSystem& files, const std::string& cacheDirectory,
                                   std::string_view packPath, const FileStatus& packStatus,
                                   const std::vector<Json>& transactions) noexcept;

// A complete folder: its transaction files sorted by path in code-unit
// order, and the transaction hash its marker promises for each file.
struct UnpackedFolder {
  struct File {
    std::string path;
    std::string relativePath;
    std::string transactionId;
    std::string transactionHash;
  };
  std::vector<File> files;
};

// The pack's folder when it is complete for the pack file at `packStatus`;
// nullopt when it is missing, unmarked, stale, malformed or unreadable.
std::optional<UnpackedFolder> unpackedFiles(FileSystem& files, const std::string& cacheDirectory,
                                            std::string_view packPath, const FileStatus& packStatus) noexcept;

// Deletes the pack's folder with everything in it; ignores every error.
void dropUnpacked(FileSystem& files, const std::string& cacheDirectory, std::string_view packPath) noexcept;

// Deletes every entry of "<cacheDirectory>/unpacked" whose name is not in
// `packNames`. The first error ends the pruning; the rest waits for the next.
void pruneUnpacked(FileSystem& files, const std::string& cacheDirectory,
                   const std::vector<std::string>& packNames) noexcept;

}  // namespace vardle::unpacked_packs
