// The projects, topics and terms dialog, creating one of a name and the
// ready-made project over a temporary vault written by the real writer: the
// rows each kind shows, what is committed under which name, and what the
// dialog and the status line say when a commit or a reload fails.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "desktop_people/collection_operations.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"
#include "people_graphs.h"
#include "people_vault.h"

namespace qavro::people {
namespace collection_dialog_cases {

using test::PeopleVault;
using vardle::Json;

// Plays a user at the dialogs for projects, topics and terms: a call on the collection operations
// opens a dialog, the helpers fill fields and press buttons by object name, and the returned async
// result yields the new or edited id, or nothing after a cancel or refusal. The outcome is then
// read from the vault's head, its operation names and its error and status lists. Faults and busy
// or read-only states are switched on the shared vault before the step they should affect.
// Callbacks handed to the operations record remembered places and shown entities in the fixture.
const std::string kWeb = test::personUid(201), kPlan = test::personUid(202), kGlossar = test::personUid(203),
                  kAda = test::personUid(204);

Json project(const std::string& id, const std::string& name) {
  Json state = newCollectionEntity("project", id, "2026-01-01T00:00:00.000Z", name);
  return state;
}

class CollectionDialogTest : public ui::testing::UiTest {
 protected:
  // "Web" serves as the entity to edit, as a parent and as a term's scope; "Ada" is there to be a
  // plan's owner.
  CollectionDialogTest() {
    showWindow();
    vault.put({project(kWeb, "Web"), test::person(kAda, "Ada")});
  }

  template <typename T = QWidget>
  T* find(const QString& key) {
    flush();
    return window().findChild<T*>(key);
  }
  // A missing field is recorded as a failure and ends only this helper, so the test continues with
  // the text not entered. Unlike press(), it does not settle afterwards.
  void type(const char* key, const QString& text) {
    auto* field = find<ui::MTextField>(key);
    ASSERT_NE(field, nullptr) << key;
    field->setText(text);
  }
  // Settles after the click, so a save or cancel started by the button can be checked on the next
  // line.
  void press(const QString& key) {
    auto* button = find<QAbstractButton>(key);
    ASSERT_NE(button, nullptr) << key.toStdString();
    button->click();
    settle();
  }
  // A missing label and a hidden one both read as an empty string, which is how tests express "no
  // error shown".
  QString shown(const char* key) {
    auto* label = find<QLabel>(key);
    return label && label->isVisible() ? label->text() : QString();
  }
  // Expects the operation to have finished once the work is settled; for a dialog that means it
  // has closed. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a
  // value.
  template <typename T>
  T settled(const device::AsyncResult<T>& result) {
    settle();
    EXPECT_TRUE(result.ready());
    return result.get();
  }
  // The callbacks capture the fixture and write into `places` and `shownEntity`, so the operations
  // must not call them after the fixture is gone.
  std::shared_ptr<CollectionOperations> make() {
    return CollectionOperations::create(
        vault.container, PeopleOperations::create(vault.container, vault.hooks()),
        {.aliasesAsLinks = [] { return false; },
         .rememberPlace = [this](const std::string& id) { places.push_back(id); },
         .showEntity = [this](const std::string& kind,
                              const std::string& id) { shownEntity = kind + ":" + id; }});
  }

  PeopleVault vault;
  std::vector<std::string> places;
  std::string shownEntity;
  // Stays last: make() reads `vault`, and its callbacks refer to the two records above, which are
  // thereby constructed earlier and destroyed later than this pointer.
  std::shared_ptr<CollectionOperations> ops = make();
};

TEST_F(CollectionDialogTest, EachKindAndModeShowsItsOwnRows) {
  // Rows expected for terms and absent for projects and topics; the second list is the reverse.
  // Each key is checked in both directions for every case.
  const std::vector<std::string> termOnly{"term-aliases", "term-expands", "term-as-links"};
  const std::vector<std::string> collectionOnly{
      "entity-parent",     "entity-goal",        "entity-plan-start",  "entity-plan-due",
      "entity-plan-owner", "entity-icon-folder", "entity-icon-people", "entity-icon-more",
      "entity-color-none", "entity-color-purple"};
  struct Case {
    std::string kind;
    std::optional<std::string> id;
    QString title;
  };
  // The last case edits this term, so it must be stored before the loop.
  vault.put({newCollectionEntity("term", kGlossar, "2026-01-01T00:00:00.000Z", "Glossar")});
  for (const Case& c : std::vector<Case>{{"project", std::nullopt, "Projekt hinzufügen"},
                                         {"project", kWeb, "Projekt bearbeiten"},
                                         {"topic", std::nullopt, "Thema hinzufügen"},
                                         {"term", std::nullopt, "Begriff hinzufügen"},
                                         {"term", kGlossar, "Begriff bearbeiten"}}) {
    // An empty id asks for a new entity, a set one for editing.
    const auto result = ops->editCollectionEntity(&window(), c.kind, c.id);
    settle();
    const std::string mode = c.kind + (c.id ? " edit" : " new");
    ASSERT_NE(find("entity-name"), nullptr) << mode;
    EXPECT_NE(find("entity-description"), nullptr) << mode;
    const bool term = c.kind == "term";
    for (const std::string& key : termOnly)
      EXPECT_EQ(find(QString::fromStdString(key)) != nullptr, term) << mode << " " << key;
    for (const std::string& key : collectionOnly)
      EXPECT_EQ(find(QString::fromStdString(key)) != nullptr, !term) << mode << " " << key;
    // Archiving needs an existing project or topic; of the five cases only "project edit"
    // qualifies.
    EXPECT_EQ(find("entity-archive") != nullptr, !term && c.id.has_value()) << mode;
    // A term can be limited to projects, and the box for "Web" carries that project's id in its
    // key.
    EXPECT_EQ(find("term-scope-" + QString::fromStdString(kWeb)) != nullptr, term) << mode;
    // The title is looked for among all labels of the window by its text.
    bool titled = false;
    for (auto* label : window().findChildren<QLabel*>())
      titled = titled || label->text() == c.title;
    EXPECT_TRUE(titled) << mode;
    if (!term) {
      // Neither a new entity nor "Web" has been given a symbol here, so the default of the kind is
      // the active one: the topic symbol for topics, the folder for projects.
      auto* symbol = find<ui::MIconButton>(c.kind == "topic" ? "entity-icon-topic" : "entity-icon-folder");
      ASSERT_NE(symbol, nullptr);
      EXPECT_TRUE(symbol->isActive()) << mode;
      // The button for a catalogue icon exists from the start but stays hidden until such an icon
      // is chosen.
      EXPECT_FALSE(find("entity-icon-catalog-chosen")->isVisible()) << mode;
    }
    // Closing matters for the next case too: find() searches the whole window, so rows of a dialog
    // left open would be matched there.
    press("entity-cancel");
    EXPECT_EQ(settled(result), std::nullopt);
  }
  EXPECT_TRUE(vault.operationNames().empty());
}

TEST_F(CollectionDialogTest, ANewProjectIsStoredWithItsSymbolColourAndDueDate) {
  const auto result = ops->editCollectionEntity(&window(), "project");
  settle();
  type("entity-name", "  Relaunch  ");
  press("entity-icon-star");
  press("entity-color-green");
  auto* due = find<ui::DesktopDateField>("entity-plan-due");
  ASSERT_NE(due, nullptr);
  // Answers at once with a fixed day in place of a calendar, so that pressing the field sets the
  // date without further input.
  due->setPicker([](QWidget*, std::optional<QDate>, std::function<void(std::optional<QDate>)> done) {
    done(QDate(2026, 7, 9));
  });
  // The clear button follows the value: hidden while there is no due date, visible once the picker
  // has answered.
  EXPECT_FALSE(find("entity-plan-due-clear")->isVisible());
  press("entity-plan-due");
  EXPECT_TRUE(find("entity-plan-due-clear")->isVisible());
  press("entity-save");
  const auto id = settled(result);
  ASSERT_TRUE(id);
  const Json stored = vault.head(*id);
  EXPECT_EQ(stored["data"]["name"].asString(), "Relaunch");
  EXPECT_EQ(stored["data"]["iconId"].asString(), "star");
  EXPECT_EQ(stored["data"]["colorToken"].asString(), "green");
  // Compares the whole object, so it also proves that the empty goal, start and owner leave no
  // keys behind.
  EXPECT_EQ(stored["extensions"]["qavro.project"], Json::object({{"due", "2026-07-09"}}));
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"create_project"});
}

TEST_F(CollectionDialogTest, EditingAProjectWithoutChangesKeepsItsExtensionsAndArchivingIsStored) {
  // Gives the project a goal and an owner, which the dialog must read and write back unharmed when
  // nothing is touched.
  Json stored =
      vardle::entity_structure::withEntityPlan(project(kWeb, "Web"), {.goal = "Live", .ownerId = kAda});
  vault.put({stored});
  auto result = ops->editCollectionEntity(&window(), "project", kWeb);
  settle();
  press("entity-save");
  EXPECT_EQ(settled(result), kWeb);
  EXPECT_EQ(vault.head(kWeb)["extensions"], stored["extensions"]);
  // An unchanged save is still committed as an edit.
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"edit_project"});
  result = ops->editCollectionEntity(&window(), "project", kWeb);
  settle();
  EXPECT_EQ(find<ui::MButton>("entity-plan-owner")->label(), "Ada");
  // Only switches the choice within the dialog, as the new label shows; the vault learns of it
  // with the save below.
  press("entity-archive");
  EXPECT_EQ(find<ui::MButton>("entity-archive")->label(), "Wieder aktivieren");
  press("entity-plan-start-clear");  // not shown without a start; pressing changes nothing
  press("entity-save");
  EXPECT_EQ(settled(result), kWeb);
  EXPECT_TRUE(vault.head(kWeb)["data"]["archived"].asBool());
}

TEST_F(CollectionDialogTest, ATermGetsItsAliasesScopeAndExpansion) {
  const auto result = ops->editCollectionEntity(&window(), "term", std::nullopt, "Content Management",
                                                std::vector<std::string>{"CM"});
  settle();
  // The alias passed to the call is listed already, under index 0 of the new aliases.
  ASSERT_NE(find("term-alias-new-0"), nullptr);
  // Matches the existing "CM" once the spaces and the case are ignored, so it is refused as a
  // duplicate.
  type("term-aliases", " cm ");
  // Return in this field adds the alias and leaves the dialog open for the next one.
  key(find<ui::MTextField>("term-aliases")->editor(), Qt::Key_Return);
  flush();
  EXPECT_EQ(shown("term-alias-error"), "„cm“ gibt es schon.");
  EXPECT_EQ(find<ui::MTextField>("term-aliases")->text(), " cm ") << "the input is kept";
  type("term-aliases", "CMS");
  key(find<ui::MTextField>("term-aliases")->editor(), Qt::Key_Return);
  flush();
  EXPECT_EQ(shown("term-alias-error"), "");
  // The refused entry used up no index, so "CMS" gets 1, and the field is emptied only after a
  // successful add.
  ASSERT_NE(find("term-alias-new-1"), nullptr);
  EXPECT_EQ(find<ui::MTextField>("term-aliases")->text(), "");
  find<ui::MCheckbox>("term-scope-" + QString::fromStdString(kWeb))->click();
  // Expansion is on by default for a new term, so one click turns it off.
  find<ui::MCheckbox>("term-expands")->click();
  EXPECT_FALSE(find<ui::MCheckbox>("term-expands")->value()) << "the box shows the choice";
  // The scope picked before must outlast the change of the other box.
  EXPECT_TRUE(find<ui::MCheckbox>("term-scope-" + QString::fromStdString(kWeb))->value());
  press("entity-save");
  const auto id = settled(result);
  ASSERT_TRUE(id);
  const Json stored = vault.head(*id);
  EXPECT_EQ(stored["data"]["name"].asString(), "Content Management");
  ASSERT_EQ(stored["data"]["aliases"].size(), 2u);
  EXPECT_EQ(stored["data"]["aliases"][0]["text"].asString(), "CM");
  EXPECT_EQ(stored["data"]["aliases"][1]["text"].asString(), "CMS");
  EXPECT_EQ(stored["data"]["scope"]["projectIds"], Json::array({kWeb}));
  // Switching off stores nothing but the flag; no trigger is written along with it.
  EXPECT_EQ(stored["extensions"]["qavro.expansion"], Json::object({{"enabled", false}}));
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"create_term"});
}

TEST_F(CollectionDialogTest, AParentNoLongerActiveIsShownAsUnavailableAndKeptOnSave) {
  Json topic = newCollectionEntity("topic", kPlan, "2026-01-01T00:00:00.000Z", "Planung");
  // No entity with this parent id is in the vault, so the dialog cannot name the parent.
  topic = vardle::entity_structure::withEntityStructure(topic, test::personUid(999), "project", true);
  vault.put({topic});
  auto result = ops->editCollectionEntity(&window(), "topic", kPlan);
  settle();
  EXPECT_EQ(find<ui::MButton>("entity-parent")->label(), "Bisherige Ablage (nicht verfügbar)");
  press("entity-save");
  EXPECT_EQ(settled(result), kPlan);
  // Saving keeps the unresolved parent id instead of clearing it, so editing a topic does not
  // silently move it to the top level.
  EXPECT_EQ(vault.head(kPlan)["extensions"]["qavro.structure"]["parentId"].asString(), test::personUid(999));
  // Under an active project the button names it.
  vault.put({vardle::entity_structure::withEntityStructure(vault.head(kPlan), kWeb, "project", true)});
  result = ops->editCollectionEntity(&window(), "topic", kPlan);
  settle();
  EXPECT_EQ(find<ui::MButton>("entity-parent")->label(), "Web");
  press("entity-cancel");
  settled(result);
}

TEST_F(CollectionDialogTest, ACatalogueIconGetsItsOwnActiveButtonAndAnUnknownOneNone) {
  // Replaces the fixture's operations by ones whose icon picker answers immediately with a
  // catalogue icon.
  ops = CollectionOperations::create(
      vault.container, PeopleOperations::create(vault.container, vault.hooks()),
      {.pickIcon = [](QWidget*, const std::string&, std::function<void(std::optional<std::string>)> done) {
        done("m:rocket_launch");
      }});
  Json stored = project(kWeb, "Web");
  Json data = stored["data"];
  // An id that matches no symbol: neither the folder nor the catalogue button may claim to be the
  // active one.
  data.mutableObject().set("iconId", "m:no_such_icon_here");
  stored.mutableObject().set("data", data);
  vault.put({stored});
  const auto result = ops->editCollectionEntity(&window(), "project", kWeb);
  settle();
  EXPECT_FALSE(find("entity-icon-catalog-chosen")->isVisible()) << "an unknown icon has no button";
  EXPECT_FALSE(find<ui::MIconButton>("entity-icon-folder")->isActive());
  // Runs the picker above, whose answer fills and reveals the catalogue button.
  press("entity-icon-more");
  EXPECT_TRUE(find("entity-icon-catalog-chosen")->isVisible());
  EXPECT_FALSE(find<ui::MIconButton>("entity-icon-folder")->isActive());
  press("entity-save");
  EXPECT_EQ(settled(result), kWeb);
  EXPECT_EQ(vault.head(kWeb)["data"]["iconId"].asString(), "m:rocket_launch");
}

TEST_F(CollectionDialogTest, AnEntityInConflictOrOfAnotherKindIsRefused) {
  // "Web" exists, but as a project, so asking for it as a topic is refused.
  EXPECT_EQ(settled(ops->editCollectionEntity(&window(), "topic", kWeb)), std::nullopt);
  // Here the kind is fine and the id is unknown.
  EXPECT_EQ(settled(ops->editCollectionEntity(&window(), "project", test::personUid(999))), std::nullopt);
  // One message per refused call, hence two equal entries.
  EXPECT_EQ(vault.errors, (std::vector<std::string>(2, kCollectionRefused)));
  EXPECT_EQ(find("entity-name"), nullptr);
}

TEST_F(CollectionDialogTest, AStaleSaveSaysSoAndKeepsTheEntries) {
  const auto result = ops->editCollectionEntity(&window(), "project", kWeb);
  settle();
  Json elsewhere = project(kWeb, "Web (anderswo)");
  // Changes the head after the dialog has read it, which makes the coming save stale.
  vault.put({elsewhere});
  type("entity-name", "Web 2");
  press("entity-save");
  EXPECT_EQ(shown("entity-error"), "Inzwischen anderswo geändert");
  EXPECT_EQ(find<ui::MTextField>("entity-name")->text(), "Web 2");
  EXPECT_TRUE(find<QAbstractButton>("entity-save")->isEnabled());
  // The name written elsewhere stands; the refused save replaced nothing.
  EXPECT_EQ(vault.head(kWeb)["data"]["name"].asString(), "Web (anderswo)");
  press("entity-cancel");
  EXPECT_EQ(settled(result), std::nullopt);
}

TEST_F(CollectionDialogTest, AFailedCommitKeepsTheEntriesAndALandedOneClosesTheDialog) {
  // The commit fails this time, and the dialog stays open with its result pending.
  vault.fault = PeopleVault::Fault::failBefore;
  auto result = ops->editCollectionEntity(&window(), "topic");
  settle();
  type("entity-name", "Planung");
  press("entity-save");
  EXPECT_EQ(shown("entity-error"), "Speichern fehlgeschlagen. Eingaben bleiben erhalten.");
  EXPECT_FALSE(result.ready());
  // The second try writes and then reports a failure. The dialog must find its entity in the
  // reloaded vault and close as if the save had succeeded, rather than invite another attempt.
  vault.fault = PeopleVault::Fault::failAfterWrite;
  press("entity-save");
  const auto id = settled(result);
  ASSERT_TRUE(id) << "the reloaded vault holds what was saved";
  EXPECT_EQ(vault.head(*id)["data"]["name"].asString(), "Planung");
}

TEST_F(CollectionDialogTest, ALandedCreateWhoseReloadFailedIsReportedAsSaved) {
  // Taken after the fixture's own put, so the difference at the end counts the save alone.
  const std::size_t before = vault.transactions();
  vault.reloadFails = true;
  const auto result = ops->editCollectionEntity(&window(), "project");
  settle();
  type("entity-name", "Neu");
  press("entity-save");
  const auto id = settled(result);
  ASSERT_TRUE(id) << "a second save would create a second project";
  // The stale view is announced as a status next to a valid id, not as an error that would keep
  // the dialog open.
  EXPECT_EQ(vault.statuses, std::vector<std::string>{kSavedViewStale});
  EXPECT_EQ(vault.transactions(), before + 1);
}

// The parent is checked again at save against the vault as it is then, because the choices offered
// at opening can be outdated.
TEST_F(CollectionDialogTest, AParentThatBecameADescendantMeanwhileIsRefusedAtSave) {
  Json plan = newCollectionEntity("topic", kPlan, "2026-01-01T00:00:00.000Z", "Planung");
  vault.put({plan});
  const auto result = ops->editCollectionEntity(&window(), "project", kWeb);
  settle();
  // "Planung" is chosen from the structure of the opening ...
  press("entity-parent");
  ASSERT_NE(find(QString::fromStdString("structure-move-" + kPlan)), nullptr);
  // An entity is not offered as its own parent, while the unrelated topic is.
  EXPECT_EQ(find(QString::fromStdString("structure-move-" + kWeb)), nullptr) << "not the project itself";
  press(QString::fromStdString("structure-move-" + kPlan));
  EXPECT_EQ(find<ui::MButton>("entity-parent")->label(), "Planung");
  // ... and moved under "Web" elsewhere before the save: a cycle.
  vault.put({vardle::entity_structure::withEntityStructure(plan, kWeb, "project", true)});
  press("entity-save");
  EXPECT_EQ(shown("entity-error"), kNameOrParentInvalid);
  // The vault's put() leaves no operation name, so an empty list means the dialog committed
  // nothing.
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{}) << "nothing committed";
  // "Web" had no parent before and must not have gained one.
  EXPECT_EQ(vault.head(kWeb)["extensions"].find("qavro.structure"), nullptr);
  press("entity-cancel");
  EXPECT_EQ(settled(result), std::nullopt);
}

// No dialog is involved: the trimmed name and the default symbol of the kind are stored directly.
TEST_F(CollectionDialogTest, ACollectionOfANameIsCreatedAtOnce) {
  const auto id = settled(ops->createCollectionNamed("topic", "  Recherche  "));
  ASSERT_TRUE(id);
  const Json stored = vault.head(*id);
  EXPECT_EQ(stored["data"]["name"].asString(), "Recherche");
  EXPECT_EQ(stored["data"]["iconId"].asString(), "topic");
  EXPECT_TRUE(stored["data"]["parentTopicId"].isNull());
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"create_topic"});
  // A name of blanks only is nothing after trimming, so no collection is created.
  EXPECT_EQ(settled(ops->createCollectionNamed("project", "   ")), std::nullopt);
  vault.readOnly = true;
  EXPECT_EQ(settled(ops->createCollectionNamed("project", "Web")), std::nullopt);
  // Reset so that the next call can only be refused for the busy vault.
  vault.readOnly = false;
  vault.busy = true;
  EXPECT_EQ(settled(ops->createCollectionNamed("project", "Web")), std::nullopt);
  // Still the one topic from above; none of the three refused calls was committed.
  EXPECT_EQ(vault.operationNames().size(), 1u);
}

TEST_F(CollectionDialogTest, CreatingThroughTheDialogShowsTheNewEntity) {
  const auto done = ops->createEntity(&window(), "term");
  settle();
  type("entity-name", "Glossar");
  press("entity-save");
  settle();
  EXPECT_TRUE(done.ready());
  // The id is new and unknown here, so only the "term:" at the start is compared.
  EXPECT_EQ(shownEntity.rfind("term:", 0), 0u);
  // Emptied so that a wrong call after the cancelled dialog would show up.
  shownEntity.clear();
  const auto cancelled = ops->createEntity(&window(), "project");
  settle();
  press("entity-cancel");
  EXPECT_TRUE(cancelled.ready());
  EXPECT_EQ(shownEntity, "");
}

TEST_F(CollectionDialogTest, TheTemplateLandsSixObjectsInOneTransactionAndHeadsTheRecentPlaces) {
  const std::size_t before = vault.transactions();
  const auto result = ops->createProjectFromTemplate(&window(), kWeb);
  settle();
  // The dialog must still be there afterwards, which the next line checks before a name is typed.
  press("template-create");  // an empty name cannot be confirmed
  ASSERT_NE(find("template-name"), nullptr);
  type("template-name", "  Website ");
  press("template-create");
  const auto id = settled(result);
  ASSERT_TRUE(id);
  // All six objects arrive together, so a failure cannot leave a half-built project behind.
  EXPECT_EQ(vault.transactions(), before + 1);
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"create_project_template"});
  ASSERT_EQ(vault.committed.size(), 6u);
  const Json stored = vault.head(*id);
  EXPECT_EQ(stored["data"]["name"].asString(), "Website");
  // The place passed to the call becomes the parent of the new project.
  EXPECT_EQ(stored["extensions"]["qavro.structure"]["parentId"].asString(), kWeb);
  // Of the six objects only the project itself is remembered as a place.
  EXPECT_EQ(places, std::vector<std::string>{*id});
}

TEST_F(CollectionDialogTest, ALandedTemplateWhoseReloadFailedIsReportedAsSaved) {
  vault.reloadFails = true;
  const auto result = ops->createProjectFromTemplate(&window());
  settle();
  type("template-name", "Website");
  // Return in the name field confirms just as the create button does.
  key(find<ui::MTextField>("template-name")->editor(), Qt::Key_Return);
  EXPECT_TRUE(settled(result));
  EXPECT_EQ(vault.statuses, std::vector<std::string>{kSavedViewStale});
  // Switched back so that the second attempt fails through its commit alone.
  vault.reloadFails = false;
  vault.fault = PeopleVault::Fault::failBefore;
  const auto failed = ops->createProjectFromTemplate(&window());
  settle();
  type("template-name", "Zweite");
  press("template-create");
  // Unlike the entity dialog, which stays open after a failed commit, this call ends without an id
  // and reports through the vault's errors.
  EXPECT_EQ(settled(failed), std::nullopt);
  ASSERT_EQ(vault.errors.size(), 1u);
  // Only the fixed beginning is compared, as the text after it depends on the failure.
  EXPECT_EQ(vault.errors[0].rfind("Änderung nicht gespeichert: ", 0), 0u);
}

}  // namespace collection_dialog_cases
}  // namespace qavro::people
