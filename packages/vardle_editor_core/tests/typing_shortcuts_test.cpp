/*
 * Checks the two rewrites that follow typing: prefixes such as "- " that change a block's type,
 * and web addresses that become links. Both are called directly with a block id and a position or
 * range, after the text has been inserted or loaded, and return whether they changed anything.
 * Cases in which text must stay as typed matter as much as the others: code, existing links,
 * references and addresses outside the range. Several blocks are loaded from JSON, because a test
 * needs particular marks, attributes or runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/auto_links.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_core/typing_shortcuts.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

// Types the text at the caret, then runs the shortcut over the line's first
// n characters, as the after-edit hook does.
struct Typed {
  std::string tree;
  bool applied;
};

// The block id is read after the insertion, from the caret. n counts from the start of the block
// and normally equals the length of the typed prefix.
Typed typeThenShortcut(const char* before, const char* typed, std::int64_t n) {
  TreeEngine tree(before);
  insertText(tree.engine(), utf16::fromUtf8(typed));
  const bool applied = applyTypingShortcut(tree.engine(), tree.engine().selection()->extent.blockId, n);
  return {tree.write(), applied};
}

TEST(TypingShortcuts, PrefixesFromTheTable) {
  struct Case {
    const char* before;
    const char* typed;
    std::int64_t n;
    const char* after;
  };
  // Some rows hand over fewer characters than were typed: for "#### " n is 4, so the prefix is the
  // four signs without the space. Numbers of one or two digits start a list, three do not. A list
  // item turns into a task but a heading does not. "---" needs a block with no other text and no
  // children, and inside a table cell "- " stays text.
  const std::vector<Case> cases = {
      {"p ^", "- ", 2, "li ^"},
      {"p ^x", "* ", 2, "li ^x"},
      {"p ^", "[] ", 3, "task ^"},
      {"p ^", "[ ] ", 4, "task ^"},
      {"p ^", "[x] ", 4, "done ^"},
      {"li ^", "[ ] ", 4, "task ^"},
      {"li ^", "[X] ", 4, "done ^"},
      {"li ^", "- ", 2, "li - ^"},
      {"h1 ^", "[ ] ", 4, "h1 [ ] ^"},
      {"p ^", "# ", 2, "h1 ^"},
      {"p ^", "## ", 3, "h2 ^"},
      {"p ^", "### ", 4, "h3 ^"},
      {"p ^", "#### ", 4, "p #### ^"},
      {"p ^", "> ", 2, "quote ^"},
      {"p ^", "---", 3, "div ; p ^"},
      {"p ^x", "---", 3, "p ---^x"},
      {"p ^ ; >p c", "---", 3, "p ---^ ; >p c"},
      {"p ^", "```", 3, "code ^"},
      {"p ^", "1. ", 3, "ol ^"},
      {"p ^", "12) ", 4, "ol ^"},
      {"p ^", "123. ", 4, "p 123. ^"},
      {"p ^", "a. ", 3, "p a. ^"},
      {"table ; >row ; >>cell ; >>>p ^", "- ", 2, "table ; >row ; >>cell ; >>>p - ^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + '" + c.typed + "'");
    const Typed result = typeThenShortcut(c.before, c.typed, c.n);
    EXPECT_EQ(result.tree, c.after);
    // Derived from the expected tree: a shortcut that applies removes its prefix, so finding the
    // typed text there means it was refused. "li - ^" still contains "- ", "li ^" does not.
    EXPECT_EQ(result.applied, std::string(c.after).find(c.typed) == std::string::npos);
  }
}

TEST(TypingShortcuts, OneUndoBringsBackTheTypedText) {
  TreeEngine tree("p ^");
  // Typed as two insertions, like real key presses. The conversion must be an undo step apart from
  // them, or the undo below would take away the typed characters too.
  insertText(tree.engine(), u"-");
  insertText(tree.engine(), u" ");
  ASSERT_TRUE(applyTypingShortcut(tree.engine(), "b1", 2));
  EXPECT_EQ(tree.write(), "li ^");
  tree.engine().undo();
  EXPECT_EQ(tree.write(), "p - ^");
}

TEST(TypingShortcuts, KeepsOtherAttributesAndStampsDoneTasks) {
  const Json data = testing::parseJson(R"({'rootBlockIds':['a'],'blocksById':{
      'a':{'id':'a','type':'paragraph','attrs':{'color':'red','level':3},
           'runs':[{'kind':'text','text':'[x] buy','marks':{}}],'children':[]}}})");
  // The first source is left at its default; the clock is fixed at an instant ending in 123 ms, so
  // the stamp shows that milliseconds are kept.
  EditorEngine engine(EditorDocument::fromStateData(data),
                      EngineSources{{},
                                    std::make_shared<worker::ManualClock>(
                                        worker::Instant(std::chrono::milliseconds(1767225600123)))});
  ASSERT_TRUE(applyTypingShortcut(engine, "a", 4));
  const Block& task = engine.document().block("a");
  EXPECT_EQ(task.attrs().get("color"), Json("red"));
  // The colour survives the change of type, while level is dropped. The four prefix characters go,
  // leaving "buy".
  EXPECT_FALSE(task.attrs().contains("level"));
  EXPECT_EQ(task.attrs().get("task")["completedAt"], Json("2026-01-01T00:00:00.123Z"));
  EXPECT_EQ(utf16::toUtf8(task.text()), "buy");
}

TEST(TypingShortcuts, NotOverLinksReferencesOrInlineCode) {
  // Here "- " is the label of a reference, followed by the text x. The characters match a list
  // prefix but were not typed as text.
  TreeEngine reference("p @- |x");
  EXPECT_FALSE(applyTypingShortcut(reference.engine(), "b1", 2));
  const Json data = testing::parseJson(R"({'rootBlockIds':['a','b'],'blocksById':{
      'a':{'id':'a','type':'paragraph','runs':[{'kind':'text','text':'- x','marks':{'inline_code':true}}]},
      'b':{'id':'b','type':'paragraph','runs':[{'kind':'external_link','text':'- x','url':'https://a.b','marks':{}}]}}})");
  EditorEngine engine(EditorDocument::fromStateData(data));
  EXPECT_FALSE(applyTypingShortcut(engine, "a", 2));
  EXPECT_FALSE(applyTypingShortcut(engine, "b", 2));
  // An unknown block id gives false and does not throw.
  EXPECT_FALSE(applyTypingShortcut(engine, "gone", 2));
}

// The block's runs as "<text>" or "[<text>](<url>)".
std::string linked(const Block& block) {
  std::string out;
  for (const RunPtr& run : block.runs()) {
    const std::string text = utf16::toUtf8(run->text());
    out += run->kind() == RunKind::link ? "[" + text + "](" + static_cast<const LinkRun&>(*run).url() + ")"
                                        : text;
  }
  return out;
}

TEST(AutoLinks, AddressesFromTheTable) {
  struct Case {
    const char* text;
    std::int64_t from;
    std::int64_t to;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"see www.example.com. ok", 0, 100, "see [www.example.com](https://www.example.com). ok"},
      {"(https://e.com/a_(b)) x", 0, 100, "([https://e.com/a_(b)](https://e.com/a_(b))) x"},
      {"https://e.com/a]", 0, 100, "[https://e.com/a](https://e.com/a)]"},
      {"say \"https://e.com/q?x=1\"!", 0, 100, "say \"[https://e.com/q?x=1](https://e.com/q?x=1)\"!"},
      {"www. x", 0, 100, "www. x"},
      {"http://intranet x", 0, 100, "http://intranet x"},
      {"mailto:ann@e.com, x", 0, 100, "[mailto:ann@e.com](mailto:ann@e.com), x"},
      {"HTTPS://E.COM x", 0, 100, "[HTTPS://E.COM](HTTPS://E.COM) x"},
      {"a https://e.com b https://f.org", 15, 15, "a [https://e.com](https://e.com) b https://f.org"},
      {"a https://e.com b https://f.org", 16, 30, "a https://e.com b https://f.org"},
      {"<https://e.com>", 0, 100, "<[https://e.com](https://e.com)>"},
      {"xhttp://e.com", 0, 100, "x[http://e.com](http://e.com)"},
  };
  // The range decides by where an address ends. In the text with two addresses they end at 15 and
  // 31: the range 15 to 15 links the first, and 16 to 30 links neither, although it overlaps the
  // second.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TreeEngine tree("p ^");
    insertText(tree.engine(), utf16::fromUtf8(c.text));
    const std::size_t steps = tree.engine().history().undoSteps().size();
    const bool made = autoLink(tree.engine(), "b1", c.from, c.to);
    EXPECT_EQ(linked(tree.document().block("b1")), c.after);
    EXPECT_EQ(made, std::string(c.after) != c.text);
    // A call that makes a link adds one undo step of its own; a call that finds none adds nothing
    // to the history.
    EXPECT_EQ(tree.engine().history().undoSteps().size(), steps + (made ? 1 : 0));
  }
}

TEST(AutoLinks, LeavesCodeLinksAndTheCaretAlone) {
  TreeEngine tree("p www.example.com ^ ; code www.example.com x");
  // The address is 15 characters long and the caret stands after the space, at 16. Linking splits
  // the run there and must not move the caret. A second call finds the link in place and does
  // nothing.
  EXPECT_TRUE(autoLink(tree.engine(), "b1", 0, 16));
  EXPECT_EQ(tree.write(), "p www.example.com| ^ ; code www.example.com x");
  EXPECT_FALSE(autoLink(tree.engine(), "b1", 0, 16));
  EXPECT_FALSE(autoLink(tree.engine(), "b2", 0, 100));
  const Json data = testing::parseJson(R"({'rootBlockIds':['a'],'blocksById':{
      'a':{'id':'a','type':'paragraph','runs':[{'kind':'text','text':'www.example.com x','marks':{'inline_code':true}}]}}})");
  EditorEngine engine(EditorDocument::fromStateData(data));
  EXPECT_FALSE(autoLink(engine, "a", 0, 100));
}

// A match that begins inside a reference's label (a space typed after a
// reference labelled with a web address) or inside a grapheme cluster is no
// address of the text: it is skipped, and the text after it still
// links.
TEST(AutoLinks, SkipsMatchesThatCutThroughAReferenceOrACluster) {
  // Block b: U+0600 is a prepended mark, so "www." begins inside its cluster.
  const Json data = testing::parseJson(R"({'rootBlockIds':['a','b'],'blocksById':{
      'a':{'id':'a','type':'paragraph','runs':[
        {'kind':'text','text':'go ','marks':{}},
        {'kind':'reference','fallbackLabel':'at https://example.org','marks':{}},
        {'kind':'text','text':' and www.example.net ','marks':{}}]},
      'b':{'id':'b','type':'paragraph','runs':[{'kind':'text','text':'\u0600www.example.org x','marks':{}}]}}})");
  EditorEngine engine(EditorDocument::fromStateData(data));
  const std::int64_t length = engine.document().block("a").length();
  // True because of the second address: the one in the reference's label is passed over without
  // ending the search.
  EXPECT_TRUE(autoLink(engine, "a", 0, length));
  const Runs& runs = engine.document().block("a").runs().runs();
  // The runs are "go ", the reference, " and ", the new link and the closing space.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[1]->kind(), RunKind::reference);
  EXPECT_EQ(runs[3]->kind(), RunKind::link);
  EXPECT_EQ(utf16::toUtf8(runs[3]->text()), "www.example.net");

  // The JSON of the whole block is compared, so a change to runs or marks would show as well as
  // one to the text.
  const Json before = engine.document().block("b").toJson();
  EXPECT_FALSE(autoLink(engine, "b", 0, engine.document().block("b").length()));
  EXPECT_EQ(engine.document().block("b").toJson(), before);
}

}  // namespace
}  // namespace vardle::editor
