/*
 * Runs the commands that insert references, set or remove web links, build block links and jump
 * between headings against an editor engine. The fixture holds one document of six blocks, an
 * engine over it and a controller over the engine; the commands get the controller, and the tests
 * read the result back from the engine, mostly as serialized state. The insert and web link
 * commands answer std::nullopt on success and a message for the user on refusal.
 */
#include "desktop_editor_integration/link_commands.h"

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorController;
using vardle::editor::EditorDocument;
using vardle::editor::EditorEngine;
namespace tk = vardle::testkit;

std::string commandId(int n) { return tk::numberedId(n); }

// An editor over blocks "a" (plain "Hallo Welt"), "b" (bold "fett" and
// plain " dünn"), "c" (a reference), "h1" (heading without level), "p"
// (plain) and "h2" (heading of level 3).
class LinkCommandsEditor : public ::testing::Test {
 protected:
  LinkCommandsEditor()
      : engine(EditorDocument::fromStateData(data()),
               vardle::editor::EngineSources{.newId = [this] { return commandId(9000 + ++ids); }}),
        controller(engine) {}

  // The tests count on these offsets: in "a", 0 to 5 is "Hallo" and 6 to 10 is "Welt"; in "b" the
  // bold run ends at 4 and the plain one at 9; in "c" the reference starts after the four
  // characters of "vor ". The heading jump test depends on the padding in "h1" and on its missing
  // level.
  static Json data() {
    const std::vector<Json> blocks{
        tk::paragraphBlock("a", "Hallo Welt"),
        tk::blockWithRuns(
            "b", "paragraph", Json::object(),
            Json::array({tk::textRun("fett", Json::object({{"bold", true}})), tk::textRun(" dünn")})),
        tk::blockWithRuns("c", "paragraph", Json::object(),
                          Json::array({tk::textRun("vor "),
                                       tk::referenceRun({.id = commandId(7),
                                                         .targetId = commandId(8),
                                                         .targetKind = "document",
                                                         .fallbackLabel = "Ziel"}),
                                       tk::textRun(" nach")})),
        tk::blockWithRuns("h1", "heading", Json::object(), Json::array({tk::textRun("  Erste  ")})),
        tk::paragraphBlock("p", "Mitte"),
        tk::blockWithRuns("h2", "heading", Json::object({{"level", 3}}),
                          Json::array({tk::textRun("Zweite")}))};
    return Json::object({{"rootBlockIds", tk::idArray({"a", "b", "c", "h1", "p", "h2"})},
                         {"blocksById", tk::blockMap(blocks)}});
  }

  Json runsOf(const std::string& block) const {
    return engine.document().toStateData(Json::object())["blocksById"][block]["runs"];
  }
  std::optional<std::string> caretBlock() const {
    const auto selection = engine.selection();
    return selection ? std::optional(selection->extent.blockId) : std::nullopt;
  }
  static DocSelection range(const std::string& block, std::int64_t from, std::int64_t to) {
    return DocSelection{DocPosition{block, from}, DocPosition{block, to}};
  }

  // Declared ahead of engine, because members are built in this order and the engine's id source
  // counts this field up. The first new id is commandId(9001), away from the 7 and 8 used in the
  // tests.
  int ids = 0;
  EditorEngine engine;
  EditorController controller;
  // Equals none of the expected messages, so a command that turned an exception into its answer
  // would fail the comparisons.
  FailureText describe = [](std::exception_ptr) { return std::string("kaputt"); };
};

// With "Welt" selected, "Hallo " stays as run 0 and the reference becomes run 1, labelled with the
// replaced text and not with the name in the choice. A caret has no text to take over, so the
// label is automatic and the name of the choice is kept as the fallback.
TEST_F(LinkCommandsEditor, AReferenceReplacesTheSelectionOrTakesAnAutomaticLabelAtACaret) {
  const ReferenceChoice choice{commandId(8), "document", "Zielnotiz"};
  EXPECT_EQ(insertChosenReference(controller, range("a", 6, 10), choice, false, describe), std::nullopt);
  const Json runs = runsOf("a");
  ASSERT_EQ(runs.asArray().size(), 2u);
  EXPECT_EQ(runs[1]["kind"], Json("reference"));
  EXPECT_EQ(runs[1]["targetId"], Json(commandId(8)));
  EXPECT_EQ(runs[1]["targetKind"], Json("document"));
  EXPECT_EQ(runs[1]["label"], Json("Welt"));
  EXPECT_EQ(insertChosenReference(controller, DocSelection::collapsed({"p", 0}), choice, false, describe),
            std::nullopt);
  EXPECT_EQ(runsOf("p")[0]["labelMode"], Json("automatic"));
  EXPECT_EQ(runsOf("p")[0]["fallbackLabel"], Json("Zielnotiz"));
}

TEST_F(LinkCommandsEditor, RefusedReferencesSayWhyAndChangeNothing) {
  const ReferenceChoice choice{commandId(8), "document", "Ziel"};
  const std::string refused = l10n::tr("Bitte Text in einem einzelnen Absatz auswählen.");
  struct RefusalCase {
    const char* name;
    DocSelection selection;
  };
  // The first range crosses from the bold run into the plain one at offset 4, the second spans two
  // blocks, and the third starts inside "vor " and runs on over the reference.
  const RefusalCase cases[] = {{"mixed bold and plain", range("b", 0, 9)},
                               {"two blocks", DocSelection{DocPosition{"a", 2}, DocPosition{"b", 2}}},
                               {"over a reference", range("c", 2, 10)}};
  for (const auto& given : cases) {
    const Json before = engine.document().toStateData(Json::object());
    EXPECT_EQ(insertChosenReference(controller, given.selection, choice, false, describe), refused)
        << given.name;
    EXPECT_EQ(engine.document().toStateData(Json::object()), before) << given.name;
  }
}

// A selection over two blocks is fine here, unlike for an inline reference. It ends in "b", which
// is root index 1, so the card becomes root index 2, and the caret moves to it.
TEST_F(LinkCommandsEditor, AsABlockTheChoiceBecomesAReferenceCardAfterTheSelectionsEnd) {
  const ReferenceChoice choice{commandId(8), "paragraph", "Zweiter Absatz"};
  EXPECT_EQ(insertChosenReference(controller, DocSelection{DocPosition{"a", 0}, DocPosition{"b", 2}}, choice,
                                  true, describe),
            std::nullopt);
  const std::vector<std::string>& roots = engine.document().rootBlockIds();
  ASSERT_GE(roots.size(), 3u);
  const vardle::editor::Block& card = engine.document().block(roots[2]);
  EXPECT_EQ(card.type(), "reference_embed");
  EXPECT_EQ(card.attrsValue()["targetId"], Json(commandId(8)));
  EXPECT_EQ(card.attrsValue()["targetKind"], Json("paragraph"));
  EXPECT_EQ(card.attrsValue()["fallbackLabel"], Json("Zweiter Absatz"));
  EXPECT_EQ(caretBlock(), roots[2]);
}

// An unknown block id and an empty label both end in the ordinary refusal text, not in the one
// from describe, and "Mitte" stays a text run.
TEST_F(LinkCommandsEditor, AnEmptyLabelOrAMissingBlockIsRefusedToo) {
  const std::string refused = l10n::tr("Bitte Text in einem einzelnen Absatz auswählen.");
  EXPECT_EQ(insertChosenReference(controller, DocSelection::collapsed({"missing", 0}),
                                  ReferenceChoice{commandId(8), "document", "Ziel"}, false, describe),
            refused);
  EXPECT_EQ(insertChosenReference(controller, DocSelection::collapsed({"p", 0}),
                                  ReferenceChoice{commandId(8), "document", ""}, false, describe),
            refused);
  EXPECT_EQ(runsOf("p")[0]["kind"], Json("text"));
}

TEST_F(LinkCommandsEditor, WebAddressesAreNormalisedOrRefused) {
  const std::string invalid = l10n::tr("Das ist keine gültige Webadresse (erlaubt: http, https, mailto).");
  struct AddressCase {
    std::string typed;
    std::optional<std::string> stored;  // none: refused
  };
  // Input is trimmed, and an address without a scheme gets https; "localhost" before the colon is
  // taken as a host, not as a scheme. Refused are other schemes, a mailto without a domain, a
  // control character (the escape \x01 ends before "m", which is no hex digit) and the last
  // address, which is 20 + 1990 = 2010 characters long.
  const AddressCase cases[] = {
      {"example.org", "https://example.org"},
      {"  localhost:8080/wiki  ", "https://localhost:8080/wiki"},
      {"http://example.org/a?b=c", "http://example.org/a?b=c"},
      {"mailto:ada@example.org?subject=Hallo", "mailto:ada@example.org?subject=Hallo"},
      {"https://bücher.de", "https://bücher.de"},
      {"ftp://example.org", std::nullopt},
      {"mailto:ada", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"data:text/html,<b>x</b>", std::nullopt},
      {"https://exa\x01mple.org", std::nullopt},
      {"https://example.org/" + std::string(1990, 'a'), std::nullopt}};
  // The cases share one editor, so their order counts: each of the first five replaces the link
  // before it, and the refused ones then find a link on "Hallo" that must stay as it was.
  for (const auto& given : cases) {
    SCOPED_TRACE(given.typed.substr(0, 40));
    const Json before = runsOf("a");
    const auto message = applyWebLinkText(controller, range("a", 0, 5), std::nullopt, given.typed);
    if (!given.stored) {
      EXPECT_EQ(message, invalid);
      EXPECT_EQ(runsOf("a"), before);
      continue;
    }
    EXPECT_EQ(message, std::nullopt);
    EXPECT_EQ(runsOf("a")[0]["kind"], Json("external_link"));
    EXPECT_EQ(runsOf("a")[0]["url"], Json(*given.stored));
  }
}

TEST_F(LinkCommandsEditor, AnEmptyAddressRemovesTheLinkAndKeepsTheTextAndItsMarks) {
  ASSERT_EQ(applyWebLinkText(controller, range("b", 0, 4), std::nullopt, "example.org"), std::nullopt);
  // selectionLinkUrl reads the selection held by the engine, while applyWebLinkText takes its
  // range as an argument, so the range must be selected first.
  controller.select(range("b", 0, 4));
  const std::optional<std::string> address = vardle::editor::selectionLinkUrl(engine);
  ASSERT_EQ(address, "https://example.org");
  // Blank input counts as empty and not as an invalid address, so the link goes and no message
  // comes back.
  EXPECT_EQ(applyWebLinkText(controller, range("b", 0, 4), address, "   "), std::nullopt);
  const Json runs = runsOf("b");
  EXPECT_EQ(runs[0]["kind"], Json("text"));
  EXPECT_EQ(runs[0]["text"], Json("fett"));
  EXPECT_EQ(runs[0]["marks"]["bold"], Json(true));
  // Nothing to remove: nothing changes.
  const Json before = engine.document().toStateData(Json::object());
  EXPECT_EQ(applyWebLinkText(controller, range("a", 0, 5), std::nullopt, ""), std::nullopt);
  EXPECT_EQ(engine.document().toStateData(Json::object()), before);
}

TEST_F(LinkCommandsEditor, WebLinksAreRefusedAcrossBlocksAndOverReferences) {
  const std::string refused = l10n::tr("Bitte Text in einem einzelnen Absatz ohne Verweis auswählen.");
  EXPECT_EQ(applyWebLinkText(controller, DocSelection{DocPosition{"a", 1}, DocPosition{"b", 1}}, std::nullopt,
                             "example.org"),
            refused);
  EXPECT_EQ(applyWebLinkText(controller, range("c", 0, 10), std::nullopt, "example.org"), refused);
}

// Both parts must have the form of an id before they go into the address; "b/../../x" would
// otherwise bring path segments of its own.
TEST(BlockLinks, HoldTheVaultAndTheBlockAndNothingElse) {
  EXPECT_EQ(blockLinkText(commandId(1), commandId(2)),
            "vardle://vault/" + commandId(1) + "/object/" + commandId(2));
  EXPECT_EQ(blockLinkText(commandId(1), "b/../../x"), std::nullopt);
  EXPECT_EQ(blockLinkText("Vault", commandId(2)), std::nullopt);
  EXPECT_EQ(blockLinkText(commandId(1), ""), std::nullopt);
}

// The search starts beyond the block with the caret, so jumps from "a" reach "h1" and then "h2",
// and a backward jump from "h2" reaches "h1" again. When nothing is found there is an announcement
// but no block id, and the caret stays where it is.
TEST_F(LinkCommandsEditor, HeadingJumpsMoveTheCaretAndSayWhereWithoutWrapping) {
  controller.select(DocSelection::collapsed({"a", 3}));
  HeadingJump jump = jumpToHeading(controller, true);
  EXPECT_EQ(jump.blockId, "h1");
  // No level counts as level 2; the text is trimmed.
  EXPECT_EQ(jump.announcement, l10n::tr("Überschrift {0}: {1}", {"2", "Erste"}));
  EXPECT_EQ(engine.selection(), DocSelection::collapsed({"h1", 0}));
  jump = jumpToHeading(controller, true);
  EXPECT_EQ(jump.announcement, l10n::tr("Überschrift {0}: {1}", {"3", "Zweite"}));
  jump = jumpToHeading(controller, true);
  EXPECT_EQ(jump.blockId, std::nullopt);
  EXPECT_EQ(jump.announcement, l10n::tr("Keine weitere Überschrift"));
  EXPECT_EQ(engine.selection(), DocSelection::collapsed({"h2", 0}));
  EXPECT_EQ(jumpToHeading(controller, false).blockId, "h1");
  EXPECT_EQ(jumpToHeading(controller, false).announcement, l10n::tr("Keine frühere Überschrift"));
  // Without a selection forward starts before the first block, backward
  // after the last.
  controller.select(std::nullopt);
  EXPECT_EQ(jumpToHeading(controller, true).blockId, "h1");
  // Cleared again because the jump just made put the caret into "h1", from where a backward jump
  // finds nothing.
  controller.select(std::nullopt);
  EXPECT_EQ(jumpToHeading(controller, false).blockId, "h2");
}

TEST(HeadingJumps, ADocumentWithoutHeadingsSaysSoBothWays) {
  EditorEngine engine(EditorDocument::fromStateData(Json::object(
      {{"rootBlockIds", tk::idArray({"a"})}, {"blocksById", tk::blockMap({tk::paragraphBlock("a", "x")})}})));
  EditorController controller(engine);
  controller.select(DocSelection::collapsed({"a", 1}));
  EXPECT_EQ(jumpToHeading(controller, true).announcement, l10n::tr("Keine weitere Überschrift"));
  EXPECT_EQ(jumpToHeading(controller, false).announcement, l10n::tr("Keine frühere Überschrift"));
  EXPECT_EQ(engine.selection(), DocSelection::collapsed({"a", 1}));
}

// A title that is no string or is missing gives an empty string instead of an exception.
// insertChosenReference refuses such an empty string as a label.
TEST(DocumentTitleForInsert, IsTheTrimmedTitleOrEmpty) {
  EXPECT_EQ(documentTitleForInsert(Json::object({{"title", "  Plan  "}})), "Plan");
  EXPECT_EQ(documentTitleForInsert(Json::object({{"title", "   "}})), "");
  EXPECT_EQ(documentTitleForInsert(Json::object({{"title", 3}})), "");
  EXPECT_EQ(documentTitleForInsert(Json::object()), "");
  EXPECT_EQ(documentTitleForInsert(Json()), "");
}

}  // namespace
}  // namespace qavro::editor_integration
