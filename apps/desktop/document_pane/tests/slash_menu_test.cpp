/*
 * Tests the menu that opens on a typed "/", from its pure helpers up to edits in a real editor.
 * The helpers fold text, filter and rank entries, decide after a change whether the menu stays
 * open, and place it on the screen. The menu tests then type through the editor's controller, from
 * which the menu learns of text and caret changes, so open has to come after the trigger is in the
 * text. The last part checks the block entries, whose actions edit the document at the caret.
 */
#include "desktop_document_pane/slash_menu.h"

#include <gtest/gtest.h>

#include "desktop_document_pane/new_document.h"
#include "desktop_documents/document_editor.h"
#include "pane_test_support.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/text_editing.h"

namespace qavro::pane {
namespace {

using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorEngine;

std::vector<std::string> ids(const std::vector<SlashItem>& items) {
  std::vector<std::string> out;
  for (const SlashItem& item : items)
    out.push_back(item.id);
  return out;
}

// A small list in which a query such as "über" meets entries in three ways: at the start of a
// label, at the start of a later word, and in a keyword alone.
std::vector<SlashItem> catalogue() {
  return {
      {"block.paragraph", "Absatz", "Block", {"text"}, {}},
      {"block.heading", "Überschrift", "Block", {"titel"}, {}},
      {"block.quote", "Zitat", "Block", {"ueberschrift ähnlich"}, {}},
      {"block.callout", "Große Überschrift", "Block", {}, {}},
      {"document.exportPdf", "Als PDF sichern", "", {"export"}, {}},
  };
}

TEST(SlashFold, FoldsUmlautsSharpSAndTheirSpellingsAlike) {
  // Two spellings match only if they fold to the same text, so "ueber" loses its e just like
  // "über" loses its dots. The rule knows no words: "Goethe" becomes "gothe" and "MAE" becomes
  // "ma".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Über", "uber"},      {"ueber", "uber"},   {"uber", "uber"}, {"ÄÖÜ", "aou"},
      {"Straße", "strasse"}, {"Goethe", "gothe"}, {"MAE", "ma"},
  };
  for (const auto& [text, folded] : cases)
    EXPECT_EQ(foldSlash(text), folded) << text;
}

TEST(SlashFilter, RanksByLabelStartThenWordStartThenAnywhereInListOrder) {
  // "Überschrift" starts with the query, "Große Überschrift" has it at its second word, and the
  // quote entry only in a keyword. The callout therefore comes before the quote, although it
  // stands after it in the list.
  for (const char* query : {"ueber", "über", "uber"}) {
    EXPECT_EQ(ids(filterSlash(catalogue(), query)),
              (std::vector<std::string>{"block.heading", "block.callout", "block.quote"}))
        << query;
  }
  // Rank 2 through the id alone, which is not folded.
  EXPECT_EQ(ids(filterSlash(catalogue(), "document")), (std::vector<std::string>{"document.exportPdf"}));
  // A query of blanks filters nothing and keeps the list's order.
  EXPECT_EQ(ids(filterSlash(catalogue(), "  ")), ids(catalogue()));
}

TEST(SlashFilter, EveryWordMustMatch) {
  // The words may match in different places of one entry, but each has to match: no entry has both
  // "große" and "zitat".
  EXPECT_EQ(ids(filterSlash(catalogue(), "große über")), (std::vector<std::string>{"block.callout"}));
  EXPECT_TRUE(filterSlash(catalogue(), "große zitat").empty());
  // A keyword alone lets an item in, at the last rank.
  EXPECT_EQ(ids(filterSlash(catalogue(), "titel")), (std::vector<std::string>{"block.heading"}));
}

TEST(SlashFollow, ClosesWhenTheTextOrCaretNoLongerFits) {
  const std::u16string trigger = u"/";
  struct Case {
    std::optional<std::u16string> text;
    std::optional<std::int64_t> caret;
    SlashFollow::Kind kind;
    std::string query;
  };
  // The query after the slash is 41 characters long, one more than the limit allows.
  const std::u16string longQuery = u"a /" + std::u16string(41, u'x');
  const std::vector<Case> cases{
      {u"a /ueb", 6, SlashFollow::Kind::requery, "ueb"},
      {u"a /ueb", 2, SlashFollow::Kind::close, ""},             // caret before the trigger's end
      {std::nullopt, 3, SlashFollow::Kind::close, ""},          // block gone
      {u"a /ueb", std::nullopt, SlashFollow::Kind::close, ""},  // range or other block
      {u"a xueb", 6, SlashFollow::Kind::close, ""},             // trigger deleted
      {longQuery, static_cast<std::int64_t>(longQuery.size()), SlashFollow::Kind::close, ""},
      {u"a /u\nb", 6, SlashFollow::Kind::close, ""},  // a line break in the query
      {u"a /", 3, SlashFollow::Kind::unchanged, ""},
  };
  for (const Case& c : cases) {
    // The trigger stands at offset 2, so the query runs from 3 to the caret: in "a /ueb" with the
    // caret at 6 it is "ueb". The last argument is the query so far, and as it is empty the bare
    // "a /" counts as unchanged.
    const SlashFollow follow = followSlash(c.text, c.caret, 2, trigger, "");
    EXPECT_EQ(follow.kind, c.kind);
    if (c.kind == SlashFollow::Kind::requery) {
      EXPECT_EQ(follow.query, c.query);
    }
  }
  // Exactly 40 characters stay open.
  const std::u16string forty = u"/" + std::u16string(40, u'x');
  // The caret at 41 is one trigger plus 40 characters, the longest query that still fits.
  EXPECT_EQ(followSlash(forty, 41, 0, trigger, "").kind, SlashFollow::Kind::requery);
}

// With the caret's bottom at 300 the menu starts 6 px lower. It would end at 626, past the
// overlay's 600, but above the caret it would need to start at -46, so it stays below.
TEST(SlashPlacement, OpensBelowUnlessItDoesNotFitAndThereIsRoomAbove) {
  // An overlay 600 px high: a caret bottom at 300 opens below, at 500 above.
  EXPECT_EQ(slashMenuTop(600, 280, 300, 320), 306);
  // Below it would reach 826 and above it fits, with its top at 154, so it opens above.
  EXPECT_EQ(slashMenuTop(600, 480, 500, 320), 480 - 6 - 320);
  // Near the right edge the menu is pushed left to 652, and a caret at 2 is moved in to 8. In an
  // overlay 300 px wide both limits cannot hold, and the left one wins.
  EXPECT_EQ(slashMenuLeft(1000, 900), 652);
  EXPECT_EQ(slashMenuLeft(1000, 2), 8);
  EXPECT_EQ(slashMenuLeft(300, 100), 8);
}

// A menu over a real editor: one paragraph, the caret at its end.
struct MenuFixture {
  // The editor has to come before the menu, which is built on the editor's controller; the reverse
  // order of destruction then takes the menu down first.
  documents::DocumentEditor editor;
  std::vector<std::string> ran;
  int changes = 0;
  SlashMenu menu;

  MenuFixture()
      : editor(newDocumentState(NewDocumentRequest{.paragraphs = std::vector<std::string>{"Hallo "}}, "",
                                device::Instant{}, test::countingIds())),
        menu(editor.controller(), SlashSources{.commands = [this] { return items(); },
                                               .links = {},
                                               .act = {},
                                               .changed = [this] { ++changes; }}) {
    // "Hallo " has six characters, so a slash typed next stands at offset 6.
    editor.controller().select(DocSelection::collapsed(DocPosition{block(), 6}));
  }
  // Read anew on each call, and the first root block even after the document has been split into
  // more.
  std::string block() const { return editor.document().rootBlockIds().front(); }
  std::u16string text() const { return editor.document().block(block()).text(); }
  // Typing goes through the controller as one edit per call, so the menu gets to follow each step.
  void type(std::u16string_view typed) {
    editor.controller().run([&](EditorEngine& engine) { return vardle::editor::insertText(engine, typed); });
  }
  std::vector<SlashItem> items() {
    std::vector<SlashItem> list = catalogue();
    for (SlashItem& item : list)
      item.action = [this, id = item.id] { ran.push_back(id); };
    return list;
  }
};

TEST(SlashMenuState, EnterAppliesAsOneEditThatRemovesTriggerAndQuery) {
  MenuFixture f;
  f.type(u"/");
  // 6 is the offset of the slash itself, not of the caret, which is at 7 by now.
  f.menu.open(f.block(), 6, InlineMenu::commands);
  f.type(u"z");
  f.type(u"i");
  f.type(u"t");
  ASSERT_TRUE(f.menu.isOpen());
  EXPECT_EQ(f.menu.query(), "zit");
  EXPECT_EQ(ids(f.menu.shown()), (std::vector<std::string>{"block.quote"}));
  // Removes "/zit", offsets 6 to 10, and then runs the chosen entry, so the caret ends at 6 again.
  f.menu.apply();
  EXPECT_FALSE(f.menu.isOpen());
  EXPECT_EQ(f.text(), u"Hallo ");
  EXPECT_EQ(f.ran, (std::vector<std::string>{"block.quote"}));
  EXPECT_EQ(f.editor.engine().selection(), DocSelection::collapsed(DocPosition{f.block(), 6}));
  // One undo step brings back exactly the four characters.
  f.editor.controller().run([](EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(f.text(), u"Hallo /zit");
}

TEST(SlashMenuState, MovesWithWrapAroundAndClosesOnASpaceWithoutMatches) {
  MenuFixture f;
  f.type(u"/");
  f.menu.open(f.block(), 6, InlineMenu::commands);
  f.type(u"s");  // Absatz, Große Überschrift, Als PDF sichern, Überschrift (rank order)
  ASSERT_GE(f.menu.shown().size(), 3u);
  // A step back from the first entry lands on the last, and the step forward returns to 0.
  f.menu.move(-1);
  EXPECT_EQ(f.menu.selected(), f.menu.shown().size() - 1);
  f.menu.move(1);
  EXPECT_EQ(f.menu.selected(), 0u);
  // No entry matches "sqq", yet the menu stays open so that the query can still be corrected.
  f.type(u"qq");
  EXPECT_TRUE(f.menu.isOpen());
  EXPECT_TRUE(f.menu.shown().empty());
  f.menu.apply();  // nothing to choose: no edit
  EXPECT_EQ(f.text(), u"Hallo /sqq");
  // A space while nothing matches means that the user is writing text; the menu closes and what
  // was typed stays.
  f.type(u" ");
  EXPECT_FALSE(f.menu.isOpen());
  EXPECT_EQ(f.text(), u"Hallo /sqq ");
}

TEST(SlashMenuState, ALineBreakOrACaretBeforeTheTriggerClosesWithoutAnEdit) {
  MenuFixture f;
  f.type(u"/");
  f.menu.open(f.block(), 6, InlineMenu::commands);
  // Offset 5 lies before the slash, so the caret has left the query. The text must stay as it is.
  f.editor.controller().select(DocSelection::collapsed(DocPosition{f.block(), 5}));
  EXPECT_FALSE(f.menu.isOpen());
  EXPECT_EQ(f.text(), u"Hallo /");
  // Going back behind the trigger is followed by a new call to open for the second half of the
  // test.
  f.editor.controller().select(DocSelection::collapsed(DocPosition{f.block(), 7}));
  f.menu.open(f.block(), 6, InlineMenu::commands);
  // The split puts the caret into a new block, away from the one that holds the trigger.
  f.editor.controller().run([](EditorEngine& engine) { return vardle::editor::splitBlock(engine); });
  EXPECT_FALSE(f.menu.isOpen());
}

}  // namespace
}  // namespace qavro::pane

namespace qavro::pane {
namespace {

// The "/" menu's block entries as the user sees them, in menu order.
struct ExpectedBlockEntry {
  std::string id;
  std::string label;
  std::vector<std::string> keywords;
};

TEST(BlockSlashItems, AreTheFourteenEntriesInOrderWithTheirLabelsAndKeywords) {
  const std::vector<ExpectedBlockEntry> expected{
      {"block.paragraph", "Text", {"absatz", "paragraph", "text", "normal"}},
      {"block.heading1", "Überschrift 1", {"h1", "heading", "titel"}},
      {"block.heading2", "Überschrift 2", {"h2", "heading"}},
      {"block.heading3", "Überschrift 3", {"h3", "heading"}},
      {"block.bulleted_list", "Aufzählung", {"liste", "bullet", "list", "punkt"}},
      {"block.numbered_list", "Nummerierung", {"liste", "numbered", "zahl"}},
      {"block.todo_marker",
       "TODO – offener Punkt",
       {"todo", "offen", "später", "ausfüllen", "platzhalter", "fixme"}},
      {"block.todo_list", "Aufgabe", {"task", "aufgabe", "checkbox", "erledigen"}},
      {"block.quote", "Zitat", {"quote"}},
      {"block.callout", "Hinweis", {"callout", "info", "notiz"}},
      {"block.code_block", "Codeblock", {"code"}},
      {"block.divider", "Trennlinie", {"divider", "linie", "hr"}},
      {"block.table", "Tabelle", {"table", "tabelle"}},
      {"block.reference_embed",
       "Referenzkarte",
       {"embed", "referenz", "reference", "karte", "card", "einbetten"}},
  };
  MenuFixture f;
  const std::vector<SlashItem> items = blockTypeSlashItems(f.editor.controller());
  // Checked before the loop, which reads both lists at the same index.
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].id, expected[i].id);
    EXPECT_EQ(items[i].label, expected[i].label) << expected[i].id;
    EXPECT_EQ(items[i].detail, "Block") << expected[i].id;
    EXPECT_EQ(items[i].keywords, expected[i].keywords) << expected[i].id;
  }
  // The filter finds entries through their keywords and folded labels.
  EXPECT_EQ(ids(filterSlash(items, "bullet")), std::vector<std::string>{"block.bulleted_list"});
  // All three headings match the folded query at the start of their label, so list order decides
  // and only the first is compared.
  EXPECT_EQ(ids(filterSlash(items, "ueber")).front(), "block.heading1");
  EXPECT_EQ(ids(filterSlash(items, "tabelle")), std::vector<std::string>{"block.table"});
}

// What an entry leaves at the caret of the paragraph "Hallo ".
struct EntryCase {
  std::string id;
  std::vector<std::string> rootTypes;  // the document's root blocks afterwards
  std::string caretType;               // the type of the caret's block afterwards
  std::optional<std::int64_t> level;   // of a heading at the caret
};

TEST(BlockSlashItems, EachEntryMakesItsBlockAtTheCaretAndGivesTheFocusBack) {
  // A divider needs a paragraph on each side, with the caret in one of them. The table keeps the
  // "Hallo " paragraph and follows it, and the reference entry leaves the document to the hook.
  const std::vector<EntryCase> cases{
      {"block.paragraph", {"paragraph"}, "paragraph", {}},
      {"block.heading1", {"heading"}, "heading", 1},
      {"block.heading2", {"heading"}, "heading", 2},
      {"block.heading3", {"heading"}, "heading", 3},
      {"block.bulleted_list", {"bullet_item"}, "bullet_item", {}},
      {"block.numbered_list", {"numbered_item"}, "numbered_item", {}},
      {"block.todo_marker", {"callout"}, "callout", {}},
      {"block.todo_list", {"task"}, "task", {}},
      {"block.quote", {"quote"}, "quote", {}},
      {"block.callout", {"callout"}, "callout", {}},
      {"block.code_block", {"code"}, "code", {}},
      {"block.divider", {"paragraph", "divider", "paragraph"}, "paragraph", {}},
      {"block.table", {"paragraph", "table"}, "paragraph", {}},
      {"block.reference_embed", {"paragraph"}, "paragraph", {}},
  };
  for (const EntryCase& entry : cases) {
    // Each action changes the document, so each entry gets an editor of its own.
    MenuFixture f;
    int focused = 0;
    int pickers = 0;
    const std::vector<SlashItem> items =
        blockTypeSlashItems(f.editor.controller(), BlockSlashHooks{.mayEdit = {},
                                                                   .insertReferenceBlock = [&] { ++pickers; },
                                                                   .focusEditor = [&] { ++focused; }});
    const auto item =
        std::find_if(items.begin(), items.end(), [&](const SlashItem& i) { return i.id == entry.id; });
    ASSERT_NE(item, items.end());
    item->action();
    const auto& document = f.editor.document();
    std::vector<std::string> roots;
    // Only the top level is listed, so the paragraphs inside table cells do not appear.
    for (const std::string& id : document.rootBlockIds())
      roots.push_back(document.block(id).type());
    EXPECT_EQ(roots, entry.rootTypes) << entry.id;
    // Each action has to leave a selection behind, since it is read here without a check.
    const auto& caret = f.editor.engine().selection()->extent;
    const auto& block = document.block(caret.blockId);
    EXPECT_EQ(block.type(), entry.id == "block.table" ? "paragraph" : entry.caretType) << entry.id;
    if (entry.id == "block.table") {
      // The caret stands in the first of the 2 x 2 table's cells.
      const auto table = document.tableOf(caret.blockId);
      ASSERT_TRUE(table.has_value());
      // The table's direct children are its rows, so this counts two of them.
      EXPECT_EQ(document.block(*table).children().size(), 2u);
    }
    if (entry.level) {
      const vardle::Json* level = block.attrs().find("level");
      ASSERT_NE(level, nullptr) << entry.id;
      EXPECT_EQ(level->asInt(), *entry.level) << entry.id;
    }
    // The focus comes back exactly once per entry, even for the one that only calls the reference
    // hook.
    EXPECT_EQ(focused, 1) << entry.id;
    EXPECT_EQ(pickers, entry.id == "block.reference_embed" ? 1 : 0) << entry.id;
  }
}

TEST(BlockSlashItems, ChangeNothingWhileEditingIsNotAllowedOrWithoutACaret) {
  MenuFixture f;
  // The hook reads this variable when an action runs, so changing it later affects the items
  // already made.
  bool allowed = false;
  const std::vector<SlashItem> items =
      blockTypeSlashItems(f.editor.controller(), BlockSlashHooks{.mayEdit = [&] { return allowed; }});
  // A copy, so the later comparisons are made with the state before the actions ran.
  const auto before = f.editor.document().rootBlockIds();
  for (const SlashItem& item : items)
    item.action();
  EXPECT_EQ(f.editor.document().rootBlockIds(), before);
  EXPECT_EQ(f.editor.document().block(f.block()).type(), "paragraph");
  // A read-only engine refuses as well, even when the host allows.
  allowed = true;
  f.editor.engine().setReadOnly(true);
  // Items are picked by their position in the menu: 12 is the table and 6 the open point, so a new
  // order would have to be followed here.
  items[12].action();
  EXPECT_EQ(f.editor.document().rootBlockIds(), before);
  // Writing is allowed again before the toggle, which would otherwise be refused as well.
  f.editor.engine().setReadOnly(false);
  // The open point toggles back to a paragraph.
  items[6].action();
  // The action works although no focus hook was given, so the hooks may be left empty.
  EXPECT_EQ(f.editor.document().block(f.block()).type(), "callout");
  items[6].action();
  EXPECT_EQ(f.editor.document().block(f.block()).type(), "paragraph");
}

}  // namespace
}  // namespace qavro::pane
