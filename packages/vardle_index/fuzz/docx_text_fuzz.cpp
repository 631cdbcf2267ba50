// libFuzzer target for the Word reader: any bytes give text or a DocxFailure,
// never a crash, and never more memory than the reader's limits allow (run
// with -rss_limit_mb=512 -malloc_limit_mb=64).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vardle_index/docx_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vardle::docx_text::extractDocxText(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vardle::docx_text::DocxFailure&) {
  }
  return 0;
}
