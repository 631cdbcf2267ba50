#include <errno.h>
#include <gtest/gtest.h>

#include "desktop_documents/document_pipeline.h"
#include "desktop_documents/recovery_decision.h"
#include "pipeline_harness.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::documents {
namespace {

using namespace std::chrono_literals;
using test::PipelineHarness;
using vardle::VaultWriter;

// The note's head with "Alpha" replaced by `text`.
Json headWithText(PipelineHarness& h, const std::string& text) {
  Json state = h.vault.graph()->heads(h.docId).front()->state();
  Json data = state["data"];
  Json blocks = data["blocksById"];
  blocks.mutableObject().set(h.blockA, vardle::testkit::paragraphBlock(h.blockA, text));
  data.mutableObject().set("blocksById", std::move(blocks));
  state.mutableObject().set("data", std::move(data));
  return state;
}

std::string singleHeadText(PipelineHarness& h) {
  const auto heads = h.vault.graph()->heads(h.docId);
  return heads.size() == 1
             ? heads.front()->state()["data"]["blocksById"][h.blockA]["runs"][0]["text"].asString()
             : "<" + std::to_string(heads.size()) + " heads>";
}

bool savedEverything(PipelineHarness& h) {
  auto result = h.pipeline->saveAll();
  h.settle();
  return result.ready() && result.get();
}

std::string openText(PipelineHarness& h) {
  return h.editor ? vardle::utf16::toUtf8(h.editor->document().block(h.blockA).text()) : "<not open>";
}

// Another machine changes the note; this one loads the change.
void changeElsewhere(PipelineHarness& h, const std::string& title) {
  VaultWriter other = VaultWriter::open(h.vault.path(), h.vault.otherLocal(), vardle::testkit::realSources());
  std::vector<Json> states{h.vault.graph()->heads(h.docId).front()->state()};
  Json data = states[0]["data"];
  data.mutableObject().set("title", Json(title));
  states[0].mutableObject().set("data", std::move(data));
  other.beginWrite().commitSnapshots(states, {{h.docId, h.heads()}}, "edit_document");
  h.access.reloadNow();
}

TEST(OpeningWithADraft, ADraftOnTheCurrentHeadIsRestoredAndSavedAfter750ms) {
  PipelineHarness h;
  h.createNote();
  h.access.journal().write(headWithText(h, "Alpha nach dem Absturz"), h.heads());
  h.openDocument();
  EXPECT_EQ(openText(h), "Alpha nach dem Absturz");
  ASSERT_TRUE(h.session);
  EXPECT_TRUE(h.session->dirty);
  EXPECT_EQ(h.statuses.back(), "Lokalen Entwurf wiederhergestellt");
  h.advance(750ms);
  EXPECT_EQ(
      h.vault.graph()->heads(h.docId).front()->state()["data"]["blocksById"][h.blockA]["runs"][0]["text"],
      Json("Alpha nach dem Absturz"));
  EXPECT_EQ(h.statuses.back(), "Nicht gespeicherte Änderungen wiederhergestellt und gesichert");
  EXPECT_EQ(h.draft(), std::nullopt);
  h.type(u"!");
  h.advance(750ms);
  EXPECT_EQ(h.statuses.back(), "Änderungen gespeichert");
}

TEST(OpeningWithADraft, ADraftEqualToTheHeadIsDeletedSilently) {
  PipelineHarness h;
  h.createNote();
  Json same = h.vault.graph()->heads(h.docId).front()->state();
  same.mutableObject().set("updatedAt", Json("2031-01-01T00:00:00.000Z"));
  h.access.journal().write(same, h.heads());
  h.openDocument();
  EXPECT_EQ(openText(h), "Alpha");
  EXPECT_FALSE(h.session->dirty);
  EXPECT_EQ(h.draft(), std::nullopt);
  EXPECT_TRUE(h.asked.empty());
}

TEST(OpeningWithADraft, ADraftOnAnOlderHeadAsksAndLaterDecidingKeepsItClosedWithTheDraft) {
  PipelineHarness h;
  h.createNote();
  h.access.journal().write(headWithText(h, "Lokal"), h.heads());
  changeElsewhere(h, "Drüben");
  h.openDocument();
  EXPECT_EQ(h.asked, std::vector<std::string>{"Notiz / Drüben"});
  EXPECT_EQ(h.statuses.back(), "Lokaler Entwurf bleibt geschützt.");
  EXPECT_EQ(h.session, nullptr);
  ASSERT_TRUE(h.draft().has_value());
  EXPECT_EQ(h.heads().size(), 1u);
}

TEST(OpeningWithADraft, KeepingBothVersionsLeavesTheDocumentInConflictAndDeletesTheDraft) {
  PipelineHarness h;
  h.createNote();
  h.access.journal().write(headWithText(h, "Lokal"), h.heads());
  changeElsewhere(h, "Drüben");
  h.keepBoth = true;
  h.openDocument();
  EXPECT_EQ(h.statuses.back(), "Beide Fassungen im Revisionsgraphen gesichert; Konflikt offen.");
  EXPECT_EQ(h.heads().size(), 2u);
  EXPECT_EQ(h.draft(), std::nullopt);
  EXPECT_EQ(h.session, nullptr);
  h.openDocument();  // now a conflict
  EXPECT_EQ(h.statuses.back(), "Dokument hat einen Konflikt oder fehlende Dateien.");
}

// The clean-up of the drafts after a save stops half way (the program is
// killed, the device fails) on a folder that lists its newest drafts first:
// what is left has the saved text as its newest draft, so reopening opens the
// saved head without asking, and no older draft stands in for the last edits.
TEST(OpeningWithADraft, ACleanUpStoppedHalfWayAfterASaveLeavesNothingOlderToRestore) {
  std::shared_ptr<vardle::testkit::FaultyFileSystem> faulty;
  PipelineHarness h([&](const std::string& folder) {
    faulty = std::make_shared<vardle::testkit::FaultyFileSystem>(folder);
    return std::make_shared<vardle::testkit::DescendingListing>(faulty);
  });
  h.createNote();
  h.openDocument();
  for (const char16_t* text : {u"1", u"2", u"3", u"4"}) {
    h.type(text);
    h.advance(250ms);  // a draft of each
  }
  // The save writes its own draft, commits, and its clean-up stops at the
  // third removal.
  faulty->failCall(vardle::testkit::FaultyFileSystem::Call::remove, 3, EIO);
  h.advance(500ms);
  EXPECT_EQ(h.statuses.back(), "Gespeichert · Entwurfskopie wird bereinigt");
  const Json head = h.vault.graph()->heads(h.docId).front()->state();
  EXPECT_EQ(head["data"]["blocksById"][h.blockA]["runs"][0]["text"], Json("Alpha1234"));
  EXPECT_EQ(decideRecovery(h.draft(), head, h.heads()), RecoveryDecision::clearDraft);

  h.pipeline->detachOpenDocument(home::ActingSession::mainView());
  h.settle();
  h.openDocument();
  EXPECT_TRUE(h.asked.empty());
  EXPECT_EQ(openText(h), "Alpha1234");
  EXPECT_FALSE(h.session->dirty);
  EXPECT_EQ(h.draft(), std::nullopt);
}

// A save's commit lands and the program ends before the session takes the
// new head: the save's own draft (what it committed) and the drafts of the
// edits made after it stay on the head before it. Reopening tells the user's
// own landed save from a change made elsewhere.
struct LandedCase {
  const char* name;
  bool ownReplica;      // the head was committed by this machine
  const char* drafted;  // the text of the draft written before the commit
  const char* newest;   // the text of a later draft, if any
  bool asks;            // "Lokaler Entwurf und externe Änderung"
  const char* opened;   // the text opened, or none
  bool recovered;
};

TEST(OpeningWithADraft, TheUsersOwnSaveThatLandedBeforeACrashIsNotTakenForAnOutsideChange) {
  const std::vector<LandedCase> cases = {
      {"own save, nothing after it", true, "Alpha gespeichert", nullptr, false, "Alpha gespeichert", false},
      {"own save, edits after it", true, "Alpha gespeichert", "Alpha gespeichert und mehr", false,
       "Alpha gespeichert und mehr", true},
      {"the same text from another machine", false, "Alpha gespeichert", "Alpha gespeichert und mehr", true,
       nullptr, false},
      {"this machine's change that no draft holds", true, "Alpha entworfen", "Alpha entworfen und mehr", true,
       nullptr, false},
  };
  for (const LandedCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineHarness h;
    h.createNote();
    const std::vector<std::string> before = h.heads();
    h.access.journal().write(headWithText(h, c.drafted), before);
    std::vector<Json> committed{headWithText(h, "Alpha gespeichert")};
    VaultWriter::CommitOptions options;
    options.operationId = vardle::testkit::numberedId(900);
    if (c.ownReplica) {
      h.vault.writer.beginWrite().commitSnapshots(committed, {{h.docId, before}}, "edit_document", options);
    } else {
      VaultWriter other =
          VaultWriter::open(h.vault.path(), h.vault.otherLocal(), vardle::testkit::realSources());
      other.beginWrite().commitSnapshots(committed, {{h.docId, before}}, "edit_document", options);
    }
    if (c.newest) h.access.journal().write(headWithText(h, c.newest), before);
    h.access.reloadNow();
    const std::vector<std::string> landed = h.heads();

    h.openDocument();
    EXPECT_EQ(!h.asked.empty(), c.asks);
    if (!c.opened) {
      EXPECT_EQ(h.session, nullptr);
      EXPECT_TRUE(h.draft().has_value());  // kept for the user's decision
      EXPECT_EQ(h.heads(), landed);
      continue;
    }
    EXPECT_EQ(openText(h), c.opened);
    ASSERT_TRUE(h.session);
    EXPECT_EQ(h.session->dirty, c.recovered);
    EXPECT_EQ(h.session->revisionHash, landed.front());
    if (!c.recovered) {
      EXPECT_EQ(h.draft(), std::nullopt);  // its content is in the vault
      continue;
    }
    EXPECT_EQ(h.statuses.back(), "Lokalen Entwurf wiederhergestellt");
    h.advance(750ms);  // saved on top of the landed save, no conflict
    ASSERT_EQ(h.heads().size(), 1u);
    const auto head = h.vault.graph()->heads(h.docId).front();
    EXPECT_EQ(head->state()["data"]["blocksById"][h.blockA]["runs"][0]["text"], Json(c.opened));
    EXPECT_EQ(head->revision()["parents"], Json(vardle::JsonArray{Json(landed.front())}));
    EXPECT_EQ(h.draft(), std::nullopt);
  }
}

TEST(OpeningWithADraft, OpeningWhileAnOperationRunsOnlySaysSo) {
  PipelineHarness h;
  h.createNote();
  h.operationRunning = true;
  h.openDocument();
  EXPECT_EQ(h.statuses.back(), "Einen Moment – ein Vorgang läuft noch.");
  EXPECT_EQ(h.session, nullptr);
}

TEST(Closing, ClosingTheOpenDocumentKeepsItsUnsavedEditsInADraftWithoutCommitting) {
  PipelineHarness h;
  h.createNote();
  h.openDocument();
  const std::size_t before = h.transactions();
  h.type(u"x");
  auto session = h.session;
  h.pipeline->detachOpenDocument(home::ActingSession::mainView());
  h.settle();
  EXPECT_TRUE(session->disposed());
  EXPECT_EQ(h.sessions.state().active(), nullptr);
  EXPECT_EQ(h.transactions(), before);
  ASSERT_TRUE(h.draft().has_value());
  EXPECT_EQ(h.draft()->state["data"]["blocksById"][h.blockA]["runs"][0]["text"], Json("Alphax"));
  h.session = nullptr;
  h.editor = nullptr;
  h.openDocument();  // the draft is on the current head: restored
  EXPECT_EQ(openText(h), "Alphax");
  EXPECT_EQ(h.statuses.back(), "Lokalen Entwurf wiederhergestellt");
}

// Opening the open document again while typing goes on: the reopening saves
// first, reads the journal in its worker and then installs a new session.
// Whatever was typed after any of the loop's steps in between is somewhere
// at the end: in the open session (still to be saved) or on disk, never
// dropped by the next save's clean-up of the drafts.
TEST(Reopening, TextTypedWhileTheOpenDocumentOpensAgainIsNeverDropped) {
  for (int steps = 0; steps <= 24; ++steps) {
    PipelineHarness h;
    h.createNote();
    h.openDocument();
    h.type(u"x");
    auto reopened = h.pipeline->openDocument(home::ActingSession::mainView(),
                                             OpenRequest{h.docId, std::nullopt, std::nullopt});
    int run = 0;
    h.loop.runUntil([&] { return run++ >= steps || reopened.ready(); });
    // Typed into whatever editor the main view shows now.
    const auto shown = h.sessions.state().active();
    ASSERT_NE(shown, nullptr) << steps;
    auto* editor = editorOf(*shown);
    ASSERT_NE(editor, nullptr) << steps;
    test::typeAtEnd(*editor, editor->document().rootBlockIds().front(), u"y");
    // Every other round the timed save of "y" lands before the opening ends.
    if (steps % 2 == 1) h.clock.advance(std::chrono::milliseconds(750));
    h.loop.runUntil([&] { return reopened.ready(); });
    h.settle();
    h.session = h.sessions.state().active();
    EXPECT_TRUE(savedEverything(h)) << steps;
    h.advance(std::chrono::seconds(6));
    ASSERT_EQ(h.heads().size(), 1u) << steps;
    EXPECT_EQ(singleHeadText(h), "Alphaxy") << "after " << steps << " steps of the loop";
    // And the session shown goes on from there: one more edit, one head.
    const auto now = h.sessions.state().active();
    auto* last = now ? editorOf(*now) : nullptr;
    ASSERT_NE(last, nullptr) << steps;
    test::typeAtEnd(*last, last->document().rootBlockIds().front(), u"z");
    h.advance(std::chrono::seconds(6));
    ASSERT_EQ(h.heads().size(), 1u) << steps;
    EXPECT_EQ(singleHeadText(h), "Alphaxyz") << "after " << steps << " steps of the loop";
  }
}

// Opening the open note again after its head moved on without it (another
// operation committed a new text; the session did not follow): the clean
// session behind the head gives way to the head. (Text typed meanwhile is
// kept: Reopening above.)
TEST(OpeningAgain, ACleanSessionBehindTheHeadGivesWayToTheHead) {
  PipelineHarness h;
  h.createNote();
  h.openDocument();
  ASSERT_EQ(openText(h), "Alpha");
  const std::string before = *h.session->revisionHash;
  VaultWriter other = VaultWriter::open(h.vault.path(), h.vault.otherLocal(), vardle::testkit::realSources());
  std::vector<Json> states{headWithText(h, "Beta")};
  other.beginWrite().commitSnapshots(states, {{h.docId, h.heads()}}, "import_external_edit");
  h.access.reloadNow();
  ASSERT_EQ(*h.session->revisionHash, before) << "the session has not followed";
  h.openDocument();
  EXPECT_EQ(openText(h), "Beta");
  EXPECT_EQ(*h.session->revisionHash, h.heads().front());
  EXPECT_FALSE(h.session->dirty);
}

}  // namespace
}  // namespace qavro::documents
