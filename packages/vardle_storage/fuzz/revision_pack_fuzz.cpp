// Feeds arbitrary bytes to the revision pack reader. Every input must end in
// a result or a FormatError/TypeError; anything else (a crash, a leak, a
// sanitizer report, another exception) is a finding.
//
// Seeds: run vardle_storage_tests with QAVRO_PACK_SEED_DIR set; it writes
// its packs there and prints their vault id, which this target takes from
// QAVRO_FUZZ_VAULT_ID so that inputs get past the manifest check.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_storage/packs/revision_pack.h"

namespace {
std::string vaultId = "11111111-1111-4111-8111-111111111111";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* chosen = std::getenv("QAVRO_FUZZ_VAULT_ID")) vaultId = chosen;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)vardle::revision_pack::readPackArchive(bytes, vaultId);
  } catch (const vardle::FormatError&) {
  } catch (const vardle::TypeError&) {
  }
  return 0;
}
