#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vardle_editor_core/web_link.h"

namespace vardle::web_link {
namespace {

TEST(NormalizeWebLink, AcceptsAndRefusesFromTheTable) {
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(normalizeWebLink(c.text), c.link);
  }
}

}  // namespace
}  // namespace vardle::web_link
