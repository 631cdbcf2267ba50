/*
 * Opens a vault for writing and supplies what its writes share: this machine's replica identity,
 * timestamps and ids, digests of canonical JSON, and the slot around the revision folder watch.
 * Opening runs in a fixed order: the manifest is read and checked, the local directory is made,
 * and only then is the replica file read or created in it. Digests are remembered per thread under
 * the identity of the JSON value, so a value hashed once on a thread is not serialised there again
 * until the memo is reset. The watch slot ties a watch to one graph memo and starts over when
 * asked about another.
 */
#include "vardle_storage/writer/vault_writer.h"

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "writer/machine_lock_slot.h"
#include "writer/revision_watch.h"

namespace vardle {

namespace {

// Checks the vault before the id, so a file of another vault is reported as that even when its
// replica id is malformed too.
std::string replicaIdFrom(const Json& replica, std::string_view vaultId) {
  const JsonObject& members = replica.asObject();
  const Json* storedVault = members.find("vaultId");
  // A missing, a non-string and a different vaultId all count as another vault's file.
  if (storedVault == nullptr || !storedVault->isString() || storedVault->asString() != vaultId) {
    throw FormatError(vault_messages::kReplicaOfAnotherVault);
  }
  const Json* replicaId = members.find("replicaId");
  if (replicaId == nullptr || !replicaId->isString() || !ids::isLowerUuid(replicaId->asString())) {
    throw FormatError(vault_messages::kInvalidReplicaFile);
  }
  return std::string(replicaId->asString());
}

// Thread-local: every worker hashes its own states.
struct MemoEntry {
  Json value;  // keeps the identity from being reused while the memo lives
  VaultWriter::CanonicalForm form;
};
// Entries stay until resetCanonicalMemo runs on this thread, and each keeps its JSON value alive
// for that long.
thread_local std::unordered_map<const void*, MemoEntry> canonicalMemo;

}  // namespace

namespace replica_file {

std::string text(std::string_view vaultId, std::string_view replicaId) {
  return json_text::compact(Json::object({{"vaultId", Json(vaultId)}, {"replicaId", Json(replicaId)}}));
}

// Gives nullopt only when the inspection finds no entry at the path. Anything present but unusable
// throws, so readOrCreate cannot replace an identity that is merely unreadable.
std::optional<std::string> read(const std::string& localDirectory, std::string_view vaultId,
                                FileSystem& files) {
  const std::string path = vault_layout::replicaPath(localDirectory);
  const CappedFileRead file = files.readCappedRegularFile(path, kMaxBytes);
  switch (file.outcome) {
    case CappedFileRead::Outcome::read:
      return replicaIdFrom(strict_json::parseVaultJson(file.bytes, kMaxBytes), vaultId);
    case CappedFileRead::Outcome::tooLarge:
      throw FormatError(strict_json::kTooLarge);
    // This outcome does not tell a missing file from a folder or another kind of entry; the
    // inspection below does.
    case CappedFileRead::Outcome::notRegular:
      break;
  }
  const std::optional<EntryStatus> entry = inspectEntry(files, path, false, "Inspect");
  if (!entry) return std::nullopt;
  // A folder fails as reading it would.
  if (entry->type == EntryType::directory) throw FileSystemError::fromErrno("Read", path, EISDIR);
  throw FileSystemError(vault_messages::kReplicaFileNotRegular, path);
}

// On creation newId is called twice, first for the identity and then by write for the temporary
// name. The new id is returned only after write has come back without throwing.
std::string readOrCreate(const std::string& localDirectory, std::string_view vaultId,
                         const std::function<std::string()>& newId, FileSystem& fileSystem) {
  if (std::optional<std::string> replicaId = read(localDirectory, vaultId, fileSystem)) return *replicaId;

  std::string replicaId = newId();
  write(localDirectory, vaultId, replicaId, newId, fileSystem);
  return replicaId;
}

void write(const std::string& localDirectory, std::string_view vaultId, std::string_view replicaId,
           const std::function<std::string()>& newId, FileSystem& files) {
  // A file cut short by a crash would cost the machine its replica identity
  // (the next open could not read it), so it appears only complete.
  std::string name = ".";
  // The temporary file lies in the same folder as the replica file, so it can be renamed into
  // place. The fresh id in its name keeps two writers from sharing one temporary file.
  name.append(vault_layout::kReplicaFile).append(".").append(newId()).append(".tmp");
  durable_file::replaceAtomically(files, vault_layout::join(localDirectory, name),
                                  vault_layout::replicaPath(localDirectory), text(vaultId, replicaId));
}

}  // namespace replica_file

// Only an absent clock or id source is filled in here. The file system stays as the caller gave
// it, and files() dereferences it.
VaultWriter::VaultWriter(std::string vaultDirectory, std::string vaultId, std::string replicaId,
                         std::string localDirectory, Sources sources)
    : vaultDirectory_(std::move(vaultDirectory)),
      vaultId_(std::move(vaultId)),
      replicaId_(std::move(replicaId)),
      localDirectory_(std::move(localDirectory)),
      sources_(std::move(sources)),
      machineLock_(std::make_shared<MachineLockSlot>()) {
  if (!sources_.clock) sources_.clock = worker::systemClock();
  if (!sources_.newId) sources_.newId = [] { return ids::newVaultId(); };
}

VaultWriter VaultWriter::open(const std::string& vaultDirectory, const std::string& localDirectory,
                              Sources sources) {
  FileSystem& files = *sources.fileSystem;
  const VaultManifest manifest = readVaultManifest(vaultDirectory, files);
  // Refused before anything is created, so a vault that needs a newer app leaves no local
  // directory or replica file behind.
  if (!manifest.unsupportedFeatures.empty()) throw FormatError(vault_messages::kNewerAppRequired);
  // The replica id is empty until readOrCreate fills it below, which needs the local directory to
  // exist. The sources are moved away here, so later steps go through the writer.
  VaultWriter writer(vaultDirectory, manifest.vaultId, {}, localDirectory, std::move(sources));
  directory_durability::createDirectoryDurably(writer.files(), localDirectory);
  writer.replicaId_ =
      replica_file::readOrCreate(localDirectory, writer.vaultId_, writer.sources_.newId, writer.files());
  return writer;
}

VaultWriter VaultWriter::withMemo(std::shared_ptr<VaultGraphMemo> memo) const& {
  return VaultWriter(*this).withMemo(std::move(memo));
}

VaultWriter VaultWriter::withMemo(std::shared_ptr<VaultGraphMemo> memo) && {
  VaultWriter result(std::move(*this));
  result.sources_.memo = std::move(memo);
  return result;
}

VaultWriter VaultWriter::withMemo(std::shared_ptr<VaultGraphMemo> memo,
                                  VaultGraphOpenSettings graphOpens) && {
  VaultWriter result = std::move(*this).withMemo(std::move(memo));
  result.sources_.graphOpens = std::move(graphOpens);
  return result;
}

FileSystem& VaultWriter::files() const { return *sources_.fileSystem; }

std::string VaultWriter::timestamp() const { return iso8601::writeUtc(sources_.clock->wallNow()); }

std::string VaultWriter::newId() const { return sources_.newId(); }

// Looks in the memo before serialising, so a hit costs neither the canonical text nor the hash. A
// value without an identity is computed anew each time.
VaultWriter::CanonicalForm VaultWriter::canonicalForm(const Json& value) {
  const void* identity = value.identity();
  if (identity != nullptr) {
    if (auto found = canonicalMemo.find(identity); found != canonicalMemo.end()) return found->second.form;
  }
  return canonicalFormOfText(value, canonical::canonicalJson(value));
}

// The text must be the canonical JSON of the value: this is not checked, and a wrong text would be
// remembered for the value. On a memo hit the text is ignored.
VaultWriter::CanonicalForm VaultWriter::canonicalFormOfText(const Json& value, std::string_view text) {
  const void* identity = value.identity();
  if (identity != nullptr) {
    if (auto found = canonicalMemo.find(identity); found != canonicalMemo.end()) return found->second.form;
  }
  // The length counts bytes of the canonical text: {"a":1} gives 7.
  CanonicalForm form{digest::sha256Hex(text), static_cast<std::int64_t>(text.size())};
  if (identity != nullptr) canonicalMemo.emplace(identity, MemoEntry{value, form});
  return form;
}

// Empties the memo of the calling thread only and releases the values it held.
void VaultWriter::resetCanonicalMemo() { canonicalMemo = {}; }

// The special members are defined in this file because destroying the held watch needs the
// complete RevisionFolderWatch type.
VaultWriter::RevisionWatchSlot::RevisionWatchSlot() noexcept = default;
VaultWriter::RevisionWatchSlot::~RevisionWatchSlot() = default;
// A copy starts without a watch, so its first question is answered with nullopt and its caller
// walks the folders.
VaultWriter::RevisionWatchSlot::RevisionWatchSlot(const RevisionWatchSlot&) noexcept {}
VaultWriter::RevisionWatchSlot& VaultWriter::RevisionWatchSlot::operator=(const RevisionWatchSlot&) noexcept {
  watch_.reset();
  memo_ = nullptr;
  return *this;
}
// A move takes the watch along. The source is left without one, which onlyOwnChanges treats as a
// fresh start whatever its memo pointer still says.
VaultWriter::RevisionWatchSlot::RevisionWatchSlot(RevisionWatchSlot&&) noexcept = default;
VaultWriter::RevisionWatchSlot& VaultWriter::RevisionWatchSlot::operator=(RevisionWatchSlot&&) noexcept =
    default;

std::optional<std::vector<std::string>> VaultWriter::RevisionWatchSlot::onlyOwnChanges(
    const VaultGraphMemo* memo, FileSystem& files, const std::string& vaultDirectory) {
  // What changed since the last call means something only for the graph that call served, so
  // another memo gets a new watch. A new watch is not armed yet and first answers nullopt.
  if (!watch_ || memo != memo_) {
    watch_ = std::make_unique<RevisionFolderWatch>(vaultDirectory);
    memo_ = memo;
  }
  return watch_->onlyOwnChanges(files);
}

// Without a watch the path can be dropped: the next onlyOwnChanges makes a new watch, which
// answers nullopt anyway.
void VaultWriter::RevisionWatchSlot::added(std::string path) {
  if (watch_) watch_->expectOwn(std::move(path));
}

void VaultWriter::RevisionWatchSlot::forget() noexcept {
  watch_.reset();
  memo_ = nullptr;
}

}  // namespace vardle
