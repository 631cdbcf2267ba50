// Feeds arbitrary bytes to the binary cache decoder, both as they come and
// sealed with a matching length and checksum (otherwise nearly every input
// would stop at the checksum). A decode may fail only with a FormatError;
// whatever decodes must survive another encode and decode unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"

namespace {

std::string sealed(std::string_view payload) {
  std::string bytes = std::string("VDBV\x01", 5) + std::string(8, '\0') + std::string(payload);
  auto put = [&bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(5, static_cast<std::uint32_t>(payload.size()));
  put(9, vardle::binary_value::payloadChecksum(bytes));
  return bytes;
}

void check(std::string_view bytes) {
  vardle::Json value;
  try {
    value = vardle::binary_value::decodeBinaryValue(bytes);
  } catch (const vardle::FormatError&) {
    return;
  }
  std::string once = vardle::binary_value::encodeBinaryValue(value);
  std::string twice = vardle::binary_value::encodeBinaryValue(vardle::binary_value::decodeBinaryValue(once));
  if (once != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(sealed(bytes));
  return 0;
}
