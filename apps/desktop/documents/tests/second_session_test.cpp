// The second view's own sessions as the pipeline makes them, and the
// previous main session that goes on in the second view.

#include <gtest/gtest.h>

#include "desktop_documents/document_pipeline.h"
#include "pipeline_harness.h"

namespace qavro::documents {
namespace {

using namespace std::chrono_literals;
using Obstacle = SecondSession::Obstacle;
using test::PipelineHarness;
using test::typeAtEnd;

// Ids 2 and 201 stay clear of the harness's own note, which takes 1 for the document and 101 and
// 102 for its paragraphs, so both documents can live in one vault.
const std::string kOther = vardle::testkit::numberedId(2);
const std::string kOtherBlock = vardle::testkit::numberedId(201);

// Commits straight through the vault's writer, which the access's session does not notice by
// itself. The reload at the end gives that session a graph that holds the new document, so call
// this before asking the pipeline for it.
void createOther(PipelineHarness& h) {
  std::vector<Json> states{vardle::testkit::smallDocument(
      kOther, {kOtherBlock}, {vardle::testkit::paragraphBlock(kOtherBlock, "Gamma")})};
  h.vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
  h.access.reloadNow();
}

// Turns the loop only until the answer is there. It does not settle the pipeline, so work started
// alongside may still be queued on return.
SecondSession openSecond(PipelineHarness& h, const std::string& id) {
  auto made = h.pipeline->openSecondSession(id);
  h.loop.runUntil([&] { return made.ready(); });
  return made.get();
}

// The cast to a reference throws std::bad_cast for any other kind of editor, so a wrong session
// fails the test instead of being read through a null pointer.
std::string sessionTextOf(const state::DocumentSessionPtr& session, const std::string& block) {
  auto& editor = dynamic_cast<DocumentEditor&>(session->editor());
  return vardle::utf16::toUtf8(editor.document().block(block).text());
}

void typeInto(const state::DocumentSessionPtr& session, const std::string& block, std::u16string_view text) {
  typeAtEnd(dynamic_cast<DocumentEditor&>(session->editor()), block, text);
}

TEST(SecondSession, WhatKeepsASessionFromBeingMade) {
  struct Case {
    const char* name;
    // Runs after the other document was committed and before the session is asked for, so it may
    // rely on that document's head.
    std::function<void(PipelineHarness&)> arrange;
    std::string document;
    Obstacle obstacle;
  };
  const Case cases[] = {
      {"a clean document", [](PipelineHarness&) {}, kOther, Obstacle::none},
      {"an operation runs", [](PipelineHarness& h) { h.operationRunning = true; }, kOther, Obstacle::blocked},
      {"no head", [](PipelineHarness&) {}, vardle::testkit::numberedId(9), Obstacle::conflict},
      {"a draft that differs",
       [](PipelineHarness& h) {
         // The draft is the committed state with only its title changed, and it names the current
         // head as its base. It therefore differs in content alone and is not based on an older
         // revision.
         Json state = h.vault.graph()->heads(kOther).front()->state();
         Json data = state["data"];
         data.mutableObject().set("title", Json("Entwurf"));
         state.mutableObject().set("data", std::move(data));
         h.access.journal().write(state, {h.vault.graph()->heads(kOther).front()->revisionHash()});
       },
       kOther, Obstacle::draftDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineHarness h;
    createOther(h);
    c.arrange(h);
    const SecondSession made = openSecond(h, c.document);
    EXPECT_EQ(made.obstacle, c.obstacle);
    // A session comes exactly when nothing stands in the way; with an obstacle the pointer must be
    // null.
    EXPECT_EQ(made.session != nullptr, c.obstacle == Obstacle::none);
    if (made.session) {
      EXPECT_FALSE(made.session->dirty);
      EXPECT_EQ(made.session->id(), kOther);
      EXPECT_EQ(made.session->revisionHash, h.vault.graph()->heads(kOther).front()->revisionHash());
      // This session was never handed to the sessions controller, so nobody else disposes of it.
      made.session->dispose();
    }
    EXPECT_TRUE(h.draft() == std::nullopt || c.obstacle == Obstacle::draftDiffers) << "drafts are only read";
  }
}

// Edits of the second session mark it, not the main one, and its autosave
// commits them into its own document.
TEST(SecondSession, ItsEditsAreSavedIntoItsOwnDocument) {
  PipelineHarness h;
  h.open();
  createOther(h);
  const SecondSession made = openSecond(h, kOther);
  ASSERT_NE(made.session, nullptr);
  // The hook must be in place before the first edit, or that edit would go unheard. The acting
  // session ties the edits to this session, where the harness's open() names the main view.
  made.session->detach = h.pipeline->attachAfterEdit(dynamic_cast<DocumentEditor&>(made.session->editor()),
                                                     home::ActingSession::on(made.session));
  // The controller returns the sessions it let go, and disposing of them is left to the caller.
  for (auto& dropped : h.sessions.showSecond(made.session))
    dropped->dispose();
  typeInto(made.session, kOtherBlock, u" daneben");
  EXPECT_TRUE(made.session->dirty);
  EXPECT_FALSE(h.session->dirty);
  // advance() also settles, so the commit on the access's own thread and its answer on the loop
  // are both through before the checks.
  h.advance(750ms);
  EXPECT_FALSE(made.session->dirty);
  EXPECT_EQ(
      h.vault.graph()->heads(kOther).front()->state()["data"]["blocksById"][kOtherBlock]["runs"][0]["text"],
      Json("Gamma daneben"));
  EXPECT_EQ(h.vault.graph()->heads(h.docId).size(), 1u);
}

// The second view shares the main document; opening another one in the main
// view keeps the previous session, unsaved edit and undo included, in the
// second view, where its edits go on being heard.
TEST(SecondSession, ThePreviousMainSessionGoesOnInTheSecondView) {
  PipelineHarness h;
  h.createNote();
  createOther(h);
  // Opened through the pipeline and not with open(), so that the pipeline itself attaches the
  // listening that has to survive the move.
  h.openDocument();
  const state::DocumentSessionPtr first = h.session;
  h.type(u"!");
  ASSERT_TRUE(first->dirty);
  // The hook reads this value when it is asked, so it has to be set before the other document is
  // opened.
  h.secondViewDocument = h.docId;
  auto opened = h.pipeline->openDocument(home::ActingSession::mainView(), OpenRequest{kOther, {}, {}});
  h.loop.runUntil([&] { return opened.ready(); });
  h.settle();
  EXPECT_EQ(h.sessions.state().active()->id(), kOther);
  ASSERT_EQ(h.sessions.state().second(), first) << "the very session moved";
  EXPECT_FALSE(first->disposed());
  EXPECT_EQ(sessionTextOf(first, h.blockA), "Alpha!");
  auto& editor = dynamic_cast<DocumentEditor&>(first->editor());
  // The text goes from "Alpha!" back to "Alpha" and then to "Alpha?", so the commit checked below
  // shows both the undo and the later edit.
  editor.controller().run([](vardle::editor::EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(sessionTextOf(first, h.blockA), "Alpha") << "its undo history came along";
  typeInto(first, h.blockA, u"?");
  EXPECT_TRUE(first->dirty);
  EXPECT_FALSE(h.sessions.state().active()->dirty) << "the new main session is not marked";
  h.advance(750ms);
  EXPECT_EQ(
      h.vault.graph()->heads(h.docId).front()->state()["data"]["blocksById"][h.blockA]["runs"][0]["text"],
      Json("Alpha?"));
  // The harness closes only the active session on destruction, so the one in the second view is
  // taken down here.
  for (auto& dropped : h.sessions.showSecond(nullptr))
    dropped->dispose();
}

}  // namespace
}  // namespace qavro::documents
