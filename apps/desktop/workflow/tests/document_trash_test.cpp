/*
 * Drives moving a document to the trash, restoring it, and the dialogs that ask first. The fixture
 * stands in for the services with fakes that complete at once and log their calls in one shared
 * list, so a test can check both which steps ran and in what order. Publishing only records the
 * change function and leaves the graph as it was; tests then apply that function to a stored head
 * to see the state it would produce. Dialog steps need settle() after opening and after each click
 * before the results are checked.
 */
#include "desktop_workflow/document_trash.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_worker/clock.h"
#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::GraphBuilder;
using vardle::Json;

// The expected deletedAt and updatedAt text. It has to name the same instant as trashClock(), so
// change the two together.
constexpr char kTrashNow[] = "2026-03-04T05:06:07.000Z";

// The wall time of kTrashNow.
std::shared_ptr<const vardle::worker::Clock> trashClock() {
  return std::make_shared<vardle::worker::ManualClock>(
      vardle::worker::Instant{std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours(5) +
                              std::chrono::minutes(6) + std::chrono::seconds(7)});
}

// One recorded publish call. The change is kept without being run, so a test can apply it to a
// state of its choice.
struct Published {
  std::string id;
  std::string operation;
  std::function<Json(const Json&)> change;
};

class DocumentTrashTest : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    showWindow();
    history.put(document("doc", Json::object({{"title", "Plan"}})));
    history.put(document("blank", Json::object({})));
    // The helper's document is live; deletedAt is set beside "data", not inside it, which is where
    // the trash code's own change puts it as well.
    Json trashed = document("gone", Json::object({{"title", "Alt"}}));
    trashed.mutableObject().set("deletedAt", Json(kTrashNow));
    history.put(trashed);
    history.put(document("both", Json::object({{"title", "Eins"}})));
    // A second head for the same id, which makes "both" a document in conflict.
    history.fork(document("both", Json::object({{"title", "Zwei"}})));
  }

  std::shared_ptr<const TrashServices> services() {
    // The callbacks capture the fixture and read its fields when called, so a test can flip
    // running, saves or lands before acting without building special services.
    auto s = std::make_shared<TrashServices>();
    s->place = &window();
    s->shown = [] { return true; };
    s->running = [this] { return running; };
    s->save = [this] {
      // The log holds the steps with an effect: save, detach, publish, section switch and open.
      // Plain queries such as running or graph leave no entry.
      events.push_back("save");
      return device::AsyncResult<bool>::completed(saves);
    };
    s->graph = [this] { return std::shared_ptr<const vardle::VaultGraph>(history.graph()); };
    s->openDocumentId = [this](const home::ActingSession&) { return openId; };
    s->detach = [this](const home::ActingSession&) {
      events.push_back("detach");
      // Clearing the id makes a later reopening visible: openId can be "doc" again only if open
      // ran.
      openId.reset();
      return device::AsyncResult<void>::completed();
    };
    s->publish = [this](const home::ActingSession&, const std::string& id,
                        std::function<Json(const Json&)> change, std::string operation) {
      events.push_back("publish " + operation);
      published.push_back({id, operation, std::move(change)});
      // A change that did not land is reported as a completed false, not as a failed result.
      return device::AsyncResult<bool>::completed(lands);
    };
    s->showDocumentSection = [this] { events.push_back("documents"); };
    s->open = [this](const home::ActingSession&, const std::string& id) {
      events.push_back("open " + id);
      openId = id;
      return device::AsyncResult<void>::completed();
    };
    // Despite its name this callback also receives the success notices, so messages holds both
    // kinds.
    s->error = [this](const std::string& message) { messages.push_back(message); };
    s->clock = trashClock();
    return s;
  }

  // Gives null when no such widget exists, which tests use to show that no dialog came up.
  QWidget* control(const char* name) { return window().findChild<QWidget*>(name); }
  // Needs the exact text in a visible label, so a hidden label or a partial match does not count.
  bool dialogSays(const QString& text) {
    for (QLabel* label : window().findChildren<QLabel*>())
      if (label->isVisible() && label->text() == text) return true;
    return false;
  }

  GraphBuilder history;
  bool running = false;
  bool saves = true;
  bool lands = true;
  std::optional<std::string> openId = "doc";
  std::vector<std::string> events;
  std::vector<Published> published;
  std::vector<std::string> messages;
};

// The name in the trash's pickers: the title, else the name, trimmed and as
// text; "Ohne Titel" for none.
TEST(TrashTitle, TheTitleElseTheNameElseOhneTitel) {
  // The language is global to the process. It is saved here and put back at the end so that later
  // tests see the one they started with.
  const l10n::AppLanguage before = l10n::currentLanguage();
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  const auto withData = [](Json data) { return Json::object({{"id", "x"}, {"data", std::move(data)}}); };
  struct Case {
    const char* name;
    Json state;
    std::string title;
  };
  // A title of blanks trims to nothing and falls through to the name, as with " " and "Anna". A
  // number becomes text, while null counts as missing and not as the word "null". Neither a
  // leading direction mark nor a length of 1,000 characters alters the title.
  const Case cases[] = {
      {"a title", withData(Json::object({{"title", "  Reiseplan "}})), "Reiseplan"},
      {"only blanks", withData(Json::object({{"title", "   "}})), "Ohne Titel"},
      {"blanks, then a name", withData(Json::object({{"title", " "}, {"name", "Anna"}})), "Anna"},
      {"an entity's name", withData(Json::object({{"name", "Umzug"}})), "Umzug"},
      {"a number", withData(Json::object({{"title", 42}})), "42"},
      {"a null title", withData(Json::object({{"title", Json()}})), "Ohne Titel"},
      {"data is no map", withData(Json("Reiseplan")), "Ohne Titel"},
      {"no data", Json::object({{"id", "x"}}), "Ohne Titel"},
      {"no state", Json(), "Ohne Titel"},
      {"right to left", withData(Json::object({{"title", "\u200fשלום"}})), "\u200fשלום"},
      {"1,000 characters", withData(Json::object({{"title", std::string(1000, 'z')}})),
       std::string(1000, 'z')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trashTitle(c.state), c.title) << c.name;
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  EXPECT_EQ(trashTitle(Json()), "Untitled");
  l10n::setCurrentLanguage(before);
}

TEST_F(DocumentTrashTest, ConfirmedTrashClosesTheOpenDocumentFirstThenCommitsTheTombstone) {
  const auto done = trashDocument(services(), home::ActingSession::mainView(), "doc");
  settle();
  ASSERT_TRUE(dialogSays(
      "„Plan“ kommt in den Papierkorb. Inhalt, IDs und Verlauf bleiben erhalten; du kannst es dort jederzeit "
      "wiederherstellen. Links darauf zeigen es als gelöscht an."));
  click(control("confirm-trash"));
  settle();
  EXPECT_TRUE(done.ready());
  // The save comes before the question and detach before publish, so unsaved edits are stored and
  // the view has let go of the document before the tombstone is committed.
  EXPECT_EQ(events, (std::vector<std::string>{"save", "detach", "publish delete_document"}));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].id, "doc");
  // The graph still holds the live head because the fake publish changed nothing, so the recorded
  // change runs on the state as it was before trashing.
  const Json tombstone = published[0].change(history.graph()->heads("doc").front()->state());
  EXPECT_EQ(tombstone["deletedAt"], Json(kTrashNow));
  EXPECT_EQ(tombstone["updatedAt"], Json(kTrashNow));
  EXPECT_EQ(tombstone["data"]["title"], Json("Plan")) << "the content stays";
  EXPECT_EQ(messages, std::vector<std::string>{"„Plan“ liegt im Papierkorb."});
}

TEST_F(DocumentTrashTest, AnotherDocumentThanTheOpenOneIsNotClosed) {
  // The open document differs from the trashed one, so there must be no detach and the view keeps
  // "blank".
  openId = "blank";
  trashDocument(services(), home::ActingSession::mainView(), "doc");
  settle();
  click(control("confirm-trash"));
  settle();
  EXPECT_EQ(events, (std::vector<std::string>{"save", "publish delete_document"}));
  EXPECT_EQ(openId, "blank");
}

TEST_F(DocumentTrashTest, AnEmptyTitleShowsEmptyQuotes) {
  // The dialog and the notice quote the stored title as it is, here empty, and do not use the
  // "Ohne Titel" fallback of trashTitle.
  trashDocument(services(), home::ActingSession::mainView(), "blank");
  settle();
  EXPECT_TRUE(dialogSays(
      "„“ kommt in den Papierkorb. Inhalt, IDs und Verlauf bleiben erhalten; du kannst es dort jederzeit "
      "wiederherstellen. Links darauf zeigen es als gelöscht an."));
  click(control("confirm-trash"));
  settle();
  EXPECT_EQ(messages, std::vector<std::string>{"„“ liegt im Papierkorb."});
}

TEST_F(DocumentTrashTest, ATombstoneThatDidNotLandOpensTheClosedDocumentAgain) {
  // By the time publish answers false, "doc" has already been detached, so the flow has to open it
  // again to undo that step.
  lands = false;
  trashDocument(services(), home::ActingSession::mainView(), "doc");
  settle();
  click(control("confirm-trash"));
  settle();
  EXPECT_EQ(events, (std::vector<std::string>{"save", "detach", "publish delete_document", "open doc"}));
  EXPECT_EQ(openId, "doc") << "the view does not stay empty";
  EXPECT_EQ(messages, std::vector<std::string>{kTrashNotConfirmed});
}

TEST_F(DocumentTrashTest, NothingIsCommittedWithoutAYes) {
  // An empty arrange means no setup is needed. An empty answer means the flow must stop before
  // asking, so the loop then expects no dialog.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> answer;
    std::string documentId;
    std::vector<std::string> events;
  };
  // The expected events show where each case stops. Running is checked before the save and logs
  // nothing; the conflict and the unknown id are found only after the save.
  const std::vector<Case> cases{
      {"cancelled", {}, [this] { click(control("cancel-trash")); }, "doc", {"save"}},
      {"escape", {}, [this] { key(control("confirm-trash"), Qt::Key_Escape); }, "doc", {"save"}},
      {"running", [this] { running = true; }, {}, "doc", {}},
      {"save failed", [this] { saves = false; }, {}, "doc", {"save"}},
      {"in conflict", {}, {}, "both", {"save"}},
      {"unknown", {}, {}, "nobody", {"save"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so switches and logs set by the previous case are reset first.
    // openId needs no reset because none of these cases gets as far as detach.
    running = false;
    saves = true;
    events.clear();
    messages.clear();
    if (c.arrange) c.arrange();
    const auto done = trashDocument(services(), home::ActingSession::mainView(), c.documentId);
    settle();
    if (c.answer) {
      c.answer();
      settle();
    } else {
      EXPECT_EQ(control("confirm-trash"), nullptr) << "no dialog";
    }
    EXPECT_TRUE(done.ready());
    EXPECT_EQ(events, c.events);
    EXPECT_TRUE(messages.empty());
    // The next case searches the same window, where a confirm button left over from this one would
    // spoil the check for no dialog.
    flush();
  }
}

TEST_F(DocumentTrashTest, RestoreSwitchesToTheDocumentsAndOpensTheDocument) {
  openId.reset();
  const auto done = restoreTrashed(services(), home::ActingSession::mainView(), "gone");
  // Ready without settle(), since restoring asks nothing and the fakes complete at once.
  EXPECT_TRUE(done.ready());
  // The section switch and the opening follow the publish, because they make sense only once the
  // document is live again.
  EXPECT_EQ(events, (std::vector<std::string>{"publish restore_document", "documents", "open gone"}))
      << "no save comes first";
  const Json restored = published.at(0).change(history.graph()->heads("gone").front()->state());
  EXPECT_TRUE(restored["deletedAt"].isNull());
  EXPECT_EQ(restored["updatedAt"], Json(kTrashNow));
  EXPECT_EQ(messages, std::vector<std::string>{"„Alt“ wiederhergestellt."});
}

TEST_F(DocumentTrashTest, RestoreThatDidNotLandOrWhileRunning) {
  // Without a landed change neither the section nor the open document may change; only the message
  // is shown.
  lands = false;
  restoreTrashed(services(), home::ActingSession::mainView(), "gone");
  EXPECT_EQ(events, std::vector<std::string>{"publish restore_document"});
  EXPECT_EQ(messages, std::vector<std::string>{kRestoreNotConfirmed});
  events.clear();
  messages.clear();
  // While running, the restore ends silently, without even a message.
  running = true;
  restoreTrashed(services(), home::ActingSession::mainView(), "gone");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(messages.empty());
}

TEST_F(DocumentTrashTest, OfferingARestoreRestoresOnYesOnly) {
  // The offer takes a whole state instead of an id, so the dialog's title and the id to restore
  // both come from this value.
  const Json gone = history.graph()->heads("gone").front()->state();
  offerRestoreDeleted(services(), home::ActingSession::mainView(), gone);
  settle();
  EXPECT_TRUE(dialogSays("„Alt“ liegt im Papierkorb. Wiederherstellen öffnet es mit unveränderten Links."));
  click(control("restore-deleted-cancel"));
  settle();
  EXPECT_TRUE(events.empty()) << "Abbrechen leaves it in the trash";
  flush();

  // Emptying "data" removes the title but keeps the id beside it. The dialog then says "Dokument",
  // and the restore still reaches "gone".
  Json untitled = gone;
  untitled.mutableObject().set("data", Json::object({}));
  offerRestoreDeleted(services(), home::ActingSession::mainView(), untitled);
  settle();
  EXPECT_TRUE(
      dialogSays("„Dokument“ liegt im Papierkorb. Wiederherstellen öffnet es mit unveränderten Links."));
  click(control("restore-deleted-confirm"));
  settle();
  EXPECT_EQ(events, (std::vector<std::string>{"publish restore_document", "documents", "open gone"}));
}

}  // namespace
}  // namespace qavro::workflow
