#include "vardle_storage/file_system/strict_json.h"

#include <string>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"

namespace vardle::strict_json {
json_reader::Reading readVaultJsonBytes(std::string_view bytes, std::size_t maxBytes) {
  json_reader::ReaderOptions options;
  options.maxBytes = maxBytes;
  options.requireObject = true;
  return json_reader::read(bytes, options);
}

Json parseVaultJson(std::string_view bytes, std::size_t maxBytes) {
  return std::move(readVaultJsonBytes(bytes, maxBytes).value);
}

FileReading readVaultJsonFileBytes(FileSystem& files, const std::string& path, std::size_t maxBytes) {
  // Neither a link nor a FIFO is followed or waited on, and the size is
  // judged before anything is read.
  CappedFileRead file = files.readCappedRegularFile(path, maxBytes);
  switch (file.outcome) {
    case CappedFileRead::Outcome::notRegular:
      throw FormatError(kNotRegular);
    case CappedFileRead::Outcome::tooLarge:
      throw FormatError(kTooLarge);
    case CappedFileRead::Outcome::read:
      break;
  }
  json_reader::Reading reading = readVaultJsonBytes(file.bytes, maxBytes);
  return FileReading{std::move(file.bytes), std::move(reading), file.status};
}

namespace {

// Above this many bytes a thread's read buffer is given back after use.
constexpr std::size_t kKeptReadBuffer = std::size_t{4} << 20;

// The thread's buffer, and whether a holder has it.
struct ThreadBytes {
  std::string bytes;
  bool held = false;
};

ThreadBytes& threadBytes() noexcept {
  thread_local ThreadBytes bytes;
  return bytes;
}

}  // namespace

ThreadReadBuffer::ThreadReadBuffer() noexcept : bytes_(&own_) {
  ThreadBytes& thread = threadBytes();
  if (thread.held) return;
  thread.held = true;
  holdsThreads_ = true;
  bytes_ = &thread.bytes;
}

ThreadReadBuffer::~ThreadReadBuffer() {
  if (!holdsThreads_) return;
  if (bytes_->capacity() > kKeptReadBuffer) std::string().swap(*bytes_);
  threadBytes().held = false;
}

FileReading readVaultJsonFileInto(FileSystem& files, const std::string& path, ThreadReadBuffer& buffer,
                                  std::size_t maxBytes) {
  CappedFileRead file;
  file.bytes = std::move(buffer.bytes());
  try {
    files.readCappedRegularFileInto(path, maxBytes, file);
  } catch (...) {
    buffer.bytes() = std::move(file.bytes);
    throw;
  }
  buffer.bytes() = std::move(file.bytes);
  switch (file.outcome) {
    case CappedFileRead::Outcome::notRegular:
      throw FormatError(kNotRegular);
    case CappedFileRead::Outcome::tooLarge:
      throw FormatError(kTooLarge);
    case CappedFileRead::Outcome::read:
      break;
  }
  FileReading reading;
  reading.reading = readVaultJsonBytes(buffer.bytes(), maxBytes);
  reading.status = file.status;
  return reading;
}

Json readVaultJsonFile(FileSystem& files, const std::string& path, std::size_t maxBytes) {
  return std::move(readVaultJsonFileBytes(files, path, maxBytes).reading.value);
}

}  // namespace vardle::strict_json
