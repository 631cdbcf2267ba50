#pragma once

// Writes of whole-vault operations as a replica makes them, each in a write
// transaction of the writer of the named per-device folder: history thinning
// (the folder must be bound to `replicaId`) and the removal of packed loose
// files.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vardle_domain/ids.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/history/thinning_run.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::testkit {

// The writer of `replicaId` through `localDirectory`; a folder that is not
// bound yet is bound to that replica first (on the real file system, so that
// a fault-injecting one counts only the run's calls).
inline VaultWriter thinningWriter(const std::string& vaultDirectory, const std::string& localDirectory,
                                  const std::string& replicaId,
                                  const history_thinning::ThinningSources& sources) {
  FileSystem& real = *FileSystem::posix();
  if (!real.status(vault_layout::replicaPath(localDirectory))) {
    directory_durability::createDirectoryDurably(real, localDirectory);
    replica_file::write(
        localDirectory, readVaultManifest(vaultDirectory, real).vaultId, replicaId,
        [] { return ids::newVaultId(); }, real);
  }
  VaultWriter writer = writerAt(vaultDirectory, localDirectory, sources.fileSystem.shared());
  if (writer.replicaId() != replicaId) throw std::logic_error("per-device folder of another replica");
  return writer;
}

inline Json runHistoryThinning(const std::string& vaultDirectory, const std::string& localDirectory,
                               const std::string& replicaId, std::int64_t retentionDays,
                               const history_thinning::ThinningSources& sources = realThinningSources()) {
  VaultWriter writer = thinningWriter(vaultDirectory, localDirectory, replicaId, sources);
  WriteTransaction transaction = writer.beginWrite();
  return thinning_run::runHistoryThinning(transaction, retentionDays, sources);
}

inline void retireReplica(const std::string& vaultDirectory, const std::string& localDirectory,
                          const std::string& replicaId, const std::string& retiredReplicaId,
                          const history_thinning::ThinningSources& sources = realThinningSources()) {
  VaultWriter writer = thinningWriter(vaultDirectory, localDirectory, replicaId, sources);
  WriteTransaction transaction = writer.beginWrite();
  thinning_run::retireReplica(transaction, retiredReplicaId, sources);
}

// Packed loose files removed after a backup into `backupDirectory`, through
// `sources`' file system (the real one by default), by the writer bound to
// "<vaultDirectory>.local".
inline std::int64_t prunePackedLooseTransactions(const std::string& vaultDirectory,
                                                 const std::string& backupDirectory,
                                                 const vault_backup::Sources& sources = realSources()) {
  VaultWriter writer = VaultWriter::open(vaultDirectory, vaultDirectory + ".local", sources);
  WriteTransaction transaction = writer.beginWrite();
  return vault_backup::prunePackedLooseTransactions(transaction, backupDirectory);
}

}  // namespace vardle::testkit
