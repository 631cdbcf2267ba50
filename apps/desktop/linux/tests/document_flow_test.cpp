// The window as the program builds it, driven inside the test's process: a
// vault named at launch opens, the toolbar makes a new note, the user clicks
// into it and types, the save pipeline commits, and the vault read anew from
// disk holds the text.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include "desktop_app/app_entry.h"
#include "desktop_app/system_look.h"
#include "desktop_app/ui_loop.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_list/document_list_view.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/home_wiring.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui_testing/harness.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/entity_structure.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::host {
namespace {

class DocumentFlowTest : public ui::testing::UiTest {
 protected:
  ~DocumentFlowTest() override {
    delete root;
    vardle::bridge::installProcessHostChannels(nullptr);
  }

  // Turns the loop, the manual clock and the workers' answers until `done`
  // holds; false after 30 s of wall time.
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      advance(std::chrono::milliseconds(50));
      QThread::msleep(5);
    }
    return done();
  }

  template <typename W = QWidget>
  W* find(const char* key) {
    return window().findChild<W*>(key);
  }

  void start(const std::string& vaultFolder) {
    // The window in German, whatever the machine's language.
    preferences->update(preferences->state().copyWith(
        [](device::AppPreferences::Values& values) { values.language = l10n::AppLanguage::de; }));
    vardle::bridge::installProcessHostChannels(host);
    HostHome content = homeScreenContent();
    app::AppServices services{
        .deviceStore = store,
        .preferences = preferences,
        .systemLook = std::make_shared<app::FixedSystemLook>(),
        .hostChannels = host,
        .vaultWorker = std::make_shared<vault_worker::VaultWorkerClient>(loop.executor()),
        .uiExecutor = loop.executor(),
        .focusTree = content.focusTree,
    };
    app::AppLaunch launch;
    launch.vaultFolder = vaultFolder;
    root =
        app::startApplication(std::move(services), std::move(launch), std::move(content.factory), &window());
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    window().resize(1200, 800);
    showWindow();
  }

  QTemporaryDir device;
  std::shared_ptr<device::LocalDeviceStore> store = std::make_shared<device::LocalDeviceStore>(
      device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", device.path().toStdString()}}});
  std::shared_ptr<device::PreferencesController> preferences =
      std::make_shared<device::PreferencesController>(*store);
  std::shared_ptr<vardle::bridge::InProcessHost> host = std::make_shared<vardle::bridge::InProcessHost>();
  app::UiLoop loop;
  QWidget* root = nullptr;
};

// The text of every block of every live document of the vault on disk.
std::vector<std::string> storedTexts(const std::string& vault) {
  std::vector<std::string> texts;
  const auto graph = vardle::vault_graph::open(vault);
  for (const auto& id : graph->currentDocumentHeads().keys()) {
    const vardle::Json state = graph->heads(id).front()->state();
    for (const auto& [blockId, block] : state["data"]["blocksById"].asObject())
      for (const vardle::Json& run : block["runs"].asArray())
        texts.push_back(state["data"]["title"].asString() + ": " + run["text"].asString());
  }
  return texts;
}

TEST_F(DocumentFlowTest, ANewNoteTypedIntoIsSavedInTheVault) {
  vardle::testkit::TemporaryVault vault;
  start(vault.path());
  ASSERT_TRUE(waitFor([&] {
    auto* button = find("action-new-note");
    return button && button->isVisible();
  })) << "the vault did not open";
  auto* home = window().findChild<home::HomeScreen*>();
  ASSERT_NE(home, nullptr);

  click(find("action-new-note"));
  ASSERT_TRUE(waitFor([&] {
    auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
    return editor && editor->isVisible() && !home->busy();
  })) << home->statusMessage();
  ASSERT_NE(find("document-title"), nullptr);

  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  auto* pane = find<pane::DocumentPane>("document-pane");
  ASSERT_NE(pane, nullptr);
  QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(60, 12));
  QApplication::processEvents();
  const int builds = pane->editorBuilds();
  // Typing marks the session dirty through status-only rebuilds: the pane
  // keeps its editor as it is.
  for (const char* typed : {"Hallo", " ", "Qavro"}) {
    QTest::keyClicks(editor, typed);
    QApplication::processEvents();
  }
  EXPECT_EQ(pane->editorBuilds(), builds);
  EXPECT_EQ(home->statusMessage(), "Änderungen offen");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  EXPECT_EQ(pane->editorWidgets(), 1);
  EXPECT_EQ(find<vardle::editor::BlockEditorView>("block-editor"), editor);

  const std::vector<std::string> texts = storedTexts(vault.path());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Neue Notiz: Hallo Qavro"), texts.end());

  if (const QByteArray shot = qgetenv("QAVRO_PANE_SCREENSHOT"); !shot.isEmpty())
    grabWindow().save(QString::fromLocal8Bit(shot));

  // The slash menu in the window: " /ueber" (folded like "über") offers the
  // headings first.
  QTest::keyClicks(editor, " /ueber");
  auto* menu = find("slash-menu");
  ASSERT_TRUE(menu && menu->isVisible());
  EXPECT_NE(find("slash-item-block.heading1"), nullptr);
  if (const QByteArray shot = qgetenv("QAVRO_SLASH_SCREENSHOT"); !shot.isEmpty())
    grabWindow().save(QString::fromLocal8Bit(shot));
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());
}

// A note first, then a meeting in its place: the pane changes its session.
TEST_F(DocumentFlowTest, ANewMeetingReplacesTheOpenNoteAndShowsItsHeader) {
  vardle::testkit::TemporaryVault vault;
  start(vault.path());
  ASSERT_TRUE(waitFor([&] {
    auto* button = find("action-new-meeting");
    return button && button->isVisible();
  }));
  auto* home = window().findChild<home::HomeScreen*>();
  click(find("action-new-note"));
  ASSERT_TRUE(waitFor([&] { return find("block-editor") && !home->busy(); })) << home->statusMessage();
  EXPECT_EQ(find("meeting-header"), nullptr);
  click(find("action-new-meeting"));
  ASSERT_TRUE(waitFor([&] { return find("meeting-header") && !home->busy(); })) << home->statusMessage();
  EXPECT_NE(find("meeting-date"), nullptr);
  const std::vector<std::string> texts = storedTexts(vault.path());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Neues Meeting: Entscheidungen"), texts.end());
  if (const QByteArray shot = qgetenv("QAVRO_MEETING_SCREENSHOT"); !shot.isEmpty())
    grabWindow().save(QString::fromLocal8Bit(shot));
}

// A project "Haus" holding the document "Plan", and a topic "Lesen", written
// into the vault before the program opens it; ids in that order.
std::vector<std::string> writeStructure(vardle::testkit::TemporaryVault& vault) {
  using vardle::Json;
  auto entity = [](const char* kind, std::uint64_t seed, const char* name) {
    Json state = vardle::testkit::aggregate(kind, seed);
    Json data = state["data"];
    data.mutableObject().set("name", Json(name));
    data.mutableObject().set("archived", Json(false));
    if (std::string_view(kind) == "topic") data.mutableObject().set("parentTopicId", Json());
    state.mutableObject().set("data", data);
    return vardle::entity_structure::withEntityStructure(state, std::nullopt, std::nullopt, true,
                                                         {.pinned = false, .status = "active"});
  };
  const Json project = entity("project", 501, "Haus");
  const Json topic = entity("topic", 502, "Lesen");
  Json document = vardle::testkit::documentState(2, 503);
  Json data = document["data"];
  data.mutableObject().set("title", Json("Plan"));
  data.mutableObject().set("projectIds", Json(vardle::JsonArray{project["id"]}));
  data.mutableObject().set("primaryProjectId", project["id"]);
  data.mutableObject().set("topicIds", Json(vardle::JsonArray{}));
  data.mutableObject().set("parentDocumentId", Json());
  document.mutableObject().set("data", data);
  std::vector<Json> states{project, topic, document};
  vardle::VaultWriter::ExpectedHeads heads;
  for (const Json& state : states)
    heads[state["id"].asString()] = {};
  vault.writer.beginWrite().commitSnapshots(states, heads, "edit_document");
  return {project["id"].asString(), document["id"].asString(), topic["id"].asString()};
}

TEST_F(DocumentFlowTest, APinFromTheEntityMenuAndADroppedDocumentAreInTheVaultAfterAReopen) {
  vardle::testkit::TemporaryVault vault;
  const std::vector<std::string> ids = writeStructure(vault);
  const std::string &project = ids[0], &document = ids[1], &topic = ids[2];
  auto stored = [&](const std::string& id) {
    return vardle::vault_graph::open(vault.path())->heads(id).front()->state();
  };
  start(vault.path());
  const std::string projectRow = "structure-s:projects/p:" + project;
  const std::string topicRow = "structure-s:topics/t:" + topic;
  ASSERT_TRUE(waitFor([&] { return find(projectRow.c_str()) && find(topicRow.c_str()); }))
      << "the list shows no project and topic rows";
  auto* home = window().findChild<home::HomeScreen*>();

  // The entity menu's "Oben anheften", chosen through the row's node.
  find<QAbstractButton>(("structure-menu-" + project).c_str())->click();
  ASSERT_TRUE(waitFor([&] { return find("m-menu-rows") != nullptr; }));
  QWidget* rows = find("m-menu-rows");
  const int pin = ui::paintedRowWithKey(rows, "structure-menu-pin");
  ASSERT_GE(pin, 0);
  QAccessible::queryAccessibleInterface(rows)->child(pin)->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(waitFor([&] { return vardle::entity_structure::entityPinnedOf(stored(project)); }))
      << home->statusMessage();
  // The list shows the vault as it now is, the project under "pinned", once
  // the reload after the commit is over.
  ASSERT_TRUE(waitFor([&] { return find(("structure-s:pinned/p:" + project).c_str()) && !home->busy(); }));

  // The document dropped from the project onto the topic moves there (the
  // list's drop, as the topic row's drop handler calls it).
  auto* list = window().findChild<document_list::DocumentListView*>("document-list");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->drop("s:topics/t:" + topic, document_structure::DocumentDrag{document, project}, false))
      << "the topic row takes the drop";
  ASSERT_TRUE(waitFor([&] {
    const vardle::Json data = stored(document)["data"];
    return data["topicIds"] == vardle::Json(vardle::JsonArray{vardle::Json(topic)}) &&
           data["projectIds"] == vardle::Json(vardle::JsonArray{});
  })) << home->statusMessage();
  EXPECT_TRUE(stored(document)["data"]["primaryProjectId"].isNull());
  // The list, reloaded, counts the document under the topic.
  EXPECT_TRUE(waitFor([&] {
    for (const auto& row : list->rows())
      if (row.key == "s:topics/t:" + topic) return row.count == 1 && !home->busy();
    return false;
  }));
}

}  // namespace
}  // namespace qavro::host
