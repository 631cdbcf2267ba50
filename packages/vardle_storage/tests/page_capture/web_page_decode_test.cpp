/*
 * Checks how decodeWebPage turns raw bytes and a Content-Type header into UTF-8 text. A byte order
 * mark wins over the header, the header over a meta element, and UTF-8 is the fallback when none
 * of them gives a known charset.
 */
#include <gtest/gtest.h>

#include <string>

#include "vardle_storage/page_capture/web_page.h"

namespace vardle::page_capture {
namespace {

struct PageDecodeCase {
  const char* name;
  std::string bytes;
  std::string contentType;
  std::string expected;
};

TEST(WebPageDecode, ChoosesTheCharsetAsTheBytesAndHeadersSay) {
  const std::string fffd = "\xEF\xBF\xBD";
  // More than 4,096 blanks push the meta element out of the searched window, so the byte E4 is
  // read as UTF-8 and replaced.
  const std::string padding(4100, ' ');
  // FF and FE are replaced one by one, but the cut-off pair EF BB gives a single U+FFFD. The
  // literal before "b" is split because b is a hex digit and would join the escape. The NUL case
  // passes its length, or the string would end at the NUL.
  const PageDecodeCase cases[] = {
      {"bom wins over the header", "\xEF\xBB\xBF\xC3\xA4", "text/html; charset=iso-8859-1", "\xC3\xA4"},
      {"bom then malformed", "\xEF\xBB\xBF\xE4", "", fffd},
      {"header latin-1", "\xE4", "text/html; charset=ISO-8859-1", "\xC3\xA4"},
      {"windows-1252 keeps C1", "\x80", "text/html;charset=windows-1252", "\xC2\x80"},
      {"quoted header charset", "\xE4", "text/html; Charset = \"latin1\"", "\xC3\xA4"},
      {"header utf-8", "\xC3\xA4", "text/html; charset=utf-8", "\xC3\xA4"},
      {"unknown charset falls back to utf-8", "\xE4x", "text/html; charset=klingon", fffd + "x"},
      {"meta charset", "<meta charset=\"latin1\">\xE4", "", "<meta charset=\"latin1\">\xC3\xA4"},
      {"meta http-equiv", "<META http-equiv=Content-Type content='text/html; charset=cp1252'>\xE4",
       "text/html", "<META http-equiv=Content-Type content='text/html; charset=cp1252'>\xC3\xA4"},
      {"meta after the window", padding + "<meta charset=latin1>\xE4", "",
       padding + "<meta charset=latin1>" + fffd},
      {"header beats meta", "<meta charset=latin1>\xC3\xA4", "text/html; charset=utf-8",
       "<meta charset=latin1>\xC3\xA4"},
      {"us-ascii is byte for byte", "\xE9", "text/plain; charset=US-ASCII", "\xC3\xA9"},
      {"no charset, invalid utf-8",
       "a\xFF\xFE"
       "b",
       "", "a" + fffd + fffd + "b"},
      {"nul bytes kept", std::string("a\0b", 3), "", std::string("a\0b", 3)},
      {"empty", "", "", ""},
      {"two bytes only", "\xEF\xBB", "", fffd},
      {"charset without name", "\xE4", "text/html; charset=", fffd},
  };
  for (const PageDecodeCase& c : cases)
    EXPECT_EQ(decodeWebPage(c.bytes, c.contentType), c.expected) << c.name;
}

}  // namespace
}  // namespace vardle::page_capture
