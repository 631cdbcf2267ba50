/*
 * Tests the marks that TermDecorations lays over term and person names in a block, together with
 * the text, JSON and card position helpers they rely on. Term mentions arrive as an answer of the
 * search index, person names come from a matcher that is built in timer slices. A test that wants
 * both kinds of mark therefore calls load() and settleMatcher() on its rig first. The other tests
 * stop between those steps to see what a late answer or a stale rebuild does.
 */
#include "desktop_editor_integration/term_decorations.h"

#include <gtest/gtest.h>

#include "desktop_editor_integration/term_cards.h"
#include "term_marks_rig.h"
#include "vardle_editor_core/text_editing.h"

namespace qavro::editor_integration {
namespace {

namespace ed = vardle::editor;
using namespace term_marks_rig;

class TermDecorationsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
};

TEST_F(TermDecorationsTest, MarksTermsAndPeopleOfTheIndexedNote) {
  MarksRig rig;
  rig.load();
  rig.settleMatcher();
  // Ends are exclusive: in "Mit CM und Board" CM covers 4-6 and Board 11-16. Terms are listed
  // first and people after them, which is why 18-27 follows 55-63. The "Anna Berg" at 45 gets no
  // person mark of its own; it is part of the alias that covers 45-63.
  EXPECT_EQ(rig.describe(kPlain),
            (std::vector<std::string>{"4-6 CM, mehrdeutiger Begriff", "11-16 Board, Begriff Kanban",
                                      "45-63 Anna Berg Stiftung, Begriff Stiftung",
                                      // The term's own name inside its alias: a second mark of its own.
                                      "55-63 Stiftung, Begriff Stiftung", "18-27 Anna Berg, Person",
                                      "29-39 Max Muster, Person"}));
  // Linked text, a reference's label and code name nobody.
  EXPECT_TRUE(rig.describe(kLinked).empty());
  EXPECT_TRUE(rig.describe(kReferenced).empty());
  EXPECT_TRUE(rig.describe(kCode).empty());
  // The ambiguous mark carries both mentions.
  const ed::InlineDecoration cm = rig.decorationsOf(kPlain).front();
  // CM is an alias of Content Management and of Change Management, so the data is an array with
  // one hit for each term.
  ASSERT_TRUE(cm.data.isArray());
  EXPECT_EQ(cm.data.size(), 2u);
  EXPECT_TRUE(cm.style.background.has_value());
  // Compared with a tolerance, because QColor stores alpha in integer steps.
  EXPECT_NEAR(cm.style.background->alphaF(), 0.11, 0.01);
}

TEST_F(TermDecorationsTest, NoMarksWhileTheSwitchIsOff) {
  MarksRig rig;
  rig.load();
  rig.settleMatcher();
  rig.markTerms = false;
  // The switch is read on each call, so turning it off hides mentions that are already loaded. The
  // result is nullopt, not an empty list; describe() would hide that difference.
  EXPECT_FALSE(rig.marks->decorations(rig.block(kPlain)).has_value());
}

TEST_F(TermDecorationsTest, AnUnchangedBlockComesFromTheCache) {
  MarksRig rig;
  rig.load();
  rig.settleMatcher();
  const auto first = rig.decorationsOf(kPlain);
  const std::size_t builds = rig.marks->builds();
  EXPECT_EQ(rig.decorationsOf(kPlain), first);
  // Equal decorations alone could also come from a second build; the unchanged counter shows that
  // none took place.
  EXPECT_EQ(rig.marks->builds(), builds);
  EXPECT_GE(rig.marks->cacheHits(), 1u);
}

TEST_F(TermDecorationsTest, TypingInFrontOfAMentionMovesItsMark) {
  MarksRig rig;
  rig.load();
  rig.settleMatcher();
  ASSERT_EQ(rig.describe(kPlain).front(), "4-6 CM, mehrdeutiger Begriff");  // cached before the edit
  rig.editor().controller().select(ed::DocSelection::collapsed({kPlain, 0}));
  // "Heute " adds six units in front, so 4-6 becomes 10-12 and 11-16 becomes 17-22. No new index
  // answer is run in between: the marks follow the edit from the mentions already held.
  rig.editor().controller().run([](ed::EditorEngine& engine) { return ed::insertText(engine, u"Heute "); });
  const std::vector<std::string> moved = rig.describe(kPlain);
  ASSERT_GE(moved.size(), 2u);
  EXPECT_EQ(moved[0], "10-12 CM, mehrdeutiger Begriff");
  EXPECT_EQ(moved[1], "17-22 Board, Begriff Kanban");
}

TEST_F(TermDecorationsTest, AnAnswerForAnOldRequestOrAChangedSessionIsDropped) {
  MarksRig rig;
  rig.settleMatcher();
  rig.marks->loadInlineTermMentions();
  rig.marks->loadInlineTermMentions();
  // Both requests are queued and answered in order. The first answer belongs to a request that the
  // second has replaced, so it must store nothing.
  rig.answers.runNext();  // the first request's answer: overtaken
  EXPECT_EQ(rig.marks->storedMentions(kPlain), nullptr);
  rig.answers.runNext();
  EXPECT_NE(rig.marks->storedMentions(kPlain), nullptr);
  // Edited meanwhile: the answer changes nothing.
  MarksRig dirty;
  dirty.marks->loadInlineTermMentions();
  dirty.session->dirty = true;
  dirty.answers.runNext();
  // Reset before the check, so the null below shows that the answer was dropped when it came and
  // is not merely hidden while the session is dirty.
  dirty.session->dirty = false;
  EXPECT_EQ(dirty.marks->storedMentions(kPlain), nullptr);
  // Another session (another open document) sees none of them.
  rig.session = std::make_shared<state::DocumentSession>(
      rig.session->document(), std::nullopt, "Plan",
      std::make_shared<documents::DocumentEditor>(rig.session->document()), rig.session->revisionHash,
      vardle::worker::systemClock()->wallNow());
  // The new session has the same document and revision hash, so stored mentions belong to the
  // session object and not just to the revision.
  EXPECT_EQ(rig.marks->storedMentions(kPlain), nullptr);
}

TEST_F(TermDecorationsTest, ARenamedPersonRebuildsTheMatcherAndOtherEditsConfirmIt) {
  MarksRig rig;
  rig.settleMatcher();
  EXPECT_EQ(rig.marks->matcherBuilds(), 1u);
  // Kept as a shared pointer: the checks below compare identity, so an equal matcher built anew
  // would count as a change.
  const typing::SharedPersonMatcher first = rig.marks->currentPersonMatcher();
  // A term changes: the matcher stays.
  const vardle::RevisionStatePtr term = rig.contents->graph->heads(kBoard).front();
  Json changed = term->state();
  changed.mutableObject().set("data", [&] {
    Json data = changed["data"];
    data.mutableObject().set("description", "Karten");
    return data;
  }());
  std::vector<Json> changes{changed};
  // The map names the head that this commit builds on. The marks see the commit only after
  // reopenVault has replaced the contents and the matcher is scheduled again.
  rig.vault.writer.beginWrite().commitSnapshots(changes, {{kBoard, {term->revisionHash()}}}, "edit_document");
  rig.reopenVault();
  rig.marks->schedulePersonMatcher();
  rig.settleMatcher();
  EXPECT_EQ(rig.marks->currentPersonMatcher(), first);
  // The people are unchanged, so the second scheduling ends without a build and the counter stays
  // at 1.
  EXPECT_EQ(rig.marks->matcherBuilds(), 1u);
  // Anna becomes Anne: a new matcher that finds the new name.
  const vardle::RevisionStatePtr anna = rig.contents->graph->heads(kAnna).front();
  Json renamed = anna->state();
  renamed.mutableObject().set("data", [&] {
    Json data = renamed["data"];
    data.mutableObject().set("name", "Anne Berg");
    return data;
  }());
  std::vector<Json> renames{renamed};
  rig.vault.writer.beginWrite().commitSnapshots(renames, {{kAnna, {anna->revisionHash()}}}, "edit_document");
  rig.reopenVault();
  rig.marks->schedulePersonMatcher();
  EXPECT_TRUE(rig.marks->matcherPending());
  EXPECT_EQ(rig.marks->currentPersonMatcher(), first);  // the old one serves meanwhile
  rig.settleMatcher();
  EXPECT_NE(rig.marks->currentPersonMatcher(), first);
  EXPECT_EQ(rig.marks->matcherBuilds(), 2u);
  EXPECT_EQ(rig.marks->currentPersonMatcher()->find(u"mit Anne Berg", {}).size(), 1u);
}

TEST_F(TermDecorationsTest, ANewerVaultCancelsARunningRebuild) {
  MarksRig rig;
  rig.marks->schedulePersonMatcher();
  EXPECT_TRUE(rig.marks->matcherPending());
  rig.reopenVault();  // before the first turn: the first rebuild is stale
  rig.marks->schedulePersonMatcher();
  rig.settleMatcher();
  // Several rebuilds were scheduled, one of them already by the rig's constructor, but only the
  // one for the newest contents finishes and is counted.
  EXPECT_EQ(rig.marks->matcherBuilds(), 1u);
  EXPECT_FALSE(rig.marks->matcherPending());
}

TEST(TermMarkTextTest, CaseIsFoldedCodePointByCodePoint) {
  // Folding maps one code point to one code point, so ß never becomes SS and "Straße" with six
  // units cannot equal "STRASSE" with seven. Surrogate pairs and even a lone surrogate must
  // compare equal to themselves.
  const struct {
    std::u16string a, b;
    bool equal;
  } cases[] = {
      {u"CM", u"cm", true},
      {u"Straße", u"STRASSE", false},
      {u"ß", u"SS", false},
      {u"Ärger", u"äRGER", true},
      {u"\U0001D400", u"\U0001D400", true},
      {u"a", u"ab", false},
      {u"\xD835", u"\xD835", true},
      {u"", u"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(equalFoldingCase(c.a, c.b), c.equal) << vardle::utf16::toUtf8(c.a);
}

// Offsets count UTF-16 units: "Ein " is 0-4, the emoji 4-6, CM 6-8, a space 8-9, the reference
// 9-13 and the last cm 14-16. The literal is cut after the emoji because C is a hex digit and
// would otherwise be read as part of the escape before it.
TEST(TermMarkTextTest, OnlyMentionsThatFitTheirBlockAreShown) {
  // "Ein 😀CM " then a reference "Ziel", then " cm".
  const ed::Block block = ed::Block::fromJson(kit::blockWithRuns(
      "b", "paragraph", Json::object(),
      Json::array(
          {kit::textRun("Ein \xF0\x9F\x98\x80"
                        "CM "),
           kit::referenceRun({.id = kit::numberedId(7330), .targetId = kAnna, .targetKind = "person"}),
           kit::textRun(" cm")})));
  // A hit must lie inside the text, cover at least one unit, keep surrogate pairs whole, stay
  // clear of references and match its alias apart from case. Hence 5-8 fails, as it starts in the
  // middle of the emoji, and so do the empty range 8-8, the negative start and the reversed 16-14.
  const struct {
    std::int64_t start, end;
    const char* alias;
    bool shown;
  } cases[] = {
      {6, 8, "cm", true},                              // case folded
      {6, 8, "CM", true},   {6, 8, "CS", false},       // another text
      {5, 8, "CM", false},                             // splits the surrogate pair
      {4, 6, "😀", true},    {7, 13, "M Ziel", false},  // overlaps the reference
      {14, 16, "CM", true}, {14, 17, "cm", false},     // past the text
      {8, 8, "", false},    {-1, 2, "Ei", false},     {16, 14, "mc", false},
  };
  for (const auto& c : cases) {
    typing::TermMentionHit hit;
    hit.startOffset = c.start;
    hit.endOffset = c.end;
    hit.aliasText = c.alias;
    EXPECT_EQ(placeableMention(block, hit), c.shown) << c.start << "-" << c.end << " " << c.alias;
  }
}

TEST(TermMarkTextTest, HitsSurviveTheirJsonForm) {
  typing::TermMentionHit hit{"d", "b", "t", "Name", "a", "Titel", "cm", "… cm …", 3, 5, "r", true, false};
  EXPECT_EQ(termHitFromJson(termHitJson(hit)), hit);
  // JSON that is not an object gives a default hit instead of an exception.
  EXPECT_EQ(termHitFromJson(Json("nonsense")), typing::TermMentionHit{});
}

TEST(TermCardTest, CardsStayInsideTheWindow) {
  // The card starts 16 below the pointer and keeps at least 12 from the left and top edges. At
  // (990, 790) the far limits apply: 1000 - 300 = 700 and 800 - 110 = 690. In the 200 by 100
  // window those limits would be negative, and the margin of 12 wins.
  const struct {
    QPointF pointer;
    QSize window;
    QPoint origin;
  } cases[] = {
      {{100, 100}, {1000, 800}, {100, 116}}, {{990, 790}, {1000, 800}, {700, 690}},
      {{0, 0}, {1000, 800}, {12, 16}},       {{500, -50}, {1000, 800}, {500, 12}},
      {{50, 50}, {200, 100}, {12, 12}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(termCardOrigin(c.pointer, c.window), c.origin) << c.pointer.x() << "," << c.pointer.y();
}

}  // namespace
}  // namespace qavro::editor_integration
