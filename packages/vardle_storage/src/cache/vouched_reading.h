#pragma once

// Reading the transaction files that the verified cache vouches for by their
// status: each file is read and parsed, and kept only when its transaction
// hash is the one the cache recorded, so that the expensive checks (contract,
// revision, transaction and state hashes) are skipped for it.

#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system.h"

namespace vardle::vouched_reading {

struct VouchedFile {
  std::string path;
  // The transaction fingerprint the cache recorded for the file's status.
  std::string hashes;
};

// One entry per file, in order: the transaction when the file parsed and
// carries exactly the vouched hash, else null (the caller reads it in full).
// With `parallel`, the files are spread over reading workers.
std::vector<Json> readVouched(const std::vector<VouchedFile>& files, FileSystem& fileSystem, bool parallel);

}  // namespace vardle::vouched_reading
