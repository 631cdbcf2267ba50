// The second view's forms and reasons, and its sessions: handover both ways
// keeps the editor with its unsaved edits and undo history, a dropped
// session is disposed one frame later, closing and switching never drop
// edits that no save holds, and a refresh after an outside change.

#include "desktop_document_area/second_view.h"

#include <gtest/gtest.h>

#include <deque>

#include "desktop_documents/document_editor.h"
#include "desktop_i18n/l10n.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::document_area {
namespace {

using state::DocumentSessionPtr;
using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;
namespace ed = vardle::editor;

// The shown document is compared with the main one first, then with the second view's own session.
// With neither holding it, as for "c" or when no session is open, the view can only read; with
// nothing shown the form is none, whatever else is open.
TEST(SecondView, FormTable) {
  struct Case {
    std::optional<std::string> shown, main, second;
    SecondForm form;
  };
  const Case cases[] = {
      {std::nullopt, "a", "b", SecondForm::none},
      {"a", "a", std::nullopt, SecondForm::shared},
      {"b", "a", "b", SecondForm::own},
      {"c", "a", "b", SecondForm::readOnly},
      {"b", std::nullopt, std::nullopt, SecondForm::readOnly},
  };
  for (const Case& c : cases)
    EXPECT_EQ(secondForm(c.shown, c.main, c.second), c.form) << c.shown.value_or("-");
}

// Most cases set a later obstacle as well, so they show which one wins: blocked, then a head count
// other than 1, then deleted, then the draft, then the editor. Both 0 and 2 heads read as an open
// conflict. A draft that equals the document is no obstacle, so with it alone there is no reason.
TEST(SecondView, ReadOnlyReasonsInTestOrder) {
  using Draft = SessionObstacles::Draft;
  struct Case {
    SessionObstacles obstacles;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {{.blocked = true, .heads = 2, .deleted = true}, "nur lesen"},
      {{.heads = 2, .deleted = true}, "offener Konflikt – in der Hauptansicht lösen"},
      {{.heads = 0}, "offener Konflikt – in der Hauptansicht lösen"},
      {{.deleted = true, .draft = Draft::differs}, "gelöscht"},
      {{.draft = Draft::differs, .editorFails = true}, "lokaler Entwurf – in der Hauptansicht öffnen"},
      {{.draft = Draft::unreadable, .editorFails = true},
       "Entwurf nicht lesbar – in der Hauptansicht öffnen"},
      {{.draft = Draft::same, .editorFails = true}, "braucht einen neueren Editor"},
      {{.draft = Draft::same}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readOnlyReason(c.obstacles), c.reason) << c.reason.value_or("-");
  EXPECT_EQ(secondSubtitle(SecondForm::readOnly, false, "gelöscht"), "Zweite Ansicht · nur lesen (gelöscht)");
  EXPECT_EQ(secondSubtitle(SecondForm::readOnly, false, std::nullopt), "Zweite Ansicht · nur lesen");
  // The flag in the middle turns even a shared document read-only, and no bracketed reason is
  // added.
  EXPECT_EQ(secondSubtitle(SecondForm::shared, true, std::nullopt), "Zweite Ansicht · nur lesen");
  EXPECT_EQ(secondSubtitle(SecondForm::shared, false, std::nullopt),
            "Zweite Ansicht · dasselbe Dokument, bearbeitbar");
  EXPECT_EQ(secondSubtitle(SecondForm::own, false, std::nullopt),
            "Zweite Ansicht · eigenes Dokument, bearbeitbar");
}

// Sessions over real document editors, and hooks that record what they did.
class SecondSessions : public ::testing::Test {
 protected:
  // The hooks capture the fixture and work on its fields, so a test steers the view by filling
  // reasons, heads and saveOutcomes, and reads the effects from place, saves, listeners and
  // errors. A test that needs another hook replaces it before it builds the view.
  SecondSessions() {
    hooks.place = [this] { return place; };
    hooks.setPlace = [this](SecondPlace next) { place = std::move(next); };
    // An id listed in reasons opens without a session and carries the reason; any other id gets a
    // new session on each call. Both complete at once, so show() has its result when it returns.
    hooks.openSession = [this](const std::string& id) {
      if (reasons.contains(id))
        return device::AsyncResult<SecondOpening>::completed(SecondOpening{nullptr, reasons[id]});
      return device::AsyncResult<SecondOpening>::completed(SecondOpening{session(id), std::nullopt});
    };
    // Outcomes are used up from the front, and an empty queue means success. The attempt is
    // recorded even if it fails, but only a successful save clears the dirty flag.
    hooks.saveSession = [this](const DocumentSessionPtr& s) {
      saves.push_back(s->id());
      const bool ok = saveOutcomes.empty() || saveOutcomes.front();
      if (!saveOutcomes.empty()) saveOutcomes.pop_front();
      if (ok) s->dirty = false;
      return device::AsyncResult<bool>::completed(ok);
    };
    hooks.attachListener = [this](const DocumentSessionPtr& s) {
      listeners.push_back("second:" + s->id());
      // The id is captured by value: capturing the session pointer would make the session own
      // itself through its detach function and never be freed. Attaching overwrites detach, so the
      // old listener has to be detached before a new one is attached.
      s->detach = [this, id = s->id()] { listeners.push_back("detach:" + id); };
    };
    hooks.attachMainListener = [this](const DocumentSessionPtr& s) {
      listeners.push_back("main:" + s->id());
      s->detach = [this, id = s->id()] { listeners.push_back("detach:" + id); };
    };
    hooks.error = [this](const std::string& message) { errors.push_back(message); };
    // Tasks only queue up here; nothing put off by a frame happens until the test calls
    // nextFrame().
    hooks.afterFrame = [this](std::function<void()> task) { frame.push_back(std::move(task)); };
    // at() throws for an id without an entry, so a test fills heads before it calls
    // refreshIfMoved().
    hooks.head = [this](const std::string& id) { return heads.at(id); };
  }

  // For "b" this gives block "b-b" with the text "Text b" and the head "h-b". The other helpers
  // rely on the block name, and the refresh test on the head.
  DocumentSessionPtr session(const std::string& id) {
    const std::string block = id + "-b";
    auto state = vardle::testkit::smallDocument(id, {block}, {paragraphBlock(block, "Text " + id)});
    auto editor = std::make_shared<documents::DocumentEditor>(state);
    return std::make_shared<state::DocumentSession>(state, std::nullopt, "Titel", editor, "h-" + id,
                                                    vardle::worker::Instant{});
  }
  static ed::EditorEngine& engineOf(const DocumentSessionPtr& s) {
    return dynamic_cast<documents::DocumentEditor&>(s->editor()).engine();
  }
  // Typing goes straight to the engine, so the dirty flag is set by hand. The text lands at offset
  // 0: "neu " turns "Text b" into "neu Text b".
  static void type(const DocumentSessionPtr& s, const char16_t* text) {
    ed::EditorEngine& engine = engineOf(s);
    engine.select(ed::DocSelection::collapsed({s->id() + "-b", 0}));
    ed::insertText(engine, text);
    s->dirty = true;
  }
  static std::u16string textOf(const DocumentSessionPtr& s) {
    return engineOf(s).document().block(s->id() + "-b").text();
  }
  void nextFrame() {
    // The queue is moved out before it runs, so a task that queues another one does not change the
    // vector being walked; the new task waits for the next frame.
    auto tasks = std::move(frame);
    frame.clear();
    for (auto& task : tasks)
      task();
  }

  state::DocumentSessionsController sessions;
  SecondViewHooks hooks;
  SecondPlace place;
  std::map<std::string, std::string> reasons;
  std::map<std::string, SecondViewHooks::Head> heads;
  std::deque<bool> saveOutcomes;
  std::vector<std::string> saves, listeners, errors;
  std::vector<std::function<void()>> frame;
};

TEST_F(SecondSessions, ShowOwnThenTheMainDocumentSharesAndDropsTheOwnSessionAfterSavingIt) {
  sessions.activate(session("a"));
  SecondView view(sessions, hooks);
  view.show("b", "b-b");
  EXPECT_EQ(view.form(), SecondForm::own);
  EXPECT_EQ(place, (SecondPlace{"b", "b-b"}));
  DocumentSessionPtr own = view.session();
  type(own, u"neu ");
  view.show("a");
  // The switch saves "b" because it is dirty; with no outcome queued the save succeeds, and the
  // own session may be dropped.
  EXPECT_EQ(saves, std::vector<std::string>{"b"});
  EXPECT_EQ(view.form(), SecondForm::shared);
  EXPECT_EQ(view.reason(), std::nullopt);
  EXPECT_FALSE(own->disposed());  // one frame later
  nextFrame();
  EXPECT_TRUE(own->disposed());
}

// The main view opened the document while the second view's own session of
// it was still being made: that session is not installed (it would take the
// main view's place under the same id and drop its unsaved edits); the
// second view shares the main document instead.
TEST_F(SecondSessions, AnOwnSessionForTheDocumentTheMainViewOpenedMeanwhileStepsAside) {
  sessions.activate(session("a"));
  device::AsyncPromise<SecondOpening> pending;
  // The promise stays open, so show("b") is still waiting while the main view activates its own
  // session of "b".
  hooks.openSession = [&pending](const std::string&) { return pending.result(); };
  SecondView view(sessions, hooks);
  view.show("b");
  DocumentSessionPtr main = session("b");
  // activate() returns the sessions it pushed out and leaves disposing them to the caller.
  for (const DocumentSessionPtr& dropped : sessions.activate(main))
    dropped->dispose();
  type(main, u"neu ");
  DocumentSessionPtr own = session("b");
  // Only now does the view receive its session, and by then "b" is already the active document.
  pending.complete(SecondOpening{own, std::nullopt});
  nextFrame();
  EXPECT_EQ(sessions.state().active(), main);
  EXPECT_FALSE(main->disposed()) << "the main view's unsaved edits stay";
  EXPECT_TRUE(main->dirty);
  EXPECT_EQ(textOf(main), u"neu Text b");
  EXPECT_TRUE(own->disposed());
  EXPECT_EQ(sessions.state().second(), nullptr);
  EXPECT_EQ(view.form(), SecondForm::shared);
}

TEST_F(SecondSessions, ReadOnlyReasonAndFailedSwitchKeepTheSession) {
  sessions.activate(session("a"));
  SecondView view(sessions, hooks);
  reasons["gone"] = "gelöscht";
  view.show("gone");
  EXPECT_EQ(view.form(), SecondForm::readOnly);
  EXPECT_EQ(view.reason(), "gelöscht");
  view.show("b");
  DocumentSessionPtr own = view.session();
  type(own, u"ungespeichert ");
  // One failure is queued: the save of "b" that the switch to "c" needs does not succeed, so
  // session and place stay as they were.
  saveOutcomes = {false};
  view.show("c");
  EXPECT_EQ(errors, std::vector<std::string>{"Die zweite Ansicht hat ungespeicherte Änderungen."});
  EXPECT_EQ(view.session(), own);
  EXPECT_EQ(place.documentId, "b");
  EXPECT_TRUE(own->dirty);
}

TEST_F(SecondSessions, ClosingNeverDropsUnsavedEdits) {
  sessions.activate(session("a"));
  SecondView view(sessions, hooks);
  view.show("b");
  DocumentSessionPtr own = view.session();
  type(own, u"x");
  saveOutcomes = {false};
  view.close();
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Die zweite Ansicht bleibt offen: ihre Änderungen sind noch nicht gespeichert."});
  EXPECT_EQ(view.session(), own);
  EXPECT_EQ(place.documentId, "b");
  // A drop asked for while dirty saves first; a failed save keeps everything.
  saveOutcomes = {false};
  view.drop();
  EXPECT_EQ(view.session(), own);
  nextFrame();
  EXPECT_FALSE(own->disposed());
  // A save that succeeds lets the view close.
  view.close();
  EXPECT_EQ(view.session(), nullptr);
  // Closing also clears the stored place, so no document is named for the second view any more.
  EXPECT_EQ(place, SecondPlace{});
  nextFrame();
  EXPECT_TRUE(own->disposed());
}

TEST_F(SecondSessions, HandoverToTheMainViewKeepsEditsAndUndo) {
  sessions.activate(session("a"));
  SecondView view(sessions, hooks);
  view.show("b");
  DocumentSessionPtr own = view.session();
  type(own, u"neu ");
  reasons.clear();
  // The session itself moves across, so nothing is saved or loaded. The former main session "a"
  // comes back to the caller, still undisposed.
  const auto dropped = view.handOverToMain();
  EXPECT_EQ(sessions.state().active(), own);
  EXPECT_EQ(sessions.state().second(), nullptr);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]->id(), "a");
  EXPECT_TRUE(own->dirty);
  EXPECT_EQ(textOf(own), u"neu Text b");
  EXPECT_EQ(view.form(), SecondForm::shared);  // the view still names "b"
  // The second view's listener is detached before the main one is attached; the other way round,
  // its detach function would be overwritten and could no longer be called.
  EXPECT_EQ(listeners, (std::vector<std::string>{"second:b", "detach:b", "main:b"}));
  // Undo still reaches the edit made before the handover, because the engine and its history moved
  // along with the session.
  engineOf(own).undo();
  EXPECT_EQ(textOf(own), u"Text b");
}

TEST_F(SecondSessions, OpeningAnotherDocumentKeepsTheSharedOneAsOwn) {
  DocumentSessionPtr first = session("a");
  sessions.activate(first);
  // activate() attaches no listener in this fixture, so the test does it; otherwise there would be
  // no "detach:a" to see below.
  hooks.attachMainListener(first);
  SecondView view(sessions, hooks);
  view.show("a");
  EXPECT_EQ(view.form(), SecondForm::shared);
  type(first, u"neu ");
  const auto dropped = view.keepMainInSecond(session("c"));
  // Nothing is pushed out: "a" moves to the second place, which was free because the shared form
  // holds no session of its own.
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(sessions.state().second(), first);
  EXPECT_EQ(view.form(), SecondForm::own);
  EXPECT_TRUE(first->dirty);
  EXPECT_FALSE(first->disposed());
  EXPECT_EQ(listeners, (std::vector<std::string>{"main:a", "detach:a", "second:a"}));
  engineOf(first).undo();
  EXPECT_EQ(textOf(first), u"Text a");
}

TEST_F(SecondSessions, RefreshAfterAnOutsideChange) {
  sessions.activate(session("a"));
  SecondView view(sessions, hooks);
  view.show("b");
  DocumentSessionPtr clean = view.session();
  // Matches the head "h-b" that session() gives every session of "b", so the document has not
  // moved.
  heads["b"] = {1, "h-b", false};
  view.refreshIfMoved();
  EXPECT_EQ(view.session(), clean);  // same head: nothing changes
  heads["b"] = {1, "h-b2", false};
  view.refreshIfMoved();
  EXPECT_NE(view.session(), clean);  // reopened on the new head
  nextFrame();
  EXPECT_TRUE(clean->disposed());
  DocumentSessionPtr dirty = view.session();
  type(dirty, u"x");
  heads["b"] = {1, "h-b3", false};
  view.refreshIfMoved();
  EXPECT_EQ(view.session(), dirty);  // unsaved edits are never replaced
  // Cleared by hand as if a save had gone through; a dirty session would be kept and the deletion
  // not shown.
  dirty->dirty = false;
  reasons["b"] = "gelöscht";
  heads["b"] = {1, "h-b3", true};
  view.refreshIfMoved();
  EXPECT_EQ(view.form(), SecondForm::readOnly);
  EXPECT_EQ(view.reason(), "gelöscht");
  // Unlike the deletion above, which leaves the view open with a reason, a count of zero with an
  // empty head clears the place.
  heads["b"] = {0, "", false};
  view.refreshIfMoved();
  EXPECT_EQ(place, SecondPlace{});
}

}  // namespace
}  // namespace qavro::document_area
