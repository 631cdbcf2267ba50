// libFuzzer target over page decoding and extraction: the first byte picks
// the content type, the rest are the page's bytes. No input may crash,
// trip a sanitizer, or fail other than with the size message.
//   build/fuzz/packages/vardle_storage/qavro_fuzz_web_page -max_total_time=60 -max_len=200000

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vardle_domain/errors.h"
#include "vardle_storage/page_capture/web_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* kContentTypes[] = {"", "text/html; charset=utf-8", "text/html; charset=iso-8859-1",
                                        "text/html;charset=\"klingon\""};
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string text = vardle::page_capture::decodeWebPage(bytes, kContentTypes[data[0] % 4]);
  static const auto address = vardle::page_capture::PageAddress::parse("https://example.org/a/b?c#frag");
  int next = 0;
  try {
    vardle::page_capture::extractWebPage(text, *address, [&next] { return std::to_string(++next); });
  } catch (const vardle::FormatError&) {
  }
  return 0;
}
