// The window as the program builds it, driven inside the test's process: a
// vault named at launch opens, the toolbar makes a new note, the user clicks
// into it and types, the save pipeline commits, and the vault read anew from
// disk holds the text.

#include <gtest/gtest.h>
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
#include "desktop_ui_testing/harness.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/vault_graph_open.h"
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

  // Opens the vault named at launch and makes a new note in it: the home
  // screen, or null when the vault or the note did not show.
  home::HomeScreen* startWithNewNote(const std::string& vaultFolder) {
    start(vaultFolder);
    const bool opened = waitFor([&] {
      auto* button = find("action-new-note");
      return button && button->isVisible();
    });
    auto* home = window().findChild<home::HomeScreen*>();
    if (!opened || home == nullptr) return nullptr;
    click(find("action-new-note"));
    return waitFor([&] { return find("block-editor") && !home->busy(); }) ? home : nullptr;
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

// "[[" in a second note offers the first one by its title; the chosen
// reference is text of the note, and a Ctrl+click on it opens the first note.
TEST_F(DocumentFlowTest, AReferencePickedAfterTwoBracketsOpensItsDocument) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  auto* pane = find<pane::DocumentPane>("document-pane");
  auto* title = find<QLineEdit>("document-title");
  title->setFocus();
  title->selectAll();
  QTest::keyClicks(title, "Projektplan");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  const std::string first = pane->session()->id();

  click(find("action-new-note"));
  ASSERT_TRUE(waitFor([&] { return pane->session() && pane->session()->id() != first && !home->busy(); }))
      << home->statusMessage();
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(60, 12));
  QTest::keyClicks(editor, "[[projekt");
  auto* menu = find("slash-menu");
  ASSERT_TRUE(menu && menu->isVisible());
  ASSERT_NE(find(("slash-item-link." + first).c_str()), nullptr);
  if (const QByteArray shot = qgetenv("QAVRO_LINK_SCREENSHOT"); !shot.isEmpty())
    grabWindow().save(QString::fromLocal8Bit(shot));
  QTest::keyClick(editor, Qt::Key_Return);
  const auto& document = editor->controller().engine().document();
  const std::string block = document.rootBlockIds().front();
  EXPECT_EQ(document.block(block).text(), u"Projektplan");

  // Ctrl+click on the reference opens the first note in the pane.
  editor->ensurePolished();
  QApplication::processEvents();
  vardle::editor::RenderBlockText* text = editor->textOf(block);
  ASSERT_NE(text, nullptr);
  const QRectF caret = text->caretRect(4).translated(text->origin());
  const QPoint at(int(caret.center().x()), int(caret.center().y()) - editor->verticalScrollBar()->value());
  QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
  ASSERT_TRUE(waitFor([&] { return pane->session() && pane->session()->id() == first && !home->busy(); }))
      << home->statusMessage();
  EXPECT_EQ(title->text(), "Projektplan");

  // A reference to an object the vault does not hold says so.
  auto* opened = find<vardle::editor::BlockEditorView>("block-editor");
  vardle::editor::EditorController& control = opened->controller();
  const std::string firstBlock = control.engine().document().rootBlockIds().front();
  control.select(vardle::editor::DocSelection::collapsed({firstBlock, 0}));
  control.run([](vardle::editor::EditorEngine& engine) {
    return vardle::editor::insertReference(engine, "Weg", "00000000-0000-4000-8000-00000000dead", "document");
  });
  opened->setFocus();
  QTest::keyClick(opened, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(home->statusMessage(), "Das verlinkte Ziel ist lokal nicht verfügbar.");
}

// A note first, then a meeting in its place: the pane changes its session.
TEST_F(DocumentFlowTest, ANewMeetingReplacesTheOpenNoteAndShowsItsHeader) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  EXPECT_EQ(find("meeting-header"), nullptr);
  click(find("action-new-meeting"));
  ASSERT_TRUE(waitFor([&] { return find("meeting-header") && !home->busy(); })) << home->statusMessage();
  EXPECT_NE(find("meeting-date"), nullptr);
  const std::vector<std::string> texts = storedTexts(vault.path());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Neues Meeting: Entscheidungen"), texts.end());
  if (const QByteArray shot = qgetenv("QAVRO_MEETING_SCREENSHOT"); !shot.isEmpty())
    grabWindow().save(QString::fromLocal8Bit(shot));
}

}  // namespace
}  // namespace qavro::host
