/*
 * Checks how a list of imported blocks is turned into a flat table of block states keyed by id,
 * with a separate list of root ids. Parents hold the ids of their children, not the children
 * themselves, so the tests walk from a root id through repeated lookups down to table row, cell
 * and paragraph. The first test supplies predictable ids, the second relies on the default id
 * source.
 */
#include <gtest/gtest.h>

#include <set>

#include "document_formats/imported_note.h"

namespace qavro::html_note_import {
namespace {

using vardle::Json;

// The counter sits behind a shared pointer, so copies of the returned function go on counting
// together: b0, b1, b2. A new call of countingIds starts again at b0.
std::function<std::string()> countingIds() {
  auto next = std::make_shared<int>(0);
  return [next] { return "b" + std::to_string((*next)++); };
}

std::vector<std::string> keysOf(const Json& state) {
  std::vector<std::string> keys;
  for (const auto& member : state.asObject())
    keys.push_back(member.first);
  return keys;
}

TEST(ImportedBlockStates, TablesBecomeRowsOfCellsOfParagraphsChildrenFirstWithOnlyTopLevelRoots) {
  const std::vector<ImportedBlock> blocks = {
      {"heading", "Plan", 2, std::nullopt},
      {"table", "", std::nullopt, std::vector<std::vector<std::string>>{{"a", "", "c"}, {"d", "e", "f"}}},
      {"paragraph", "after", std::nullopt, std::nullopt},
  };
  const ImportedBlockStates states = importedBlockStates(blocks, countingIds());
  // 1 heading + 6 paragraphs + 6 cells + 2 rows + 1 table + 1 paragraph.
  EXPECT_EQ(states.blocksById.size(), 17u);
  ASSERT_EQ(states.rootIds.size(), 3u);
  const Json& heading = states.blocksById.get(states.rootIds[0]);
  // The comparison covers the order of the members as well as their names.
  EXPECT_EQ(keysOf(heading),
            (std::vector<std::string>{"id", "type", "attrs", "runs", "children", "extensions"}));
  EXPECT_EQ(heading["attrs"]["level"].asInt(), 2);
  EXPECT_EQ(heading["runs"][0]["text"].asString(), "Plan");
  EXPECT_TRUE(heading["runs"][0]["marks"].asObject().empty());

  const Json& table = states.blocksById.get(states.rootIds[1]);
  EXPECT_EQ(table["type"].asString(), "table");
  EXPECT_TRUE(table["runs"].asArray().empty());
  ASSERT_EQ(table["children"].asArray().size(), 2u);
  // Every child was inserted before its parent.
  std::set<std::string> seen;
  // This relies on the table iterating in insertion order: a child's id must already be in seen
  // when its parent is reached.
  for (const auto& member : states.blocksById) {
    for (const Json& child : member.second["children"].asArray())
      EXPECT_TRUE(seen.count(child.asString())) << member.first;
    seen.insert(member.first);
  }
  const Json& firstRow = states.blocksById.get(table["children"][0].asString());
  EXPECT_EQ(firstRow["type"].asString(), "table_row");
  ASSERT_EQ(firstRow["children"].asArray().size(), 3u);
  // Column 1 of the first row holds the empty text. It still yields a cell with one paragraph, and
  // only the paragraph's runs are empty, so an empty text makes no run.
  const Json& emptyCell = states.blocksById.get(firstRow["children"][1].asString());
  EXPECT_EQ(emptyCell["type"].asString(), "table_cell");
  ASSERT_EQ(emptyCell["children"].asArray().size(), 1u);
  const Json& emptyParagraph = states.blocksById.get(emptyCell["children"][0].asString());
  EXPECT_EQ(emptyParagraph["type"].asString(), "paragraph");
  EXPECT_TRUE(emptyParagraph["runs"].asArray().empty());
  EXPECT_TRUE(states.blocksById.get(states.rootIds[2])["attrs"].asObject().empty());
}

TEST(ImportedBlockStates, EdgeShapes) {
  EXPECT_TRUE(importedBlockStates({}).blocksById.empty());
  // Absent rows and an empty list of rows both give a table without children, while one row
  // without cells is kept as a row block that has no children.
  const ImportedBlockStates states = importedBlockStates({
      {"table", "", std::nullopt, std::nullopt},
      {"table", "", std::nullopt, std::vector<std::vector<std::string>>{}},
      {"table", "", std::nullopt, std::vector<std::vector<std::string>>{{}}},
  });
  ASSERT_EQ(states.rootIds.size(), 3u);
  EXPECT_TRUE(states.blocksById.get(states.rootIds[0])["children"].asArray().empty());
  EXPECT_TRUE(states.blocksById.get(states.rootIds[1])["children"].asArray().empty());
  const Json& rowless = states.blocksById.get(states.rootIds[2]);
  ASSERT_EQ(rowless["children"].asArray().size(), 1u);
  EXPECT_TRUE(states.blocksById.get(rowless["children"][0].asString())["children"].asArray().empty());
  // The vault's own ids: fresh on every conversion.
  const auto again = importedBlockStates({{"paragraph", "x", std::nullopt, std::nullopt}});
  const auto other = importedBlockStates({{"paragraph", "x", std::nullopt, std::nullopt}});
  EXPECT_NE(again.rootIds[0], other.rootIds[0]);
  // 36 characters is the length of a UUID in text form, 32 hex digits and 4 hyphens; only the
  // length is checked.
  EXPECT_EQ(again.rootIds[0].size(), 36u);
}

}  // namespace
}  // namespace qavro::html_note_import
