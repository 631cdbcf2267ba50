// The blocks the window makes of HTML pasted from other programs: scripts and
// styles give nothing, and HTML too deep, too large or without text is
// refused, so the paste falls back to the plain text.

#include <gtest/gtest.h>

#include <string>

#include "desktop_host/rich_clipboard_wiring.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::host {
namespace {

std::string runText(const vardle::Json& block) {
  std::string text;
  for (const vardle::Json& run : block["runs"].asArray())
    text += run["text"].asString();
  return text;
}

TEST(PastedHtmlBlocks, TextBlocksComeThroughAndScriptsAndStylesGiveNothing) {
  const editor_integration::PastedBlocks blocks = pastedHtmlBlocks(
      "<style>p { color: red }</style><p>Erster <b>Absatz</b></p><script>alert('x')</script><h2>Titel</h2>"
      "<ul><li>Punkt</li></ul>");
  ASSERT_EQ(blocks.rootIds.size(), 3u);
  const vardle::Json& first = blocks.blocksById.get(blocks.rootIds[0]);
  EXPECT_EQ(first["type"].asString(), "paragraph");
  EXPECT_EQ(runText(first), "Erster Absatz");
  const vardle::Json& heading = blocks.blocksById.get(blocks.rootIds[1]);
  EXPECT_EQ(heading["type"].asString(), "heading");
  EXPECT_EQ(heading["attrs"]["level"].asInt(), 2);
  EXPECT_EQ(blocks.blocksById.get(blocks.rootIds[2])["type"].asString(), "bullet_item");
  for (const auto& member : blocks.blocksById)
    EXPECT_EQ(runText(member.second).find("alert"), std::string::npos);
}

TEST(PastedHtmlBlocks, DeepLargeOrEmptyHtmlIsRefused) {
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "<div>";
  deep += "tief";
  const struct {
    const char* name;
    std::string html;
  } cases[] = {
      {"10,000 nested elements", deep},
      {"over 2 MiB", "<p>" + std::string(2'200'000, 'x') + "</p>"},
      {"only a script", "<script>alert(1)</script>"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(pastedHtmlBlocks(c.html), vardle::FormatError) << c.name;
}

}  // namespace
}  // namespace qavro::host

namespace qavro::host {
namespace {

namespace tk = vardle::testkit;

// The ids that keep a pasted cut from keeping its ids: every object's id
// and every live document's blocks, the skipped documents' blocks aside.
TEST(IdsInUse, AreEveryObjectIdAndTheBlocksOfEveryLiveDocumentButTheSkippedOnes) {
  tk::TemporaryVault vault;
  const std::string a = tk::numberedId(1), b = tk::numberedId(2), gone = tk::numberedId(3);
  vardle::Json deleted =
      tk::smallDocument(gone, {tk::numberedId(31)}, {tk::paragraphBlock(tk::numberedId(31), "weg")});
  deleted.mutableObject().set("deletedAt", vardle::Json("2026-01-03T00:00:00.000Z"));
  std::vector<vardle::Json> states{
      tk::smallDocument(a, {tk::numberedId(11)}, {tk::paragraphBlock(tk::numberedId(11), "a")}),
      tk::smallDocument(b, {tk::numberedId(21)},
                        {tk::paragraphBlock(tk::numberedId(21), "b", {tk::numberedId(22)}),
                         tk::paragraphBlock(tk::numberedId(22), "child")}),
      deleted};
  vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
  const auto graph = vault.graph();
  const auto all = idsInUse(*graph, {});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->contains(tk::numberedId(11)));
  EXPECT_TRUE(all->contains(tk::numberedId(22)));
  EXPECT_FALSE(all->contains(tk::numberedId(31)));
  const auto others = idsInUse(*graph, {a});
  ASSERT_TRUE(others);
  EXPECT_FALSE(others->contains(tk::numberedId(11)));
  EXPECT_TRUE(others->contains(tk::numberedId(21)));
  // No block may take the id of an object, skipped or not.
  for (const std::string& object : {a, b, gone, vault.inboxId})
    EXPECT_TRUE(others->contains(object)) << object;
}

}  // namespace
}  // namespace qavro::host
