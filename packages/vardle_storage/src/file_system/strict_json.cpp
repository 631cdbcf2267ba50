#include "vardle_storage/strict_json.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"

namespace vardle::strict_json {
namespace {

constexpr char kNotRegular[] = "Expected regular JSON file";
constexpr char kTooLarge[] = "JSON exceeds size limit";

}  // namespace

Json parseVaultJson(std::string_view bytes, std::size_t maxBytes) {
  json_reader::ReaderOptions options;
  options.maxBytes = maxBytes;
  options.requireObject = true;
  return json_reader::parse(bytes, options);
}

Json readVaultJsonFile(FileSystem& files, const std::string& path, std::size_t maxBytes) {
  const std::optional<EntryStatus> entry = files.linkStatus(path);
  if (!entry || entry->type != EntryType::regularFile) throw FormatError(kNotRegular);
  if (static_cast<std::uintmax_t>(entry->size) > maxBytes) throw FormatError(kTooLarge);
  // The file is opened without following links or blocking, so a path
  // swapped for a link or a FIFO after the check above is refused. At most
  // one byte past the cap is read, so that a file that grew since the check
  // is refused without being read whole.
  const std::optional<std::string> bytes =
      files.readRegularFile(path, maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1);
  if (!bytes) throw FormatError(kNotRegular);
  return parseVaultJson(*bytes, maxBytes);
}

}  // namespace vardle::strict_json
