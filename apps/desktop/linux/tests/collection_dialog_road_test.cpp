// Projects, topics and terms in the window as the program builds it, driven
// inside the test's process through keys and pointer: a ready-made project
// from the structure menu of a project, its due date and colour edited from
// the same menu, a term with two aliases and a scope from the command
// "term.create" and then edited through "entity.edit", each checked in the
// vault on disk.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include "desktop_home/home_screen.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/text_field.h"
#include "stored_entities.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace collection_road {

using vardle::Json;

// Drives one window through a chain of steps on a temporary vault and compares what lands on disk
// with what was entered. runRoad seeds the vault before the window opens, then acts through menus,
// clicks and keys, while named and liveStates reopen the vault to read the results back. The steps
// build on each other: the project made from the template is the one edited next and then the
// scope of the term, so their order is fixed. Between steps waitFor polls until the data is
// stored, the dialog is gone and the home screen is idle.
const std::string kHouse = vardle::testkit::numberedId(801);

// The live objects of the vault on disk with their single heads.
std::vector<Json> liveStates(const std::string& vault) {
  // The graph is opened anew on each call, so a caller that polls sees commits made since its last
  // look.
  std::vector<Json> states;
  const auto graph = vardle::testkit::openGraph(vault);
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    // An object with several heads is left out, so a conflict caused by the window would show up
    // as a missing object and let the wait in runRoad fail.
    if (heads.size() == 1) states.push_back(heads.front()->state());
  }
  return states;
}

// Gives the first object whose kind and name match exactly, or nullopt, which lets a waitFor
// condition simply try again.
std::optional<Json> named(const std::string& vault, const std::string& kind, const std::string& name) {
  for (const Json& state : liveStates(vault))
    if (state["kind"] == Json(kind) && state["data"]["name"] == Json(name)) return state;
  return std::nullopt;
}

class CollectionDialogRoadTest : public WindowInProcessTest {
 protected:
  void clickOn(const std::string& key) {
    QWidget* widget = find(key);
    // ASSERT_NE leaves this helper only, not the test that called it, so the key is printed to
    // tell which step failed.
    ASSERT_NE(widget, nullptr) << key;
    click(widget);
  }
  // Scrolls the dialog's form to `key` (for the screenshots).
  void showInForm(const std::string& key) {
    QWidget* widget = find(key);
    ASSERT_NE(widget, nullptr) << key;
    // Climbs from the widget to its nearest enclosing scroll area and stops there; without one,
    // nothing is scrolled.
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
      if (auto* scroll = qobject_cast<QScrollArea*>(up)) return scroll->ensureWidgetVisible(widget);
  }
  // Chooses `key` in the structure menu of `entity`.
  void chooseInMenu(const std::string& entity, const char* key) {
    auto* opener = find<QAbstractButton>("structure-menu-" + entity);
    ASSERT_NE(opener, nullptr) << entity;
    opener->click();
    ASSERT_TRUE(waitFor([&] { return find("m-menu-rows") != nullptr; }));
    QWidget* rows = find("m-menu-rows");
    // The entries are painted rows of one widget, so an entry is found by its key and then pressed
    // through its accessibility node instead of through a child widget.
    const int row = ui::paintedRowWithKey(rows, key);
    ASSERT_GE(row, 0) << key;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(rows)->child(row);
    // A disabled entry fails here with its key, before the press and the wait for the menu to
    // close.
    ASSERT_FALSE(node->state().disabled) << key;
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Waiting until the menu is gone keeps the next call from finding the rows of this one.
    ASSERT_TRUE(waitFor([&] { return find("m-menu-rows") == nullptr; }));
  }

  void runRoad(l10n::AppLanguage language, const char* shots);
};

void CollectionDialogRoadTest::runRoad(l10n::AppLanguage language, const char* shots) {
  vardle::testkit::TemporaryVault vault;
  {
    // A project with one note: the list shows its structure.
    Json note = vardle::testkit::documentState(2, 802);
    Json data = note["data"];
    data.mutableObject().set("title", Json("Plan"));
    data.mutableObject().set("projectIds", Json::array({kHouse}));
    data.mutableObject().set("primaryProjectId", Json(kHouse));
    data.mutableObject().set("topicIds", Json::array());
    data.mutableObject().set("parentDocumentId", Json());
    note.mutableObject().set("data", data);
    std::vector<Json> house{storedProject(kHouse, "Haus"), note};
    // Both objects are new, so each is entered with an empty list of expected heads.
    vault.writer.beginWrite().commitSnapshots(house, {{kHouse, {}}, {note["id"].asString(), {}}},
                                              "create_project");
  }
  home::HomeScreen* home = openWindow(vault.path(), language);
  ASSERT_NE(home, nullptr);
  auto shotNamed = [&](const char* name) {
    // Pictures are taken only when the variable names a folder; unset or empty, the road runs
    // without them.
    if (const QByteArray folder = qgetenv("QAVRO_COLLECTION_SCREENSHOTS"); !folder.isEmpty())
      grabWindow().save(QString::fromLocal8Bit(folder) + "/" + shots + "-" + name + ".png");
  };
  ASSERT_TRUE(waitFor([&] { return find("structure-menu-" + kHouse) != nullptr && !home->busy(); }));

  // A ready-made project under "Haus": six objects in one transaction.
  const std::size_t before = vardle::testkit::openGraph(vault.path())->transactions().size();
  chooseInMenu(kHouse, "structure-menu-template");
  ASSERT_TRUE(waitFor([&] { return find("template-name") != nullptr; }));
  settle();
  shotNamed("template");
  // The blanks are typed on purpose: the lookup below wants exactly "Website", so it succeeds only
  // if they were trimmed before storing.
  typeInto("template-name", "  Website ");
  pressEnterIn("template-name");
  std::optional<Json> website;
  // The stored project alone is not enough: the dialog must also be gone and the screen idle
  // before the next menu is opened.
  ASSERT_TRUE(waitFor([&] {
    website = named(vault.path(), "project", "Website");
    return website && find("template-name") == nullptr && !home->busy();
  })) << home->statusMessage();
  const std::string websiteId = (*website)["id"].asString();
  // One more transaction than before shows that the project, its two topics and its three notes (1
  // + 2 + 3 = 6 objects) were committed together.
  EXPECT_EQ(vardle::testkit::openGraph(vault.path())->transactions().size(), before + 1);
  EXPECT_EQ((*website)["extensions"]["qavro.structure"]["parentId"], Json(kHouse));
  const bool english = language == l10n::AppLanguage::en;
  for (const char* topic : {english ? "Planning" : "Planung", english ? "Implementation" : "Umsetzung"}) {
    const auto stored = named(vault.path(), "topic", topic);
    ASSERT_TRUE(stored) << topic;
    EXPECT_EQ((*stored)["extensions"]["qavro.structure"]["parentId"], Json(websiteId));
  }
  int notes = 0;
  // Each match adds 1. The seeded note "Plan" has "Haus" as its primary project and is not
  // counted, which leaves the three from the template.
  for (const Json& state : liveStates(vault.path()))
    notes += state["kind"] == Json("document") && state["data"]["primaryProjectId"] == Json(websiteId);
  EXPECT_EQ(notes, 3);

  // Its due date and colour, edited from its structure menu ("Haus" opened
  // with a click on its row first).
  const std::string houseRow = "structure-s:projects/p:" + kHouse;
  ASSERT_TRUE(waitFor([&] { return find(houseRow) != nullptr && !home->busy(); }));
  // The click is made only while the new project's menu button is not there; if the row already
  // shows its children, it is left as it is.
  if (!find("structure-menu-" + websiteId)) {
    QWidget* row = find(houseRow);
    click(row, Qt::LeftButton, QPoint(40, row->height() / 2));
  }
  ASSERT_TRUE(waitFor([&] { return find("structure-menu-" + websiteId) != nullptr && !home->busy(); }));
  chooseInMenu(websiteId, "structure-menu-edit");
  ASSERT_TRUE(waitFor([&] { return find("entity-plan-due") != nullptr; }));
  settle();
  EXPECT_EQ(find<ui::MTextField>("entity-name")->text(), "Website");
  auto* due = find<ui::DesktopDateField>("entity-plan-due");
  // The picker is replaced before the field is clicked, so the click gets 31 March 2027 at once,
  // without a calendar to operate. It is stored as "2027-03-31" below.
  due->setPicker([](QWidget*, std::optional<QDate>, std::function<void(std::optional<QDate>)> done) {
    done(QDate(2027, 3, 31));
  });
  clickOn("entity-plan-due");
  clickOn("entity-color-red");
  showInForm("entity-archive");
  settle();
  shotNamed("edit-project");
  clickOn("entity-save");
  // "Website" was on disk before the save, so the wait looks for the new colour; the name alone
  // would match the old state.
  ASSERT_TRUE(waitFor([&] {
    website = named(vault.path(), "project", "Website");
    return website && (*website)["data"]["colorToken"] == Json("red") && find("entity-name") == nullptr;
  })) << home->statusMessage();
  // The whole object is compared, so a further member beside the due date would fail as well.
  EXPECT_EQ((*website)["extensions"]["qavro.project"], Json::object({{"due", "2027-03-31"}}));
  EXPECT_EQ((*website)["extensions"]["qavro.structure"]["parentId"], Json(kHouse)) << "the parent stays";

  // A term with two aliases, valid in the new project only.
  ASSERT_TRUE(waitFor([&] { return !home->busy(); }));
  menuCommand("term.create");
  ASSERT_TRUE(waitFor([&] { return find("term-aliases") != nullptr; }));
  settle();
  typeInto("entity-name", "Content Management");
  typeInto("term-aliases", "CM");
  pressEnterIn("term-aliases");
  // Differs from "CM" in case only and has to be refused, which the error text below shows.
  typeInto("term-aliases", "cm");
  pressEnterIn("term-aliases");
  settle();
  EXPECT_EQ(find<QLabel>("term-alias-error")->text().toStdString(),
            english ? "“cm” already exists." : "„cm“ gibt es schon.");
  typeInto("term-aliases", "CMS");
  pressEnterIn("term-aliases");
  clickOn("term-scope-" + websiteId);
  showInForm("term-scope-" + websiteId);
  settle();
  shotNamed("new-term");
  // Enter in the name field submits the dialog, whereas in the alias field it added an alias and
  // left the dialog open.
  pressEnterIn("entity-name");
  std::optional<Json> term;
  ASSERT_TRUE(waitFor([&] {
    term = named(vault.path(), "term", "Content Management");
    return term && find("entity-name") == nullptr && !home->busy();
  })) << home->statusMessage();
  // Stops the test before the aliases are indexed. Three were entered, one was refused, two
  // remain.
  ASSERT_EQ((*term)["data"]["aliases"].size(), 2u);
  EXPECT_EQ((*term)["data"]["aliases"][0]["text"], Json("CM"));
  EXPECT_EQ((*term)["data"]["aliases"][1]["text"], Json("CMS"));
  EXPECT_EQ((*term)["data"]["scope"]["projectIds"], Json::array({websiteId}));
  EXPECT_EQ(home->navigation().termId, std::optional<std::string>((*term)["id"].asString()));

  // Edited again through "entity.edit": a third alias typed without Enter.
  ASSERT_TRUE(waitFor([&] { return !home->busy(); }));
  menuCommand("entity.edit");
  // The command first asks which entity is meant; the term's dialog follows once the query is
  // confirmed.
  ASSERT_TRUE(waitFor([&] { return find("pick-query") != nullptr; }));
  typeInto("pick-query", "Content");
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return find("term-aliases") != nullptr; }));
  settle();
  EXPECT_EQ(find<ui::MTextField>("entity-name")->text(), "Content Management");
  // The text is still in the input when the save is clicked, so the save itself must turn it into
  // the third alias.
  typeInto("term-aliases", "Inhalte");
  clickOn("entity-save");
  ASSERT_TRUE(waitFor([&] {
    term = named(vault.path(), "term", "Content Management");
    return term && (*term)["data"]["aliases"].size() == 3 && find("entity-name") == nullptr;
  })) << home->statusMessage();
  EXPECT_EQ((*term)["data"]["aliases"][2]["text"], Json("Inhalte"));
}

TEST_F(CollectionDialogRoadTest, ATemplateProjectEditedAndATermInGerman) {
  runRoad(l10n::AppLanguage::de, "de");
}

TEST_F(CollectionDialogRoadTest, ATemplateProjectEditedAndATermInEnglish) {
  runRoad(l10n::AppLanguage::en, "en");
}

}  // namespace collection_road
}  // namespace qavro::host
