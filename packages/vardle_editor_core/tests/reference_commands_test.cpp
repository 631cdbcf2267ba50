/*
 * Checks the commands that insert references, dividers, embeds and web cards, update a web card,
 * and set or clear web links. A document in tree notation goes in, the command runs on its engine,
 * and the resulting tree, runs or attributes are compared. A command that does not apply returns
 * null, whereas an update that drops a stored web card capture throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/reference_commands.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

TransactionPtr reference(EditorEngine& engine) { return insertReference(engine, "Ann", "target", "person"); }

TEST(ReferenceCommands, InsertReference) {
  TreeEngine caret("p *ab^cd");
  ASSERT_NE(reference(caret.engine()), nullptr);
  // The reference takes on the bold of the text around the caret, and the caret lands after it.
  // Offset 5, used next, is its right edge: ab covers 0 to 2 and the label Ann 2 to 5.
  EXPECT_EQ(caret.write(), "p *ab|@Ann|^*cd");
  const auto inserted = referenceAt(caret.document(), {"b1", 5});
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(inserted->json().dump(),
            R"({"kind":"reference","id":"n1","targetId":"target","targetKind":"person","vaultId":null,)"
            R"("labelMode":"automatic","label":null,"fallbackLabel":"Ann","marks":{"bold":true}})");

  TreeEngine words("p x[two words]y");
  ASSERT_NE(reference(words.engine()), nullptr);
  // The selected text becomes a custom label and is shown in place of the Ann passed in.
  EXPECT_EQ(words.write(), "p x|@two words|^y");
  const auto custom = referenceAt(words.document(), {"b1", 1});
  EXPECT_EQ(custom->json()["labelMode"], Json("custom"));
  EXPECT_EQ(custom->json()["label"], Json("two words"));

  // Refused in turn are a selection with mixed marks, one across two blocks, and one that already
  // holds a reference.
  for (const char* refused : {"p [a|*b]", "p a[b ; p c]d", "p [a|@Bob|b]"}) {
    SCOPED_TRACE(refused);
    TreeEngine tree(refused);
    EXPECT_EQ(reference(tree.engine()), nullptr);
  }
  TreeEngine empty("p a^");
  EXPECT_EQ(insertReference(empty.engine(), "", "t", "person"), nullptr);
}

TEST(ReferenceCommands, ReferenceAtItsEdges) {
  TreeEngine tree("p ab|@xyz|c ; p @one|@two");
  const auto labelAt = [&](const char* block, std::int64_t offset) -> std::string {
    const auto found = referenceAt(tree.document(), {block, offset});
    return found ? utf16::toUtf8(found->text()) : "-";
  };
  // The reference covers 2 to 5, and both edges count as being on it.
  EXPECT_EQ(labelAt("b1", 3), "xyz");
  EXPECT_EQ(labelAt("b1", 2), "xyz");
  EXPECT_EQ(labelAt("b1", 5), "xyz");
  EXPECT_EQ(labelAt("b1", 6), "-");
  EXPECT_EQ(labelAt("b1", 1), "-");
  // Offset 3 touches both references; the one that ends there wins over the one that starts there.
  EXPECT_EQ(labelAt("b2", 3), "one");
  EXPECT_EQ(labelAt("gone", 0), "-");
}

TEST(ReferenceCommands, BlocksAfterTheCaret) {
  struct Case {
    const char* before;
    std::function<TransactionPtr(EditorEngine&)> command;
    const char* after;
  };
  const auto divider = [](EditorEngine& e) { return insertDivider(e); };
  const auto embed = [](EditorEngine& e) { return insertEmbed(e, "T", "t", "document"); };
  // In an empty paragraph the divider goes above, with the caret in an empty paragraph below;
  // after text it also brings a new empty paragraph for the caret. An embed follows the paragraph,
  // even an empty one, and takes the caret itself. From inside a table cell it lands after the
  // whole table.
  const std::vector<Case> cases = {
      {"p ^", divider, "div ; p ^"},
      {"p a^ ; p b", divider, "p a ; div ; p ^ ; p b"},
      {"p ^", embed, "p ; embed ^"},
      {"table ; >row ; >>cell ; >>>p a^", embed, "table ; >row ; >>cell ; >>>p a ; embed ^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    TreeEngine tree(c.before);
    ASSERT_NE(c.command(tree.engine()), nullptr);
    EXPECT_EQ(tree.write(), c.after);
  }
  TreeEngine cell("table ; >row ; >>cell ; >>>p a^");
  ASSERT_NE(insertWebCard(cell.engine(), "example.com", "https://example.com"), nullptr);
  const Block& card = cell.document().block("n1");
  EXPECT_EQ(card.type(), "web_card");
  EXPECT_FALSE(card.isProtected());
  // The card stands beside the table at the root although the caret was in a cell.
  EXPECT_EQ(cell.document().rootBlockIds(), (std::vector<std::string>{"b1", "n1"}));
  EXPECT_EQ(*cell.engine().selection(), DocSelection::collapsed({"n1", 0}));
}

// Captures made here differ in their id alone, so the outcome of an update turns on which ids it
// lists.
Json snapshot(const char* id) {
  return testing::parseJson(
      std::string("{'id':'") + id +
      "','capturedAt':'2026-01-01T00:00:00.000Z','title':'t','finalUrl':'https://e.com',"
      "'mode':'plain','status':200,'textLength':1,'asset':{'hash':'" +
      std::string(64, 'b') + "','length':1,'name':'snapshot.json'}}");
}

TEST(ReferenceCommands, WebCardUpdatesOnlyAddCaptures) {
  TreeEngine tree("p a^");
  insertWebCard(tree.engine(), "e.com", "https://e.com");
  JsonObject attrs = tree.document().block("n1").attrs();
  attrs.set("snapshots", Json(JsonArray{snapshot("s1")}));
  attrs.set("current", Json("s1"));
  ASSERT_NE(updateWebCard(tree.engine(), "n1", attrs), nullptr);
  // The same attrs object is carried from step to step. Listing s2 without the stored s1 throws,
  // while s1 and s2 together are accepted.
  attrs.set("snapshots", Json(JsonArray{snapshot("s2")}));
  attrs.set("current", Json("s2"));
  EXPECT_THROW(updateWebCard(tree.engine(), "n1", attrs), StateError);
  attrs.set("snapshots", Json(JsonArray{snapshot("s1"), snapshot("s2")}));
  EXPECT_NE(updateWebCard(tree.engine(), "n1", attrs), nullptr);
  // The current capture must be one of those listed, and the block must be a web card, which the
  // paragraph b1 is not.
  attrs.set("current", Json("nope"));
  EXPECT_EQ(updateWebCard(tree.engine(), "n1", attrs), nullptr);
  EXPECT_EQ(updateWebCard(tree.engine(), "b1", attrs), nullptr);
}

// Each run as "<text>" or "<text>-><url>".
std::vector<std::string> linkRuns(const Block& block) {
  std::vector<std::string> out;
  for (const RunPtr& run : block.runs()) {
    std::string text = utf16::toUtf8(run->text());
    // The kind test guards the cast, since just link runs have an address.
    if (run->kind() == RunKind::link) text += "->" + static_cast<const LinkRun&>(*run).url();
    // A bold run gets a leading star, as in the tree notation.
    if (run->marks().contains("bold")) text = "*" + text;
    out.push_back(text);
  }
  return out;
}

TEST(ReferenceCommands, WebLinks) {
  TreeEngine tree("p a[b|*cd]|e");
  ASSERT_NE(setWebLink(tree.engine(), "https://x.org"), nullptr);
  // Linking keeps the marks, so b and the bold cd remain two runs with the same address.
  EXPECT_EQ(linkRuns(tree.document().block("b1")),
            (std::vector<std::string>{"a", "b->https://x.org", "*cd->https://x.org", "e"}));
  // A caret reports a link from strictly inside a link run: offset 1 is the outer edge and 2 the
  // seam between b and cd, while 3 lies within cd.
  tree.engine().select(DocSelection::collapsed({"b1", 1}));
  EXPECT_EQ(selectionLinkUrl(tree.engine()), std::nullopt);
  tree.engine().select(DocSelection::collapsed({"b1", 2}));
  EXPECT_EQ(selectionLinkUrl(tree.engine()), std::nullopt);
  tree.engine().select(DocSelection::collapsed({"b1", 3}));
  EXPECT_EQ(selectionLinkUrl(tree.engine()), "https://x.org");
  tree.engine().select(DocSelection{{"b1", 3}, {"b1", 4}});
  ASSERT_NE(setWebLink(tree.engine(), std::nullopt), nullptr);
  // Clearing 3 to 4 cuts the run cd in two, and d alone loses its address.
  EXPECT_EQ(linkRuns(tree.document().block("b1")),
            (std::vector<std::string>{"a", "b->https://x.org", "*c->https://x.org", "*d", "e"}));
  tree.engine().select(DocSelection{{"b1", 0}, {"b1", 1}});
  EXPECT_EQ(selectionLinkUrl(tree.engine()), std::nullopt);
  // For a range it is enough that b carries an address; the unlinked a before it does not hide it.
  tree.engine().select(DocSelection{{"b1", 0}, {"b1", 2}});
  EXPECT_EQ(selectionLinkUrl(tree.engine()), "https://x.org");

  // A link is refused when the selection holds a reference, and also when no text is selected.
  TreeEngine withReference("p [a|@Bob|b]");
  EXPECT_EQ(setWebLink(withReference.engine(), "https://x.org"), nullptr);
  TreeEngine caret("p a^b");
  EXPECT_EQ(setWebLink(caret.engine(), "https://x.org"), nullptr);
}

}  // namespace
}  // namespace vardle::editor
