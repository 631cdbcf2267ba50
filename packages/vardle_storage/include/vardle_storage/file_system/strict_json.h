#pragma once

// Reading the JSON files of a vault and of the per-device vault folder. Only
// regular files are read (links are not followed), the size is capped before
// anything is read, and the text goes through the strict reader, which
// refuses everything the canonical writer would never have written. The
// result is always an object; callers check format ids and hashes themselves.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle::strict_json {

inline constexpr std::size_t kDefaultMaxBytes = 134'217'728;

// The failures of reading a file that is no regular file, or larger than its
// limit.
inline constexpr char kNotRegular[] = "Expected regular JSON file";
inline constexpr char kTooLarge[] = "JSON exceeds size limit";

// Parses bytes held in memory. FormatError "JSON exceeds size limit" when
// there are more than `maxBytes`, "Expected JSON object" when the top-level
// value is not an object, and the strict reader's messages otherwise.
Json parseVaultJson(std::string_view bytes, std::size_t maxBytes = kDefaultMaxBytes);

// As parseVaultJson, and tells whether the bytes were the value's canonical
// text (see `json_reader::Reading`), so that a caller can hash them as they
// are. `members`, when given, takes part in the parse as
// `json_reader::ReaderOptions::members` does.
json_reader::Reading readVaultJsonBytes(std::string_view bytes, std::size_t maxBytes = kDefaultMaxBytes,
                                        json_reader::MemberReading* members = nullptr);

// Reads and parses a whole file. FormatError "Expected regular JSON file"
// for a link, a directory, a missing path or any other non-regular entry;
// "JSON exceeds size limit" when the file is larger than `maxBytes` (checked
// before reading); FileSystemError (with path and errno) when the file
// cannot be opened or read.
Json readVaultJsonFile(FileSystem& files, const std::string& path, std::size_t maxBytes = kDefaultMaxBytes);

// A file's bytes, what they read as, and the status of the file they came
// from as the file system gave it (`CappedFileRead::status`).
struct FileReading {
  std::string bytes;
  json_reader::Reading reading;
  std::optional<EntryStatus> status;
};

// As readVaultJsonFile, and keeps the bytes and tells whether they were the
// value's canonical text, so that a caller can hash them as they are.
// `members` as for readVaultJsonBytes.
FileReading readVaultJsonFileBytes(FileSystem& files, const std::string& path,
                                   std::size_t maxBytes = kDefaultMaxBytes,
                                   json_reader::MemberReading* members = nullptr);

}  // namespace vardle::strict_json
