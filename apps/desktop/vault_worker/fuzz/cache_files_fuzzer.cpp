// Feeds arbitrary bytes to the decoders of the vault worker's cache files
// (projection facts, list orders, task order), as a damaged or foreign file
// in the per-device folder would. Bytes the binary codec accepts go to all
// three decoders; so do bytes that read as JSON text, so that mutations
// reach the decoders past the codec's checksum. Each decoder must answer
// with a value or none, never fail. A
// decoded projection file must encode its facts back to the same compact
// forms. Any exception or sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop_vault_worker/list_orders.h"
#include "desktop_vault_worker/projection_cache.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/cache/binary_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qavro::vault_worker;
  vardle::Json value;
  try {
    value =
        vardle::binary_value::decodeBinaryValue(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vardle::FormatError&) {
    try {
      value = vardle::json_reader::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const vardle::Error&) {
      return 0;
    }
  }
  if (const auto file = projectionFileFromValue(value)) {
    for (const auto& [id, info] : file->objects) {
      vardle::task_projection::SharingTable table;
      if (!(objectInfoFromCompact(id, info.toCompact(id), table) == info)) std::abort();
    }
  }
  if (const auto orders = listOrdersFromValue(value)) {
    if (!orders->people || !orders->byEntity) std::abort();
  }
  (void)taskOrderFromValue(value);
  return 0;
}
