/*
 * Runs the creation of notes and meetings from the request to the stored document. A fixture
 * supplies the hooks that creation calls: commits go into a temporary vault, while status texts,
 * openings and view updates are recorded in lists for the tests to compare. The hooks answer
 * before they return, so a whole creation finishes inside one call without an event loop. The
 * tests change the fixture's fields to bring about refusals and failures. The last test skips the
 * hooks and checks the built state directly.
 */
#include "desktop_document_pane/new_document.h"

#include <gtest/gtest.h>

#include "pane_test_support.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::pane {
namespace {

using namespace std::chrono;
using vardle::JsonArray;

// 2026-12-31 23:30 UTC: already 1 January in Berlin.
const device::Instant kNow = device::Instant(sys_days(2026y / December / 31) + hours(23) + minutes(30));

// The creation over a real vault: commits go to the vault's own writer and
// answer at once; the window's parts are recorded.
struct CreationFixture {
  // Declared before the writer, which is initialised from it; members are initialised in the order
  // they are declared.
  vardle::testkit::TemporaryVault vault;
  std::shared_ptr<const vardle::VaultWriter> writer =
      std::make_shared<const vardle::VaultWriter>(vault.writer);
  std::string workspaceZone = "Europe/Berlin";
  std::optional<std::string> systemZone = "Asia/Tokyo";
  bool readOnly = false;
  bool saved = true;
  bool reloadFails = false;
  // Several hooks write into the one events list, so it shows their order relative to each other
  // and not just that each ran.
  std::vector<std::string> statuses, operations, opened, events;
  int running = 0;
  // hooks() copies this function together with its counter, so each creation starts again at
  // ...0001. The tests here store at most one document per fixture, so the ids do not collide.
  std::function<std::string()> ids = test::countingIds();

  // The lambdas hold this and read the fields when called, so a test can change a field between
  // creations. The fixture has to outlive the hooks.
  std::shared_ptr<const CreationHooks> hooks() {
    auto h = std::make_shared<CreationHooks>();
    h->busy = [this] { return running > 0; };
    h->writer = [this] { return writer; };
    h->saveAll = [this] { return device::AsyncResult<bool>::completed(saved); };
    h->shown = [] { return true; };
    h->readOnly = [this] { return readOnly; };
    h->workspaceZone = [this] { return workspaceZone; };
    h->systemZone = [this] { return systemZone; };
    h->status = [this](const std::string& text) { statuses.push_back(text); };
    h->describe = [](std::exception_ptr failure) {
      try {
        // An exception can only be read by throwing it again. One not derived from std::exception
        // would leave this function.
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    h->beginOperation = [this]() -> std::shared_ptr<void> {
      ++running;
      events.push_back("running");
      // The pointer is null, but a shared_ptr built with a deleter runs it all the same once the
      // last copy is gone. The mark therefore lasts as long as the creation holds on to it, on
      // failing paths too.
      return std::shared_ptr<void>(nullptr, [this](void*) { --running; });
    };
    h->commit = [this](const vardle::VaultWriter&, std::string operation, vardle::Json parents,
                       JsonArray states, std::function<void(vardle::worker::Outcome<std::string>)> done) {
      operations.push_back(operation);
      // A new document has no earlier snapshot to follow, so the parents must be an empty object.
      EXPECT_EQ(parents, vardle::Json(vardle::JsonObject{}));
      std::vector<vardle::Json> list(states.begin(), states.end());
      // done is called before commit returns, so the steps after the commit run inside this call.
      done(vardle::worker::captureOutcome(
          [&] { return vault.writer.beginWrite().commitSnapshots(list, {}, operation); }));
    };
    h->reload = [this](std::function<void(vardle::worker::Outcome<vardle::worker::Nothing>)> done) {
      // Recorded before the failure check, so a reload that fails leaves its event as well.
      events.push_back("reload");
      if (reloadFails)
        return done(vardle::worker::Outcome<vardle::worker::Nothing>::failure(
            std::make_exception_ptr(std::runtime_error("worker gone"))));
      done(vardle::worker::Outcome<vardle::worker::Nothing>::success({}));
    };
    h->showDocuments = [this] { events.push_back("documents"); };
    h->open = [this](const std::string& id) {
      EXPECT_EQ(running, 0);  // the running mark is cleared before the opening
      opened.push_back(id);
      return device::AsyncResult<void>::completed();
    };
    h->focusTitle = [this] { events.push_back("focusTitle"); };
    h->newId = ids;
    // The clock stands still at kNow, which makes createdAt and the chosen day predictable.
    h->clock = std::make_shared<vardle::worker::ManualClock>(kNow);
    return h;
  }

  // An unfinished creation gives nullopt, so comparing with true or false also proves that the
  // result was ready.
  std::optional<bool> create(NewDocumentRequest request) {
    const device::AsyncResult<bool> result = createDocument(hooks(), std::move(request));
    if (!result.ready()) return std::nullopt;
    return result.get();
  }
  vardle::Json stored(const std::string& id) const { return vault.graph()->heads(id).front()->state(); }
};

// Lists the root blocks as pairs of type and text, with the level joined to the type: a heading of
// level 2 reads "heading2". Only the first run's text is taken, which is enough for the short
// blocks made here.
std::vector<std::pair<std::string, std::string>> blocksOf(const vardle::Json& state) {
  std::vector<std::pair<std::string, std::string>> out;
  const vardle::Json& data = state["data"];
  for (const vardle::Json& id : data["rootBlockIds"].asArray()) {
    const vardle::Json& block = data["blocksById"][id.asString()];
    // Blocks without a level give null here and keep their bare type name.
    const vardle::Json* level = block["attrs"].find("level");
    out.emplace_back(block["type"].asString() + (level ? std::to_string(level->asInt()) : ""),
                     block["runs"][0]["text"].asString());
  }
  return out;
}

TEST(NewDocument, ANewMeetingIsStoredWithItsHeadingsAndTodayInTheWorkspaceZone) {
  CreationFixture f;
  ASSERT_EQ(f.create({.meeting = true}), true);
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.operations, std::vector<std::string>{"create_meeting"});
  const vardle::Json state = f.stored(f.opened.front());
  EXPECT_EQ(state["data"]["title"].asString(), "Neues Meeting");
  EXPECT_EQ(state["data"]["documentType"].asString(), "meeting");
  EXPECT_EQ(state["createdAt"].asString(), "2026-12-31T23:30:00.000Z");
  EXPECT_EQ(blocksOf(state), (std::vector<std::pair<std::string, std::string>>{
                                 {"heading2", "Agenda"},
                                 {"paragraph", ""},
                                 {"heading2", "Mitschrift"},
                                 {"paragraph", ""},
                                 {"heading2", "Entscheidungen"},
                                 {"paragraph", ""},
                                 {"heading2", "Aufgaben"},
                                 {"paragraph", ""},
                             }));
  const vardle::Json& when = state["data"]["meeting"]["when"];
  EXPECT_EQ(when["kind"].asString(), "date");
  // 23:30 UTC is 00:30 on the next day in Berlin. The meeting's date follows the workspace zone
  // while createdAt above stays in UTC.
  EXPECT_EQ(when["date"].asString(), "2027-01-01");
  EXPECT_EQ(when["timeZone"].asString(), "Europe/Berlin");
  // The order matters: the views are reloaded before the list of documents is shown, and the title
  // gets the focus last.
  EXPECT_EQ(f.events, (std::vector<std::string>{"running", "reload", "documents", "focusTitle"}));
  EXPECT_EQ(f.running, 0);
}

TEST(NewDocument, ANewNoteHasOneEmptyParagraph) {
  CreationFixture f;
  ASSERT_EQ(f.create({}), true);
  EXPECT_EQ(f.operations, std::vector<std::string>{"create_document"});
  const vardle::Json state = f.stored(f.opened.front());
  EXPECT_EQ(state["data"]["title"].asString(), "Neue Notiz");
  EXPECT_TRUE(state["data"]["meeting"].isNull());
  EXPECT_EQ(blocksOf(state), (std::vector<std::pair<std::string, std::string>>{{"paragraph", ""}}));
}

TEST(NewDocument, TheZoneFallsBackToTheSystemZoneThenRefuses) {
  CreationFixture f;
  f.workspaceZone = "Nowhere/Atlantis";
  ASSERT_EQ(f.create({.meeting = true}), true);
  // The system zone steps in for the unknown workspace zone: 23:30 UTC is 08:30 on 1 January in
  // Tokyo.
  EXPECT_EQ(f.stored(f.opened.front())["data"]["meeting"]["when"]["date"].asString(), "2027-01-01");
  EXPECT_EQ(f.stored(f.opened.front())["data"]["meeting"]["when"]["timeZone"].asString(), "Asia/Tokyo");
  f.systemZone = "Nowhere/Lemuria";
  ASSERT_EQ(f.create({.meeting = true}), false);
  ASSERT_EQ(f.statuses.size(), 1u);
  // Only the start of the message is compared, as more text follows it.
  EXPECT_TRUE(f.statuses[0].starts_with("Arbeitszeitzone nicht verfügbar: ")) << f.statuses[0];
  // The one operation belongs to the first creation; the refused one added none.
  EXPECT_EQ(f.operations.size(), 1u);
}

TEST(NewDocument, RefusalsCommitNothing) {
  CreationFixture f;
  f.readOnly = true;
  EXPECT_EQ(f.create({}), false);
  EXPECT_EQ(f.statuses,
            std::vector<std::string>{"Schreibgeschützt: unvollständige oder beschädigte Vault-Dateien"});
  f.readOnly = false;
  // When the open edits could not be saved, nothing new is created either.
  f.saved = false;
  EXPECT_EQ(f.create({}), false);
  f.writer = nullptr;
  EXPECT_EQ(f.create({}), false);
  EXPECT_TRUE(f.operations.empty());
}

TEST(NewDocument, ACapturedMeetingKeepsItsWhenAndAGivenTitleIsNotSelected) {
  CreationFixture f;
  // endsAt is an explicit null. The whole object is compared at the end, so the creation must pass
  // it through unchanged instead of rebuilding it.
  const vardle::Json captured(vardle::JsonObject{{"kind", vardle::Json("timed")},
                                                 {"startsAt", vardle::Json("2027-02-01T09:00:00.000Z")},
                                                 {"endsAt", vardle::Json()},
                                                 {"timeZone", vardle::Json("Europe/Berlin")}});
  ASSERT_EQ(
      f.create({.meeting = true, .capturedWhen = captured, .title = "Zahnarzt", .openAfterCreate = false}),
      true)
      << (f.statuses.empty() ? "" : f.statuses.back());
  EXPECT_TRUE(f.opened.empty());
  const auto documents = f.vault.graph()->currentDocumentHeads().keys();
  std::optional<vardle::Json> made;
  // The vault already holds its inbox document, so the new one is found by leaving that id out.
  for (const auto& id : documents)
    if (id != f.vault.inboxId) made = f.stored(id);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)["data"]["meeting"]["when"], captured);
  EXPECT_EQ((*made)["data"]["title"].asString(), "Zahnarzt");
  // This meeting gets a single empty paragraph and not the four headings of a plain new meeting.
  EXPECT_EQ(blocksOf(*made), (std::vector<std::pair<std::string, std::string>>{{"paragraph", ""}}));
  // Without an opening afterwards, neither the running mark nor the title's focus is wanted.
  EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "running"), 0);
  EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "focusTitle"), 0);
}

// Once the commit landed, a failed reload must not read as "not created": a
// retry would store the document twice.
TEST(NewDocument, AReloadThatFailsAfterTheCommitReportsTheDocumentAsSaved) {
  for (const bool openAfterCreate : {false, true}) {
    CreationFixture f;
    f.reloadFails = true;
    EXPECT_EQ(f.create({.title = "Notiz", .openAfterCreate = openAfterCreate}), true);
    EXPECT_EQ(f.statuses, std::vector<std::string>{"Gespeichert; Ansicht konnte nicht aktualisiert werden."});
    EXPECT_TRUE(f.opened.empty()) << "the views do not hold it yet";
    // The inbox and exactly one new document: the commit stands although the reload failed.
    EXPECT_EQ(f.vault.graph()->currentDocumentHeads().keys().size(), 2u);
    // The mark has to be released on this path too, or busy would go on answering true.
    EXPECT_EQ(f.running, 0);
  }
}

TEST(NewDocument, FiledUnderAProjectOrATopic) {
  const auto filed = [](const char* kind) {
    return newDocumentState({.filedUnder = std::make_pair(std::string("p1"), std::string(kind))}, "", kNow,
                            [] { return std::string("00000000-0000-4000-8000-000000000001"); })["data"];
  };
  // A project is set as the primary one and also listed in projectIds, whereas a topic goes into
  // topicIds alone.
  EXPECT_EQ(filed("project")["primaryProjectId"].asString(), "p1");
  EXPECT_EQ(filed("project")["projectIds"].size(), 1u);
  EXPECT_TRUE(filed("topic")["primaryProjectId"].isNull());
  EXPECT_EQ(filed("topic")["topicIds"].size(), 1u);
  // A kind that is neither project nor topic files the document nowhere and raises no error.
  EXPECT_EQ(filed("person")["projectIds"].size() + filed("person")["topicIds"].size(), 0u);
}

}  // namespace
}  // namespace qavro::pane
