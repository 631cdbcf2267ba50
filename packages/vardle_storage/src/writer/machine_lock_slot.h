#pragma once

// The per-machine writer lock as a writer and its copies share it.

#include <memory>

#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {

struct VaultWriter::MachineLockSlot {
  // Taken by the first transaction of the writer or of any of its copies;
  // read and set only under the vault's in-process write lock.
  std::unique_ptr<LocalWriterLock> lock;
};

}  // namespace vardle
