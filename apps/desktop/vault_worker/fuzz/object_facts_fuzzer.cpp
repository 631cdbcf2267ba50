// Feeds arbitrary bytes to the object facts decoder, as a damaged cache file
// would. The bytes are read as JSON text (the reader's own limits apply); a
// decoded record must encode and decode to itself. Any failure other than
// the decoders' own errors, and any sanitizer report, is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop_vault_worker/object_info.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qavro::vault_worker;
  constexpr std::string_view kId = "11111111-1111-4111-8111-111111111111";
  vardle::Json compact;
  try {
    compact = vardle::json_reader::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vardle::Error&) {
    return 0;
  }
  vardle::task_projection::SharingTable table;
  ObjectInfo info;
  try {
    info = objectInfoFromCompact(kId, compact, table);
  } catch (const vardle::Error&) {
    return 0;
  }
  vardle::task_projection::SharingTable again;
  if (!(objectInfoFromCompact(kId, info.toCompact(kId), again) == info)) std::abort();
  return 0;
}
