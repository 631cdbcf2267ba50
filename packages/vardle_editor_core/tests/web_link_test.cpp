#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_core/web_link.h"

namespace vardle::web_link {
namespace {

// Repeats a sequence of several bytes, which the std::string fill constructor cannot do because it
// repeats a single char.
std::string webLinkRepeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(NormalizeWebLink, AcceptsAndRefusesFromTheTable) {
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
  // The limit is 2,000 UTF-16 units: the start of the long addresses takes 20, so 1,980 more
  // letters fit and 1,981 do not; 990 characters of two units each fill the same space. A host
  // needs a dot, with localhost as the exception, and a colon after it is read as a port, not as
  // the end of a scheme. Some literals are split in two because a hex escape would otherwise
  // swallow a following b or c as a further digit.
  const std::vector<Case> cases = {
      {"https://example.com", "https://example.com"},
      {"  http://example.com/a?b#c \n", "http://example.com/a?b#c"},
      {"example.com", "https://example.com"},
      {"www.example.com/x", "https://www.example.com/x"},
      {"HTTPS://Example.COM", "HTTPS://Example.COM"},
      {"mailto:ann@example.com", "mailto:ann@example.com"},
      {"mailto:ann", std::nullopt},
      {"localhost:8080/x", "https://localhost:8080/x"},
      {"example.com:443", "https://example.com:443"},
      {"http://localhost", "http://localhost"},
      {"http://intranet", std::nullopt},
      {"intranet", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"localhost:123456", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"https://example.com/\x01", std::nullopt},
      {"https://example.com/\x7f", std::nullopt},
      {"https://example.com/%zz", std::nullopt},
      {"https://example.com:80x/", std::nullopt},
      {"https://user@example.com/", "https://user@example.com/"},
      {"https://[::1]:80/", std::nullopt},
      {"https:example.com", std::nullopt},
      {"https://b\xc3\xbc"
       "cher.de",
       "https://b\xc3\xbc"
       "cher.de"},
      {"https://example.com/" + std::string(1980, 'a'), "https://example.com/" + std::string(1980, 'a')},
      {"https://example.com/" + std::string(1981, 'a'), std::nullopt},
      // Lengths count UTF-16 units, not bytes: 1,980 "ü" are 1,980 units.
      {"https://example.com/" + webLinkRepeated("\xc3\xbc", 1980),
       "https://example.com/" + webLinkRepeated("\xc3\xbc", 1980)},
      {"https://example.com/" + webLinkRepeated("\xc3\xbc", 1981), std::nullopt},
      // A character beyond the basic plane counts two units.
      {"https://example.com/" + webLinkRepeated("\xf0\x9f\x98\x80", 990),
       "https://example.com/" + webLinkRepeated("\xf0\x9f\x98\x80", 990)},
      {"https://example.com/" + webLinkRepeated("\xf0\x9f\x98\x80", 991), std::nullopt},
      {"localhost", "https://localhost"},
      {"localhost:3000", "https://localhost:3000"},
      {"192.168.0.1:8080/x", "https://192.168.0.1:8080/x"},
      {"data:text/html,hallo", std::nullopt},
      {"https://example.com/a\tb", std::nullopt},
      {"https://example.com/a\xc2\xa0"
       "b",
       std::nullopt},  // no-break space
      {"https://example.com/a\xe3\x80\x80"
       "b",
       std::nullopt},  // ideographic space
      {"https://example.com/a\xe2\x80\xa8"
       "b",
       std::nullopt},  // line separator
      {"https://example.com/a\xef\xbb\xbf"
       "b",
       std::nullopt},                                                  // byte order mark
      {"\xc2\xa0https://example.com\xc2\xa0", "https://example.com"},  // trimmed like ECMAScript
  };
  for (const Case& c : cases) {
    // Cut to 60 bytes, since the entries that test the length limit run to thousands.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(normalizeWebLink(c.text), c.link);
  }
}

}  // namespace
}  // namespace vardle::web_link
