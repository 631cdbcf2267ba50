#include "cache/vouched_reading.h"

#include <algorithm>

#include "cache/verified_cache.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/strict_json.h"
#include "graph/transaction_reader.h"

namespace vardle::vouched_reading {
namespace {

Json readOne(const VouchedFile& file, FileSystem& fileSystem) {
  try {
    Json tx = strict_json::readVaultJsonFile(fileSystem, file.path);
    const std::optional<std::string> fingerprint =
        verified_cache::fingerprintOf(std::span<const Json>(&tx, 1));
    if (fingerprint && *fingerprint == file.hashes) return tx;
  } catch (const FormatError&) {
  } catch (const FileSystemError&) {
  } catch (const TypeError&) {
  }
  return Json();
}

}  // namespace

std::vector<Json> readVouched(const std::vector<VouchedFile>& files, FileSystem& fileSystem, bool parallel) {
  std::vector<Json> read(files.size());
  if (!parallel || files.size() < 2) {
    for (std::size_t i = 0; i < files.size(); ++i)
      read[i] = readOne(files[i], fileSystem);
    return read;
  }
  // Interleaved slices keep the workers' shares even without sizing files.
  const std::size_t workers = std::min(transaction_reader::workerCountFor(processorCount()), files.size());
  WorkerPool pool(workers);
  std::vector<std::vector<Json>> slices = pool.map(workers, [&](std::size_t slice) {
    std::vector<Json> part;
    for (std::size_t i = slice; i < files.size(); i += workers)
      part.push_back(readOne(files[i], fileSystem));
    return part;
  });
  for (std::size_t i = 0; i < files.size(); ++i)
    read[i] = std::move(slices[i % workers][i / workers]);
  return read;
}

}  // namespace vardle::vouched_reading
