#include "cache/vouched_reading.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "graph/transaction_reader.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::vouched_reading {
namespace {

// The caller wakes once per batch, not once per file; a batch never holds
// more than this many files.
constexpr std::size_t kLargestBatch = 64;
// Each worker gets at least this many batches to claim, so that one slow
// batch does not leave the others idle at the end.
constexpr std::size_t kBatchesPerWorker = 8;

// What reading one vouched file found.
struct Read {
  Json tx;
  std::optional<FileStatus> status;
};

// The open listed the file as a regular one, so it is opened at once:
// without following links and refusing anything but a regular file, as the
// real file system's capped read does. A file that fails here, or no longer
// has the recorded status, is read in full, which decides what it is. The
// bytes go through the reading thread's one buffer (`bytes`), which the
// parsed transaction does not keep.
Read readOne(const VouchedFile& file, FileSystem& fileSystem, std::string& bytes) {
  Read read;
  try {
    const std::optional<EntryStatus> opened =
        fileSystem.readRegularFileWithStatus(file.path, strict_json::kDefaultMaxBytes + 1, bytes);
    if (!opened) return read;
    read.status = FileStatus{opened->size, opened->modifiedMicros};
    if (*read.status != file.status) return read;
    Json tx = strict_json::parseVaultJson(bytes);
    // The fingerprint of a file's one transaction is its hash text itself.
    const Json& hash = tx["transactionHash"];
    if (hash.isString() && hash.asString() == *file.hashes) read.tx = std::move(tx);
  } catch (const FormatError&) {
  } catch (const FileSystemError&) {
  } catch (const TypeError&) {
  }
  return read;
}

// The files of one parallel read, claimed by the workers batch by batch and
// taken by the caller in order as their batches complete.
class ReadAhead {
 public:
  ReadAhead(const std::vector<VouchedFile>& files, FileSystem& fileSystem, std::size_t workers)
      : files_(files),
        fileSystem_(fileSystem),
        batchSize_(std::clamp<std::size_t>(files.size() / (workers * kBatchesPerWorker), 1, kLargestBatch)),
        batchCount_((files.size() + batchSize_ - 1) / batchSize_),
        read_(files.size()),
        ready_(std::make_unique<std::atomic<bool>[]>(batchCount_)),
        errors_(batchCount_) {}

  std::size_t batchCount() const noexcept { return batchCount_; }
  std::size_t firstOf(std::size_t batch) const noexcept { return batch * batchSize_; }
  std::size_t endOf(std::size_t batch) const noexcept {
    return std::min(files_.size(), firstOf(batch) + batchSize_);
  }

  // A worker's share: the next unclaimed batch, until none is left or the
  // caller stopped. An error is kept for the caller to meet at its batch.
  void work() {
    std::string bytes;
    while (!stopped_.load(std::memory_order_relaxed))
      if (!readNextBatch(bytes)) return;
  }

  // Waits until the batch was read; rethrows the error it met. Rather than
  // idle, the caller reads unclaimed batches itself meanwhile: the batch it
  // waits for first of all, when no worker has claimed it yet.
  void await(std::size_t batch) {
    while (!ready_[batch].load(std::memory_order_acquire))
      if (!readNextBatch(callerBytes_)) break;
    ready_[batch].wait(false, std::memory_order_acquire);
    if (errors_[batch]) std::rethrow_exception(errors_[batch]);
  }

  Read take(std::size_t index) { return std::move(read_[index]); }
  void stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }

 private:
  // Claims and reads the next unclaimed batch through the reading thread's
  // buffer; false when none is left.
  bool readNextBatch(std::string& bytes) {
    const std::size_t batch = next_.fetch_add(1, std::memory_order_relaxed);
    if (batch >= batchCount_) return false;
    try {
      for (std::size_t i = firstOf(batch); i < endOf(batch); ++i)
        read_[i] = readOne(files_[i], fileSystem_, bytes);
    } catch (...) {
      errors_[batch] = std::current_exception();
    }
    ready_[batch].store(true, std::memory_order_release);
    ready_[batch].notify_one();
    return true;
  }

  const std::vector<VouchedFile>& files_;
  FileSystem& fileSystem_;
  const std::size_t batchSize_;
  const std::size_t batchCount_;
  std::vector<Read> read_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  std::vector<std::exception_ptr> errors_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  // The calling thread's buffer for the batches it reads while it waits.
  std::string callerBytes_;
};

// Leaves the workers nothing more to claim however the caller leaves.
struct StopWhenLeft {
  ReadAhead& ahead;
  ~StopWhenLeft() { ahead.stop(); }
};

void readAhead(const std::vector<VouchedFile>& files, FileSystem& fileSystem, const Take& take) {
  const std::size_t workers = transaction_reader::workerCountFor(worker::processorCount());
  ReadAhead ahead(files, fileSystem, workers);
  // Destroyed in reverse order: the workers are told to stop, then joined,
  // before what they read into goes.
  worker::WorkerPool pool(std::min(workers, ahead.batchCount()));
  const StopWhenLeft stopWhenLeft{ahead};
  for (std::size_t w = 0; w < pool.threadCount(); ++w)
    pool.submit([&ahead] { ahead.work(); });
  for (std::size_t batch = 0; batch < ahead.batchCount(); ++batch) {
    ahead.await(batch);
    for (std::size_t i = ahead.firstOf(batch); i < ahead.endOf(batch); ++i) {
      Read read = ahead.take(i);
      take(i, std::move(read.tx), read.status);
    }
  }
}

}  // namespace

void readVouched(const std::vector<VouchedFile>& files, FileSystem& fileSystem, bool parallel,
                 const Take& take) {
  if (parallel && files.size() >= 2) {
    readAhead(files, fileSystem, take);
    return;
  }
  std::string bytes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Read read = readOne(files[i], fileSystem, bytes);
    take(i, std::move(read.tx), read.status);
  }
}

}  // namespace vardle::vouched_reading
