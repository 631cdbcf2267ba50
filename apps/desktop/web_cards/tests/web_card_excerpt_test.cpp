#include "desktop_web_cards/web_card_excerpt.h"

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"

namespace qavro::web_cards {
namespace {

using vardle::Json;
using vardle::page_capture::PageCapture;

Json paragraph(const std::string& text, std::vector<std::string> children = {}) {
  Json ids = Json::array();
  for (const std::string& child : children)
    ids.mutableArray().push_back(Json(child));
  return Json::object({{"id", Json(text)},
                       {"type", Json("paragraph")},
                       {"attrs", Json::object()},
                       {"runs", Json::array({Json::object({{"kind", Json("text")}, {"text", Json(text)}})})},
                       {"children", std::move(ids)},
                       {"extensions", Json::array()}});
}

// Roots "r0" to "r11"; below "r1" a chain of `chain` blocks ending in the
// block the anchor "ziel" names.
PageCapture captureWithChain(int chain) {
  Json blocks = Json::object();
  Json roots = Json::array();
  for (int i = 0; i < 12; ++i) {
    const std::string id = "r" + std::to_string(i);
    blocks.mutableObject().set(
        id, paragraph(id, i == 1 && chain > 0 ? std::vector<std::string>{"c1"} : std::vector<std::string>{}));
    roots.mutableArray().push_back(Json(id));
  }
  for (int depth = 1; depth <= chain; ++depth)
    blocks.mutableObject().set(
        "c" + std::to_string(depth),
        paragraph("c" + std::to_string(depth), depth < chain
                                                   ? std::vector<std::string>{"c" + std::to_string(depth + 1)}
                                                   : std::vector<std::string>{}));
  const std::string target = chain > 0 ? "c" + std::to_string(chain) : "r1";
  return PageCapture(Json::object({{"title", Json("T")},
                                   {"anchors", Json::object({{"ziel", Json(target)}})},
                                   {"rootBlockIds", std::move(roots)},
                                   {"blocksById", std::move(blocks)}}));
}

TEST(WebCardExcerpt, EightLinesFromTheRootThatHoldsTheFragment) {
  const struct {
    const char* name;
    int chain;  // depth of the anchored block below "r1"
    const char* url;
    const char* first;
  } cases[] = {
      {"no fragment", 0, "https://example.org/", "r0"},
      {"a root", 0, "https://example.org/#ziel", "r1"},
      {"unknown anchor", 0, "https://example.org/#nichts", "r0"},
      {"201 below its root", 201, "https://example.org/#ziel", "r1"},
      {"202 below its root", 202, "https://example.org/#ziel", "r0"},
      {"no address", 0, "kein link", "r0"},
  };
  for (const auto& c : cases) {
    const auto lines = webCardLines(captureWithChain(c.chain), c.url);
    ASSERT_EQ(lines.size(), 9u) << c.name;
    EXPECT_EQ(lines.front().text, c.first) << c.name;
    EXPECT_EQ(lines.front().depth, 0) << c.name;
    EXPECT_EQ(lines.back().kind, vardle::editor::EmbedLineKind::note) << c.name;
  }
}

TEST(WebCardExcerpt, SavedLabelShowsTheLocalTimeOrTheTextAsItStands) {
  EXPECT_EQ(webCardSavedLabel("irgendwann"), l10n::tr("Gespeichert am {0}", {"irgendwann"}));
  EXPECT_NE(webCardSavedLabel("2026-03-01T10:00:00Z"),
            l10n::tr("Gespeichert am {0}", {"2026-03-01T10:00:00Z"}));
}

}  // namespace
}  // namespace qavro::web_cards
