/*
 * Exercises the dialog that files a document under projects, topics and a parent document, from
 * opening through choosing to committing. The fixture supplies fake services whose answers come
 * from its fields, so a test sets those fields, opens the dialog, clicks widgets found by object
 * name and then inspects the recorded commits. Since opening and closing are animated, pass() has
 * to follow an action before its result is checked. A second fixture adds a fake for creating
 * projects and topics, which changes the vault while the dialog is open.
 */
#include "desktop_workflow/filing_dialog.h"
#include "desktop_workflow/filing_selection.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "desktop_ui/buttons.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/temporary_vault.h"
#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::entity;
using test::GraphBuilder;
using vardle::Json;

// A vault of two projects (one of them in conflict), a topic and three
// documents: "doc" (the open one, filed under p-a), its child "kid" and "other".
struct FilingVault {
  GraphBuilder history;
  FilingVault() {
    history.put(entity("p-a", "project", "Alpha"));
    history.put(entity("p-b", "project", "Beta"));
    history.put(entity("p-x", "project", "Eins"));
    // The second head puts p-x in conflict, yet contents() still lists it among the projects, so
    // the dialog has to cope with it.
    history.fork(entity("p-x", "project", "Zwei"));
    history.put(entity("t-1", "topic", "Lesen"));
    history.put(document("doc", Json::object({{"title", "Doc"},
                                              {"projectIds", Json::array({"p-a"})},
                                              {"primaryProjectId", "p-a"},
                                              {"parentDocumentId", nullptr}})));
    history.put(document("kid", Json::object({{"title", "Kind"}, {"parentDocumentId", "doc"}})));
    history.put(document("other", Json::object({{"title", "Anderes"}})));
  }
  // Builds a new snapshot from the history on each call. Entities put into the history later show
  // up in the next call's graph, but the project and topic lists are fixed here and must be
  // extended by hand.
  std::shared_ptr<const state::VaultContents> contents() const {
    auto contents = std::make_shared<state::VaultContents>();
    contents->graph = history.graph();
    contents->projects = {"p-a", "p-b", "p-x"};
    contents->topics = {"t-1"};
    return contents;
  }
};

// What one commit call was given. The heads are the revisions that the new state is based on.
struct Commit {
  Json state;
  std::vector<std::string> heads;
  std::string operation;
};

class FilingDialogTest : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    showWindow();
    current = vault.contents();
  }

  std::shared_ptr<const FilingServices> services() {
    auto s = std::make_shared<FilingServices>();
    s->place = &window();
    s->shown = [] { return true; };
    s->refused = [this] { return refused; };
    s->save = [this] { return device::AsyncResult<bool>::completed(saves); };
    s->writer = [this] { return writer; };
    s->actingDocument = [this] { return acting; };
    s->contents = [this] { return current; };
    // A fixed list from which the parent candidates are drawn. It names the document itself and
    // its child, so the tests can see that both are filtered out.
    s->liveDocuments = [] { return std::vector<std::string>{"doc", "kid", "other"}; };
    s->suggestions = [](const std::string&) {
      return device::AsyncResult<std::vector<std::string>>::completed({"t-1"});
    };
    // "t-1" is also the suggestion above, so this overlap shows whether the quick places repeat an
    // id.
    s->recentPlaces = [] { return std::vector<std::string>{"p-b", "t-1"}; };
    s->rememberPlace = [this](const std::string& id) { remembered.push_back(id); };
    // The order matters: the call is recorded and onCommit runs before commitFailure is looked at.
    // That lets a test stage a write that was stored although its caller was told it failed.
    s->commit = [this](const vardle::VaultWriter&, Json state, std::vector<std::string> heads,
                       std::string operation) {
      commits.push_back({state, heads, operation});
      if (onCommit) onCommit(state);
      if (commitFailure) return device::AsyncResult<std::string>::failed(commitFailure);
      return device::AsyncResult<std::string>::completed("tx");
    };
    // Contents change on reload only if the test prepared some; otherwise the dialog sees the same
    // vault again.
    s->reload = [this] {
      if (afterReload) current = afterReload;
      return device::AsyncResult<void>::completed();
    };
    s->openDocument = [this](const std::string& id) {
      opened.push_back(id);
      return device::AsyncResult<void>::completed();
    };
    // A fixed text, so expected error messages do not depend on the wording of an exception.
    s->describe = [](std::exception_ptr) { return std::string("Fehler"); };
    return s;
  }

  // Long enough for a dialog's opening or closing transition.
  void pass() { advance(std::chrono::milliseconds(400)); }
  // Looks up by object name and type together. The result is null if the widget is absent or is
  // not a W.
  template <typename W = QWidget>
  W* find(const std::string& key) {
    return window().findChild<W*>(QString::fromStdString(key));
  }
  // Opens the dialog and lets its transition end; whether it is shown.
  bool open() {
    // The result is kept so that a test can tell whether the whole flow has ended, not just
    // whether the dialog is visible.
    closed = assignDocumentCollections(services());
    pass();
    return find("assign-dialog") != nullptr;
  }
  void save() {
    click(find("assign-save"));
    pass();
  }
  std::string errorText() {
    auto* label = find<QLabel>("assign-error");
    return label ? label->text().toStdString() : std::string();
  }
  // A graph where the document's head holds `state`.
  std::shared_ptr<const state::VaultContents> withDocument(const Json& state) {
    // Works on a copy of the builder, so the vault's own history keeps its original head.
    GraphBuilder moved = vault.history;
    moved.put(state);
    auto contents = std::make_shared<state::VaultContents>(*vault.contents());
    contents->graph = moved.graph();
    return contents;
  }

  FilingVault vault;
  // current is what the services report now; afterReload, when set, replaces it on the next
  // reload.
  std::shared_ptr<const state::VaultContents> current;
  std::shared_ptr<const state::VaultContents> afterReload;
  // The commits are the test's; the writer is only handed through.
  vardle::testkit::TemporaryVault folder;
  // Shares no ownership: the pointer is non-null but its owner is empty, so releasing it deletes
  // nothing. The writer belongs to folder, which is declared first and therefore outlives this
  // pointer.
  std::shared_ptr<const vardle::VaultWriter> writer{std::shared_ptr<void>(), &folder.writer};
  bool refused = false;
  bool saves = true;
  std::optional<std::string> acting = "doc";
  std::exception_ptr commitFailure;
  std::function<void(const Json&)> onCommit;
  std::vector<Commit> commits;
  std::vector<std::string> remembered;
  std::vector<std::string> opened;
  device::AsyncResult<void> closed = device::AsyncResult<void>::completed();
};

TEST_F(FilingDialogTest, DeclinesWithoutAWordWhenItCannotAct) {
  // Each obstacle is set alone and lifted before the next, so every refusal has exactly one cause:
  // a refusal, a failed save, no acting document, then two heads.
  refused = true;
  EXPECT_FALSE(open());
  EXPECT_TRUE(closed.ready());
  refused = false;
  saves = false;
  EXPECT_FALSE(open());
  saves = true;
  acting.reset();
  EXPECT_FALSE(open());
  acting = "doc";
  GraphBuilder split = vault.history;
  split.fork(document("doc", Json::object({{"title", "Zweiter Kopf"}})));
  auto contents = std::make_shared<state::VaultContents>(*vault.contents());
  contents->graph = split.graph();
  current = contents;
  EXPECT_FALSE(open()) << "a document with two heads";
  EXPECT_TRUE(commits.empty());
}

TEST_F(FilingDialogTest, SavesSortedIdsTheChosenPrimaryAndTheParentOnTheOpenedHead) {
  // Read before opening, because the commit has to name the head that the dialog was opened on.
  const std::string revision = current->graph->heads("doc").front()->revisionHash();
  ASSERT_TRUE(open());
  // Quick places: the suggestion, then the recent places not among it.
  EXPECT_NE(find("assign-quick-t-1"), nullptr);
  EXPECT_NE(find("assign-quick-p-b"), nullptr);
  auto* search = find<ui::MTextField>("assign-search");
  ASSERT_NE(search, nullptr);
  // Return takes the match for the typed text, letter case aside: "bet" finds Beta, and p-b joins
  // the already filed p-a.
  QTest::keyClicks(search->editor(), "bet");
  QTest::keyClick(search->editor(), Qt::Key_Return);
  pass();
  click(find("assign-primary-p-b"));
  pass();
  EXPECT_EQ(find<ui::MButton>("assign-primary-p-b")->label().toStdString(), "Primär ✓");
  click(find("document-parent"));
  pass();
  // The document itself and its child are left out, since choosing either as parent would close a
  // cycle.
  EXPECT_EQ(find("parent-option-doc"), nullptr);
  EXPECT_EQ(find("parent-option-kid"), nullptr) << "a child is no candidate";
  click(find("parent-option-other"));
  pass();
  save();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, "assign_document");
  EXPECT_EQ(commits[0].heads, std::vector<std::string>{revision});
  const Json& data = commits[0].state["data"];
  EXPECT_EQ(data["projectIds"], Json::array({"p-a", "p-b"}));
  EXPECT_EQ(data["primaryProjectId"], Json("p-b"));
  EXPECT_EQ(data["parentDocumentId"], Json("other"));
  EXPECT_EQ(data["title"], Json("Doc"));
  // Only the newly added place is remembered; p-a was filed before the dialog opened.
  EXPECT_EQ(remembered, std::vector<std::string>{"p-b"});
  EXPECT_EQ(find("assign-dialog"), nullptr);
  EXPECT_TRUE(closed.ready());
  EXPECT_EQ(opened, std::vector<std::string>{"doc"});
}

TEST_F(FilingDialogTest, AHeadMovedMeanwhileIsNeverOverwrittenAndTheSelectionStays) {
  ASSERT_TRUE(open());
  click(find("assign-p-b"));
  pass();
  commitFailure = std::make_exception_ptr(vardle::StateError("Stale aggregate revision"));
  // After the failure the dialog reloads and finds a head with other contents than it tried to
  // commit, so the save counts as failed. The dialog stays open with p-b checked, ready for
  // another attempt.
  afterReload = withDocument(document("doc", Json::object({{"title", "Von anderswo"}})));
  save();
  EXPECT_EQ(errorText(), kSaveFailed);
  ASSERT_NE(find("assign-dialog"), nullptr) << "the dialog stays open";
  EXPECT_TRUE(find<ui::MCheckbox>("assign-p-b")->value());
  EXPECT_TRUE(find("assign-save")->isEnabled());
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(closed.ready());
}

TEST_F(FilingDialogTest, ACommitThatLandedDespiteItsFailureCountsAsSaved) {
  ASSERT_TRUE(open());
  click(find("assign-p-b"));
  pass();
  // The same kind of error as for a stale head, but this time the reload will show the committed
  // state as stored.
  commitFailure = std::make_exception_ptr(vardle::StateError("reply lost"));
  // The writer stamps the revision's time on what it stores.
  onCommit = [this](const Json& state) {
    Json stored = state;
    // The stored state differs from the committed one in updatedAt, so recognising the commit must
    // not depend on that field.
    stored.mutableObject().set("updatedAt", Json("2026-12-19T10:00:00.000Z"));
    afterReload = withDocument(stored);
  };
  save();
  EXPECT_EQ(find("assign-dialog"), nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"doc"});
}

TEST_F(FilingDialogTest, AfterClosingOnlyTheStillActingDocumentIsOpenedAgain) {
  ASSERT_TRUE(open());
  click(find("assign-t-1"));
  pass();
  // The acting document changes while the dialog is open. The commit still goes through, but
  // reopening "doc" would now take the view away from "other".
  acting = "other";
  save();
  EXPECT_EQ(commits.size(), 1u);
  EXPECT_TRUE(opened.empty());
}

TEST_F(FilingDialogTest, AStoredParentCycleIsShownAndBlocksSavingUntilChanged) {
  GraphBuilder cycle = vault.history;
  // "kid" already has "doc" as its parent, so this makes the two point at each other.
  cycle.put(document("doc", Json::object({{"title", "Doc"}, {"parentDocumentId", "kid"}})));
  auto contents = std::make_shared<state::VaultContents>(*vault.contents());
  contents->graph = cycle.graph();
  current = contents;
  ASSERT_TRUE(open());
  EXPECT_EQ(find<ui::MButton>("document-parent")->label().toStdString(), "Kind");
  // Saving with nothing changed must already fail, and before any commit, because the cycle came
  // from the stored data.
  save();
  EXPECT_EQ(errorText(), kSelfParentError);
  EXPECT_TRUE(commits.empty());
  click(find("document-parent"));
  pass();
  // As a child, "kid" would normally be filtered from the candidates; it is listed here because it
  // is the current parent.
  ASSERT_NE(find("parent-option-kid"), nullptr) << "the current parent stays choosable";
  click(find("parent-option-none"));
  pass();
  EXPECT_EQ(find<ui::MButton>("document-parent")->label().toStdString(), "Kein übergeordnetes Dokument");
  save();
  ASSERT_EQ(commits.size(), 1u);
  // Choosing no parent writes an explicit null.
  EXPECT_TRUE(commits[0].state["data"]["parentDocumentId"].isNull());
}

TEST_F(FilingDialogTest, AProjectInConflictIsListedAsSuchAndCannotBeChecked) {
  ASSERT_TRUE(open());
  auto* conflicted = find<ui::MCheckbox>("assign-p-x");
  ASSERT_NE(conflicted, nullptr);
  click(conflicted);
  pass();
  // The box is looked up again after the click, which must have left it unchecked.
  EXPECT_FALSE(find<ui::MCheckbox>("assign-p-x")->value());
  save();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].state["data"]["projectIds"], Json::array({"p-a"}));
}

}  // namespace
}  // namespace qavro::workflow

namespace qavro::workflow {
namespace filing_dialog_create_cases {

// Creating from the dialog: the create rows for a new name, "Neues Projekt…"
// with its name question, Enter on an unknown name, and a failed creation.
class FilingCreateTest : public FilingDialogTest {
 protected:
  // Removing const is allowed here because services() creates the object as non-const and nothing
  // else holds it yet.
  std::shared_ptr<const FilingServices> creatingServices() {
    auto s = std::const_pointer_cast<FilingServices>(services());
    s->createCollection = [this](const std::string& kind, const std::string& name) {
      created.emplace_back(kind, name);
      // Checked after recording but before the vault changes, so a failed creation shows up in
      // created and leaves no entity behind.
      if (createFailure) return device::AsyncResult<std::optional<std::string>>::failed(createFailure);
      const std::string id = kind == "project" ? "p-new" : "t-new";
      vault.history.put(test::entity(id, kind.c_str(), name));
      // The new graph already contains the entity, but the id lists in contents() are fixed, so
      // the id is appended by kind. Setting current at once lets the dialog list the new place
      // without a reload.
      auto contents = std::make_shared<state::VaultContents>(*vault.contents());
      (kind == "project" ? contents->projects : contents->topics).push_back(id);
      current = contents;
      return device::AsyncResult<std::optional<std::string>>::completed(id);
    };
    return s;
  }
  bool openCreating() {
    closed = assignDocumentCollections(creatingServices());
    pass();
    return find("assign-dialog") != nullptr;
  }
  // The assertion ends only this helper, not the calling test. The text is typed into the field as
  // it stands, without clearing it first.
  void search(const char* text) {
    auto* field = find<ui::MTextField>("assign-search");
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field->editor(), text);
    pass();
  }

  std::vector<std::pair<std::string, std::string>> created;
  std::exception_ptr createFailure;
};

TEST_F(FilingCreateTest, ANewNameIsOfferedForTheKindsThatLackItAndCreatedAndSelected) {
  ASSERT_TRUE(openCreating());
  EXPECT_NE(find("assign-new-project"), nullptr);
  EXPECT_NE(find("assign-new-topic"), nullptr);
  // Matches the existing topic "Lesen" except for case, and no project. So only a project of that
  // name may be offered.
  search("lesen");
  EXPECT_NE(find("assign-create-project"), nullptr);
  EXPECT_EQ(find("assign-create-topic"), nullptr) << "a topic is named so, letter case aside";
  EXPECT_EQ(find("assign-new-project"), nullptr) << "only with a blank query";
  click(find("assign-create-project"));
  pass();
  EXPECT_EQ(created, (std::vector<std::pair<std::string, std::string>>{{"project", "lesen"}}));
  auto* check = find<ui::MCheckbox>("assign-p-new");
  ASSERT_NE(check, nullptr) << "the new project is listed";
  EXPECT_TRUE(check->value());
  save();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].state["data"]["projectIds"], Json::array({"p-a", "p-new"}));
}

TEST_F(FilingCreateTest, NewProjectAsksForTheNameAndEnterOnAnUnknownNameCreatesAProject) {
  ASSERT_TRUE(openCreating());
  click(find("assign-new-topic"));
  pass();
  auto* asked = find<ui::MTextField>("name-dialog-field");
  ASSERT_NE(asked, nullptr);
  // The blanks around the name must not reach the creation: "  Recherche " is created as
  // "Recherche".
  QTest::keyClicks(asked->editor(), "  Recherche ");
  QTest::keyClick(asked->editor(), Qt::Key_Return);
  pass();
  EXPECT_EQ(created, (std::vector<std::pair<std::string, std::string>>{{"topic", "Recherche"}}));
  EXPECT_TRUE(find<ui::MCheckbox>("assign-t-new")->value());
  search("Neuland");
  // Return on a name that matches nothing creates a project; a topic takes its own row or button.
  QTest::keyClick(find<ui::MTextField>("assign-search")->editor(), Qt::Key_Return);
  pass();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1], (std::pair<std::string, std::string>{"project", "Neuland"}));
}

TEST_F(FilingCreateTest, AFailedCreationSaysSoAndKeepsTheSelection) {
  createFailure = std::make_exception_ptr(std::runtime_error("voll"));
  ASSERT_TRUE(openCreating());
  search("Neu");
  click(find("assign-create-topic"));
  pass();
  // The text after the colon comes from the describe fake, not from the exception's own "voll".
  EXPECT_EQ(errorText(), "Anlegen fehlgeschlagen: Fehler");
  EXPECT_TRUE(find<QWidget>("assign-save")->isEnabled());
  // Saving still works after the failure and commits only the earlier filing. topicIds is written
  // as an empty list although the stored document had no such field.
  save();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].state["data"]["projectIds"], Json::array({"p-a"}));
  EXPECT_EQ(commits[0].state["data"]["topicIds"], Json::array());
}

}  // namespace filing_dialog_create_cases
}  // namespace qavro::workflow
