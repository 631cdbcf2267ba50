// The people section in the window as the program builds it, driven inside
// the test's process through keys and pointer: Strg+4 shows it, a tile
// selects a person, the birthday block, the meetings and the open tasks show;
// the description note is created and opened; a person is merged from the
// tile's menu and the merge undone from the merged list; a meeting opens in
// the documents section. Each change is checked in the vault on disk.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/people_view.h"
#include "desktop_state/navigation_state.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/painted_rows.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace people_section_road {

using vardle::Json;
namespace kit = vardle::testkit;

const std::string kAda = kit::numberedId(811), kBea = kit::numberedId(812), kCy = kit::numberedId(813);
const std::string kMeeting = kit::numberedId(821), kTasks = kit::numberedId(822);
const std::string kTask = kit::numberedId(831), kDoneTask = kit::numberedId(832),
                  kPara = kit::numberedId(833);

Json personNamed(const std::string& id, const std::string& name, Json extensions = Json::object()) {
  return kit::aggregateEnvelope(id, "person",
                                Json::object({{"name", name},
                                              {"role", nullptr},
                                              {"team", nullptr},
                                              {"email", nullptr},
                                              {"descriptionDocumentId", nullptr},
                                              {"archived", false}}),
                                std::move(extensions));
}

// A birthday `days` ahead of today's local date.
Json birthdayIn(int days) {
  using namespace std::chrono;
  const year_month_day today{floor<std::chrono::days>(system_clock::now())};
  const year_month_day day{sys_days(today) + std::chrono::days(days)};
  return Json::object(
      {{"qavro.person", Json::object({{"birthday", Json::object({{"month", int(unsigned(day.month()))},
                                                                 {"day", int(unsigned(day.day()))},
                                                                 {"year", 1990}})}})}});
}

Json documentWith(const std::string& id, const std::string& title, const std::string& type, Json meeting,
                  const std::vector<Json>& blocks) {
  std::vector<std::string> roots;
  for (const Json& block : blocks)
    roots.push_back(block["id"].asString());
  Json data = kit::noteData(kit::idArray(roots), kit::blockMap(blocks));
  data.mutableObject().set("title", title);
  data.mutableObject().set("documentType", type);
  data.mutableObject().set("meeting", std::move(meeting));
  return kit::aggregateEnvelope(id, "document", std::move(data));
}

Json onDisk(const std::string& vault, const std::string& id) {
  const auto heads = kit::openGraph(vault)->heads(id);
  return heads.size() == 1 ? heads.front()->state() : Json();
}

class PeopleSectionRoadTest : public WindowInProcessTest {
 protected:
  // The tile of a person in the lazy list (built while visible).
  ui::MEntityTile* tileOf(const std::string& id) {
    QWidget* slot = find<QWidget>("person-" + id);
    return slot ? slot->findChild<ui::MEntityTile*>() : nullptr;
  }
  // Chooses the open menu's row `key` through its accessibility node.
  void chooseMenuEntry(const std::string& key) {
    ASSERT_TRUE(waitFor([&] { return find("m-menu-rows") != nullptr; })) << key;
    settle();
    QWidget* rows = find("m-menu-rows");
    const int row = ui::paintedRowWithKey(rows, QString::fromStdString(key));
    ASSERT_GE(row, 0) << key;
    QAccessible::queryAccessibleInterface(rows)->child(row)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    settle();
  }
  void runRoad(l10n::AppLanguage language, const std::string& shots);
};

void PeopleSectionRoadTest::runRoad(l10n::AppLanguage language, const std::string& shots) {
  kit::TemporaryVault vault;
  {
    const Json meeting = Json::object(
        {{"when", Json::object({{"kind", "date"}, {"date", "2026-03-09"}, {"timeZone", "Europe/Berlin"}})},
         {"participantIds", kit::idArray({kAda})},
         {"location", nullptr},
         {"url", nullptr}});
    kit::TaskFields open;
    open.assigneeIds = kit::idArray({kAda});
    open.due = Json::object({{"kind", "date"}, {"date", "2026-04-01"}, {"timeZone", "Europe/Berlin"}});
    kit::TaskFields done = open;
    done.status = "done";
    done.completedAt = Json("2026-01-03T00:00:00.000Z");
    std::vector<Json> states{
        personNamed(kAda, "Ada Lovelace", birthdayIn(2)),
        personNamed(kBea, "Bea Barth"),
        personNamed(kCy, "Cy Clark", birthdayIn(20)),
        documentWith(kMeeting, "Planung Q2", "meeting", meeting, {kit::paragraphBlock(kPara, "Agenda")}),
        documentWith(
            kTasks, "Aufgaben", "note", nullptr,
            {kit::blockWithRuns(kTask, "task", kit::taskAttrs(open), Json::array({kit::textRun("Bericht")})),
             kit::blockWithRuns(kDoneTask, "task", kit::taskAttrs(done),
                                Json::array({kit::textRun("Erledigt")}))}),
    };
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states)
      heads[state["id"].asString()] = {};
    vault.writer.beginWrite().commitSnapshots(states, heads, "create_document");
  }
  home::HomeScreen* home = openWindow(vault.path(), language);
  ASSERT_NE(home, nullptr);
  auto shot = [&](const char* name) {
    if (const QByteArray folder = qgetenv("QAVRO_PEOPLE_SCREENSHOTS"); !folder.isEmpty())
      grabWindow().save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(shots) + "-" + name +
                        ".png");
  };

  // Strg+4 shows the people section: three people, Ada's birthday ahead.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_4,
                  Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] {
    auto* view = find<people::PeopleView>("people-view");
    return view && view->isVisible() && tileOf(kBea) != nullptr;
  })) << home->section();
  EXPECT_EQ(find<QLabel>("people-count")->text(), "3");
  ASSERT_NE(find("upcoming-birthday-" + kAda), nullptr);
  EXPECT_EQ(find("upcoming-birthday-" + kCy), nullptr);  // 20 days away

  // Ada (first by name) is shown; a click on Bea's tile shows her, the
  // birthday row shows Ada again.
  auto* view = find<people::PeopleView>("people-view");
  EXPECT_EQ(view->shownPerson(), kAda);
  click(tileOf(kBea));
  ASSERT_TRUE(waitFor([&] { return view->shownPerson() == kBea; }));
  EXPECT_EQ(home->navigation().personId, kBea);
  EXPECT_EQ(find("person-fact-birthday"), nullptr);  // Bea has none
  click(find("upcoming-birthday-" + kAda));
  ASSERT_TRUE(waitFor([&] { return view->shownPerson() == kAda && find("person-task-" + kTask); }));
  settle();
  EXPECT_NE(find("person-meeting-" + kMeeting), nullptr);
  EXPECT_NE(find("person-fact-birthday"), nullptr);
  EXPECT_EQ(find("person-task-" + kDoneTask), nullptr);
  shot("person");

  // The description note: created on disk, linked from Ada, opened.
  click(find("person-note"));
  ASSERT_TRUE(waitFor([&] {
    return onDisk(vault.path(), kAda)["data"]["descriptionDocumentId"].isString() && !home->busy() &&
           home->section() == state::section::kDocuments;
  })) << home->statusMessage();
  const std::string note = onDisk(vault.path(), kAda)["data"]["descriptionDocumentId"].asString();
  ASSERT_TRUE(waitFor([&] {
    auto* pane = find<pane::DocumentPane>("document-pane");
    return pane && pane->session() && pane->session()->id() == note;
  }));

  // Back in the section, Bea merges into Ada from her tile's menu.
  home->goToSection(state::section::kPeople);
  ASSERT_TRUE(waitFor([&] { return tileOf(kBea) != nullptr && find<QWidget>("people-view")->isVisible(); }));
  view = find<people::PeopleView>("people-view");
  click(tileOf(kBea), Qt::RightButton);
  chooseMenuEntry("person-menu-merge");
  ASSERT_TRUE(waitFor([&] { return find("merge-into-" + kAda) != nullptr; })) << home->statusMessage();
  settle();
  click(find("merge-into-" + kAda));
  ASSERT_TRUE(waitFor([&] { return find("confirm-merge-person") != nullptr; }));
  settle();
  click(find("confirm-merge-person"));
  ASSERT_TRUE(waitFor([&] { return onDisk(vault.path(), kBea)["deletedAt"].isString() && !home->busy(); }))
      << home->statusMessage();

  // Ada lists the merge under her own name for Bea; "Zurücknehmen" undoes it.
  std::string mergeId;
  ASSERT_TRUE(waitFor([&] {
    view = find<people::PeopleView>("people-view");
    for (QWidget* row : window().findChildren<QWidget*>())
      if (row->objectName().startsWith("person-merged-"))
        mergeId = row->objectName().mid(int(std::string("person-merged-").size())).toStdString();
    return view && view->shownPerson() == kAda && !mergeId.empty();
  })) << home->statusMessage();
  EXPECT_EQ(tileOf(kBea), nullptr);
  EXPECT_EQ(find<QLabel>("people-count")->text(), "2");
  shot("merged");
  click(find("person-unmerge-" + mergeId));
  ASSERT_TRUE(waitFor([&] { return onDisk(vault.path(), kBea)["deletedAt"].isNull() && !home->busy(); }))
      << home->statusMessage();
  ASSERT_TRUE(
      waitFor([&] { return tileOf(kBea) != nullptr && find("person-merged-" + mergeId) == nullptr; }));
  EXPECT_TRUE(onDisk(vault.path(), mergeId)["deletedAt"].isString());

  // A click on the empty list opens the background menu with "Person hinzufügen".
  auto* list = find<document_list::LazyRowList>("people-list");
  ASSERT_NE(list, nullptr);
  click(list->viewport(), Qt::RightButton, QPoint(40, list->viewport()->height() - 10));
  chooseMenuEntry("people-menu-new");
  ASSERT_TRUE(waitFor([&] { return find("person-cancel") != nullptr; }));
  settle();
  click(find("person-cancel"));
  ASSERT_TRUE(waitFor([&] { return find("person-cancel") == nullptr; }));

  // The meeting opens in the documents section.
  ASSERT_TRUE(waitFor([&] { return find("person-meeting-" + kMeeting) != nullptr; }));
  click(find("person-meeting-" + kMeeting));
  ASSERT_TRUE(waitFor([&] {
    auto* pane = find<pane::DocumentPane>("document-pane");
    return home->section() == state::section::kDocuments && pane && pane->session() &&
           pane->session()->id() == kMeeting;
  }));
  EXPECT_EQ(find<pane::DocumentPane>("document-pane")->session()->document()["data"]["title"],
            Json("Planung Q2"));
}

TEST_F(PeopleSectionRoadTest, ShowsPeopleMergesAndUndoesInGerman) { runRoad(l10n::AppLanguage::de, "de"); }

TEST_F(PeopleSectionRoadTest, ShowsPeopleMergesAndUndoesInEnglish) { runRoad(l10n::AppLanguage::en, "en"); }

}  // namespace people_section_road
}  // namespace qavro::host
