#include "cache/vouched_reading.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "graph/in_order_steps.h"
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
    read.status = fileStatusOf(*opened);
    if (*read.status != file.status) return read;
    Json tx = strict_json::parseVaultJson(bytes);
    // The fingerprint of a file's one transaction is its hash text itself.
    const Json& hash = tx["transactionHash"];
    if (hash.isString() && hash.asString() == file.hashes) read.tx = std::move(tx);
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
  ReadAhead(const std::vector<VouchedFile>& files, FileSystem& fileSystem, std::size_t workers,
            const Step& step)
      : files_(files),
        fileSystem_(fileSystem),
        batchSize_(std::clamp<std::size_t>(files.size() / (workers * kBatchesPerWorker), 1, kLargestBatch)),
        batchCount_((files.size() + batchSize_ - 1) / batchSize_),
        read_(files.size()),
        ready_(std::make_unique<std::atomic<bool>[]>(batchCount_)),
        errors_(batchCount_),
        steps_(files.size(), stepOverReads(step)) {}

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
      if (!readNextBatch(bytes, true)) return;
  }

  // Waits until the batch was read; rethrows the error it met. Rather than
  // idle, the caller reads unclaimed batches itself meanwhile: the batch it
  // waits for first of all, when no worker has claimed it yet.
  // Then waits until the steps passed the batch or stopped before its end.
  void await(std::size_t batch) {
    const std::size_t last = endOf(batch) - 1;
    while (!ready_[batch].load(std::memory_order_acquire) || !steps_.settled(last))
      if (!readNextBatch(callerBytes_, false)) break;
    ready_[batch].wait(false, std::memory_order_acquire);
    if (errors_[batch]) std::rethrow_exception(errors_[batch]);
    steps_.await(last);
  }

  Read take(std::size_t index) { return std::move(read_[index]); }
  void stop() {
    stopped_.store(true, std::memory_order_relaxed);
    steps_.stop();
  }

 private:
  // `step` over the files read; none without it.
  in_order_steps::InOrderSteps::Step stepOverReads(const Step& step) {
    if (!step) return {};
    return [this, &step](std::size_t index) { return step(index, read_[index].tx); };
  }

  // Claims and reads the next unclaimed batch through the reading thread's
  // buffer; false when none is left. With `step`, then runs the due steps
  // (the caller leaves them to the workers while it reads).
  bool readNextBatch(std::string& bytes, bool step) {
    const std::size_t batch = next_.fetch_add(1, std::memory_order_relaxed);
    if (batch >= batchCount_) return false;
    try {
      for (std::size_t i = firstOf(batch); i < endOf(batch); ++i)
        read_[i] = readOne(files_[i], fileSystem_, bytes);
    } catch (...) {
      errors_[batch] = std::current_exception();
    }
    // A batch that failed goes to no step: the caller stops at it.
    if (errors_[batch])
      steps_.stop();
    else
      steps_.markReady(firstOf(batch), endOf(batch));
    if (step) steps_.runDue();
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
  in_order_steps::InOrderSteps steps_;
};

// Leaves the workers nothing more to claim however the caller leaves.
struct StopWhenLeft {
  ReadAhead& ahead;
  ~StopWhenLeft() { ahead.stop(); }
};

void readAhead(const std::vector<VouchedFile>& files, FileSystem& fileSystem, const Take& take,
               const Step& step) {
  const std::size_t workers = transaction_reader::workerCountFor(worker::processorCount());
  ReadAhead ahead(files, fileSystem, workers, step);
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
                 const Take& take, const Step& step) {
  if (parallel && files.size() >= 2) {
    readAhead(files, fileSystem, take, step);
    return;
  }
  std::string bytes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Read read = readOne(files[i], fileSystem, bytes);
    take(i, std::move(read.tx), read.status);
  }
}

}  // namespace vardle::vouched_reading
