/*
 * Parses vault JSON under a caller-given byte limit, from memory or from a file, asking the reader
 * for an object at the top level. Both sources go through readVaultJsonBytes, so they share the
 * same reader options. The file route first turns a refused read into a FormatError, and the
 * variants returning Json keep just the parsed value.
 */
#include "vardle_storage/file_system/strict_json.h"

#include <string>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"

namespace vardle::strict_json {
json_reader::Reading readVaultJsonBytes(std::string_view bytes, std::size_t maxBytes,
                                        json_reader::MemberReading* members) {
  json_reader::ReaderOptions options;
  options.maxBytes = maxBytes;
  options.requireObject = true;
  options.members = members;
  return json_reader::read(bytes, options);
}

Json parseVaultJson(std::string_view bytes, std::size_t maxBytes) {
  // The Reading is a temporary, so its value can be moved out instead of copied.
  return std::move(readVaultJsonBytes(bytes, maxBytes).value);
}

FileReading readVaultJsonFileBytes(FileSystem& files, const std::string& path, std::size_t maxBytes,
                                   json_reader::MemberReading* members) {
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
  // Parsing comes before the return below moves file.bytes away, because the reader gets only a
  // view of them.
  json_reader::Reading reading = readVaultJsonBytes(file.bytes, maxBytes, members);
  return FileReading{std::move(file.bytes), std::move(reading), file.status};
}

Json readVaultJsonFile(FileSystem& files, const std::string& path, std::size_t maxBytes) {
  return std::move(readVaultJsonFileBytes(files, path, maxBytes).reading.value);
}

}  // namespace vardle::strict_json
