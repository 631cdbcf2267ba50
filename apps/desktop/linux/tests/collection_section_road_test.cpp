// The projects and topics sections in the window as the program builds it,
// driven inside the test's process through keys and pointer: Strg+5 shows
// the projects as an outline (the pinned project first), the sort menu
// switches to name order (stored in the device preferences), a tile selects
// a project whose details list its sub-project, its topic and its filed
// note; the note opens in the documents section; "Bearbeiten" renames the
// project through the dialog, checked in the vault on disk; "Aufgaben
// ansehen" shows the task section filtered to the project's subtree; Strg+6
// shows the topics.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QTest>

#include "desktop_document_pane/document_pane.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/collection_view.h"
#include "desktop_state/navigation_state.h"
#include "desktop_tasks/task_list_state.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/painted_rows.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace collection_section_road {

using vardle::Json;
namespace kit = vardle::testkit;

// Walks through the projects and topics sections of one window over a vault seeded with three
// projects, a topic and two notes. The keys and clicks go through pressSection, chooseMenuEntry
// and click; the results are read from the view's rows, from labels and, for the rename, from the
// vault on disk. State carries over from step to step: the name order picked early must still hold
// after a visit to the documents section, and the project selected there is the one renamed and
// used as the task filter. Moving a step therefore changes what the later ones may expect.
const std::string kZeta = kit::numberedId(861), kAlpha = kit::numberedId(862), kAnnex = kit::numberedId(863);
const std::string kResearch = kit::numberedId(864), kNote = kit::numberedId(865);
// The task is a block inside the task note, so it has an id of its own but is not committed as a
// separate object.
const std::string kTaskNote = kit::numberedId(866), kTask = kit::numberedId(867);

// Builds a project or a topic from the same set of fields. Its place below another object is given
// in `structure`, for a topic under a project too, while a topic's own parentTopicId stays null.
Json collectionNamed(const std::string& id, const std::string& kind, const std::string& name,
                     Json structure = Json::object()) {
  Json data = Json::object({{"name", name},
                            {"description", kind == "project" ? "Beschreibung von " + name : ""},
                            {"iconId", kind == "project" ? "folder" : "topic"},
                            {"colorToken", nullptr},
                            {"descriptionDocumentId", nullptr},
                            {"archived", false}});
  if (kind == "topic") data.mutableObject().set("parentTopicId", Json());
  Json extensions = Json::object();
  // An empty structure leaves the extension out entirely, as for "Alpha", which is neither pinned
  // nor nested.
  if (!structure.asObject().empty()) extensions.mutableObject().set("qavro.structure", std::move(structure));
  return kit::aggregateEnvelope(id, kind, std::move(data), std::move(extensions));
}

// Reads the vault afresh for each call. No head or several heads give an empty Json, so a rename
// that ended in a conflict would not pass for a stored one.
Json onDisk(const std::string& vault, const std::string& id) {
  const auto heads = kit::openGraph(vault)->heads(id);
  return heads.size() == 1 ? heads.front()->state() : Json();
}

class CollectionSectionRoadTest : public WindowInProcessTest {
 protected:
  people::CollectionView* view(const std::string& kind) {
    return find<people::CollectionView>("collection-view-" + kind);
  }
  // Looks up the outline slot by the object's id and then the tile within it. The result is null
  // while either of them does not exist, so callers can poll with it.
  ui::MEntityTile* tileOf(const std::string& id) {
    QWidget* slot = find<QWidget>("collection-outline-" + id);
    return slot ? slot->findChild<ui::MEntityTile*>() : nullptr;
  }
  // Takes the order from the view's rows rather than from positions on screen. The row's
  // documentId holds the id of the project or topic here. Without a view the list is empty and a
  // polled comparison just fails until the view appears.
  std::vector<std::string> shownOrder(const std::string& kind) {
    std::vector<std::string> ids;
    if (auto* shown = view(kind))
      for (const auto& row : shown->rows())
        ids.push_back(row.documentId);
    return ids;
  }
  // Expects that the caller has already clicked the button that opens the menu; the wait only
  // covers the time until its rows are there.
  void chooseMenuEntry(const std::string& key) {
    ASSERT_TRUE(waitFor([&] { return find("m-menu-rows") != nullptr; })) << key;
    settle();
    QWidget* rows = find("m-menu-rows");
    const int row = ui::paintedRowWithKey(rows, QString::fromStdString(key));
    ASSERT_GE(row, 0) << key;
    // The rows are painted in one widget, so the entry is pressed through its accessible child
    // with the same index.
    QAccessible::queryAccessibleInterface(rows)->child(row)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([&] { return find("m-menu-rows") == nullptr; }));
    settle();
  }
  void pressSection(Qt::Key key) {
    // The key goes to the widget with the focus, as it would from a keyboard, and to the window
    // itself if nothing has the focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), key,
                    Qt::ControlModifier);
  }
  void runRoad(l10n::AppLanguage language, const std::string& shots);
};

void CollectionSectionRoadTest::runRoad(l10n::AppLanguage language, const std::string& shots) {
  kit::TemporaryVault vault;
  // Zeta was due yesterday (local day) and aims at a goal.
  const std::string yesterday = QDate::currentDate().addDays(-1).toString("yyyy-MM-dd").toStdString();
  {
    Json task = kit::blockWithRuns(kTask, "task", kit::taskAttrs({}),
                                   Json::array({kit::textRun("Fundament gießen")}));
    Json tasksNote = kit::aggregateEnvelope(kTaskNote, "document",
                                            kit::noteData(kit::idArray({kTask}), kit::blockMap({task})));
    Json data = tasksNote["data"];
    data.mutableObject().set("title", Json("Aufgabenliste"));
    // The task note is filed in "Anbau", not in "Zeta", so the open task shown for Zeta below can
    // only come from its sub-project.
    data.mutableObject().set("projectIds", Json::array({kAnnex}));
    data.mutableObject().set("primaryProjectId", Json(kAnnex));
    tasksNote.mutableObject().set("data", data);
    Json note = kit::aggregateEnvelope(kNote, "document", kit::noteData(Json::array(), Json::object()));
    data = note["data"];
    data.mutableObject().set("title", Json("Bauplan"));
    data.mutableObject().set("projectIds", Json::array({kZeta}));
    data.mutableObject().set("primaryProjectId", Json(kZeta));
    note.mutableObject().set("data", data);
    Json zeta = collectionNamed(kZeta, "project", "Zeta", Json::object({{"pinned", true}}));
    // The plan is added to the extensions that are already there; setting a fresh object would
    // drop the pinned mark that collectionNamed stored.
    zeta.mutableObject().set(
        "extensions", kit::withMember(zeta["extensions"], "qavro.project",
                                      Json::object({{"due", yesterday}, {"goal", "Rohbau vor dem Winter"}})));
    std::vector<Json> states{
        zeta,
        collectionNamed(kAlpha, "project", "Alpha"),
        collectionNamed(kAnnex, "project", "Anbau", Json::object({{"parentId", kZeta}})),
        collectionNamed(kResearch, "topic", "Recherche", Json::object({{"parentId", kZeta}})),
        note,
        tasksNote,
    };
    vardle::VaultWriter::ExpectedHeads heads;
    // Gives every new object an entry with no expected heads, so the list matches the states
    // committed together below.
    for (const Json& state : states)
      heads[state["id"].asString()] = {};
    vault.writer.beginWrite().commitSnapshots(states, heads, "create_project");
  }
  home::HomeScreen* home = openWindow(vault.path(), language);
  ASSERT_NE(home, nullptr);
  const std::string noteId = kNote;
  auto shot = [&](const char* name) {
    if (const QByteArray folder = qgetenv("QAVRO_COLLECTION_VIEW_SCREENSHOTS"); !folder.isEmpty())
      grabWindow().save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(shots) + "-" + name +
                        ".png");
  };

  // Strg+5: the projects, the pinned "Zeta" first with "Anbau" below it.
  pressSection(Qt::Key_5);
  ASSERT_TRUE(waitFor([&] {
    auto* shown = view("project");
    return shown && shown->isVisible() && tileOf(kAlpha) != nullptr;
  })) << home->section();
  EXPECT_EQ(home->section(), state::section::kProjects);
  // Zeta, Alpha and Anbau make 3; the topic "Recherche" does not count although it lies under
  // Zeta.
  EXPECT_EQ(find<QLabel>("collection-count")->text(), "3");
  EXPECT_EQ(shownOrder("project"), (std::vector<std::string>{kZeta, kAnnex, kAlpha}));
  // The nested tile must start further right than its parent. Both positions are mapped to the
  // window first, because each tile sits in a slot of its own and its local x would say nothing.
  EXPECT_GT(tileOf(kAnnex)->mapTo(&window(), QPoint(0, 0)).x(),
            tileOf(kZeta)->mapTo(&window(), QPoint(0, 0)).x());

  // The sort menu: by name.
  click(find("collection-sort-project"));
  chooseMenuEntry("collection-sort-name");
  // By name the pinned project loses its first place, but the nesting stays: Anbau remains below
  // Zeta, where a flat sort would give Alpha, Anbau, Zeta.
  ASSERT_TRUE(waitFor([&] {
    return shownOrder("project") == std::vector<std::string>{kAlpha, kZeta, kAnnex};
  }));

  // Zeta's details: its sub-project, its topic, its note.
  click(tileOf(kZeta));
  // Selection and details are awaited together, since the checks that follow read widgets of the
  // details.
  ASSERT_TRUE(
      waitFor([&] { return home->navigation().projectId == kZeta && find("collection-nested-" + kAnnex); }));
  settle();
  EXPECT_EQ(view("project")->shownEntry(), kZeta);
  EXPECT_NE(find("collection-nested-" + kResearch), nullptr);
  EXPECT_NE(find("collection-document-" + noteId), nullptr);
  EXPECT_EQ(find<QLabel>("collection-name")->text(), "Zeta");
  // Its plan, late since yesterday, and the open task of its sub-project.
  EXPECT_EQ(find<QLabel>("collection-goal")->text(), "Rohbau vor dem Winter");
  // The expected text is built with the same translation and date functions, so one check serves
  // both languages.
  EXPECT_EQ(find<QLabel>("collection-plan")->text().toStdString(),
            l10n::tr("Fällig seit {0} ({1} Tage)", {i18n::formatIsoDay(yesterday), "1"}));
  EXPECT_EQ(find<QLabel>("collection-open-tasks")->text().toStdString(),
            l10n::tr("Offene Aufgaben ({0})", {"1"}));
  EXPECT_NE(find("collection-task-" + kTask), nullptr);
  shot("project");

  // The note opens in the documents section.
  click(find("collection-document-" + noteId));
  // The pane may exist before it has a session, so both are tested before the id is read.
  ASSERT_TRUE(waitFor([&] {
    auto* pane = find<pane::DocumentPane>("document-pane");
    return home->section() == state::section::kDocuments && pane && pane->session() &&
           pane->session()->id() == noteId;
  }));

  // Back in the section, Zeta is still selected; "Bearbeiten" renames it.
  pressSection(Qt::Key_5);
  ASSERT_TRUE(waitFor([&] {
    auto* shown = view("project");
    return shown && shown->isVisible() && find("collection-edit") != nullptr && !home->busy();
  }));
  EXPECT_EQ(view("project")->shownEntry(), kZeta);
  EXPECT_EQ(shownOrder("project"), (std::vector<std::string>{kAlpha, kZeta, kAnnex})) << "the order is kept";
  click(find("collection-edit"));
  ASSERT_TRUE(waitFor([&] { return find("entity-name") != nullptr; }));
  settle();
  typeInto("entity-name", "Zeta Neubau");
  click(find("entity-save"));
  // The old name is on disk until the save is through; the wait also covers the dialog closing and
  // the screen becoming idle.
  ASSERT_TRUE(waitFor([&] {
    return onDisk(vault.path(), kZeta)["data"]["name"] == Json("Zeta Neubau") &&
           find("entity-name") == nullptr && !home->busy();
  })) << home->statusMessage();
  // The label is awaited separately, as the new name on disk does not yet mean that the details
  // have been redrawn.
  ASSERT_TRUE(waitFor([&] {
    auto* name = find<QLabel>("collection-name");
    return name && name->text() == "Zeta Neubau";
  }));
  // The rename must leave the rest of the object alone, here the pinned mark in its extensions.
  EXPECT_EQ(onDisk(vault.path(), kZeta)["extensions"]["qavro.structure"]["pinned"], Json(true));

  // "Aufgaben ansehen": the task section, filtered to Zeta and what lies in it.
  click(find("collection-tasks"));
  ASSERT_TRUE(waitFor([&] { return home->section() == state::section::kTasks; }));
  const tasks::TaskFilters& filters =
      home->mirror().container().read(tasks::task_list_state::taskListQueryProvider).filters;
  EXPECT_EQ(filters.projectId, kZeta);
  // Without the nested flag the filter would name Zeta alone, and the task filed in Anbau would
  // not belong to it.
  EXPECT_TRUE(filters.nested);

  // Strg+6: the topics, "Recherche" shown with its place under Zeta.
  pressSection(Qt::Key_6);
  ASSERT_TRUE(waitFor([&] {
    auto* shown = view("topic");
    return shown && shown->isVisible() && find("collection-path-" + kZeta) != nullptr;
  })) << home->section();
  // Nothing was clicked in this section: the vault's single topic is shown on its own.
  EXPECT_EQ(view("topic")->shownEntry(), kResearch);
  settle();
  shot("topic");
}

TEST_F(CollectionSectionRoadTest, ProjectsSortedSelectedOpenedAndEditedInGerman) {
  runRoad(l10n::AppLanguage::de, "de");
}

TEST_F(CollectionSectionRoadTest, ProjectsSortedSelectedOpenedAndEditedInEnglish) {
  runRoad(l10n::AppLanguage::en, "en");
}

}  // namespace collection_section_road
}  // namespace qavro::host
