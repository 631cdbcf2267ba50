// People in the window as the program builds it, driven inside the test's
// process through keys and pointer: a new person from a meeting's
// participant picker, a person shown from a reference and edited, two
// people merged and the merge undone, the own person marked, each checked in
// the vault on disk.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include "desktop_app/app_entry.h"
#include "desktop_app/system_look.h"
#include "desktop_app/ui_loop.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/home_wiring.h"
#include "desktop_people/people_view.h"
#include "desktop_state/navigation_state.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace people_flow {

using vardle::Json;

const std::string kAda = vardle::testkit::numberedId(701), kAdaL = vardle::testkit::numberedId(702);

Json personNamed(const std::string& id, const std::string& name) {
  return vardle::testkit::personAggregate(id, name);
}

// The single head of an object of the vault on disk.
Json onDisk(const std::string& vault, const std::string& id) {
  const auto heads = vardle::testkit::openGraph(vault)->heads(id);
  return heads.size() == 1 ? heads.front()->state() : Json();
}

class PeopleFlowTest : public WindowInProcessTest {
 protected:
  // Opens the menu of `opener` with a click, then moves with `keys` and
  // takes the highlighted row with Enter.
  void chooseInMenu(QWidget* opener, std::vector<Qt::Key> keys) {
    ASSERT_NE(opener, nullptr);
    click(opener);
    ASSERT_TRUE(waitFor([&] { return window().findChild<ui::MMenuRoute*>() != nullptr; }));
    settle();
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    for (Qt::Key key : keys)
      QTest::keyClick(target, key);
    QTest::keyClick(target, Qt::Key_Return);
    settle();
  }
  QString participantLabel(const std::string& id) {
    auto* chip = find<QAbstractButton>("meeting-participant-" + id);
    return chip ? chip->accessibleName() : QString();
  }
  void shoot(const char* variable) {
    if (const QByteArray shot = qgetenv(variable); !shot.isEmpty())
      grabWindow().save(QString::fromLocal8Bit(shot));
  }

  // The road of the test, in `language`.
  void runRoad(l10n::AppLanguage language, const char* shotPrefix);
};

void PeopleFlowTest::runRoad(l10n::AppLanguage language, const char* shots) {
  vardle::testkit::TemporaryVault vault;
  {
    std::vector<Json> people{personNamed(kAda, "Ada"), personNamed(kAdaL, "Ada L.")};
    vault.writer.beginWrite().commitSnapshots(people, {{kAda, {}}, {kAdaL, {}}}, "create_person");
  }
  home::HomeScreen* home = openWindow(vault.path(), language);
  ASSERT_NE(home, nullptr);
  const std::string shot = std::string(shots);
  auto shotNamed = [&](const char* name) {
    if (const QByteArray folder = qgetenv("QAVRO_PEOPLE_SCREENSHOTS"); !folder.isEmpty())
      grabWindow().save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(shot) + "-" + name +
                        ".png");
  };

  // A new meeting; its participant picker makes a new person.
  click(find("action-new-meeting"));
  ASSERT_TRUE(waitFor([&] { return find("meeting-add-participant") && !home->busy(); }))
      << home->statusMessage();
  auto* pane = find<pane::DocumentPane>("document-pane");
  const std::string meeting = pane->session()->id();
  // The picker's last row is "Neue Person anlegen…".
  chooseInMenu(find("meeting-add-participant"), {Qt::Key_End});
  ASSERT_TRUE(waitFor([&] { return find("person-name") != nullptr; }));
  settle();
  shotNamed("new-person");
  typeInto("person-name", "  Carla Neu ");
  typeInto("person-birthday", language == l10n::AppLanguage::en ? "5/17/1990" : "17.05.1990");
  pressEnterIn("person-birthday");
  std::string carla;
  ASSERT_TRUE(waitFor([&] {
    const auto graph = vardle::testkit::openGraph(vault.path());
    for (const std::string& id : graph->objectIds()) {
      const auto heads = graph->heads(id);
      if (heads.size() == 1 && heads.front()->state()["data"]["name"] == Json("Carla Neu")) carla = id;
    }
    return !carla.empty() && find("person-name") == nullptr && !home->busy();
  })) << home->statusMessage();
  EXPECT_EQ(onDisk(vault.path(), carla)["extensions"]["qavro.person"]["birthday"],
            Json::object({{"month", 5}, {"day", 17}, {"year", 1990}}));
  ASSERT_TRUE(waitFor([&] { return find("meeting-participant-" + carla) != nullptr; }));

  // Both Adas join; the chips show their names.
  // Each time the first person offered: "Ada", then "Ada L.".
  for (const std::string& id : {kAda, kAdaL}) {
    chooseInMenu(find("meeting-add-participant"), {Qt::Key_Home});
    ASSERT_TRUE(waitFor([&] { return find("meeting-participant-" + id) != nullptr; })) << id;
  }
  EXPECT_TRUE(participantLabel(kAdaL).contains("Ada L.")) << participantLabel(kAdaL).toStdString();

  // A reference to "Ada L." typed with "@" opens her dialog; the role is edited.
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  ASSERT_NE(editor, nullptr);
  QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(60, 12));
  QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);  // the empty paragraph at the end
  // Key by key, the event loop turning between the keys as for a user.
  for (const char* key : {"@", "A", "d", "a"}) {
    QTest::keyClicks(editor, key);
    QApplication::processEvents();
  }
  ASSERT_TRUE(waitFor([&] { return find("slash-item-link." + kAdaL) != nullptr; }));
  QTest::keyClick(editor, Qt::Key_Down);
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  // The reference ends the last paragraph: the caret goes before its end
  // and Ctrl+Shift+Enter opens it (the editor may be a new one after a reload).
  auto openReferenceAtCaret = [&] {
    auto* shown = find<vardle::editor::BlockEditorView>("block-editor");
    ASSERT_NE(shown, nullptr);
    shown->setFocus();
    QTest::keyClick(shown, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(shown, Qt::Key_Left);
    QTest::keyClick(shown, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  };
  // The reference shows her in the people section; "Bearbeiten" opens her dialog.
  openReferenceAtCaret();
  ASSERT_TRUE(waitFor([&] {
    auto* view = find<people::PeopleView>("people-view");
    return view && view->isVisible() && view->shownPerson() == kAdaL && find("person-edit");
  })) << home->statusMessage();
  click(find("person-edit"));
  ASSERT_TRUE(waitFor([&] { return find("person-role") != nullptr; })) << home->statusMessage();
  settle();
  EXPECT_EQ(find<ui::MTextField>("person-name")->text(), "Ada L.");
  shotNamed("edit-person");
  typeInto("person-role", "Leitung");
  pressEnterIn("person-role");
  ASSERT_TRUE(waitFor([&] {
    return onDisk(vault.path(), kAdaL)["data"]["role"] == Json("Leitung") && find("person-role") == nullptr;
  })) << home->statusMessage();

  // Back in the meeting, "Ada L." (the selected person) merges into "Ada":
  // the person to keep chosen, the merge confirmed.
  home->goToSection(state::section::kDocuments);
  ASSERT_TRUE(waitFor([&] {
    auto* shown = find<vardle::editor::BlockEditorView>("block-editor");
    return shown && shown->isVisible() && !home->busy();
  }));
  menuCommand("person.merge");
  ASSERT_TRUE(waitFor([&] { return find("merge-into-" + kAda) != nullptr; }));
  settle();
  shotNamed("merge-pick");
  click(find("merge-into-" + kAda));
  ASSERT_TRUE(waitFor([&] { return find("confirm-merge-person") != nullptr; }));
  settle();
  shotNamed("merge-confirm");
  click(find("confirm-merge-person"));
  const std::string mergedText = l10n::tr("„{0}“ wurde in „{1}“ zusammengeführt.", {"Ada L.", "Ada"});
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == mergedText && !home->busy(); }))
      << home->statusMessage();
  EXPECT_TRUE(onDisk(vault.path(), kAdaL)["deletedAt"].isString());
  const Json participants = onDisk(vault.path(), meeting)["data"]["meeting"]["participantIds"];
  EXPECT_EQ(participants, vardle::testkit::idArray({carla, kAda})) << participants.dump();

  // The reference to the merged-away person shows the survivor.
  openReferenceAtCaret();
  ASSERT_TRUE(waitFor([&] {
    auto* view = find<people::PeopleView>("people-view");
    return view && view->isVisible() && view->shownPerson() == kAda;
  })) << home->statusMessage();
  home->goToSection(state::section::kDocuments);
  ASSERT_TRUE(waitFor(
      [&] { return find("meeting-add-participant") && find("meeting-add-participant")->isVisible(); }));

  // The merge is undone: "Ada L." is back, the meeting names her again.
  menuCommand("person.undoMerge");
  ASSERT_TRUE(waitFor([&] { return find("pick-query") != nullptr; }));
  settle();
  shotNamed("undo-pick");
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] {
    return home->statusMessage() == l10n::tr("Zusammenführung zurückgenommen.") && !home->busy();
  })) << home->statusMessage();
  EXPECT_TRUE(onDisk(vault.path(), kAdaL)["deletedAt"].isNull());
  EXPECT_EQ(onDisk(vault.path(), meeting)["data"]["meeting"]["participantIds"],
            vardle::testkit::idArray({carla, kAda, kAdaL}));
  // After the undo the chip names her again.
  ASSERT_TRUE(waitFor([&] { return find("meeting-participant-" + kAdaL) != nullptr; }));
  EXPECT_TRUE(participantLabel(kAdaL).contains("Ada L.")) << participantLabel(kAdaL).toStdString();
  shotNamed("undone");

  // "Das bin ich": Carla is marked as the vault's own person (once the
  // undo's picker has gone).
  ASSERT_TRUE(waitFor([&] { return find("pick-query") == nullptr; }));
  menuCommand("person.setSelf");
  ASSERT_TRUE(waitFor([&] { return find("pick-query") != nullptr; }));
  typeInto("pick-query", "Carla");
  pressEnterIn("pick-query");
  const std::string marked = l10n::tr("„{0}“ ist jetzt als „Ich“ markiert.", {"Carla Neu"});
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == marked && !home->busy(); }))
      << home->statusMessage();
  const auto graph = vardle::testkit::openGraph(vault.path());
  Json self;
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    if (heads.size() == 1 && heads.front()->state()["kind"] == Json("workspace_settings"))
      self = heads.front()->state()["data"]["selfPersonId"];
  }
  EXPECT_EQ(self, Json(carla));
}

TEST_F(PeopleFlowTest, ANewPersonAnEditMergeAndUndoInGerman) { runRoad(l10n::AppLanguage::de, "de"); }

TEST_F(PeopleFlowTest, ANewPersonAnEditMergeAndUndoInEnglish) { runRoad(l10n::AppLanguage::en, "en"); }

}  // namespace people_flow
}  // namespace qavro::host
