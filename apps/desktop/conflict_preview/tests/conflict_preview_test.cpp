/*
 * Checks the preview functions on small states put together with the testkit builders. The cases
 * cover the line format of the block kinds, the two limits of the walk (depth and damage), the
 * marking of lines across variants, and the one-line block description. Expected texts are written
 * out in full, so a change to a marker, indent or separator shows up here.
 */
#include "conflict_preview/conflict_preview.h"

#include <gtest/gtest.h>

#include "vardle_domain/errors.h"
#include "vardle_testkit/domain_builders.h"

namespace qavro::conflict_preview {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// Wraps the blocks in the least a preview needs: a `data` map with title, roots and blocks. The
// title is a Json value so that a test can also pass one that is not text.
Json stateOf(const std::vector<std::string>& roots, const std::vector<Json>& blocks, Json title = "Plan") {
  Json data = tk::noteData(tk::idArray(roots), tk::blockMap(blocks));
  data.mutableObject().set("title", std::move(title));
  return Json::object({{"id", "d"}, {"data", std::move(data)}});
}

Json asset(std::string_view name) {
  return Json::object({{"hash", std::string(64, 'a')}, {"length", 1}, {"name", name}});
}

TEST(ReadableDocumentLines, EveryKindHasItsMarkerAndIndent) {
  const Json empty = Json::array();
  // Several blocks test a rule besides their marker. "e" is blank and vanishes, yet its child "c"
  // keeps depth 1 and its indent. The image's run "x" gives way to the asset name, the task shows
  // although it has no text, and the reference run without labels falls back to "Verweis". The
  // blank title becomes "(ohne Titel)".
  const Json state = stateOf(
      {"h", "p", "e", "t", "i", "a", "w", "r", "n"},
      {tk::blockWithRuns("h", "heading", Json::object(), Json::array({tk::textRun("Kopf")})),
       tk::paragraphBlock("p", "Absatz", {"b"}),
       tk::blockWithRuns("b", "bullet_item", Json::object(), Json::array({tk::textRun("Punkt")}), {"p"}),
       tk::paragraphBlock("e", " ", {"c"}), tk::paragraphBlock("c", "Kind"),
       tk::blockWithRuns("t", "paragraph", tk::taskAttrs({.status = "done"}), empty),
       tk::blockWithRuns("i", "image", Json::object({{"asset", asset("Foto.png")}}),
                         Json::array({tk::textRun("x")})),
       tk::blockWithRuns("a", "attachment", Json::object({{"asset", asset("Brief.pdf")}}), empty),
       tk::blockWithRuns("w", "web_card", Json::object({{"title", "Seite"}}), empty),
       tk::blockWithRuns("r", "reference_embed", Json::object({{"fallbackLabel", "Ziel"}}), empty),
       tk::blockWithRuns("n", "numbered_item", Json::object(),
                         Json::array({Json::object({{"kind", "reference"}})}))},
      "  ");
  EXPECT_EQ(readableDocumentLines(state),
            (std::vector<std::string>{"Titel: (ohne Titel)", "■ Kopf", "Absatz", "  • Punkt", "  Kind", "☑ ",
                                      "Bild: Foto.png", "Anhang: Brief.pdf", "Referenz: Seite",
                                      "Referenz: Ziel", "– Verweis"}));
  EXPECT_EQ(readableDocumentLines(Json::object({{"data", "x"}})),
            std::vector<std::string>{"(Dokument nicht lesbar)"});
  // Unlike a damaged block, a title of the wrong type is not swallowed, because it is read outside
  // the walk.
  EXPECT_THROW(readableDocumentLines(stateOf({}, {}, Json(3))), vardle::TypeError);
}

TEST(ReadableDocumentBlocks, DepthLimitAndDamageEndTheWalkQuietly) {
  std::vector<Json> chain;
  // Builds b0 to b33, each the child of the one before, for a limit of 32. Depths 0 to 32 give 33
  // blocks, and b33 at depth 33 is cut off.
  for (int i = 0; i <= kMaxPreviewDepth + 1; ++i)
    chain.push_back(tk::paragraphBlock("b" + std::to_string(i), "x",
                                       i <= kMaxPreviewDepth
                                           ? std::vector<std::string>{"b" + std::to_string(i + 1)}
                                           : std::vector<std::string>{}));
  const std::vector<ReadableBlock> deep = readableDocumentBlocks(stateOf({"b0"}, chain));
  ASSERT_EQ(deep.size(), static_cast<std::size_t>(kMaxPreviewDepth + 1));
  EXPECT_EQ(deep.back().depth, kMaxPreviewDepth);
  // The number 5 as run text makes the read throw at "z"; "a", already collected, must remain.
  const Json broken = Json::object({{"kind", "text"}, {"text", 5}});
  const std::vector<ReadableBlock> read = readableDocumentBlocks(
      stateOf({"a", "z"}, {tk::paragraphBlock("a", "gut"),
                           tk::blockWithRuns("z", "paragraph", Json::object(), Json::array({broken}))}));
  EXPECT_EQ(read, (std::vector<ReadableBlock>{{"a", "text", 0, "gut", std::nullopt}}));
}

TEST(ConflictPreviews, OnlyLinesNoOtherVariantHasAreMarked) {
  // Variants differ only in the text of their second bullet, so title and first bullet are the
  // shared lines.
  const auto variant = [](const std::string& last) {
    return stateOf({"a", "z"},
                   {tk::blockWithRuns("a", "bullet_item", Json::object(), Json::array({tk::textRun("a")})),
                    tk::blockWithRuns("z", "bullet_item", Json::object(), Json::array({tk::textRun(last)}))});
  };
  EXPECT_EQ(formatConflictPreviews({variant("b"), variant("c")}),
            (std::vector<std::string>{"  Titel: Plan\n  • a\n▶ • b", "  Titel: Plan\n  • a\n▶ • c"}));
  EXPECT_EQ(formatConflictPreviews({variant("b"), variant("b")}),
            (std::vector<std::string>{"  Titel: Plan\n  • a\n  • b", "  Titel: Plan\n  • a\n  • b"}));
  // With a single variant there is no other to share a line with, so even the title is marked.
  EXPECT_EQ(formatConflictPreviews({variant("b")}), std::vector<std::string>{"▶ Titel: Plan\n▶ • a\n▶ • b"});
}

TEST(DescribeConflictBlock, TasksCarryTheirStateAndAssetsTheirName) {
  const Json runs = Json::array({tk::textRun("Angebot senden")});
  EXPECT_EQ(describeConflictBlock(tk::blockWithRuns(
                "t", "task",
                tk::taskAttrs(
                    {.status = "todo", .priority = "high", .due = Json::object({{"date", "2025-03-01"}})}),
                runs)),
            "[todo · high · 2025-03-01] Angebot senden");
  // Only the status is expected between the brackets, with no separator left over from the omitted
  // priority and due.
  EXPECT_EQ(describeConflictBlock(tk::blockWithRuns("t", "task", tk::taskAttrs({}), runs)),
            "[todo] Angebot senden");
  EXPECT_EQ(describeConflictBlock(
                tk::blockWithRuns("i", "image", Json::object({{"asset", asset("Foto.png")}}), Json::array())),
            "Foto.png");
  // Without runs and without an asset there is nothing to show, and the result is empty rather
  // than a placeholder.
  EXPECT_EQ(describeConflictBlock(tk::blockWithRuns("i", "image", Json::object(), Json::array())), "");
}

}  // namespace
}  // namespace qavro::conflict_preview
