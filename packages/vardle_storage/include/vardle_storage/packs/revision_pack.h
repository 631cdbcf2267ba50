#pragma once

// Revision packs: up to 1,024 transactions of one vault in one ZIP file,
// `<vault>/revisions/packs/<sha256>.zip`, named by the SHA-256 of its bytes.
// Members: `pack.json` (the canonical JSON of the manifest: formatId
// "vardle/revision-pack", formatVersion 1, vaultId, entries sorted by
// transactionId, each {transactionId, transactionHash, path,
// uncompressedBytes}), then `transactions/<transactionId>.json` holding the
// transaction file's bytes unchanged, in transaction id order. Members are
// deflated at level 6 with fixed times, so the same transactions give the
// same pack bytes and name with the same zlib.
//
// Writers publish through `<vault>/staging/pack-<uuid>/bundle.tmp` (or
// `pack-<owner>.<uuid>` for a writer that names itself): the
// staged file is read back, renamed into place without replacing anything,
// both folders are synchronised and the published file is read back once
// more. A pack that is already there is never rewritten; only its hash is
// checked. A failed publish removes its staging folder; a published pack
// whose final read-back fails stays and the failure is reported.
//
// The reader treats every byte as hostile: it finds the directory itself,
// checks every count, offset and size against the file and the limits below
// before it allocates or inflates, and verifies each transaction's hash.
//
// Failures are FormatError with the fixed texts listed on each function;
// file-system errors pass through unchanged. No function holds a lock; all
// may run on any thread. Every file access goes through the FileSystem given.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/transaction_table.h"

namespace vardle::revision_pack {

inline constexpr std::size_t kMaxTransactions = 1024;
inline constexpr std::size_t kMaxTransactionBytes = 67'108'864;  // 64 MiB, per source
inline constexpr std::size_t kMaxSourceBytes = 133'169'152;      // 127 MiB, all sources
inline constexpr std::size_t kMaxPackBytes = 67'108'864;         // 64 MiB, the encoded file
inline constexpr std::size_t kMaxManifestBytes = 1'048'576;      // pack.json

inline constexpr std::string_view kFormatId = "vardle/revision-pack";

// One transaction of a pack: the parsed record and the member's bytes.
struct PackedTransaction {
  Json record;
  std::string bytes;
};

// Transaction id and bytes, as history rewrites hand them over.
using TransactionBytes = std::vector<std::pair<std::string, std::string>>;

// Packs the loose transaction files `sources` (taken in path order) of the
// vault `vaultId` and returns the published pack's path. `validated` maps
// transaction id to the validated transaction record of the vault's graph;
// every source must be listed there with the same transactionHash.
// Texts: "Invalid pack transaction count" (0 or more than 1,024 sources),
// "Pack source is not a regular file" (links are not followed), "Pack source
// exceeds size limit" (one file over 64 MiB), "Pack sources exceed size
// limit" (over 127 MiB read), "Expected JSON object" and the strict reader's
// texts, "Pack source differs from validated graph" (another vault, a hash
// that is wrong or not the graph's, an id given twice), then those of
// publishing: "Vault schema validation failed", "Encoded pack exceeds size
// limit", "Pack directory is a symlink", "Staged pack differs from sources",
// "Existing pack differs from content hash", and the reader's texts.
// A writer that names itself with `owner` stages in
// `staging/pack-<owner>.<uuid>`, so that removeLeftStaging finds what a
// killed run of its own left.
std::string writeRevisionPack(FileSystem& files, const std::string& vaultDirectory,
                              const std::string& vaultId, std::vector<std::string> sources,
                              const TransactionTable& validated, std::string_view owner = {});

// Removes the staging folders that packing runs of `owner` left when they
// were killed. The caller makes sure no such run is under way (the writer
// lock of the replica `owner`); file-system errors pass through.
void removeLeftStaging(FileSystem& files, const std::string& vaultDirectory, std::string_view owner);

// As writeRevisionPack for transactions held in memory, keyed by id (the
// key must equal the record's transactionId). Size failures all read "Pack
// sources exceed size limit".
std::string writeRevisionPackFromBytes(FileSystem& files, const std::string& vaultDirectory,
                                       const std::string& vaultId, const TransactionBytes& transactions,
                                       const TransactionTable& validated);

// Checks one parsed transaction of a pack in place of the pack's own contract
// and hash checks, for a caller that checks transactions at least as
// thoroughly anyway (the graph open), so that they do not run twice. Throws
// for a transaction it does not vouch for; its errors pass through. Empty
// for the pack's own checks.
using TransactionCheck = std::function<void(const Json& transaction)>;

// The transactions of the pack file at `packPath`, in manifest order.
// Texts: "Pack is not a regular file", "Pack exceeds compressed size limit",
// "Pack filename hash mismatch" (a file named like a pack whose bytes hash
// otherwise), then as readPackArchive.
std::vector<PackedTransaction> readPackFile(FileSystem& files, const std::string& packPath,
                                            const std::string& vaultId, const TransactionCheck& check = {});
std::vector<Json> readRevisionPack(FileSystem& files, const std::string& packPath,
                                   const std::string& vaultId);
TransactionBytes readRevisionPackBytes(FileSystem& files, const std::string& packPath,
                                       const std::string& vaultId);

// Checks and reads a whole pack held in memory (at most 64 MiB). Texts of
// the directory: "Truncated ZIP", "Unsupported ZIP directory", "Invalid ZIP
// directory bounds", "Invalid ZIP directory entry", "Unsafe ZIP entry", "Pack
// exceeds expanded size limit", "Invalid ZIP entry name", "Unexpected ZIP
// path", "Duplicate ZIP path", "Incomplete ZIP directory"; of the members:
// "Truncated ZIP structure", "Invalid ZIP structure", "ZIP entry too large",
// "Missing ZIP bytes", "Unsupported ZIP compression", "ZIP inflation limit",
// "Invalid ZIP deflate data"; of the contents: the strict reader's texts,
// "Vault schema validation failed", "Pack belongs to another vault or
// format", "Pack entry count mismatch", "Invalid pack transaction path",
// "Pack transaction exceeds size limit", "Pack transaction length mismatch",
// "Expected JSON object", "Pack transaction hash mismatch", "Undeclared ZIP
// entry".
std::vector<PackedTransaction> readPackArchive(std::string_view archive, const std::string& vaultId,
                                               const TransactionCheck& check = {});

// "<vault>/revisions/packs".
std::string packsDirectory(const std::string& vaultDirectory);

}  // namespace vardle::revision_pack
