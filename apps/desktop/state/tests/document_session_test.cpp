/*
 * Exercises the holder of open documents, a single DocumentSession and the vault session holder.
 * The controller's activate, showSecond and closeActive change which sessions are held and return
 * the ones they dropped, which the caller then has to dispose; whatever is still held at the end
 * is disposed with the container. Session objects are compared by pointer, since two sessions may
 * carry the same document id. A last test drives the three operations at random and does the
 * bookkeeping for each session object.
 */
#include "desktop_state/document_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "desktop_state/vault_session.h"

namespace qavro::state {
namespace {

using document_session::documentSessionsProvider;
using vardle::Json;

// Writes back `blocksById` entries the way the editor does: all blocks, or
// only the requested ones.
class FakeEditor : public SessionEditor {
 public:
  int disposals = 0;
  // The data arrives by value, so the edits touch a copy. Without a set both blocks are written,
  // with an empty set none; rootBlockIds names both blocks either way.
  Json toStateData(Json data, const std::optional<std::set<std::string>>& onlyBlocks) const override {
    vardle::JsonObject blocks;
    for (const char* id : {"b1", "b2"}) {
      if (!onlyBlocks || onlyBlocks->count(id))
        blocks.set(id, Json::object({{"id", id}, {"type", "paragraph"}}));
    }
    data.mutableObject().set("blocksById", Json(std::move(blocks)));
    data.mutableObject().set("rootBlockIds", Json::array({"b1", "b2"}));
    return data;
  }
  void dispose() override { ++disposals; }
};

// The count lives outside the timer because the session owns its timers and drops them on dispose,
// after which a counter inside would be gone.
class CountingTimer : public SessionTimer {
 public:
  explicit CountingTimer(int& cancels) : cancels_(cancels) {}
  void cancel() override { ++cancels_; }

 private:
  int& cancels_;
};

// The title is there to be replaced by the session's own, while extensions, documentType and
// updatedAt are there to be found unchanged in the written state.
Json documentState(const std::string& id) {
  return Json::object({{"id", id},
                       {"kind", "document"},
                       {"extensions", Json::object({{"x", Json::array({1})}})},
                       {"data", Json::object({{"title", "Old"}, {"documentType", "meeting"}})},
                       {"updatedAt", "2026-01-01T00:00:00.000Z"}});
}

// Each call makes a new object, so calling it twice with "A" gives two sessions that share an id
// but are not the same pointer.
DocumentSessionPtr session(const std::string& id, std::shared_ptr<FakeEditor> editor = nullptr) {
  if (!editor) editor = std::make_shared<FakeEditor>();
  return std::make_shared<DocumentSession>(documentState(id), std::nullopt, "Title " + id, editor,
                                           "rev-" + id, vardle::worker::Instant{});
}

// The sessions map as "<id>" list plus active and second ids.
std::string describe(const DocumentSessions& sessions) {
  std::string text = "{";
  for (const auto& [id, session] : sessions.sessions())
    text += (text.size() > 1 ? "," : "") + id;
  text += "} active " + sessions.activeId().value_or("-") + " second " + sessions.secondId().value_or("-");
  return text;
}

class DocumentSessionsTest : public ::testing::Test {
 protected:
  Container container;
  // Members are initialised in the order they are declared, so the container has to stand above
  // the controller reference taken from it.
  DocumentSessionsController& controller = container.notifier(documentSessionsProvider);
  DocumentSessionPtr a = session("A"), b = session("B"), c = session("C");

  void start(DocumentSessionPtr active, DocumentSessionPtr second) {
    controller.activate(active);
    if (second) controller.showSecond(second);
  }
  const DocumentSessions& state() { return container.read(documentSessionsProvider); }
};

TEST_F(DocumentSessionsTest, ActivateAnotherDocumentKeepsTheSecondAndDropsTheFormerMain) {
  start(a, c);
  // Only A is dropped: leaving out the second argument keeps C in the second view, and B takes its
  // place behind C.
  EXPECT_EQ(controller.activate(b), std::vector<DocumentSessionPtr>{a});
  EXPECT_EQ(describe(state()), "{C,B} active B second C");
}

TEST_F(DocumentSessionsTest, ActivateTheSecondViewsDocumentMovesTheSameSession) {
  start(a, c);
  // C moves from the second view to the main one, leaving the second empty. It must not appear
  // among the dropped sessions, or the caller would dispose the document now on screen.
  EXPECT_EQ(controller.activate(c), std::vector<DocumentSessionPtr>{a});
  EXPECT_EQ(describe(state()), "{C} active C second -");
  EXPECT_EQ(state().active(), c);
}

TEST_F(DocumentSessionsTest, ActivateTheActiveDocumentDropsNothing) {
  start(a, c);
  EXPECT_TRUE(controller.activate(a).empty());
  EXPECT_EQ(describe(state()), "{A,C} active A second C");
}

TEST_F(DocumentSessionsTest, ActivateWithANewSecondHandsBackEveryDroppedSession) {
  start(a, c);
  // With a second session given, both views change in one call, and the dropped sessions come back
  // main first, then second.
  EXPECT_EQ(controller.activate(b, session("D")), (std::vector<DocumentSessionPtr>{a, c}));
  EXPECT_EQ(describe(state()), "{D,B} active B second D");
  controller.showSecond(c);
  // The same main session with a new second one: the former second session
  // is dropped, and handed back so that it is disposed now.
  EXPECT_EQ(controller.activate(b, session("E")), std::vector<DocumentSessionPtr>{c});
  EXPECT_EQ(describe(state()), "{B,E} active B second E");
}

TEST_F(DocumentSessionsTest, ShowSecondAndClose) {
  start(a, c);
  EXPECT_EQ(controller.showSecond(nullptr), std::vector<DocumentSessionPtr>{c});
  EXPECT_EQ(describe(state()), "{A} active A second -");
  // A is already the main document, and a document cannot fill both views, so nothing changes and
  // nothing is dropped.
  EXPECT_TRUE(controller.showSecond(a).empty());
  EXPECT_EQ(describe(state()), "{A} active A second -");
  controller.showSecond(c);
  // Asking for the main document while C is in the second view still closes that view, so C is
  // handed back.
  EXPECT_EQ(controller.showSecond(a), std::vector<DocumentSessionPtr>{c});
  controller.showSecond(b);
  EXPECT_EQ(controller.closeActive(), std::vector<DocumentSessionPtr>{a});
  // Closing the main view does not promote the second one: B stays where it is and no document is
  // active.
  EXPECT_EQ(describe(state()), "{B} active - second B");
  EXPECT_TRUE(controller.closeActive().empty());
  EXPECT_EQ(describe(state()), "{B} active - second B");
}

TEST_F(DocumentSessionsTest, ANewSessionForAnOpenDocumentReplacesTheOldObject) {
  start(a, nullptr);
  auto reopened = session("A");
  // The id is the same but the object is not, so the old session must come back for disposal
  // although document A remains open.
  EXPECT_EQ(controller.activate(reopened), std::vector<DocumentSessionPtr>{a});
  EXPECT_EQ(state().active(), reopened);
}

TEST(DocumentSessionsHolder, DisposesWhatItStillHoldsOnceWithTheContainer) {
  // The editors are held here as well, so their counts can be read after the sessions and the
  // container are gone.
  auto mainEditor = std::make_shared<FakeEditor>();
  auto secondEditor = std::make_shared<FakeEditor>();
  auto droppedEditor = std::make_shared<FakeEditor>();
  auto main = session("A", mainEditor);
  auto second = session("B", secondEditor);
  auto dropped = session("C", droppedEditor);
  {
    Container container;
    auto& controller = container.notifier(document_session::documentSessionsProvider);
    // Three ways to an end: this session is replaced and disposed by the caller, the second is
    // left to the container, and the main one is disposed by both.
    controller.activate(dropped);
    for (const auto& session : controller.activate(main))
      session->dispose();
    controller.showSecond(second);
    main->dispose();  // the caller may dispose early; disposal stays single
  }
  EXPECT_EQ(mainEditor->disposals, 1);
  EXPECT_EQ(secondEditor->disposals, 1);
  EXPECT_EQ(droppedEditor->disposals, 1);
}

TEST(DocumentSession, DisposeRunsDetachTimersAndEditorOnce) {
  auto editor = std::make_shared<FakeEditor>();
  auto subject = session("A", editor);
  int detaches = 0, cancels = 0;
  subject->detach = [&] { ++detaches; };
  subject->saveTimer = std::make_unique<CountingTimer>(cancels);
  subject->maxSaveTimer = std::make_unique<CountingTimer>(cancels);
  subject->dispose();
  subject->dispose();
  EXPECT_EQ(detaches, 1);
  // Two timers were set and each is cancelled once. journalTimer was left null, which dispose has
  // to tolerate.
  EXPECT_EQ(cancels, 2);
  EXPECT_EQ(editor->disposals, 1);
  EXPECT_TRUE(subject->disposed());
  EXPECT_FALSE(subject->saveTimer || subject->maxSaveTimer || subject->journalTimer);
}

TEST(DocumentSession, CurrentStateWritesTheEditorBackIntoACopy) {
  auto subject = session("A");
  subject->title = "Neuer Titel";
  subject->draftMeeting = Json::object({{"participantIds", Json::array({"p1"})}});
  // Only b1 is requested, so blocksById ends up with one entry; the call without a set further
  // down yields both.
  Json state = subject->currentState(std::set<std::string>{"b1"});
  EXPECT_EQ(state["id"], Json("A"));
  EXPECT_EQ(state["extensions"], documentState("A")["extensions"]);
  EXPECT_EQ(state["updatedAt"], Json("2026-01-01T00:00:00.000Z"));
  const Json& data = state["data"];
  EXPECT_EQ(data["title"], Json("Neuer Titel"));
  EXPECT_EQ(data["documentType"], Json("meeting"));
  EXPECT_EQ(data["blocksById"].size(), 1u);
  EXPECT_TRUE(data["blocksById"].find("b1"));
  EXPECT_EQ(data["meeting"], *subject->draftMeeting);
  EXPECT_EQ(subject->document(), documentState("A"));  // the opened document is untouched

  // The draft now lists nobody, yet the state written before still lists p1. That holds only if
  // the draft was copied deeply rather than shared.
  subject->draftMeeting->mutableObject().set("participantIds", Json::array());
  EXPECT_EQ(data["meeting"]["participantIds"].size(), 1u);  // the result is independent
  EXPECT_EQ(subject->currentState()["data"]["blocksById"].size(), 2u);
}

TEST(DocumentSession, FailsClearlyOnMalformedDocuments) {
  // Construction accepts both malformed documents. The error comes when the faulty part is needed:
  // data being a list fails in currentState, a numeric id fails in id().
  auto noData = std::make_shared<DocumentSession>(Json::object({{"id", "A"}, {"data", Json::array()}}),
                                                  std::nullopt, "T", std::make_shared<FakeEditor>(),
                                                  std::nullopt, vardle::worker::Instant{});
  EXPECT_THROW(noData->currentState(), vardle::TypeError);
  auto noId = std::make_shared<DocumentSession>(Json::object({{"id", 3}}), std::nullopt, "T",
                                                std::make_shared<FakeEditor>(), std::nullopt,
                                                vardle::worker::Instant{});
  EXPECT_THROW(noId->id(), vardle::TypeError);
}

TEST(VaultSessionHolder, IdentityFollowsTheFolderNotTheContents) {
  Container container;
  auto& controller = container.notifier(vault_session::vaultSessionProvider);
  std::vector<std::optional<std::string>> identities;
  auto subscription =
      container.listen(vault_session::vaultIdentityProvider,
                       [&](const std::optional<std::string>& id) { identities.push_back(id); });
  controller.reloaded(std::make_shared<VaultContents>());  // nothing open: nothing happens
  EXPECT_EQ(container.read(vault_session::vaultSessionProvider), nullptr);
  auto contents = std::make_shared<const VaultContents>();
  controller.set(std::make_shared<const VaultSession>("/v/one", nullptr, nullptr, nullptr, contents));
  // The new contents belong to the same folder, so the session shows the new people while the
  // identity listener hears nothing.
  auto reloaded = std::make_shared<VaultContents>();
  reloaded->people = {"p1"};
  controller.reloaded(reloaded);
  const auto& session = container.read(vault_session::vaultSessionProvider);
  EXPECT_EQ(session->directory(), "/v/one");
  EXPECT_EQ(session->contents().people, std::vector<std::string>{"p1"});
  controller.close();
  // Two entries, not three: one for opening the folder and one for closing it, none for the reload
  // in between.
  EXPECT_EQ(identities, (std::vector<std::optional<std::string>>{std::string("/v/one"), std::nullopt}));
}

}  // namespace
}  // namespace qavro::state

namespace qavro::state {
namespace {

// Random runs of the three operations: the holder never keeps more than the
// main and the second session, and every session object it was given is
// either still held or was handed back exactly once, so the caller can
// dispose each one.
TEST(DocumentSessionsHolder, RandomRunsLoseNoSession) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(20261216);
  for (int run = 0; run < 50; ++run) {
    Container container;
    auto& controller = container.notifier(document_session::documentSessionsProvider);
    std::map<DocumentSession*, int> handedBack;
    std::set<DocumentSession*> given, everHeld;
    auto take = [&](const std::vector<DocumentSessionPtr>& dropped) {
      for (const auto& session : dropped)
        ++handedBack[session.get()];
    };
    // Sessions are told apart by raw address in the maps and sets above. Keeping each one alive
    // for the whole run stops a freed address from being reused by a later session, which would
    // mix up their counts.
    std::vector<DocumentSessionPtr> keepAlive;
    // About half the picks are new sessions with an id from A to D, few enough that ids often
    // collide; the rest are the current main or second session, which may be null. A session once
    // handed back is not offered again, so it can be dropped at most once.
    auto pick = [&]() -> DocumentSessionPtr {
      const auto& state = container.read(document_session::documentSessionsProvider);
      switch (random() % 4) {
        case 0:
          return state.active();
        case 1:
          return state.second();
        default:
          keepAlive.push_back(session(std::string(1, static_cast<char>('A' + random() % 4))));
          given.insert(keepAlive.back().get());
          return keepAlive.back();
      }
    };
    for (int step = 0; step < 40; ++step) {
      switch (random() % 3) {
        case 0: {
          auto main = pick();
          // A null pick for the main view skips the step, while a null second session is a valid
          // argument.
          if (main) take(controller.activate(main, random() % 2 ? pick() : nullptr));
          break;
        }
        case 1:
          take(controller.showSecond(random() % 3 ? pick() : nullptr));
          break;
        default:
          take(controller.closeActive());
      }
      const auto& state = container.read(document_session::documentSessionsProvider);
      ASSERT_LE(state.sessions().size(), 2u);
      // Checked only when a second id exists: with both views empty the two absent ids would
      // compare equal and fail the test.
      if (state.secondId()) {
        ASSERT_NE(state.secondId(), state.activeId());
      }
      for (const auto& [id, held] : state.sessions()) {
        ASSERT_TRUE(id == state.activeId() || id == state.secondId());
        ASSERT_EQ(held->id(), id);
        // Taken from the state after each step, not from what the controller returned, so the two
        // records can contradict each other.
        everHeld.insert(held.get());
      }
    }
    const auto& state = container.read(document_session::documentSessionsProvider);
    for (DocumentSession* session : given) {
      bool held = std::any_of(state.sessions().begin(), state.sessions().end(),
                              [&](const auto& entry) { return entry.second.get() == session; });
      int returned = handedBack.count(session) ? handedBack[session] : 0;
      // A session that never made it into the state (a second one with the
      // main one's id) stays the caller's.
      ASSERT_EQ(returned + (held ? 1 : 0), everHeld.count(session) ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace qavro::state
