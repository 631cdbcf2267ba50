/*
 * Builds zip archives of revision transactions, named by their own SHA-256, and reads them back
 * under strict checks. Both writers turn their input into checked sources and meet in publishPack,
 * which encodes the sources sorted by id behind a manifest, writes the archive into a staging
 * folder of its own, reads it back, and only then renames it into the packs folder. Reading runs
 * from the file's status and name to the zip directory, the manifest and then each member. An
 * exception at any step ends it, so a caller gets the whole pack or nothing. Publishing uses that
 * same reader on its own output.
 */
#include "vardle_storage/packs/revision_pack.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "packs/zip_archive.h"
#include "recovery/folder_removal.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::revision_pack {
namespace {

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

// isMemberPath spells out this same layout without building the string, so the two have to change
// together.
std::string memberPath(std::string_view transactionId) {
  std::string path = "transactions/";
  path += transactionId;
  path += ".json";
  return path;
}

// --- Sources ------------------------------------------------------------------

struct Source {
  std::string transactionId;
  std::string transactionHash;
  // The source as it was read. These bytes go into the archive, not a rewritten form of the
  // record, and their size is what the manifest declares.
  std::string bytes;
};

// Parses one source and checks it against the vault and its validated graph.
Source checkedSource(std::string bytes, const std::string& vaultId, const TransactionTable& validated,
                     std::unordered_set<std::string>& taken) {
  const Json record = strict_json::parseVaultJson(bytes, kMaxTransactionBytes);
  const Json* id = record.find("transactionId");
  const Json* vault = record.find("vaultId");
  const Json* hash = record.find("transactionHash");
  // The pointers are tested in order, so none is dereferenced while null; a member that is missing
  // or not a string fails like one of another vault.
  const bool shaped = id && id->isString() && vault && vault->isString() && hash && hash->isString();
  if (!shaped || vault->asString() != vaultId) fail(vault_messages::kPackSourceDiffers);
  const Json knownHash = validated.hashOf(id->asString());
  // Three hashes must agree: the one the graph validated, the one the record states and the one
  // computed from its content. The insert stands last in the chain, so an id counts as taken only
  // after its hashes match, and a second source with the same id is refused here.
  if (!knownHash.isString() || knownHash.asString() != hash->asString() ||
      canonical::envelopeHash(record, "transactionHash") != hash->asString() ||
      !taken.insert(id->asString()).second)
    fail(vault_messages::kPackSourceDiffers);
  return {id->asString(), hash->asString(), std::move(bytes)};
}

// --- The archive --------------------------------------------------------------

Json manifestOf(const std::string& vaultId, const std::vector<Source>& sources) {
  JsonArray entries;
  entries.reserve(sources.size());
  for (const Source& source : sources) {
    entries.push_back(Json::object({{"transactionId", source.transactionId},
                                    {"transactionHash", source.transactionHash},
                                    {"path", memberPath(source.transactionId)},
                                    {"uncompressedBytes", static_cast<long long>(source.bytes.size())}}));
  }
  Json manifest = Json::object({{"formatId", Json(kFormatId)},
                                {"formatVersion", 1},
                                {"vaultId", vaultId},
                                {"entries", Json(std::move(entries))}});
  // The reader validates against the same contract, so a manifest it would refuse for its shape
  // stops here, before anything is written to the vault.
  contract_schema::validateContract("pack", manifest);
  return manifest;
}

// Sorts the caller's vector in place. Ordering by id makes the manifest and the member order
// independent of the order in which the sources were given, which matters because the archive's
// hash becomes the pack's name.
std::string encodePack(const std::string& vaultId, std::vector<Source>& sources) {
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.transactionId < b.transactionId; });
  // Has to follow the sort: entry i of the manifest then describes the member at directory
  // position i + 1, the place where readPackArchive looks first.
  const std::string manifest = canonical::canonicalJson(manifestOf(vaultId, sources));
  std::vector<zip::Member> members;
  members.reserve(sources.size() + 1);
  members.push_back({"pack.json", manifest});
  for (const Source& source : sources)
    members.push_back({memberPath(source.transactionId), source.bytes});
  std::string archive = zip::encode(members);
  // The limit applies to the finished archive, so it can only be tested after encoding.
  // readPackArchive refuses anything above the same bound.
  if (archive.size() > kMaxPackBytes) fail(vault_messages::kEncodedPackTooLarge);
  return archive;
}

// --- Publishing ---------------------------------------------------------------

void prepareDirectory(FileSystem& files, const std::string& directory) {
  // The link test comes before the creation, so a folder that has been replaced by a link is
  // refused rather than written through. A folder that does not exist yet passes the test and is
  // created.
  const auto status = inspectEntry(files, directory, false, "lstat");
  if (status && status->type == EntryType::symlink) fail(vault_messages::kPackDirectoryIsSymlink);
  directory_durability::createDirectoryDurably(files, directory);
}

// The pack already at `target` must be the file its name promises.
void checkExisting(FileSystem& files, const std::string& target, const std::string& name) {
  const auto bytes = files.readRegularFile(target, kMaxPackBytes + 1);
  // `name` is the digest of the archive just encoded, so an equal digest means that the existing
  // pack holds the same bytes and can be returned as the result.
  if (!bytes || digest::sha256Hex(*bytes) != name) fail(vault_messages::kExistingPackDiffers);
}

// Removes a staging folder and what it holds; a failure here must not hide
// the one that is being reported.
void removeStaging(FileSystem& files, const std::string& directory) noexcept {
  try {
    // One flat pass is enough, since publishStaged puts nothing but bundle.tmp here and a
    // successful rename has already moved that out.
    for (const DirectoryEntry& entry : files.list(directory))
      files.remove(directory + "/" + entry.name);
    files.removeEmptyDirectory(directory);
  } catch (...) {
  }
}

// Brings the archive to its final name in a fixed order: write, read back, count, rename, sync.
// The target name therefore does not appear before the staged copy has passed the full reader. The
// caller owns the staging folder and removes it whether this returns or throws.
void publishStaged(FileSystem& files, const std::string& staging, const std::string& packs,
                   const std::string& target, const std::string& name, std::string_view archive,
                   const std::string& vaultId, std::size_t count) {
  const std::string bundle = staging + "/bundle.tmp";
  durable_file::writeNewFile(files, bundle, archive);
  // The name bundle.tmp does not have the shape of a pack name, so this read checks the content
  // but not the name; the read at the end of the function does both.
  if (readPackFile(files, bundle, vaultId).size() != count) fail(vault_messages::kStagedPackDiffers);
  try {
    // A plain rename could replace a pack that appeared after publishPack looked for one. This one
    // fails with EEXIST instead, and that case is settled by comparing digests.
    files.renameNoReplace(bundle, target);
  } catch (const FileSystemError& error) {
    // Another writer published the same content first.
    if (error.osError() != EEXIST) throw;
    checkExisting(files, target, name);
    // The bundle is still in the staging folder on this path; publishPack deletes it together with
    // the folder.
    return;
  }
  // The rename changed the entries of two folders, so both are synced.
  directory_durability::syncDirectory(files, staging);
  directory_durability::syncDirectory(files, packs);
  // Now under its final name, the file is also compared with the digest in that name. A failure
  // here propagates with the pack already in place.
  readPackFile(files, target, vaultId);
}

// "pack-", then "<owner>." for a writer that names itself.
std::string stagingPrefix(std::string_view owner) {
  // The dot closes the owner's name. The prefix for owner "a1" is "pack-a1.", which does not begin
  // the folder "pack-a12.<id>" of owner "a12"; without the dot it would.
  return owner.empty() ? "pack-" : "pack-" + std::string(owner) + ".";
}

// Takes the sources by value because encodePack reorders them. The archive is built completely in
// memory first, so a source set that cannot be encoded fails before any folder is created.
std::string publishPack(FileSystem& files, const std::string& vaultDirectory, const std::string& vaultId,
                        std::vector<Source> sources, std::string_view owner) {
  const std::string archive = encodePack(vaultId, sources);
  const std::string name = digest::sha256Hex(archive);
  const std::string stagingRoot = vault_layout::stagingDirectory(vaultDirectory);
  const std::string packs = packsDirectory(vaultDirectory);
  prepareDirectory(files, stagingRoot);
  prepareDirectory(files, packs);
  const std::string target = packs + "/" + name + ".zip";
  // Packing the same content again ends here without a staging folder, provided that the file
  // found really has the promised digest.
  if (const auto existing = inspectEntry(files, target, false, "lstat")) {
    checkExisting(files, target, name);
    return target;
  }
  // The id serves only to make the folder name unique, so that two runs do not share a staging
  // folder.
  const std::string staging = stagingRoot + "/" + stagingPrefix(owner) + ids::newVaultId();
  files.createDirectory(staging);
  try {
    publishStaged(files, staging, packs, target, name, archive, vaultId, sources.size());
  } catch (...) {
    // removeStaging is noexcept, so the exception being handled is the one that gets rethrown.
    removeStaging(files, staging);
    throw;
  }
  removeStaging(files, staging);
  return target;
}

// Both writers call this before they read or parse a source. The lower bound keeps out an empty
// pack, which readPackArchive would refuse as well.
void checkCount(std::size_t count) {
  if (count < 1 || count > kMaxTransactions) fail(vault_messages::kInvalidPackTransactionCount);
}

// --- Reading ------------------------------------------------------------------

Json readManifest(zip::Inflater& inflater, const zip::Entry& entry, std::string_view raw,
                  const std::string& vaultId) {
  const Json manifest =
      strict_json::parseVaultJson(inflater.read(entry, raw, kMaxManifestBytes), kMaxManifestBytes);
  // Validation has to precede the lookups below, which take each member's presence and type for
  // granted.
  contract_schema::validateContract("pack", manifest);
  if (manifest["formatId"].asString() != kFormatId || manifest["formatVersion"].asInt() != 1 ||
      manifest["vaultId"].asString() != vaultId)
    fail(vault_messages::kPackOfAnotherVault);
  return manifest;
}

// The record's hash without its own member; canonical bytes (the usual
// case) are hashed as they are rather than written again.
std::string ownHash(const Json& record, std::string_view bytes, bool canonicalBytes) {
  return canonicalBytes ? canonical::envelopeHashOfText(bytes, record, "transactionHash")
                        : canonical::envelopeHash(record, "transactionHash");
}

// What the manifest declares of one member. The manifest matched the pack
// contract, so every entry holds each of these with its type.
struct Declared {
  std::string_view transactionId;
  std::string_view transactionHash;
  std::string_view path;
  std::int64_t uncompressedBytes = 0;
};

// The declarations of the manifest's entries, taken while the manifest is
// fresh in the caches: the members are checked against them long after, once
// inflating and parsing the ones before have pushed the manifest's tree out.
// Their texts are copied side by side into `texts`, which the views point into.
std::vector<Declared> declaredMembers(const JsonArray& entries, std::string& texts) {
  const auto textOf = [](const Json& entry, std::string_view key) -> const std::string& {
    return entry[key].asString();
  };
  std::size_t size = 0;
  for (const Json& entry : entries)
    size += textOf(entry, "transactionId").size() + textOf(entry, "transactionHash").size() +
            textOf(entry, "path").size();
  texts.clear();
  texts.reserve(size);  // no view is moved by a later append
  const auto keep = [&texts](const std::string& text) {
    // With a 36-character id and a 64-character hash, the first entry's id starts at 0, its hash
    // at 36 and its path at 100. The path has 13 + 36 + 5 = 54 characters, so the second entry
    // starts at 154.
    const std::size_t at = texts.size();
    texts += text;
    return std::string_view(texts).substr(at, text.size());
  };
  std::vector<Declared> declared;
  declared.reserve(entries.size());
  for (const Json& entry : entries) {
    Declared member;
    member.transactionId = keep(textOf(entry, "transactionId"));
    member.transactionHash = keep(textOf(entry, "transactionHash"));
    member.path = keep(textOf(entry, "path"));
    member.uncompressedBytes = entry["uncompressedBytes"].asInt();
    declared.push_back(member);
  }
  return declared;
}

// Inflates one member and ties it to its manifest entry by length, id and hash. Without a `check`,
// the contract and the content hash are verified here; with one, both are left to the callback,
// which runs only once the id and hash match the manifest.
PackedTransaction readTransaction(zip::Inflater& inflater, const Declared& declared, const zip::Entry& member,
                                  std::string_view raw, const TransactionCheck& check) {
  // The declared length is bounded before it becomes the inflater's limit, so a manifest cannot
  // ask for more than one transaction may hold.
  if (declared.uncompressedBytes < 0 ||
      static_cast<std::uint64_t>(declared.uncompressedBytes) > kMaxTransactionBytes)
    fail(vault_messages::kPackTransactionTooLarge);
  const auto length = static_cast<std::size_t>(declared.uncompressedBytes);
  std::string bytes = inflater.read(member, raw, length);
  // The inflater was given the declared length as its limit; this comparison also catches a member
  // that turns out shorter than declared.
  if (bytes.size() != length) fail(vault_messages::kPackTransactionLengthMismatch);
  json_reader::Reading reading = strict_json::readVaultJsonBytes(bytes, kMaxTransactionBytes);
  Json record = std::move(reading.value);
  if (!check) contract_schema::validateContract("transaction", record);
  // The null and type tests are needed even though the contract requires these members, because
  // with a `check` the contract has not been validated at this point.
  const Json* id = record.find("transactionId");
  const Json* hash = record.find("transactionHash");
  if (!id || !hash || !id->isString() || !hash->isString() || id->asString() != declared.transactionId ||
      hash->asString() != declared.transactionHash)
    fail(vault_messages::kPackTransactionHashMismatch);
  if (check)
    check(record);
  else if (ownHash(record, bytes, reading.canonical) != hash->asString())
    fail(vault_messages::kPackTransactionHashMismatch);
  return {std::move(record), std::move(bytes)};
}

// Whether `path` is memberPath(transactionId), without writing it.
bool isMemberPath(std::string_view path, std::string_view transactionId) {
  constexpr std::string_view prefix = "transactions/";
  constexpr std::string_view suffix = ".json";
  // The length is compared first, which leaves exactly the id's characters between prefix and
  // suffix. For a 36-character id the path must have 54 characters.
  return path.size() == prefix.size() + transactionId.size() + suffix.size() && path.starts_with(prefix) &&
         path.ends_with(suffix) && path.substr(prefix.size(), transactionId.size()) == transactionId;
}

// Directory positions by member name: the expected position is tried first,
// and a table is built only when a name is not there.
class MemberFinder {
 public:
  // The largest size_t, which cannot be a position in the directory. Callers have to test for it
  // before they index with a result.
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

  // Keeps a reference to the directory's entries, and the table's keys view their names, so the
  // directory has to outlive the finder and stay unchanged.
  explicit MemberFinder(const zip::Directory& directory) : entries_(directory.entries) {}

  std::size_t find(std::string_view name, std::size_t expected) {
    if (expected < entries_.size() && entries_[expected].name == name) return expected;
    // An empty table means that it has not been built yet. A pack whose members lie in manifest
    // order never gets here; otherwise the first miss pays for one pass and later ones use the
    // table.
    if (byName_.empty()) {
      byName_.reserve(entries_.size());
      for (std::size_t i = 0; i < entries_.size(); ++i)
        byName_.emplace(entries_[i].name, i);
    }
    const auto found = byName_.find(name);
    return found == byName_.end() ? kAbsent : found->second;
  }

 private:
  const std::vector<zip::Entry>& entries_;
  std::unordered_map<std::string_view, std::size_t> byName_;
};

bool isPackFileName(std::string_view name) {
  // 68 is 64 digest characters plus the 4 of ".zip". Testing the size first keeps both substrings
  // in range.
  return name.size() == 68 && name.ends_with(".zip") && ids::isLowerHexDigest(name.substr(0, 64));
}

}  // namespace

std::string packsDirectory(const std::string& vaultDirectory) {
  return vault_layout::join(vaultDirectory, vault_layout::kPacksDirectory);
}

std::string writeRevisionPack(FileSystem& files, const std::string& vaultDirectory,
                              const std::string& vaultId, std::vector<std::string> sources,
                              const TransactionTable& validated, std::string_view owner) {
  checkCount(sources.size());
  // Reading in path order makes it independent of the caller's order which source is reported
  // first when several are bad. encodePack sorts again, by transaction id.
  std::sort(sources.begin(), sources.end());
  std::vector<Source> checked;
  checked.reserve(sources.size());
  std::unordered_set<std::string> taken;
  std::size_t total = 0;
  for (const std::string& path : sources) {
    const auto status = inspectEntry(files, path, false, "lstat");
    if (!status || status->type != EntryType::regularFile) fail(vault_messages::kPackSourceNotRegular);
    // The status lets an oversized file be refused without reading it.
    if (static_cast<std::uint64_t>(status->size) > kMaxTransactionBytes)
      fail(vault_messages::kPackSourceTooLarge);
    // Asking for one byte more than the limit lets the size test below tell a file of exactly the
    // limit from one that has grown since its status was taken.
    auto bytes = files.readRegularFile(path, kMaxTransactionBytes + 1);
    if (!bytes) fail(vault_messages::kPackSourceNotRegular);
    if (bytes->size() > kMaxTransactionBytes) fail(vault_messages::kPackSourceTooLarge);
    total += bytes->size();
    // Tested after each file and before it is parsed, so the run stops at the first file that
    // takes the sum over the limit.
    if (total > kMaxSourceBytes) fail(vault_messages::kPackSourcesTooLarge);
    checked.push_back(checkedSource(std::move(*bytes), vaultId, validated, taken));
  }
  return publishPack(files, vaultDirectory, vaultId, std::move(checked), owner);
}

std::string writeRevisionPackFromBytes(FileSystem& files, const std::string& vaultDirectory,
                                       const std::string& vaultId, const TransactionBytes& transactions,
                                       const TransactionTable& validated) {
  checkCount(transactions.size());
  std::vector<Source> checked;
  checked.reserve(transactions.size());
  std::unordered_set<std::string> taken;
  std::size_t total = 0;
  for (const auto& [id, bytes] : transactions) {
    total += bytes.size();
    if (bytes.size() > kMaxTransactionBytes || total > kMaxSourceBytes)
      fail(vault_messages::kPackSourcesTooLarge);
    Source source = checkedSource(bytes, vaultId, validated, taken);
    // The caller pairs each text with an id; the pair is refused when the record inside names
    // another transaction, even one that the graph knows.
    if (source.transactionId != id) fail(vault_messages::kPackSourceDiffers);
    checked.push_back(std::move(source));
  }
  return publishPack(files, vaultDirectory, vaultId, std::move(checked), {});
}

// An empty owner gives the bare prefix "pack-", which begins the name of every staging folder made
// here, whoever made it. packLooseTransactions therefore skips this call when it has no owner.
void removeLeftStaging(FileSystem& files, const std::string& vaultDirectory, std::string_view owner) {
  folder_removal::removeLeftFolders(files, vault_layout::stagingDirectory(vaultDirectory),
                                    stagingPrefix(owner));
}

std::vector<PackedTransaction> readPackArchive(std::string_view archive, const std::string& vaultId,
                                               const TransactionCheck& check) {
  if (archive.size() > kMaxPackBytes) fail(vault_messages::kPackTooLarge);
  const zip::Directory directory = zip::scanDirectory(archive);
  // `raw`, the directory's entries and `claimed` below share one index: position i means the same
  // member in all three.
  const std::vector<std::string_view> raw = zip::locateMembers(archive, directory);
  MemberFinder members(directory);

  zip::Inflater inflater;
  const std::size_t manifestAt = members.find("pack.json", 0);
  const Json manifest = readManifest(inflater, directory.entries[manifestAt], raw[manifestAt], vaultId);
  const JsonArray& entries = manifest["entries"].asArray();
  // The extra one is the manifest itself: 500 declared transactions need 501 directory entries.
  if (entries.empty() || entries.size() + 1 != directory.entries.size())
    fail(vault_messages::kPackEntryCountMismatch);

  std::vector<PackedTransaction> result;
  result.reserve(entries.size());
  // Names are unique in the directory, and a declared path names its
  // transaction, so a path or an id declared twice claims a member twice.
  std::vector<bool> claimed(directory.entries.size(), false);
  claimed[manifestAt] = true;
  // Owns the characters that the views in `declared` point into, so it has to live, unchanged, as
  // long as they are used.
  std::string declaredTexts;
  const std::vector<Declared> declared = declaredMembers(entries, declaredTexts);
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const Declared& entry = declared[i];
    // Written packs hold the manifest first and then the members in the
    // order of its entries.
    const std::size_t member = members.find(entry.path, i + 1);
    // The test for kAbsent has to stand before `claimed[member]`, which would otherwise be indexed
    // out of range. Since the manifest is already claimed, an entry cannot claim it as a
    // transaction either.
    if (!isMemberPath(entry.path, entry.transactionId) || member == MemberFinder::kAbsent || claimed[member])
      fail(vault_messages::kInvalidPackTransactionPath);
    claimed[member] = true;
    result.push_back(readTransaction(inflater, entry, directory.entries[member], raw[member], check));
  }
  if (std::find(claimed.begin(), claimed.end(), false) != claimed.end())
    fail(vault_messages::kUndeclaredZipEntry);
  return result;
}

std::vector<PackedTransaction> readPackFile(FileSystem& files, const std::string& packPath,
                                            const std::string& vaultId, const TransactionCheck& check) {
  const auto status = inspectEntry(files, packPath, false, "lstat");
  if (!status || status->type != EntryType::regularFile) fail(vault_messages::kPackNotRegular);
  if (static_cast<std::uint64_t>(status->size) > kMaxPackBytes) fail(vault_messages::kPackTooLarge);
  const auto bytes = files.readRegularFile(packPath, kMaxPackBytes + 1);
  if (!bytes) fail(vault_messages::kPackNotRegular);
  if (bytes->size() > kMaxPackBytes) fail(vault_messages::kPackTooLarge);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is taken
  // as the name.
  const std::string_view name = std::string_view(packPath).substr(packPath.find_last_of('/') + 1);
  // Only a name shaped like a digest makes a promise to check. A file with another name, such as
  // the staged bundle.tmp, is judged by its content alone.
  if (isPackFileName(name) && name.substr(0, 64) != digest::sha256Hex(*bytes))
    fail(vault_messages::kPackFilenameHashMismatch);
  return readPackArchive(*bytes, vaultId, check);
}

std::vector<Json> readRevisionPack(FileSystem& files, const std::string& packPath,
                                   const std::string& vaultId) {
  std::vector<Json> records;
  // No `check` is passed, so each record has gone through the contract and hash tests. The loop
  // keeps the returned vector alive, and its records can be moved out.
  for (PackedTransaction& transaction : readPackFile(files, packPath, vaultId))
    records.push_back(std::move(transaction.record));
  return records;
}

TransactionBytes readRevisionPackBytes(FileSystem& files, const std::string& packPath,
                                       const std::string& vaultId) {
  TransactionBytes bytes;
  // The id is read from the record while only the separate `bytes` member is moved, so the two
  // arguments do not disturb each other.
  for (PackedTransaction& transaction : readPackFile(files, packPath, vaultId))
    bytes.emplace_back(transaction.record["transactionId"].asString(), std::move(transaction.bytes));
  return bytes;
}

}  // namespace vardle::revision_pack
