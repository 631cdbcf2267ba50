// Find and replace over a real editor: counter texts, wrap-around, case,
// the selection as query, replace-one keeping the index, replace-all in one
// undo step, and replacing after an edit never writing into moved text.

#include "desktop_document_area/find_state.h"

#include <gtest/gtest.h>

#include "desktop_documents/document_editor.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::document_area {
namespace {

using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;
namespace ed = vardle::editor;

std::unique_ptr<documents::DocumentEditor> editorWith(const std::vector<std::string>& texts) {
  std::vector<std::string> roots;
  std::vector<vardle::Json> blocks;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    roots.push_back(numberedId(static_cast<int>(100 + i)));
    blocks.push_back(paragraphBlock(roots.back(), texts[i]));
  }
  return std::make_unique<documents::DocumentEditor>(
      vardle::testkit::smallDocument(numberedId(1), roots, blocks));
}

std::u16string textOf(documents::DocumentEditor& editor, int index) {
  return editor.document().block(numberedId(100 + index)).text();
}

TEST(FindSession, CounterTextsAndWrapAround) {
  auto editor = editorWith({"Apfel apfel", "Birne", "APFEL"});
  FindSession find;
  find.attach(&editor->controller());
  EXPECT_EQ(find.counterText(), "");  // empty query
  find.setQuery(u"kiwi");
  EXPECT_EQ(find.counterText(), "Keine Treffer");
  find.setQuery(u"apfel");  // lower case finds capitals too
  EXPECT_EQ(find.counterText(), "1 von 3");
  find.step(-1);
  EXPECT_EQ(find.counterText(), "3 von 3");
  find.step(+1);
  EXPECT_EQ(find.counterText(), "1 von 3");
  find.step(+1);
  find.step(+1);
  EXPECT_EQ(find.counterText(), "3 von 3");
  find.step(+1);  // the third is current: next wraps to the first
  EXPECT_EQ(find.counterText(), "1 von 3");
  find.setQuery(u"APFEL");
  EXPECT_EQ(find.matches().size(), 3u);
}

TEST(FindSession, SelectionWithinOneBlockBecomesTheQuery) {
  auto editor = editorWith({"Hallo Welt", "Zweite"});
  FindSession find;
  find.attach(&editor->controller());
  editor->controller().select(ed::DocSelection{{numberedId(100), 10}, {numberedId(100), 6}});
  EXPECT_EQ(find.selectedText(), u"Welt");
  editor->controller().select(ed::DocSelection{{numberedId(100), 2}, {numberedId(101), 2}});
  EXPECT_EQ(find.selectedText(), std::nullopt);
  editor->controller().select(ed::DocSelection::collapsed({numberedId(100), 2}));
  EXPECT_EQ(find.selectedText(), std::nullopt);
}

TEST(FindSession, ReplaceOneKeepsTheIndex) {
  auto editor = editorWith({"x x x", "x", "x"});
  FindSession find;
  find.attach(&editor->controller());
  find.setQuery(u"x");
  find.step(+1);
  EXPECT_EQ(find.counterText(), "2 von 5");
  ASSERT_TRUE(find.replaceCurrent(u"y"));
  EXPECT_EQ(find.counterText(), "2 von 4");
  EXPECT_EQ(textOf(*editor, 0), u"x y x");
  // Replacing the last match makes the new last one current.
  find.step(-2);
  EXPECT_EQ(find.counterText(), "4 von 4");
  ASSERT_TRUE(find.replaceCurrent(u"y"));
  EXPECT_EQ(find.counterText(), "3 von 3");
}

TEST(FindSession, ReplaceAllIsOneUndoStep) {
  auto editor = editorWith({"ab ab", "ab", "xab", "ab"});
  FindSession find;
  find.attach(&editor->controller());
  find.setQuery(u"ab");
  EXPECT_EQ(find.replaceAll(u"c"), 5);
  EXPECT_EQ(find.counterText(), "Keine Treffer");
  EXPECT_EQ(textOf(*editor, 0), u"c c");
  EXPECT_EQ(textOf(*editor, 2), u"xc");
  editor->engine().undo();
  EXPECT_EQ(textOf(*editor, 0), u"ab ab");
  EXPECT_EQ(textOf(*editor, 2), u"xab");
  // With the query in the replacement the matches stay.
  find.refind();
  EXPECT_EQ(find.replaceAll(u"abab"), 5);
  EXPECT_EQ(find.counterText(), "1 von 10");
  EXPECT_EQ(find.replaceAll(u"q"), 10);
  find.setQuery(u"zz");
  EXPECT_EQ(find.replaceAll(u"q"), 0);
}

TEST(FindSession, ReplaceAfterAnEditFindsAgainFirst) {
  auto editor = editorWith({"eins zwei eins"});
  FindSession find;
  find.attach(&editor->controller());
  find.setQuery(u"eins");
  find.step(+1);  // the second "eins", at offset 10
  // The user types in front of the matches while the bar stays open; the
  // counter keeps what was found.
  editor->controller().select(ed::DocSelection::collapsed({numberedId(100), 0}));
  editor->controller().run([](ed::EditorEngine& engine) { return ed::insertText(engine, u">>"); });
  EXPECT_TRUE(find.stale());
  EXPECT_EQ(find.counterText(), "2 von 2");
  ASSERT_TRUE(find.replaceCurrent(u"drei"));
  // The stale match (10..14) would now cut ">>eins zwei eins" at "ei e".
  EXPECT_EQ(textOf(*editor, 0), u">>eins zwei drei");
  // An edit that removes the matches leaves nothing to replace.
  editor->controller().select(ed::DocSelection{{numberedId(100), 0}, {numberedId(100), 16}});
  editor->controller().run([](ed::EditorEngine& engine) { return ed::insertText(engine, u"leer"); });
  EXPECT_FALSE(find.replaceCurrent(u"x"));
  EXPECT_EQ(textOf(*editor, 0), u"leer");
}

}  // namespace
}  // namespace qavro::document_area
