/*
 * Drives the template, new document and type change flows against a real window while a set of
 * in-memory callbacks stands in for the vault. Each callback logs its call in a shared event list,
 * and accepted writes go back into an in-memory history graph, so later steps of a test see
 * earlier results. The tests flip flags such as readOnly or commitFailure, answer dialogs by
 * object name, and then compare commits, messages and the order of events. Dialogs need simulated
 * time to pass before their widgets are looked up, while flows without a dialog complete within
 * the call.
 */
#include "desktop_workflow/templates.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <algorithm>

#include "desktop_ui/buttons.h"
#include "desktop_ui/list.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "desktop_workflow/new_document_dialog.h"
#include "desktop_workflow/type_change.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_testkit/temporary_vault.h"
#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::GraphBuilder;
using vardle::Json;
namespace templates = vardle::document_templates;

// Read as Unix time this is 2027-01-15 08:00 UTC, the same day that the today callback returns.
// Move both together, or the dates expected for meetings stop agreeing with the clock.
const vardle::worker::Instant kTemplateNow = vardle::worker::Instant(std::chrono::seconds(1'800'000'000));

// Gives a block with one unmarked text run and no children. Tests that need nesting overwrite the
// children array afterwards through mutableObject.
Json templateBlock(const std::string& id, const std::string& type, const std::string& text,
                   Json attrs = Json::object()) {
  return Json::object(
      {{"id", id},
       {"type", type},
       {"attrs", std::move(attrs)},
       {"runs", Json::array({Json::object({{"kind", "text"}, {"text", text}, {"marks", Json::object()}})})},
       {"children", Json::array()},
       {"extensions", Json::object()}});
}

// A document of one paragraph (and any further blocks), filed and tagged.
Json templateDocument(const std::string& id, const std::string& title, const std::string& text,
                      std::vector<Json> more = {}, const std::string& type = "note") {
  // The first block's id is derived from the document id, so "doc" gets "doc-b1". Expectations on
  // root ids rely on this pattern.
  vardle::JsonArray roots{Json(id + "-b1")};
  vardle::JsonObject blocks;
  blocks.set(id + "-b1", templateBlock(id + "-b1", "paragraph", text));
  // Extra blocks all become roots as well as entries of the block map. A test that wants one of
  // them to be purely a child has to replace rootBlockIds on the blueprint.
  for (const Json& extra : more) {
    roots.push_back(extra["id"]);
    blocks.set(extra["id"].asString(), extra);
  }
  // Filing, a tag, a parent and a relation are all filled in, so that a test can tell what a
  // blueprint carries over from what it drops. Empty values here would let a lost or leaked field
  // go unnoticed.
  Json data =
      Json::object({{"title", title},
                    {"documentType", type},
                    {"primaryProjectId", "p-own"},
                    {"projectIds", Json::array({"p-own"})},
                    {"topicIds", Json::array({"t-own"})},
                    {"tags", Json::array({"rot"})},
                    {"parentDocumentId", "parent-doc"},
                    {"meeting", Json()},
                    {"relations", Json::array({Json::object({{"id", "r1"}, {"kind", "supersedes"}})})},
                    {"rootBlockIds", Json(std::move(roots))},
                    {"blocksById", Json(std::move(blocks))}});
  return templates::newAggregate(id, "document", "2026-01-01T00:00:00.000000Z", std::move(data));
}

// Takes id and name first, whereas templateState wants them last and in reverse order. All
// templates made here carry the fixed time kTemplateNow.
Json templateObject(const std::string& id, const std::string& name, const Json& blueprint) {
  return templates::templateState(kTemplateNow, blueprint, name, id);
}

// An exception_ptr can't be read directly, so the failure is thrown again to reach its message.
// The pointer must not be null, and something not derived from std::exception would leave this
// function as an exception.
std::string describeTemplateFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// One write as a flow asked for it. The heads are the revisions it builds on, so an empty list
// means a new object rather than a new revision of an existing one.
struct TemplateCommit {
  Json state;
  std::vector<std::string> heads;
  std::string operation;
};

// Holds the state behind the callbacks and the logs that tests read. A flow and its test share
// these members, so changing a flag between two steps changes what the next callback answers.
class TemplateFlowTest : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The window is shown before any flow starts, because keyboard focus, which some tests check,
    // needs a visible window.
    showWindow();
    // The {{Titel}} token matters: saving this document as a template must find exactly one title
    // placeholder.
    history.put(templateDocument("doc", "Wochenplan", "Heute: {{Titel}}"));
    history.put(test::entity("p-1", "project", "Vorhaben"));
  }

  // Builds a new set of callbacks on each call, but they capture the fixture and read its members
  // when they run. Flags, counters and logs therefore carry over between calls, and a flag set
  // after a dialog opened still takes effect. The result must not be used after the fixture is
  // gone.
  std::shared_ptr<const TemplateServices> services() {
    auto s = std::make_shared<TemplateServices>();
    s->place = &window();
    s->shown = [this] { return shown; };
    s->running = [this] { return running; };
    s->readOnly = [this] { return readOnly; };
    // The call is logged before the outcome is known, so a failed save also shows up in the
    // events.
    s->save = [this] {
      events.push_back("save");
      return device::AsyncResult<bool>::completed(saveSucceeds);
    };
    s->writer = [this] { return writer; };
    s->graph = [this]() -> std::shared_ptr<const vardle::VaultGraph> { return history.graph(); };
    s->actingDocument = [this](const home::ActingSession&) { return openDocument; };
    // The handle holds a null pointer, yet it owns a deleter that runs when the last copy goes
    // away and clears the mark. It compares equal to null even while it holds the mark, so its
    // value says nothing about whether the hold succeeded.
    s->holdRunning = [this]() -> std::shared_ptr<void> {
      running = true;
      return std::shared_ptr<void>(nullptr, [this](void*) { running = false; });
    };
    // Logs whether the running mark was held at the moment of the write. The attempt is recorded
    // before commitFailure is looked at, so a failed commit still counts in commits while the
    // history stays as it was.
    s->commit = [this](const vardle::VaultWriter&, Json state, std::vector<std::string> heads,
                       std::string op) {
      events.push_back(std::string("commit ") + op + (running ? " held" : " unheld"));
      commits.push_back({state, heads, op});
      if (commitFailure) return device::AsyncResult<std::string>::failed(commitFailure);
      history.put(state);
      return device::AsyncResult<std::string>::completed("tx");
    };
    s->reload = [this] {
      events.push_back("reload");
      return device::AsyncResult<void>::completed();
    };
    s->schedulePack = [this] { events.push_back("pack"); };
    // Changes an existing object through a function from old state to new. It answers false,
    // without an exception, unless the object has exactly one head and the vault is neither
    // running nor read-only. A caller that still held the running mark would therefore be refused.
    s->publish = [this](const home::ActingSession&, const std::string& id,
                        std::function<Json(const Json&)> change, std::string op) {
      events.push_back("publish " + op);
      const auto heads = history.graph()->heads(id);
      if (heads.size() != 1 || running || readOnly) return device::AsyncResult<bool>::completed(false);
      Json changed;
      // An exception from the change function becomes a failed result, so the caller meets it in
      // the same place as any other asynchronous failure.
      try {
        changed = change(heads.front()->state());
      } catch (...) {
        return device::AsyncResult<bool>::failed(std::current_exception());
      }
      // The head's hash is recorded as the revision built upon. Unlike commit, this path takes no
      // notice of commitFailure.
      commits.push_back({changed, {heads.front()->revisionHash()}, op});
      history.put(changed);
      return device::AsyncResult<bool>::completed(true);
    };
    // Clears openDocument, so a flow that detaches must call open again for the document to count
    // as open at the end.
    s->detach = [this](const home::ActingSession&) {
      events.push_back("detach");
      openDocument.reset();
      return device::AsyncResult<void>::completed();
    };
    s->open = [this](const home::ActingSession&, const std::string& id) {
      events.push_back("open " + id);
      openDocument = id;
      return device::AsyncResult<void>::completed();
    };
    s->focusEditor = [this](const home::ActingSession&) { events.push_back("focus"); };
    s->showDocumentSection = [this] { events.push_back("section"); };
    s->error = [this](const std::string& message) { messages.push_back(message); };
    s->describe = describeTemplateFailure;
    s->customTypes = [this] { return custom; };
    s->projects = [] { return std::vector<std::string>{"p-1"}; };
    // Projects other than p-1 get a name that itself looks like a token: p-own becomes "{{Datum}}
    // p-own". This exposes a placeholder replacement that scans its own output a second time.
    s->displayName = [](const std::string& id) { return id == "p-1" ? "Vorhaben" : "{{Datum}} " + id; };
    // The id is p-new whatever the name, so a test can file under one new project but can't tell
    // two of them apart.
    s->createProject = [this](const std::string& name) {
      createdProjects.push_back(name);
      history.put(test::entity("p-new", "project", name));
      return device::AsyncResult<std::optional<std::string>>::completed(std::string("p-new"));
    };
    s->today = [] { return std::string("2027-01-15"); };
    s->workspaceZone = [] { return std::string("Europe/Berlin"); };
    s->clock = std::make_shared<vardle::worker::ManualClock>(kTemplateNow);
    // The first id is abcdef01-0000-4000-8000-000000000001, whose first eight characters end up in
    // a custom type's key. From 100 on the first group grows; at five digits the text has 39
    // characters and fills the buffer with its terminator, so the counter may go up to 99999. It
    // lives in the fixture and keeps ids distinct across calls of services().
    s->newId = [this] {
      char id[40];
      const int n = ++idCounter;
      std::snprintf(id, sizeof id, "abcdef%02d-0000-4000-8000-%012d", n, n);
      return std::string(id);
    };
    return s;
  }

  // Tests call this after an action and before looking for what it opened or closed. Without it a
  // dialog's widgets may not be there yet, or may still be there.
  void pass() { advance(std::chrono::milliseconds(400)); }
  // Searches the whole window by Qt object name. The result is null when nothing has that name or
  // the widget isn't a W, which is also how tests show that no dialog was opened.
  template <typename W = QWidget>
  W* find(const std::string& key) {
    return window().findChild<W*>(QString::fromStdString(key));
  }
  // Answers the name dialog with `text`.
  void answerName(const QString& text) {
    pass();
    auto* field = find<ui::MTextField>("name-dialog-field");
    ASSERT_NE(field, nullptr);
    field->setText(text);
    QTest::keyClick(field->editor(), Qt::Key_Return);
    pass();
  }
  // put stores a state as the current one, while fork adds a second head to the same object, which
  // the flows treat as a conflict.
  GraphBuilder history;
  vardle::testkit::TemporaryVault folder;
  // Built with an empty owner, so it points at the folder's writer without keeping it alive. The
  // folder has to stay declared above it: members are built in order and destroyed in reverse, so
  // the pointer is gone before the writer is.
  std::shared_ptr<const vardle::VaultWriter> writer{std::shared_ptr<void>(), &folder.writer};
  std::optional<std::string> openDocument = "doc";
  ui::CustomDocumentTypes custom;
  bool shown = true;
  bool running = false;
  bool readOnly = false;
  bool saveSucceeds = true;
  // Null means that commits succeed. Once set it stays in force for all later commits of the test.
  std::exception_ptr commitFailure;
  int idCounter = 0;
  // One list for all callbacks, so that a single comparison checks both which calls were made and
  // their order.
  std::vector<std::string> events;
  std::vector<TemplateCommit> commits;
  std::vector<std::string> messages;
  std::vector<std::string> createdProjects;
};

// --- The template list ------------------------------------------------------------

TEST_F(TemplateFlowTest, TemplatesAreListedByNameWithoutCaseAndOnlyWhenLiveWithOneHead) {
  // One blueprint serves all the templates here, because the listing is judged by name, deletion
  // and number of heads.
  const Json blueprint = templates::blueprintFromDocument(templateDocument("x", "X", "x"));
  history.put(templateObject("t-b", "Besprechung", blueprint));
  history.put(templateObject("t-a", "ablage", blueprint));
  history.put(templateObject("t-z", "Zettel", blueprint));
  history.put(templateObject("t-u", "Übergabe", blueprint));
  history.put(templateObject("t-o", "über", blueprint));
  history.put(templateObject("t-gone", "Alt", blueprint));
  // Putting the tombstone on top leaves the object in the graph with one head, so it must be left
  // out for being deleted and not for being absent.
  history.put(vardle::document_history::tombstoneState(history.graph()->heads("t-gone").front()->state(),
                                                       kTemplateNow));
  // Both names of this conflicted template would sort before the others, so it would stand at the
  // front if it were let through.
  history.put(templateObject("t-conflict", "Aaa", blueprint));
  history.fork(templateObject("t-conflict", "Aab", blueprint));
  auto names = [](const std::vector<vardle::RevisionStatePtr>& heads) {
    std::vector<std::string> out;
    for (const auto& head : heads)
      out.push_back(templateName(head->state()));
    return out;
  };
  // The last pair shows that case is folded for umlauts too. By plain character codes "Übergabe"
  // would precede "über", but once folded "über" is a prefix of "übergabe" and comes first.
  EXPECT_EQ(names(liveTemplates(*history.graph())),
            (std::vector<std::string>{"ablage", "Besprechung", "Zettel", "über", "Übergabe"}))
      << "a lower-case a before a capital B, umlauts after z in character order and without case; deleted, "
         "conflicted and other objects left out";
  // With false there is no sorting by name; the expected order is that in which the templates were
  // put into the history, not that of their ids.
  EXPECT_EQ(names(liveTemplates(*history.graph(), false)),
            (std::vector<std::string>{"Besprechung", "ablage", "Zettel", "Übergabe", "über"}))
      << "the type dialog keeps the graph's order";
}

// --- Saving a document as a template ----------------------------------------------

TEST_F(TemplateFlowTest, SavingKeepsFilingTagsAndBlocksButNeitherRelationsNorParent) {
  // The result stays pending while the name dialog is open, so readiness is checked after the
  // answer.
  const auto done = saveAsTemplate(services(), home::ActingSession::mainView(), "doc");
  pass();
  auto* field = find<ui::MTextField>("name-dialog-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "Wochenplan") << "the document's title is offered";
  answerName("  Wochenvorlage ");
  ASSERT_TRUE(done.ready());
  ASSERT_EQ(commits.size(), 1u);
  const TemplateCommit& made = commits[0];
  EXPECT_EQ(made.operation, kCreateTemplateOperation);
  EXPECT_TRUE(made.heads.empty());
  EXPECT_EQ(made.state["kind"], Json("template"));
  EXPECT_NE(made.state["id"], Json("doc")) << "a template of its own";
  const Json& data = made.state["data"];
  EXPECT_EQ(data["name"], Json("Wochenvorlage")) << "trimmed";
  EXPECT_EQ(data["baseType"], Json("note"));
  const Json& blueprint = data["blueprint"];
  EXPECT_EQ(blueprint["projectIds"], Json::array({"p-own"}));
  EXPECT_EQ(blueprint["topicIds"], Json::array({"t-own"}));
  EXPECT_EQ(blueprint["tags"], Json::array({"rot"}));
  // The ids can stay because a blueprint is not itself a document; creating from it later gives
  // the blocks new ids.
  EXPECT_EQ(blueprint["rootBlockIds"], Json::array({"doc-b1"})) << "the block ids stay";
  // The source has the relation r1 and the parent parent-doc, so these two checks would fail if
  // either were copied.
  EXPECT_EQ(blueprint["relations"], Json::array());
  EXPECT_TRUE(blueprint["parentDocumentId"].isNull());
  // Found by reading the block text "Heute: {{Titel}}", which holds one token and thus yields one
  // entry.
  EXPECT_EQ(data["placeholders"], Json::array({Json::object({{"kind", "title"}, {"token", "{{Titel}}"}})}));
  // Saving comes first, so pending edits are stored before the document is read. The write happens
  // under the running mark, and reload and pack follow once it has succeeded.
  EXPECT_EQ(events, (std::vector<std::string>{"save", "commit create_template held", "reload", "pack"}));
  EXPECT_FALSE(running);
  EXPECT_EQ(messages, std::vector<std::string>{"Vorlage „Wochenvorlage“ gespeichert."});
}

// Covers the ways in which nothing is stored: a read-only vault, a document with two heads, a
// blank name and a failing commit. The first two end before the name dialog, the others after it.
TEST_F(TemplateFlowTest, SavingRefusesABusyOrReadOnlyVaultAndABlankNameCommitsNothing) {
  readOnly = true;
  saveAsTemplate(services(), home::ActingSession::mainView(), "doc");
  pass();
  EXPECT_EQ(messages, std::vector<std::string>{kTemplateUnavailable});
  EXPECT_EQ(find("name-dialog-field"), nullptr);
  readOnly = false;
  messages.clear();
  // Gives doc a second head, after which there is no single state from which to take a blueprint.
  history.fork(templateDocument("doc", "Zweiter Kopf", ""));
  saveAsTemplate(services(), home::ActingSession::mainView(), "doc");
  pass();
  EXPECT_EQ(messages, std::vector<std::string>{kTemplateUnavailable}) << "a document in conflict";
  history.put(templateDocument("plain", "Ohne", "kein Feld"));
  messages.clear();
  saveAsTemplate(services(), home::ActingSession::mainView(), "plain");
  // Trimming leaves an empty name, which counts as cancelling: there is neither a commit nor a
  // message.
  answerName("   ");
  EXPECT_TRUE(commits.empty());
  EXPECT_TRUE(messages.empty());
  saveAsTemplate(services(), home::ActingSession::mainView(), "plain");
  // Set while the dialog is open. This works because the commit callback reads the failure when it
  // runs, not when the services are built.
  commitFailure = std::make_exception_ptr(vardle::StateError("Disk full"));
  answerName("Ohne Felder");
  // The one entry is the failed attempt, so its state can be inspected although it never reached
  // the history.
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].state["data"]["placeholders"], Json::array()) << "no token, no placeholder";
  EXPECT_EQ(messages, std::vector<std::string>{kTemplateNotSaved});
  EXPECT_FALSE(running) << "the running mark is cleared after a failure";
}

// --- Managing templates -----------------------------------------------------------

class ManagedTemplateTest : public TemplateFlowTest {
 protected:
  void SetUp() override {
    TemplateFlowTest::SetUp();
    blueprint = templates::blueprintFromDocument(templateDocument("src", "Quelle", "Text"));
    Json state = templateObject("t-1", "Sitzung", blueprint);
    // This differs from kTemplateNow on purpose of comparison: a flow that rebuilt the state from
    // scratch would lose this time and the extension below, and the update test would see it.
    state.mutableObject().set("createdAt", Json("2025-05-05T05:05:05.000000Z"));
    state.mutableObject().set("extensions", Json::object({{"x-own", true}}));
    history.put(state);
  }
  // Returns the state of the first head, so t-1 must exist. A deleted template still has a head,
  // which lets tests read deletedAt this way.
  Json head() { return history.graph()->heads("t-1").front()->state(); }
  Json blueprint;
};

// The answers are the old name, blanks, and the old name with blanks around it. The last shows
// that trimming comes before the comparison, since " Sitzung " would otherwise count as a new
// name.
TEST_F(ManagedTemplateTest, RenamingToTheSameOrABlankNameCommitsNothing) {
  for (const QString& answer : {QString("Sitzung"), QString("  "), QString(" Sitzung ")}) {
    manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::rename);
    answerName(answer);
  }
  EXPECT_TRUE(commits.empty());
  manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::rename);
  pass();
  EXPECT_EQ(find<ui::MTextField>("name-dialog-field")->text(), "Sitzung");
  answerName(" Runde ");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, kRenameTemplateOperation);
  EXPECT_EQ(head()["data"]["name"], Json("Runde"));
  // Renaming must touch the name and leave the stored content alone.
  EXPECT_EQ(head()["data"]["blueprint"], blueprint);
}

// Duplicating asks nothing, so the commit is there as soon as the call returns and no time has to
// pass.
TEST_F(ManagedTemplateTest, DuplicatingMakesASecondTemplateWithItsOwnIdAndTheSameBlueprint) {
  manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::duplicate);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, kCreateTemplateOperation);
  EXPECT_TRUE(commits[0].heads.empty());
  EXPECT_NE(commits[0].state["id"], Json("t-1"));
  EXPECT_EQ(commits[0].state["data"]["name"], Json("Sitzung (Kopie)"));
  EXPECT_EQ(commits[0].state["data"]["blueprint"], blueprint);
  EXPECT_EQ(liveTemplates(*history.graph()).size(), 2u);
  // The messages afterwards hold just this failure, which also shows that the successful copy
  // before it was silent.
  commitFailure = std::make_exception_ptr(vardle::StateError("Disk full"));
  manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::duplicate);
  EXPECT_EQ(messages, std::vector<std::string>{"Vorlage konnte nicht dupliziert werden: Disk full"})
      << "a failed duplicate is reported";
}

// An update puts a new blueprint under the same object. Identity, name, creation time and
// extensions must survive, because they belong to the template and not to the document it is taken
// from.
TEST_F(ManagedTemplateTest, ReplacingByTheOpenDocumentKeepsIdNameAndCreation) {
  manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::update);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, kUpdateTemplateOperation);
  const Json now = head();
  EXPECT_EQ(now["id"], Json("t-1"));
  EXPECT_EQ(now["data"]["name"], Json("Sitzung"));
  EXPECT_EQ(now["createdAt"], Json("2025-05-05T05:05:05.000000Z"));
  EXPECT_EQ(now["extensions"], Json::object({{"x-own", true}}));
  EXPECT_EQ(now["data"]["blueprint"]["title"], Json("Wochenplan"))
      << "the blueprint follows the open document";
  // The old blueprint's text was "Text" without a token; the new one has {{Titel}}. The
  // placeholders must therefore be worked out again together with the blueprint.
  EXPECT_EQ(now["data"]["placeholders"].asArray().size(), 1u);
  EXPECT_EQ(events.front(), "save");
  EXPECT_EQ(messages, std::vector<std::string>{
                          "Vorlage „Sitzung“ aktualisiert; bestehende Dokumente bleiben unverändert."});
  // The source is the document the session reports as open, so clearing it takes away what the
  // update would read.
  openDocument.reset();
  commits.clear();
  manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::update);
  EXPECT_TRUE(commits.empty()) << "without an open document nothing is replaced";
}

// Goes through the confirmation twice, first cancelled and then accepted, and then once more with
// a vault that refuses the write.
TEST_F(ManagedTemplateTest, DeletingAsksFirstAndReportsTheOutcome) {
  manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::remove);
  pass();
  ASSERT_NE(find("confirm-delete-template"), nullptr);
  click(find("cancel-delete-template"));
  pass();
  EXPECT_TRUE(commits.empty());
  manageTemplate(services(), home::ActingSession::mainView(), "t-1", TemplateAction::remove);
  pass();
  click(find("confirm-delete-template"));
  pass();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, kDeleteTemplateOperation);
  // Deletion writes a new revision with deletedAt set. The object stays in the graph, and the live
  // list is what leaves it out.
  EXPECT_FALSE(head()["deletedAt"].isNull());
  EXPECT_TRUE(liveTemplates(*history.graph()).empty());
  EXPECT_EQ(messages, std::vector<std::string>{"Vorlage „Sitzung“ gelöscht."});
  // The confirmation still opens on a read-only vault, and the refusal is reported after it.
  // Putting t-2 into the history directly bypasses the flag, which just the callbacks and flows
  // look at.
  readOnly = true;
  history.put(templateObject("t-2", "Zwei", blueprint));
  manageTemplate(services(), home::ActingSession::mainView(), "t-2", TemplateAction::remove);
  pass();
  click(find("confirm-delete-template"));
  pass();
  EXPECT_EQ(messages.back(), "Vorlage nicht gelöscht.") << "a refused deletion says so";
}

// --- Blueprints of the new document dialog -----------------------------------------

TEST_F(TemplateFlowTest, EachOptionHasItsBlueprint) {
  // A const closure with a mutable body can be called only through a copy, so each use below
  // counts from id-1 again. That is fine here, since the blueprints are never combined.
  const auto ids = [n = 0]() mutable { return "id-" + std::to_string(++n); };
  const Json tplBlueprint = templates::blueprintFromDocument(templateDocument("src", "Aus Vorlage", "Text"));
  history.put(templateObject("t-1", "Sitzung", tplBlueprint));
  // The three cases are a custom type without a template, one whose template exists, and one whose
  // template can't be found.
  custom = {{.id = "custom-aaaa1111", .name = "Protokoll", .baseType = "meeting"},
            {.id = "custom-bbbb2222", .name = "Mit Vorlage", .baseType = "note", .templateId = "t-1"},
            {.id = "custom-cccc3333", .name = "Verwaist", .baseType = "decision", .templateId = "t-missing"}};
  const auto graph = history.graph();
  const auto note = blueprintForOption("type:note", *graph, custom, ids);
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["documentType"], Json("note"));
  EXPECT_EQ((*note)["rootBlockIds"].asArray().size(), 1u) << "one empty paragraph";
  const auto meeting = blueprintForOption("type:custom-aaaa1111", *graph, custom, ids);
  ASSERT_TRUE(meeting);
  EXPECT_EQ((*meeting)["documentType"], Json("custom-aaaa1111"));
  EXPECT_EQ((*meeting)["rootBlockIds"].asArray().size(), 8u) << "the meeting's four sections";
  const auto withTemplate = blueprintForOption("type:custom-bbbb2222", *graph, custom, ids);
  ASSERT_TRUE(withTemplate);
  EXPECT_EQ((*withTemplate)["title"], Json("Aus Vorlage"));
  // The template's blueprint says note, but the type chosen by the user wins. Without that step
  // the new document would lose its custom type.
  EXPECT_EQ((*withTemplate)["documentType"], Json("custom-bbbb2222"));
  const auto orphan = blueprintForOption("type:custom-cccc3333", *graph, custom, ids);
  ASSERT_TRUE(orphan);
  // Ten roots belong to the decision base, against one for a note and eight for a meeting, so the
  // count alone tells which base was used.
  EXPECT_EQ((*orphan)["rootBlockIds"].asArray().size(), 10u) << "a missing template falls back to the base";
  const auto fromTemplate = blueprintForOption("template:t-1", *graph, custom, ids);
  ASSERT_TRUE(fromTemplate);
  EXPECT_EQ((*fromTemplate)["documentType"], Json("note")) << "a template keeps its own type";
  // A template that can't be found and an option with an unknown prefix both give an empty result
  // instead of a default blueprint.
  EXPECT_FALSE(blueprintForOption("template:t-missing", *graph, custom, ids));
  EXPECT_FALSE(blueprintForOption("else:x", *graph, custom, ids));
  // This template is live and has a name but no blueprint, so checking that it exists isn't
  // enough. The graph is fetched again below because the earlier one was taken before this
  // template was added.
  Json broken = templateObject("t-broken", "Kaputt", tplBlueprint);
  broken.mutableObject().set("data", Json::object({{"name", "Kaputt"}}));
  history.put(broken);
  EXPECT_FALSE(blueprintForOption("template:t-broken", *history.graph(), custom, ids))
      << "a template of another replica without a blueprint";
}

// --- Creating from a choice ---------------------------------------------------------

TEST_F(TemplateFlowTest, UntouchedItCreatesTheDefaultNoteAsCreateDocumentAndOpensIt) {
  // The default choice stands for a dialog in which nothing was touched. No time has to pass,
  // since the callbacks hand back completed results.
  const auto made = createFromChoice(services(), home::ActingSession::mainView(), NewDocumentChoice{});
  ASSERT_TRUE(made.ready());
  EXPECT_TRUE(made.get());
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, kNewDocumentOperation);
  const Json& data = commits[0].state["data"];
  EXPECT_EQ(data["title"], Json("Neues Dokument: Notiz"));
  EXPECT_EQ(data["documentType"], Json("note"));
  EXPECT_EQ(data["rootBlockIds"].asArray().size(), 1u);
  const std::string id = commits[0].state["id"].asString();
  // There is no save at this level; the dialog does that before it calls in here. The document
  // section is shown before the document opens in it.
  EXPECT_EQ(events, (std::vector<std::string>{"commit create_document held", "reload", "pack", "section",
                                              "open " + id}));
  EXPECT_TRUE(messages.empty());
}

// The type's own key is stored as the document type, while its base type decides that a meeting
// entry with date and zone is added.
TEST_F(TemplateFlowTest, AMeetingTypeIsCommittedAsCreateDocumentDatedTodayInTheWorkspaceZone) {
  custom = {{.id = "custom-aaaa1111", .name = "Protokoll", .baseType = "meeting"}};
  createFromChoice(services(), home::ActingSession::mainView(), {.option = "type:custom-aaaa1111"});
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, "create_document");
  const Json& data = commits[0].state["data"];
  EXPECT_EQ(data["documentType"], Json("custom-aaaa1111"));
  EXPECT_EQ(data["meeting"]["when"]["date"], Json("2027-01-15"));
  EXPECT_EQ(data["meeting"]["when"]["timeZone"], Json("Europe/Berlin"));
  EXPECT_EQ(data["title"], Json("Neues Dokument: Protokoll"));
}

// The same template is used twice, without and with a project, so the two commits differ in filing
// and in the text that {{Projekt}} turns into.
TEST_F(TemplateFlowTest, AChosenProjectReplacesTheTemplatesFilingAndNoneKeepsIt) {
  history.put(templateObject("t-1", "Sitzung",
                             templates::blueprintFromDocument(templateDocument("s", "", "{{Projekt}}"))));
  createFromChoice(services(), home::ActingSession::mainView(), {.option = "template:t-1"});
  createFromChoice(services(), home::ActingSession::mainView(),
                   {.option = "template:t-1", .projectId = "p-1"});
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].state["data"]["projectIds"], Json::array({"p-own"}));
  EXPECT_EQ(commits[1].state["data"]["projectIds"], Json::array({"p-1"}));
  EXPECT_EQ(commits[1].state["data"]["primaryProjectId"], Json("p-1"));
  // Follows the first root id to its block instead of using a fixed id, because creation hands out
  // new block ids.
  const auto textOf = [](const Json& state) {
    const Json& data = state["data"];
    return data["blocksById"][data["rootBlockIds"][0].asString()]["runs"][0]["text"];
  };
  EXPECT_EQ(textOf(commits[1].state), Json("Vorhaben"));
  // The project p-own supplies this name. A second pass over the finished text would turn
  // {{Datum}} into a date.
  EXPECT_EQ(textOf(commits[0].state), Json("{{Datum}} p-own")) << "a token inside a project name stays text";
  EXPECT_NE(commits[0].state["data"]["rootBlockIds"][0], Json("s-b1")) << "fresh block ids";
  // The template has an empty title and the choice gives none, so the title is built from the
  // type's name.
  EXPECT_EQ(commits[0].state["data"]["title"], Json("Neues Dokument: Notiz"));
}

TEST_F(TemplateFlowTest, TaskDatesOfTheTemplateAreLeftOutAndCounted) {
  // Three items are time-bound here: the due date, the planned date and one reminder. They add up
  // to the 3 in the expected message, so another reminder would make it 4.
  Json task = templateBlock(
      "s-t", "task", "Bericht",
      Json::object(
          {{"task",
            Json::object({{"status", "done"},
                          {"due", "2026-02-02"},
                          {"plannedDate", "2026-02-01"},
                          {"reminders", Json::array({Json::object({{"at", "2026-02-01T08:00:00Z"}})})}})}}));
  history.put(templateObject("t-1", "Mit Aufgaben",
                             templates::blueprintFromDocument(templateDocument("s", "", "", {task}))));
  const std::string longTitle(10'000, 'x');
  createFromChoice(services(), home::ActingSession::mainView(),
                   {.option = "template:t-1", .title = longTitle});
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].state["data"]["title"], Json(longTitle)) << "a long title is kept as it is";
  EXPECT_EQ(messages,
            std::vector<std::string>{
                "3 Termine/Erinnerungen aus der Vorlage nicht übernommen. Bitte bei Bedarf neu setzen."});
}

// Each stage must end in its own message. Conflict and absence share one, because in both cases
// there is no single template state to create from.
TEST_F(TemplateFlowTest, AVanishedTemplateAReadOnlyVaultAndAFailedCommitAreReported) {
  createFromChoice(services(), home::ActingSession::mainView(), {.option = "template:t-gone"});
  EXPECT_EQ(messages, std::vector<std::string>{kTemplateGone});
  history.put(
      templateObject("t-1", "Sitzung", templates::blueprintFromDocument(templateDocument("s", "", ""))));
  history.fork(
      templateObject("t-1", "Sitzung 2", templates::blueprintFromDocument(templateDocument("s", "", ""))));
  createFromChoice(services(), home::ActingSession::mainView(), {.option = "template:t-1"});
  EXPECT_EQ(messages.back(), kTemplateGone) << "a template in conflict";
  readOnly = true;
  createFromChoice(services(), home::ActingSession::mainView(), {});
  EXPECT_EQ(messages.back(), "Schreibgeschützt: kein neues Dokument möglich.");
  readOnly = false;
  commitFailure = std::make_exception_ptr(vardle::StateError("Disk full"));
  // The failed commit comes back as a result of false and a message, not as an exception that
  // get() would throw.
  const auto made = createFromChoice(services(), home::ActingSession::mainView(), {});
  EXPECT_FALSE(made.get());
  EXPECT_EQ(messages.back(), "Dokument konnte nicht erstellt werden: Disk full");
  EXPECT_FALSE(running);
  // One commit in total means that the earlier refusals never got as far as writing. No section
  // event means that the view stays where it was after a failure.
  EXPECT_TRUE(commits.size() == 1u && std::count(events.begin(), events.end(), "section") == 0);
}

TEST_F(TemplateFlowTest, ABlockNamedTwiceInABlueprintIsListedOnceInTheNewDocument) {
  Json child = templateBlock("s-c", "paragraph", "Kind");
  Json parent = templateBlock("s-p", "bullet", "Eltern");
  // The parent names its child twice and also itself, so copying the list as it stands would give
  // both a repeat and a cycle.
  parent.mutableObject().set("children", Json::array({"s-c", "s-p", "s-c"}));
  Json blueprint = templates::blueprintFromDocument(templateDocument("s", "", "eins", {child, parent}));
  // Here s-b1 is repeated, and s-c is both a root and a child of s-p. That makes four roots and
  // three children, seven mentions of three blocks.
  blueprint.mutableObject().set("rootBlockIds", Json::array({"s-b1", "s-b1", "s-p", "s-c"}));
  history.put(templateObject("t-1", "Doppelt", blueprint));
  const auto made = createFromChoice(services(), home::ActingSession::mainView(), {.option = "template:t-1"});
  ASSERT_TRUE(made.ready() && made.get());
  const Json& data = commits.back().state["data"];
  // Gathers the roots and their direct children. One level is enough, since s-c has no children,
  // and which of its two places the child keeps is left open.
  std::vector<std::string> listed;
  for (const Json& root : data["rootBlockIds"].asArray()) {
    listed.push_back(root.asString());
    for (const Json& inner : data["blocksById"][root.asString()]["children"].asArray())
      listed.push_back(inner.asString());
  }
  EXPECT_EQ(listed.size(), 3u) << "the paragraph, the parent and its child, each once";
  std::sort(listed.begin(), listed.end());
  // Sorting brings equal ids together, so finding no equal neighbours proves that no block is
  // listed twice.
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
}

TEST_F(TemplateFlowTest, ADeepChainOfBlocksWithARepeatIsWalkedWithoutRecursion) {
  // Deep enough that a walk with one stack frame or more for each level would risk exhausting the
  // call stack.
  constexpr int kDepth = 20000;
  std::vector<Json> chain;
  for (int i = 0; i < kDepth; ++i) {
    Json link = templateBlock("c" + std::to_string(i), "bullet", "Ebene");
    if (i + 1 < kDepth)
      link.mutableObject().set("children", Json::array({Json("c" + std::to_string(i + 1))}));
    chain.push_back(std::move(link));
  }
  // The document helper makes all the links roots, which would leave the chain with no depth to
  // walk. Replacing the roots with c0, named twice, forces the walk down the whole chain and adds
  // the repeat.
  Json blueprint = templates::blueprintFromDocument(templateDocument("s", "", "eins", chain));
  blueprint.mutableObject().set("rootBlockIds", Json::array({"c0", "c0"}));
  history.put(templateObject("t-1", "Tief", blueprint));
  const auto made = createFromChoice(services(), home::ActingSession::mainView(), {.option = "template:t-1"});
  ASSERT_TRUE(made.ready() && made.get());
  EXPECT_EQ(commits.back().state["data"]["rootBlockIds"].asArray().size(), 1u);
}

// --- The dialogs ------------------------------------------------------------------

TEST_F(TemplateFlowTest, TheDialogListsTypesAndTemplatesAndCreatesTheSelectedRow) {
  history.put(templateObject("t-1", "Sitzung",
                             templates::blueprintFromDocument(templateDocument("s", "Vorlagentitel", ""))));
  custom = {{.id = "custom-aaaa1111", .name = "Protokoll", .baseType = "meeting"}};
  // Stays pending until the dialog is closed, so it also shows that Return in the title field ends
  // the dialog.
  const auto closed = newDocumentDialog(services(), home::ActingSession::mainView());
  pass();
  for (const char* key : {"new-doc-type:note", "new-doc-type:knowledge", "new-doc-type:meeting",
                          "new-doc-type:decision", "new-doc-type:custom-aaaa1111", "new-custom-type",
                          "new-doc-template:t-1", "new-doc-template-menu-t-1"})
    EXPECT_NE(find(key), nullptr) << key;
  EXPECT_NE(find("new-doc-type:note")->findChild<QWidget*>("new-doc-selected"), nullptr) << "note at first";
  // A click on a row only moves the selection; creation waits for Return or the create button.
  click(find("new-doc-template:t-1"));
  pass();
  EXPECT_EQ(find("new-doc-type:note")->findChild<QWidget*>("new-doc-selected"), nullptr);
  EXPECT_NE(find("new-doc-template:t-1")->findChild<QWidget*>("new-doc-selected"), nullptr);
  auto* title = find<ui::MTextField>("new-doc-title");
  QTest::keyClicks(title->editor(), "  Runde 3 ");
  QTest::keyClick(title->editor(), Qt::Key_Return);
  pass();
  ASSERT_TRUE(closed.ready());
  ASSERT_EQ(commits.size(), 1u);
  // The typed title is trimmed and takes precedence over the template's own "Vorlagentitel".
  EXPECT_EQ(commits[0].state["data"]["title"], Json("Runde 3"));
  EXPECT_EQ(events.front(), "save");
}

TEST_F(TemplateFlowTest, ANewProjectFromTheDialogFilesTheDocument) {
  newDocumentDialog(services(), home::ActingSession::mainView());
  pass();
  auto* project = find<ui::MSelect>("new-doc-project");
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->currentLabel(), "Projekt: wie in der Vorlage");
  // The select's signal is sent directly, without opening its popup. The leading NUL character
  // sets this entry apart from an ordinary project id, and the value has to match the one the
  // dialog listens for.
  Q_EMIT project->chosen(QString(QChar(0)) + QStringLiteral("new-project"));
  answerName(" Neubau ");
  EXPECT_EQ(createdProjects, std::vector<std::string>{"Neubau"});
  click(find("new-doc-create"));
  pass();
  ASSERT_EQ(commits.size(), 1u);
  // The id comes from the createProject callback, so the dialog must have taken over the new
  // project as its selection.
  EXPECT_EQ(commits[0].state["data"]["projectIds"], Json::array({"p-new"}));
}

TEST_F(TemplateFlowTest, ATemplateActionFromTheDialogShowsTheListAnew) {
  history.put(
      templateObject("t-1", "Sitzung", templates::blueprintFromDocument(templateDocument("s", "", ""))));
  newDocumentDialog(services(), home::ActingSession::mainView());
  pass();
  auto* menu = find<ui::MMenuButton>("new-doc-template-menu-t-1");
  ASSERT_NE(menu, nullptr);
  // The menu passes actions as integers, so the value must be the cast of the TemplateAction.
  Q_EMIT menu->selected(int(TemplateAction::duplicate));
  pass();
  int rows = 0;
  // The colon in the prefix matters: the menu buttons are named new-doc-template-menu- and would
  // otherwise be counted too.
  for (QWidget* row : window().findChildren<QWidget*>())
    if (row->objectName().startsWith("new-doc-template:")) ++rows;
  EXPECT_EQ(rows, 2) << "the copy is listed at once";
}

// Runs the type dialog on top of the document dialog. The second commit shows that the new type
// was not just listed but is what the document gets created with.
TEST_F(TemplateFlowTest, ACustomTypeIsCreatedFromTheDialogAndListedAndSelectedAtOnce) {
  const auto closed = newDocumentDialog(services(), home::ActingSession::mainView());
  pass();
  click(find("new-custom-type"));
  pass();
  auto* name = find<ui::MTextField>("custom-type-name");
  ASSERT_NE(name, nullptr);
  QTest::keyClicks(name->editor(), " Protokoll ");
  click(find("custom-type-icon-gavel"));
  // Choosing an icon must also release the previous one, as just one icon is stored with the type.
  EXPECT_TRUE(find<ui::MIconButton>("custom-type-icon-gavel")->isActive());
  EXPECT_FALSE(find<ui::MIconButton>("custom-type-icon-note")->isActive());
  Q_EMIT find<ui::MSelect>("custom-type-base")->chosen(QString("meeting"));
  // The registry follows the commit, as the window's reload gives it.
  custom = {{.id = "custom-abcdef01", .name = "Protokoll", .baseType = "meeting", .iconId = "gavel"}};
  // The registry has to hold the type before this key press, because the list is rebuilt from it
  // and the reload callback doesn't fill it.
  QTest::keyClick(name->editor(), Qt::Key_Return);
  pass();
  ASSERT_EQ(commits.size(), 1u) << "Enter in the name creates the type";
  EXPECT_EQ(commits[0].operation, kCreateTypeOperation);
  const Json& data = commits[0].state["data"];
  // The key takes the first eight characters of the object's id, so abcdef01-0000-... gives
  // custom-abcdef01, the same id as in the registry entry above.
  EXPECT_EQ(data["key"], Json("custom-" + commits[0].state["id"].asString().substr(0, 8)));
  EXPECT_EQ(data["name"], Json("Protokoll"));
  EXPECT_EQ(data["iconId"], Json("gavel"));
  EXPECT_EQ(data["baseType"], Json("meeting"));
  EXPECT_TRUE(data["templateId"].isNull());
  EXPECT_EQ(messages, std::vector<std::string>{"Typ „Protokoll“ angelegt."});
  QWidget* row = find("new-doc-type:custom-abcdef01");
  ASSERT_NE(row, nullptr) << "listed at once";
  EXPECT_NE(row->findChild<QWidget*>("new-doc-selected"), nullptr);
  click(find("new-doc-create"));
  pass();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[1].state["data"]["documentType"], Json("custom-abcdef01"));
  EXPECT_EQ(commits[1].state["data"]["rootBlockIds"].asArray().size(), 8u) << "the meeting's sections";
}

TEST_F(TemplateFlowTest, ATypeNeedsAName) {
  createCustomType(services());
  pass();
  click(find("custom-type-create"));
  pass();
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(messages, std::vector<std::string>{"Ein Typ braucht einen Namen."});
  // Since the search covers the whole window, the check below also needs the first dialog to be
  // gone after its failed attempt.
  readOnly = true;
  createCustomType(services());
  pass();
  EXPECT_EQ(find("custom-type-name"), nullptr) << "no dialog on a read-only vault";
}

// --- Changing the type --------------------------------------------------------------

TEST_F(TemplateFlowTest, ChangingToAMeetingAddsAMeetingAndBackKeepsIt) {
  custom = {{.id = "custom-aaaa1111", .name = "Protokoll", .baseType = "meeting"}};
  // Started on the open document, so the editor has to be closed around the change and opened
  // again afterwards.
  const auto done = changeDocumentType(services(), home::ActingSession::mainView(), "doc");
  pass();
  QWidget* current = find("type-option-note");
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->hasFocus()) << "the current type takes the focus";
  EXPECT_NE(find("type-option-custom-aaaa1111"), nullptr);
  QTest::keyClick(current, Qt::Key_Down);
  EXPECT_TRUE(find("type-option-knowledge")->hasFocus()) << "the arrow keys move through the list";
  click(find("type-option-custom-aaaa1111"));
  pass();
  ASSERT_TRUE(done.ready());
  // The first save comes before the choice is shown and the second after it was made. Detaching
  // precedes the write so that the editor isn't holding the old state, and the focus returns once
  // the document is open again.
  EXPECT_EQ(events, (std::vector<std::string>{"save", "save", "detach", "publish change_document_type",
                                              "open doc", "focus"}))
      << "what was typed while the choice was shown is saved before the document closes";
  Json head = history.graph()->heads("doc").front()->state();
  EXPECT_EQ(head["data"]["documentType"], Json("custom-aaaa1111"));
  EXPECT_EQ(head["data"]["meeting"]["when"]["date"], Json("2027-01-15"));
  EXPECT_EQ(messages, std::vector<std::string>{"Typ geändert; Inhalt unverändert."});
  events.clear();
  changeDocumentType(services(), home::ActingSession::mainView(), "doc");
  pass();
  click(find("type-option-note"));
  pass();
  head = history.graph()->heads("doc").front()->state();
  EXPECT_EQ(head["data"]["documentType"], Json("note"));
  // The expected message also differs from the first change, since the user should learn that data
  // the note doesn't show is still stored.
  EXPECT_FALSE(head["data"]["meeting"].isNull()) << "a meeting map is never removed";
  EXPECT_EQ(messages.back(), "Typ geändert. Meetingangaben bleiben gespeichert.");
}

// Picking the type the document already has and pressing Escape must both end without a write or a
// message.
TEST_F(TemplateFlowTest, ChoosingTheCurrentTypeOrClosingChangesNothing) {
  changeDocumentType(services(), home::ActingSession::mainView(), "doc");
  pass();
  click(find("type-option-note"));
  pass();
  changeDocumentType(services(), home::ActingSession::mainView(), "doc");
  pass();
  QTest::keyClick(find("type-option-note"), Qt::Key_Escape);
  pass();
  EXPECT_TRUE(commits.empty());
  EXPECT_TRUE(messages.empty());
  // Saving may well have happened before the choice was shown, so this looks for detach alone and
  // doesn't demand an empty log.
  EXPECT_EQ(std::count(events.begin(), events.end(), "detach"), 0);
}

// Both saves still take place, but detach, open and focus are missing, because the session's
// document is another one.
TEST_F(TemplateFlowTest, ADocumentThatIsNotOpenIsChangedWithoutTouchingTheEditor) {
  openDocument = "other";
  changeDocumentType(services(), home::ActingSession::mainView(), "doc");
  pass();
  click(find("type-option-decision"));
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"save", "save", "publish change_document_type"}));
  EXPECT_EQ(openDocument, std::optional<std::string>("other"));
}

TEST_F(TemplateFlowTest, AFailedSaveAfterTheChoiceKeepsTheDocumentOpenAndUnchanged) {
  changeDocumentType(services(), home::ActingSession::mainView(), "doc");
  pass();
  // Switched off after the first save, so it is the second one, after the choice, that fails. The
  // flow has to stop there, before detach, or unsaved typing would be lost with the closed editor.
  saveSucceeds = false;
  click(find("type-option-meeting"));
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"save", "save"}));
  EXPECT_EQ(messages, std::vector<std::string>{"Typ nicht geändert."});
  EXPECT_EQ(openDocument, std::optional<std::string>("doc"));
  EXPECT_TRUE(commits.empty());
}

TEST_F(TemplateFlowTest, ARefusedChangeSaysSoAndOpensTheDocumentAgain) {
  changeDocumentType(services(), home::ActingSession::mainView(), "doc");
  pass();
  // Set while the choice is on screen, so the flow starts normally and is turned down later. The
  // publish callback answers false in this state, and that must be reported just like a failure.
  readOnly = true;
  click(find("type-option-meeting"));
  pass();
  EXPECT_EQ(messages, std::vector<std::string>{"Typ nicht geändert."});
  // Detaching clears this value, so whether or not the flow got that far, the document has to be
  // open at the end.
  EXPECT_EQ(openDocument, std::optional<std::string>("doc"));
}

}  // namespace
}  // namespace qavro::workflow
