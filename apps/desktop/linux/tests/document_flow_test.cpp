// The window as the program builds it, driven inside the test's process: a
// vault named at launch opens, the toolbar makes a new note, the user clicks
// into it and types, the save pipeline commits, and the vault read anew from
// disk holds the text.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <fstream>
#include <iterator>
#include <set>

#include "desktop_app/app_entry.h"
#include "desktop_app/system_look.h"
#include "desktop_app/ui_loop.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_list/document_list_view.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/home_wiring.h"
#include "desktop_host/host_program.h"
#include "desktop_state/vault_commands.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

class DocumentFlowTest : public ui::testing::UiTest {
 protected:
  ~DocumentFlowTest() override {
    delete root;
    vardle::bridge::installProcessHostChannels(nullptr);
  }

  // Turns the loop, the manual clock (50 ms a turn) and the workers' answers
  // until `done` holds; false after `turns` turns (30 s of wall time).
  bool waitFor(const std::function<bool()>& done, int turns = 3000) {
    for (int i = 0; i < turns; ++i) {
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

  // The window in German (or `language`), whatever the machine's language.
  void start(const std::string& vaultFolder, l10n::AppLanguage language = l10n::AppLanguage::de) {
    preferences->update(preferences->state().copyWith(
        [language](device::AppPreferences::Values& values) { values.language = language; }));
    vardle::bridge::installProcessHostChannels(host);
    HostHome content = homeScreenContent();
    census = content.census;
    app::AppServices services{
        .deviceStore = store,
        .preferences = preferences,
        .systemLook = std::make_shared<app::FixedSystemLook>(),
        .hostChannels = host,
        .vaultWorker = std::make_shared<vault_worker::VaultWorkerClient>(
            loop.executor(), vault_worker::VaultWorkerOptions{.files = vardle::FileSystem::posix()}),
        .uiExecutor = loop.executor(),
        .uiLoop = &loop.eventLoop(),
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
  std::shared_ptr<WiringCensus> census;

  // The window over `vaultFolder`, once its vault is open; null when it did
  // not open.
  home::HomeScreen* openWindow(const std::string& vaultFolder) {
    start(vaultFolder);
    const bool opened = waitFor([&] {
      auto* button = find("action-new-note");
      return button && button->isVisible();
    });
    EXPECT_TRUE(opened) << "the vault did not open";
    return opened ? window().findChild<home::HomeScreen*>() : nullptr;
  }
  // A window command as the host's menu items send it.
  void menuCommand(const std::string& id) {
    host->sendToLibrary(vardle::bridge::channels::kAppMenu,
                        vardle::bridge::MethodCall{"command", vardle::Json(id)},
                        [](vardle::bridge::ChannelReply) {});
  }
  // A new note, open in the main view once the window is idle again.
  std::string newNote(home::HomeScreen& home) {
    const auto before = home.documentSessions().active();
    click(find("action-new-note"));
    const bool opened = waitFor([&] {
      const auto now = home.documentSessions().active();
      return now && now != before && !home.busy() && find("block-editor");
    });
    EXPECT_TRUE(opened) << home.statusMessage();
    return opened ? home.documentSessions().active()->id() : std::string();
  }
  void typeInto(vardle::editor::BlockEditorView* editor, const char* text) {
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(60, 12));
    QApplication::processEvents();
    typeKeys(editor, text);
  }
  // Key by key, the event loop turning between the keys as between a
  // user's key presses (the typing hooks act on the next turn).
  static void typeKeys(QWidget* editor, const char* text) {
    for (const QChar key : QString::fromUtf8(text)) {
      QTest::keyClicks(editor, QString(key));
      QApplication::processEvents();
    }
  }
  void shoot(const char* variable) {
    if (const QByteArray shot = qgetenv(variable); !shot.isEmpty())
      grabWindow().save(QString::fromLocal8Bit(shot));
  }
};

// The single head state of a document of the vault on disk.
vardle::Json storedState(const std::string& vault, const std::string& documentId) {
  const auto graph = vardle::testkit::openGraph(vault);
  const auto heads = graph->heads(documentId);
  return heads.size() == 1 ? heads.front()->state() : vardle::Json();
}

// The text of every block of every live document of the vault on disk.
std::vector<std::string> storedTexts(const std::string& vault) {
  std::vector<std::string> texts;
  const auto graph = vardle::testkit::openGraph(vault);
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
  auto* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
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
  typeKeys(editor, " /ueber");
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
  typeKeys(editor, "[[projekt");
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
  // After the vault worker's owner and redirect lookups, which answer later.
  EXPECT_TRUE(waitFor([&] {
    return home->statusMessage() == "Das verlinkte Ziel ist lokal nicht verfügbar.";
  })) << home->statusMessage();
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

// The second view, chosen from the window's "Dokument" menu, edits another
// document in a session of its own: its edits are saved into that
// document, the main one stays as it was.
TEST_F(DocumentFlowTest, TheSecondViewEditsAnotherDocumentInItsOwnSession) {
  vardle::testkit::TemporaryVault vault;
  auto* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  const std::string first = newNote(*home);
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "Erste");
  ASSERT_TRUE(waitFor([&] {
    return storedState(vault.path(), first)["data"]["rootBlockIds"].size() > 0 &&
           home->statusMessage() == "Änderungen gespeichert";
  }));
  const std::string second = newNote(*home);
  ASSERT_NE(first, second);

  menuCommand("view.openSecond");
  const std::string row = "supersede-" + first;
  ASSERT_TRUE(waitFor([&] { return find(row.c_str()) != nullptr; })) << "the picker offers the first note";
  EXPECT_NE(find(("supersede-" + second).c_str()), nullptr) << "and the open one";
  click(find(row.c_str()));
  ASSERT_TRUE(waitFor([&] {
    auto* subtitle = find<QLabel>("second-subtitle");
    return subtitle && subtitle->isVisible() &&
           subtitle->text() == "Zweite Ansicht · eigenes Dokument, bearbeitbar";
  }));
  ASSERT_NE(home->documentSessions().second(), nullptr);
  EXPECT_EQ(home->documentSessions().second()->id(), first);
  EXPECT_EQ(home->documentSessions().active()->id(), second);

  auto* secondEditor = find("second-view")->findChild<vardle::editor::BlockEditorView*>();
  ASSERT_NE(secondEditor, nullptr);
  const std::optional<std::string> openedOn = home->documentSessions().second()->revisionHash;
  typeInto(secondEditor, " daneben");
  EXPECT_TRUE(home->documentSessions().second()->dirty) << "the edit marks the second session";
  EXPECT_FALSE(home->documentSessions().active()->dirty) << "not the main one";
  // A save clears the mark once its draft is written, before its commit
  // lands: the disk is read only after the session took the head its save
  // committed and the window says so.
  ASSERT_TRUE(waitFor([&] {
    const auto& own = *home->documentSessions().second();
    return !own.dirty && own.revisionHash != openedOn && !home->busy() &&
           home->statusMessage() == "Änderungen gespeichert";
  })) << home->statusMessage();
  const std::vector<std::string> texts = storedTexts(vault.path());
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [](const std::string& text) { return text.find("daneben") != std::string::npos; }),
            texts.end());
  shoot("QAVRO_SECOND_SCREENSHOT");

  // The typing hooks serve the second view's own session: "- " there makes a
  // bullet item of its document, and "/" after a space opens its pane's menu.
  QTest::keyClick(secondEditor, Qt::Key_End);
  QTest::keyClick(secondEditor, Qt::Key_Return);
  for (const char* key : {"-", " ", "P", " ", "/"}) {
    QTest::keyClicks(secondEditor, key);
    QApplication::processEvents();
  }
  {
    const vardle::editor::EditorDocument& own =
        documents::editorOf(*home->documentSessions().second())->document();
    const vardle::editor::Block& last = own.block(own.rootBlockIds().back());
    EXPECT_EQ(last.type(), "bullet_item");
    EXPECT_EQ(last.text(), u"P /");
    auto* menu = find("second-view")->findChild<QWidget*>("slash-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    QTest::keyClick(secondEditor, Qt::Key_Escape);
    const vardle::editor::EditorDocument& main =
        documents::editorOf(*home->documentSessions().active())->document();
    for (const std::string& id : main.rootBlockIds())
      EXPECT_NE(main.block(id).type(), "bullet_item") << "the main document is untouched";
  }

  // A reference clicked in the second view opens its target in the main
  // view; the second view keeps its own document.
  const std::string third = newNote(*home);
  ASSERT_EQ(home->documentSessions().second()->id(), first);
  secondEditor = find("second-view")->findChild<vardle::editor::BlockEditorView*>();
  ASSERT_NE(secondEditor, nullptr);
  ASSERT_TRUE(secondEditor->delegate().openReference);
  EXPECT_FALSE(secondEditor->delegate().openWebCard) << "web cards do not open from the second view";
  secondEditor->delegate().openReference(second, "document");
  ASSERT_TRUE(waitFor([&] { return home->documentSessions().active()->id() == second && !home->busy(); }));
  EXPECT_EQ(home->documentSessions().second()->id(), first);
  EXPECT_NE(third, second);

  // Opening the second view's document in the main view takes its session
  // over: the main view edits it, the second view shares it.
  const state::DocumentSessionPtr own = home->documentSessions().second();
  click(find("second-open-main"));
  ASSERT_TRUE(waitFor([&] { return home->documentSessions().active() == own && !home->busy(); }));
  EXPECT_EQ(home->documentSessions().second(), nullptr);
}

// "In der Hauptansicht öffnen" of a read-only second view opens its document
// at the block the view names, with the caret in that block, which flashes.
TEST_F(DocumentFlowTest, OpeningTheSecondViewsDocumentInTheMainViewGoesToItsBlock) {
  vardle::testkit::TemporaryVault vault;
  auto* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  const std::string first = newNote(*home);
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  typeInto(editor, "Eins");
  QTest::keyClick(editor, Qt::Key_Return);
  QTest::keyClicks(editor, "Zwei");
  ASSERT_TRUE(waitFor([&] { return storedState(vault.path(), first)["data"]["rootBlockIds"].size() >= 2; }));
  const vardle::Json roots = storedState(vault.path(), first)["data"]["rootBlockIds"];
  const std::string target = roots[roots.size() - 1].asString();
  newNote(*home);
  // Named directly, as the navigation history restores it: the read-only form.
  home->setSecondPlace(first, target);
  ASSERT_TRUE(waitFor([&] {
    auto* open = find("second-open-main");
    return open && open->isVisible() && find(("second-block-" + target).c_str());
  }));
  click(find("second-open-main"));
  ASSERT_TRUE(waitFor([&] {
    const auto main = home->documentSessions().active();
    return main && main->id() == first && !home->busy() && !home->secondDocumentId();
  }));
  auto* mainEditor = find<vardle::editor::BlockEditorView>("block-editor");
  ASSERT_NE(mainEditor, nullptr);
  const auto selection = mainEditor->controller().engine().selection();
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->extent.blockId, target);
  EXPECT_TRUE(waitFor([&] { return mainEditor->flashBlock() == target; })) << "the named block flashes";
}

// Files dropped on the document area go into the vault's asset store and
// become an image block and an attachment block of the open note; what is
// not a single file is refused with a message, as are more than ten files.
TEST_F(DocumentFlowTest, FilesDroppedOnTheAreaBecomeBlocksOfTheOpenNote) {
  QTemporaryDir files;
  const QString picture = files.filePath("bild.png");
  QImage image(160, 90, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  ASSERT_TRUE(image.save(picture));
  const QString text = files.filePath("notiz.txt");
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Protokoll");
  }
  vardle::testkit::TemporaryVault vault;
  auto* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  const std::string id = newNote(*home);
  QWidget* target = find("file-drop-area");
  ASSERT_NE(target, nullptr);

  auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(600, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(600, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
  };
  struct Refusal {
    QList<QUrl> urls;
    const char* message;
  };
  QList<QUrl> eleven;
  for (int i = 0; i < 11; ++i)
    eleven.push_back(QUrl::fromLocalFile(text));
  for (const Refusal& refusal :
       {Refusal{{QUrl::fromLocalFile(files.path())},
                "Nur einzelne Dateien können abgelegt werden, keine Ordner oder Verknüpfungen."},
        Refusal{eleven, "Es können höchstens 10 Dateien gleichzeitig abgelegt werden."}}) {
    drop(refusal.urls);
    EXPECT_TRUE(waitFor([&] { return home->statusMessage() == refusal.message; })) << home->statusMessage();
  }

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(picture), QUrl::fromLocalFile(text)});
  QDragEnterEvent enter(QPoint(600, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  ASSERT_TRUE(find("drop-overlay")->isVisible());
  EXPECT_EQ(find("drop-overlay")->geometry(), find("document-area")->rect()) << "over the whole area";
  shoot("QAVRO_DROP_HOVER_SCREENSHOT");
  QDropEvent dropped(QPointF(600, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropped);
  EXPECT_FALSE(find("drop-overlay")->isVisible());
  // Each file is confirmed on its own dialog, which names it.
  for (const char* name : {"bild.png", "notiz.txt"}) {
    QAbstractButton* confirm = nullptr;
    ASSERT_TRUE(waitFor([&] {
      for (auto* line : home->window()->findChildren<QLabel*>("attachment-confirm-text")) {
        QWidget* dialog = line;
        while (dialog && dialog->objectName() != "attachment-confirm-dialog")
          dialog = dialog->parentWidget();
        if (dialog && line->isVisible() && line->text().contains(name))
          confirm = dialog->findChild<QAbstractButton*>("attachment-confirm");
      }
      return confirm != nullptr;
    })) << name;
    confirm->click();
  }

  // Both blocks reach the stored note, in drop order, with their assets.
  std::vector<vardle::Json> assets;
  ASSERT_TRUE(waitFor([&] {
    const vardle::Json state = storedState(vault.path(), id);
    if (!state.isObject()) return false;
    assets.clear();
    std::vector<std::string> types;
    for (const vardle::Json& root : state["data"]["rootBlockIds"].asArray()) {
      const vardle::Json& block = state["data"]["blocksById"][root.asString()];
      const std::string type = block["type"].asString();
      if (type == "image" || type == "attachment") {
        types.push_back(type);
        assets.push_back(block["attrs"]);
      }
    }
    return types == std::vector<std::string>{"image", "attachment"} && !home->busy();
  })) << home->statusMessage();
  EXPECT_EQ(assets[0]["asset"]["name"].asString(), "bild.png");
  EXPECT_EQ(assets[0]["asset"]["mediaType"].asString(), "image/png");
  EXPECT_EQ(assets[0]["width"].asInt(), 160);
  EXPECT_EQ(assets[0]["height"].asInt(), 90);
  EXPECT_EQ(assets[1]["asset"]["name"].asString(), "notiz.txt");
  EXPECT_EQ(assets[1]["asset"]["length"].asInt(), 9);
  for (const vardle::Json& attrs : assets) {
    const std::string hash = attrs["asset"]["hash"].asString();
    EXPECT_TRUE(QFile::exists(
        QString::fromStdString(vault.path() + "/assets/" + hash.substr(0, 2) + "/" + hash + ".bin")))
        << hash;
  }
  // The editor shows the picture, read back from the vault and verified.
  EXPECT_TRUE(waitFor([&] {
    const QImage shot = grabWindow();
    int blue = 0;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2)
        blue += shot.pixelColor(x, y) == QColor(40, 120, 200) ? 1 : 0;
    return blue > 1000;
  }));
  shoot("QAVRO_DROP_SCREENSHOT");
  // The window closes once the note is saved.
  EXPECT_TRUE(waitFor([&] {
    return !home->documentSessions().active()->dirty && home->statusMessage() == "Änderungen gespeichert";
  })) << home->statusMessage();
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
    return vardle::testkit::openGraph(vault.path())->heads(id).front()->state();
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

// Filing the open note right after typing into it: the drop saves the typed
// text first and holds the running mark through its own commit and reload,
// during which the editor takes no text; afterwards the note follows its new
// head and what is typed next is saved on it: one head on disk with the
// filing and both words, no conflict and no read-only refusal.
TEST_F(DocumentFlowTest, TheOpenNoteFiledRightAfterTypingKeepsOneHeadWithTheFilingAndTheText) {
  vardle::testkit::TemporaryVault vault;
  const std::vector<std::string> ids = writeStructure(vault);
  const std::string& topic = ids[2];
  home::HomeScreen* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  const std::string note = newNote(*home);
  ASSERT_FALSE(note.empty());
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "Vorher");
  auto* list = window().findChild<document_list::DocumentListView*>("document-list");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitFor([&] { return find(("structure-s:topics/t:" + topic).c_str()) != nullptr; }));
  // Watched after every event the application dispatches: the running mark
  // and, once the window has rebuilt under it, the editor's read-only flag.
  struct Watch : QObject {
    std::function<void()> check;
    bool eventFilter(QObject*, QEvent*) override {
      check();
      return false;
    }
  } watch;
  bool sawRunning = false, sawReadOnly = false;
  watch.check = [&] {
    if (!home->busy()) return;
    sawRunning = true;
    auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
    sawReadOnly = sawReadOnly || (editor && editor->controller().engine().readOnly());
  };
  qApp->installEventFilter(&watch);
  ASSERT_TRUE(list->drop("s:topics/t:" + topic, document_structure::DocumentDrag{note, std::nullopt}, false))
      << "the topic row takes the drop";
  std::vector<std::string> statuses;
  ASSERT_TRUE(waitFor([&] {
    statuses.push_back(home->statusMessage());
    const vardle::Json stored = storedState(vault.path(), note);
    return stored.isObject() &&
           stored["data"]["topicIds"] == vardle::Json(vardle::JsonArray{vardle::Json(topic)}) &&
           !home->busy();
  })) << home->statusMessage();
  qApp->removeEventFilter(&watch);
  EXPECT_TRUE(sawRunning) << "the filing ran under the running mark";
  EXPECT_TRUE(sawReadOnly) << "the editor took no text while the filing ran";
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  ASSERT_NE(editor, nullptr);
  typeInto(editor, "");
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, " nachher");
  ASSERT_TRUE(waitFor([&] {
    statuses.push_back(home->statusMessage());
    return home->statusMessage() == "Änderungen gespeichert" && !home->documentSessions().active()->dirty;
  })) << home->statusMessage();
  for (const std::string& status : statuses)
    EXPECT_EQ(status.find("Schreibgeschützt"), std::string::npos) << status;
  const vardle::Json stored = storedState(vault.path(), note);
  ASSERT_TRUE(stored.isObject()) << "the note has no single head";
  EXPECT_EQ(stored["data"]["topicIds"], vardle::Json(vardle::JsonArray{vardle::Json(topic)}));
  const std::vector<std::string> texts = storedTexts(vault.path());
  EXPECT_NE(
      std::find_if(texts.begin(), texts.end(),
                   [](const std::string& text) { return text.find("Vorher nachher") != std::string::npos; }),
      texts.end())
      << ::testing::PrintToString(texts);
}

TEST_F(DocumentFlowTest, TheEntityMenuOpensTheOverviewFilesANewNoteMergesAndArchives) {
  vardle::testkit::TemporaryVault vault;
  const std::vector<std::string> ids = writeStructure(vault);
  const std::string &project = ids[0], &topic = ids[2];
  start(vault.path());
  const std::string projectRow = "structure-s:projects/p:" + project;
  ASSERT_TRUE(waitFor([&] { return find(projectRow.c_str()) != nullptr; }));
  auto* home = window().findChild<home::HomeScreen*>();
  // Chooses `key` in the entity menu of `entity`; false when it is disabled.
  auto choose = [&](const std::string& entity, const char* key) {
    find<QAbstractButton>(("structure-menu-" + entity).c_str())->click();
    EXPECT_TRUE(waitFor([&] { return find("m-menu-rows") != nullptr; }));
    QWidget* rows = find("m-menu-rows");
    const int row = ui::paintedRowWithKey(rows, key);
    EXPECT_GE(row, 0) << key;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(rows)->child(row);
    const bool enabled = !node->state().disabled;
    if (enabled) {
      node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
      QTest::keyClick(rows, Qt::Key_Escape);
    }
    EXPECT_TRUE(waitFor([&] { return find("m-menu-rows") == nullptr; }));
    return enabled;
  };

  // The overview: the project selected in its own section.
  ASSERT_TRUE(choose(project, "structure-menu-overview"));
  ASSERT_TRUE(waitFor([&] {
    return home->section() == state::section::kProjects && home->navigation().projectId == project;
  }));
  home->setSection(state::section::kDocuments);
  ASSERT_TRUE(waitFor([&] { return find(projectRow.c_str()) != nullptr; }));

  // A new note under the project: committed, filed there, opened.
  const auto before = vardle::testkit::openGraph(vault.path())->transactions().size();
  ASSERT_TRUE(choose(project, "structure-menu-new-note"));
  std::optional<vardle::Json> created;
  ASSERT_TRUE(waitFor([&] {
    const auto graph = vardle::testkit::openGraph(vault.path());
    if (graph->transactions().size() == before) return false;
    for (const std::string& id : graph->objectIds()) {
      const auto heads = graph->heads(id);
      if (heads.size() == 1 && heads.front()->state()["data"]["title"] == vardle::Json("Neue Notiz"))
        created = heads.front()->state();
    }
    return created.has_value() && !home->busy();
  })) << home->statusMessage();
  EXPECT_EQ((*created)["data"]["projectIds"], vardle::Json(vardle::JsonArray{vardle::Json(project)}));
  EXPECT_EQ((*created)["data"]["primaryProjectId"], vardle::Json(project));

  // Merging the project into the topic: picked, confirmed, one commit; the
  // project's documents are filed under the topic and the project is gone.
  const std::string topicRow = "structure-s:topics/t:" + topic;
  ASSERT_TRUE(waitFor([&] { return find(topicRow.c_str()) != nullptr && !home->busy(); }));
  ASSERT_TRUE(choose(project, "structure-menu-merge"));
  ASSERT_TRUE(waitFor([&] { return find(("structure-move-" + topic).c_str()) != nullptr; }));
  EXPECT_EQ(find(("structure-move-" + project).c_str()), nullptr) << "not into itself";
  find<QAbstractButton>(("structure-move-" + topic).c_str())->click();
  ASSERT_TRUE(waitFor([&] { return find("confirm-merge-entity") != nullptr; }));
  find<QAbstractButton>("confirm-merge-entity")->click();
  // The merge is reported once the window has read the vault again, which
  // starts a turn after the commit lands: the report, not an idle moment
  // between the two, tells that it is done.
  ASSERT_TRUE(waitFor([&] {
    return !vardle::testkit::openGraph(vault.path())->heads(project).front()->state()["deletedAt"].isNull() &&
           home->statusMessage() == "„Haus“ zusammengeführt" && !home->busy();
  })) << home->statusMessage();
  const vardle::Json refiled = vardle::testkit::openGraph(vault.path())->heads(ids[1]).front()->state();
  EXPECT_EQ(refiled["data"]["topicIds"], vardle::Json(vardle::JsonArray{vardle::Json(topic)}));
  EXPECT_TRUE(waitFor([&] { return find(projectRow.c_str()) == nullptr; }));

  // Archiving the topic: stored, reported, and the row is gone.
  ASSERT_TRUE(choose(topic, "structure-menu-archive"));
  ASSERT_TRUE(waitFor([&] {
    return vardle::testkit::openGraph(vault.path())->heads(topic).front()->state()["data"]["archived"] ==
           vardle::Json(true);
  })) << home->statusMessage();
  EXPECT_TRUE(waitFor([&] {
    return find(topicRow.c_str()) == nullptr && home->statusMessage() == "„Lesen“ archiviert" &&
           !home->busy();
  })) << home->statusMessage();
}

// The English window's editor speaks English (its task hints and chips
// through the translation table), and a line break an input method commits
// while the slash menu is open applies the menu's item as Return does,
// instead of splitting the block; the vault on disk holds the heading.
TEST_F(DocumentFlowTest, TheEnglishEditorShowsEnglishTextsAndTheSlashMenuTakesAnInputMethodsLineBreak) {
  vardle::testkit::TemporaryVault vault;
  // The process-wide language goes back to German for the tests after this.
  struct GermanAfterwards {
    ~GermanAfterwards() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
  } german;
  start(vault.path(), l10n::AppLanguage::en);
  ASSERT_TRUE(waitFor([&] {
    auto* button = find("action-new-note");
    return button && button->isVisible();
  }));
  auto* home = window().findChild<home::HomeScreen*>();
  ASSERT_NE(home, nullptr);
  const std::string id = newNote(*home);
  ASSERT_FALSE(id.empty());
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->strings().dueLabel, "Due");
  EXPECT_EQ(editor->strings().automaticLabel, "Automatic");
  EXPECT_EQ(editor->strings().statusLabels.at("todo"), "Open");

  typeInto(editor, "Intro /heading");
  auto* menu = find("slash-menu");
  ASSERT_TRUE(menu && menu->isVisible());
  ASSERT_NE(find("slash-item-block.heading1"), nullptr);
  const std::size_t blocks = editor->controller().engine().document().order().size();
  QInputMethodEvent commit(QString(), {});
  commit.setCommitString(QStringLiteral("\n"));
  QApplication::sendEvent(editor, &commit);
  QApplication::processEvents();
  EXPECT_FALSE(menu->isVisible());
  const auto& document = editor->controller().engine().document();
  EXPECT_EQ(document.order().size(), blocks) << "the block was split";
  const auto caret = editor->controller().engine().selection();
  ASSERT_TRUE(caret);
  EXPECT_EQ(document.block(caret->extent.blockId).type(), "heading");
  ASSERT_TRUE(waitFor([&] {
    const vardle::Json state = storedState(vault.path(), id);
    if (state.isNull()) return false;
    for (const auto& [blockId, block] : state["data"]["blocksById"].asObject())
      if (block["type"] == vardle::Json("heading")) return !home->busy();
    return false;
  })) << home->statusMessage();
  shoot("QAVRO_ENGLISH_EDITOR_SCREENSHOT");
}

}  // namespace
}  // namespace qavro::host

namespace qavro::host {
namespace {

// The program's own wiring, built as the window builds it: every hook of
// the pipeline, the vault access, the panes, the area, the list, the frame,
// the home screen, the lifecycle and the host is set, or it is one of the
// named stand-ins, each with the issue that fills it; and no stand-in names
// a hook that is set or that does not exist.
TEST_F(DocumentFlowTest, EveryHookOfTheProgramIsWiredOrANamedStandIn) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  census->note("host", hooksOf(programHostServices("")));
  for (const char* owner :
       {"pipeline", "vault-access", "creation", "pane", "area", "list", "structure-writes", "home",
        "lifecycle", "frame", "host", "editor-host", "editor-services", "people"})
    EXPECT_TRUE(census->has(owner)) << owner << " was not built";
  std::set<std::string> known;
  for (const HookSlot& slot : census->slots()) {
    known.insert(slot.hook);
    const auto standIn = standInFor(slot.hook);
    if (slot.set)
      EXPECT_FALSE(standIn) << slot.hook << " is set: take it off the stand-in list";
    else
      EXPECT_TRUE(standIn) << slot.hook << " is empty and no stand-in";
  }
  for (const StandIn& entry : standIns()) {
    EXPECT_TRUE(known.contains(std::string(entry.hook))) << entry.hook << " is no hook of the program";
    EXPECT_FALSE(entry.filledBy.empty()) << entry.hook;
  }
}

// A change of the open, clean note written beside its editor (a filing, a
// sync tool's copy) moves the session onto the new head: the next edit is
// saved on it, with no conflict, and keeps the change.
TEST_F(DocumentFlowTest, AChangeBesideTheEditorOfACleanNoteIsNoConflictForTheNextEdit) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  typeInto(editor, "Erster");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  const std::string id = home->documentSessions().active()->id();

  // The tags change in a commit of their own, then the vault is read anew.
  const auto graph = home->vaultSession()->contents().graph;
  const auto heads = graph->heads(id);
  ASSERT_EQ(heads.size(), 1u);
  vardle::Json changed = heads.front()->state();
  changed.mutableObject().findMutable("data")->mutableObject().set(
      "tags", vardle::Json::array({vardle::Json("plan")}));
  bool committed = false;
  static_cast<app::AppRoot*>(root)
      ->context()
      .container()
      .read(state::vault_commands::vaultCommandBusProvider)
      ->commit(
          *home->writer(), "edit_document",
          vardle::Json::object({{id, vardle::Json::array({vardle::Json(heads.front()->revisionHash())})}}),
          vardle::JsonArray{changed}, std::nullopt,
          [&](state::CommandResult<std::string> done) { committed = done.ok(); });
  ASSERT_TRUE(waitFor([&] { return committed; }));
  menuCommand("vault.rescan");
  ASSERT_TRUE(waitFor([&] {
    const auto session = home->documentSessions().active();
    const auto now = home->vaultSession()->contents().graph->heads(id);
    return session && now.size() == 1 && now.front()->revisionHash() != heads.front()->revisionHash() &&
           session->revisionHash == now.front()->revisionHash() && !home->busy();
  })) << home->statusMessage();

  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), " Zweiter");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  const vardle::Json stored = storedState(vault.path(), id);
  ASSERT_TRUE(stored.isObject()) << "the note has no single head";
  EXPECT_EQ(stored["data"]["tags"], vardle::Json::array({vardle::Json("plan")}));
  const std::vector<std::string> texts = storedTexts(vault.path());
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [](const std::string& text) { return text.find("Zweiter") != std::string::npos; }),
            texts.end());
}

// Closing the vault takes its open note with it: no session, no editor, no
// undo step of the closed vault.
TEST_F(DocumentFlowTest, ClosingTheVaultClosesItsOpenDocument) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "Notiz");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  const state::DocumentSessionPtr open = home->documentSessions().active();
  menuCommand("vault.close");
  ASSERT_TRUE(waitFor([&] { return !home->vaultSession() && !home->busy(); })) << home->statusMessage();
  EXPECT_TRUE(waitFor([&] { return home->documentSessions().sessions().empty(); }));
  EXPECT_TRUE(open->disposed());
  EXPECT_TRUE(waitFor([&] {
    auto* editor = find<QWidget>("block-editor");
    return editor == nullptr || !editor->isVisible();
  }));
}

// 30 s after a save the window packs the vault's loose transactions (too few
// to make a pack here) and then runs the day's history thinning, which
// writes this device's acknowledgement into the vault and its record into
// the device's operation log; a second save the same day packs again but
// thins no more.
TEST_F(DocumentFlowTest, ASaveIsFollowedByPackingAndTheDaysThinningRun) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "Notiz");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  const std::filesystem::path acks = std::filesystem::path(vault.path()) / "revisions" / "acks";
  const std::string log = store->logs() + "/app.log";
  const auto logText = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto count = [](const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      ++n;
    return n;
  };
  EXPECT_FALSE(std::filesystem::exists(acks)) << "nothing thinned before the pack";
  advance(std::chrono::seconds(30));
  // Well before the thinning that follows the vault's activation by 120 s.
  ASSERT_TRUE(waitFor([&] { return count(logText(), "history_thinning") == 1; }, 400)) << logText();
  EXPECT_TRUE(std::filesystem::exists(acks) && !std::filesystem::is_empty(acks))
      << "this device acknowledged the vault's history";
  EXPECT_EQ(count(logText(), "\"pack\""), 0u) << "a pack that found too little is no failure";

  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "x");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }));
  advance(std::chrono::seconds(200));
  waitFor([] { return false; }, 100);
  EXPECT_EQ(count(logText(), "history_thinning"), 1u) << "once a day: " << logText();
}

// "Speicher & Verlauf" from the host's menu: the sizes of the vault on
// disk, the retention changed with keys and dismissed with Escape (the
// stored value stays), then lowered and closed with "Schließen", which asks
// first and then stores it and thins at once.
TEST_F(DocumentFlowTest, TheStorageDialogShowsTheVaultsSizesAndStoresTheRetentionOnlyWhenClosedByAButton) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "Notiz");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }));
  const auto retention = [&] { return preferences->state().values().historyRetentionDays; };
  ASSERT_EQ(retention(), 30);
  // Keys as the focused widget gets them.
  const auto press = [&](Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
    waitFor([] { return false; }, 4);
  };
  const auto typeKeys = [&](const char* keys) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClicks(target, keys);
    waitFor([] { return false; }, 4);
  };
  // The shown dialog (a closed one waits for its deferred deletion).
  const auto shownDialog = [&]() -> QWidget* {
    for (QWidget* dialog : window().findChildren<QWidget*>("history-storage"))
      if (dialog->isVisible()) return dialog;
    return nullptr;
  };
  const auto in = [&]<typename W = QWidget>(const char* key)->W* {
    QWidget* dialog = shownDialog();
    return dialog ? dialog->findChild<W*>(key) : nullptr;
  };
  const auto openDialog = [&] {
    menuCommand("vault.storage");
    return waitFor([&] { return shownDialog() != nullptr; });
  };

  ASSERT_TRUE(openDialog()) << home->statusMessage();
  // The readable copies: a walk of documents/ and entities/.
  std::int64_t copies = 0;
  for (const char* area : {"documents", "entities"})
    if (const auto folder = std::filesystem::path(vault.path()) / area; std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        copies += entry.is_regular_file() ? 1 : 0;
  auto* current = in.template operator()<QLabel>("storage-area-current");
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->text().endsWith(QStringLiteral("· %1 Dateien").arg(copies)))
      << current->text().toStdString();
  EXPECT_EQ(in.template operator()<QLabel>("history-thinning-status")->text().toStdString(),
            "In dieser Sitzung noch nicht geprüft.");
  shoot("QAVRO_STORAGE_SHOT");

  // Typing the start of a choice's label chooses it: "Aus".
  in("history-retention")->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), in("history-retention"));
  typeKeys("a");
  EXPECT_EQ(in.template operator()<ui::MSelect>("history-retention")->value().toLongLong(), 0);
  press(Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return shownDialog() == nullptr; }));
  waitFor([] { return false; }, 20);
  EXPECT_EQ(retention(), 30) << "Escape keeps the stored value";
  const auto logText = [&] {
    std::ifstream in(store->logs() + "/app.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(logText().find("history_thinning"), std::string::npos) << "and starts no thinning";

  // Lowered to 7 days and closed with "Schließen": asked first, then stored.
  ASSERT_TRUE(openDialog());
  in("history-retention")->setFocus();
  typeKeys("a");
  advance(std::chrono::milliseconds(1'000));  // past the type-ahead's pause
  typeKeys("n");
  EXPECT_EQ(in.template operator()<ui::MSelect>("history-retention")->value().toLongLong(), 7)
      << "\"nach 7 Tagen\"";
  click(in("storage-close"));
  ASSERT_TRUE(waitFor([&] { return find("retention-lower-confirm") != nullptr; }));
  EXPECT_EQ(retention(), 30) << "not before the answer";
  click(find("retention-lower-confirm"));
  ASSERT_TRUE(waitFor([&] { return retention() == 7; }));
  EXPECT_TRUE(waitFor([&] { return logText().find("history_thinning") != std::string::npos; }))
      << "a forced run";
  shoot("QAVRO_STORAGE_SHOT_BETWEEN");
  ASSERT_TRUE(waitFor([&] { return shownDialog() == nullptr; })) << "the dialog closed";
  ASSERT_TRUE(openDialog());
  EXPECT_NE(in.template operator()<QLabel>("history-thinning-status")->text().toStdString(),
            "In dieser Sitzung noch nicht geprüft.");
  shoot("QAVRO_STORAGE_SHOT_AFTER");
  click(in("storage-close"));
  EXPECT_TRUE(waitFor([&] { return shownDialog() == nullptr; }));
  EXPECT_EQ(retention(), 7);
}

// The storage dialog in English: its title, rows and the retention's labels.
TEST_F(DocumentFlowTest, TheStorageDialogSpeaksEnglishInAnEnglishWindow) {
  vardle::testkit::TemporaryVault vault;
  start(vault.path(), l10n::AppLanguage::en);
  ASSERT_TRUE(waitFor([&] {
    auto* button = find("action-new-note");
    return button && button->isVisible();
  }));
  menuCommand("vault.storage");
  ASSERT_TRUE(waitFor([&] {
    auto* dialog = find("history-storage");
    return dialog && dialog->isVisible();
  }));
  auto* dialog = find("history-storage");
  const auto texts = [&] {
    std::string all;
    for (auto* label : dialog->findChildren<QLabel*>())
      all += label->text().toStdString() + "\n";
    return all;
  };
  EXPECT_NE(texts().find("Storage & history"), std::string::npos) << texts();
  EXPECT_NE(texts().find("Not checked yet in this session."), std::string::npos) << texts();
  EXPECT_EQ(texts().find("Dateien"), std::string::npos) << texts();
  EXPECT_EQ(dialog->findChild<ui::MSelect*>("history-retention")->currentLabel().toStdString(),
            "after 30 days");
  waitFor([] { return false; }, 10);  // past the dialog's opening
  shoot("QAVRO_STORAGE_SHOT_EN");
}

// "Diagnose exportieren" from the host's menu: the dialog names the log
// file, the host's folder chooser answers, the copy lands in a new folder.
TEST_F(DocumentFlowTest, TheDiagnosticsExportCopiesTheLogIntoANewFolderOfTheChosenOne) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  const std::string log = store->logs() + "/app.log";
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(log); })) << "opening the vault is logged";
  QTemporaryDir target;
  host->setHostHandler(vardle::bridge::channels::kFolders, [&](const vardle::bridge::MethodCall& call,
                                                               vardle::bridge::Answer answer) {
    if (call.method == "chooseDirectory")
      return answer(vardle::bridge::ChannelReply::answer(vardle::Json(target.path().toStdString())));
    answer(vardle::bridge::ChannelReply::noHandler());
  });
  menuCommand("diagnostics.export");
  ASSERT_TRUE(waitFor([&] {
    auto* choose = find("diagnostics-choose");
    return choose && choose->isVisible();
  }));
  waitFor([] { return false; }, 10);  // past the dialog's opening
  shoot("QAVRO_DIAGNOSTICS_SHOT");
  click(find("diagnostics-choose"));
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Diagnose exportiert."; }))
      << home->statusMessage();
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(target.path().toStdString()))
    made.push_back(entry.path().filename().string());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("Qavro-Diagnose-"));
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(target.path().toStdString()) / made[0] / "app.log"));
}

// "Lokale App-Daten bereinigen" from the host's menu: the record of opened
// documents in the vault's device folder goes, the vault folder stays.
TEST_F(DocumentFlowTest, CleaningLocalDataRemovesTheDevicesRebuildableDataOnly) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "Notiz");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }));
  const std::string vaultId = home->vaultSession()->contents().graph->vaultId();
  const std::filesystem::path state = store->vaultState(vaultId, vault.path());
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(state / "opened-documents.json"); }));
  const auto texts = storedTexts(vault.path());
  menuCommand("app.cleanLocalData");
  ASSERT_TRUE(waitFor([&] {
    auto* confirm = find("cleanup-confirm");
    return confirm && confirm->isVisible();
  }));
  waitFor([] { return false; }, 10);  // past the dialog's opening
  shoot("QAVRO_CLEANUP_SHOT");
  click(find("cleanup-confirm"));
  ASSERT_TRUE(waitFor([&] {
    return home->statusMessage() ==
           "Index und Zwischenspeicher bereinigt; Entwürfe bleiben erhalten. Der Index wird neu aufgebaut.";
  })) << home->statusMessage();
  EXPECT_FALSE(std::filesystem::exists(state / "opened-documents.json"));
  EXPECT_EQ(storedTexts(vault.path()), texts) << "the vault is untouched";
}

// A recovery draft based on an older head asks before anything opens:
// "Später entscheiden" keeps the draft on disk and the note closed; "Beide
// Fassungen sichern" publishes it beside the head, a conflict on disk.
TEST_F(DocumentFlowTest, ADraftOnAnOlderHeadAsksLaterKeepsItAndBothVersionsMakeAConflict) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  typeInto(editor, "Alt");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  const state::DocumentSessionPtr first = home->documentSessions().active();
  const std::string id = first->id();
  const std::string older = *first->revisionHash;
  vardle::Json draft = first->currentState();
  draft.mutableObject().findMutable("data")->mutableObject().set("title",
                                                                 vardle::Json("Entwurf <b>fett</b>"));
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), " Neu");
  ASSERT_TRUE(waitFor([&] {
    return home->statusMessage() == "Änderungen gespeichert" && first->revisionHash != older;
  })) << home->statusMessage();
  newNote(*home);
  home->vaultSession()->journal()->write(draft, {older});

  host->sendToLibrary(
      vardle::bridge::channels::kDeepLinks,
      vardle::bridge::MethodCall{
          "open", vardle::Json("vardle://vault/" + home->writer()->vaultId() + "/object/" + id)},
      [](vardle::bridge::ChannelReply) {});
  ASSERT_TRUE(waitFor([&] { return find("recovery-dialog") && find("recovery-dialog")->isVisible(); }))
      << home->statusMessage();
  const auto labels = find("recovery-dialog")->findChildren<QLabel*>();
  const bool named = std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
    return label->text().contains("„Entwurf <b>fett</b>“") && label->textFormat() == Qt::PlainText;
  });
  EXPECT_TRUE(named) << "the draft's title is not shown as written";
  shoot("QAVRO_RECOVERY_SCREENSHOT");
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Lokaler Entwurf bleibt geschützt."; }))
      << home->statusMessage();
  EXPECT_NE(home->documentSessions().active()->id(), id);
  EXPECT_TRUE(home->vaultSession()->journal()->latest(id).has_value());

  // Asked again, "Beide Fassungen sichern" keeps both versions as a conflict.
  ASSERT_TRUE(waitFor([&] { return find("recovery-dialog") == nullptr; }));
  host->sendToLibrary(
      vardle::bridge::channels::kDeepLinks,
      vardle::bridge::MethodCall{
          "open", vardle::Json("vardle://vault/" + home->writer()->vaultId() + "/object/" + id)},
      [](vardle::bridge::ChannelReply) {});
  ASSERT_TRUE(waitFor([&] { return find("recovery-keep-both") && find("recovery-keep-both")->isVisible(); }))
      << home->statusMessage();
  click(find("recovery-keep-both"));
  ASSERT_TRUE(waitFor([&] {
    return home->statusMessage() == "Beide Fassungen im Revisionsgraphen gesichert; Konflikt offen.";
  })) << home->statusMessage();
  EXPECT_EQ(vardle::testkit::openGraph(vault.path())->heads(id).size(), 2u);
  EXPECT_FALSE(home->vaultSession()->journal()->latest(id).has_value());
}

// Ctrl+Z from outside the editor (the focused sidebar) undoes the open
// note's last edit; Ctrl+Y in the editor redoes it.
TEST_F(DocumentFlowTest, UndoAndRedoKeysReachTheEditorFromTheWholeWindow) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
  typeInto(editor, "Rueck");
  const auto& document = editor->controller().engine().document();
  const std::string block = document.rootBlockIds().front();
  ASSERT_EQ(document.block(block).text(), u"Rueck");
  QWidget* entry = find("nav-entry-0");
  ASSERT_NE(entry, nullptr);
  entry->setFocus();
  QTest::keyClick(entry, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(document.block(block).text(), u"");
  editor->setFocus();
  QTest::keyClick(editor, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(document.block(block).text(), u"Rueck");
}

// A document of the vault's own type shows that type's name in the list.
TEST_F(DocumentFlowTest, TheListNamesADocumentOfTheVaultsOwnType) {
  vardle::testkit::TemporaryVault vault;
  {
    const std::string typeId = vardle::testkit::numberedId(601);
    const std::string documentId = vardle::testkit::numberedId(602);
    const std::string block = vardle::testkit::numberedId(603);
    vardle::Json document = vardle::testkit::smallDocument(
        documentId, {block}, {vardle::testkit::paragraphBlock(block, "Tagesordnung")}, "Sitzung");
    document.mutableObject().findMutable("data")->mutableObject().set("documentType",
                                                                      vardle::Json("protokoll"));
    std::vector<vardle::Json> states{
        vardle::testkit::aggregateEnvelope(typeId, "document_type",
                                           vardle::Json::object({{"key", vardle::Json("protokoll")},
                                                                 {"name", vardle::Json("Protokoll")},
                                                                 {"iconId", vardle::Json("gavel")},
                                                                 {"colorToken", vardle::Json()},
                                                                 {"baseType", vardle::Json("note")},
                                                                 {"templateId", vardle::Json()}})),
        document};
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  home::HomeScreen* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  QString label;
  ASSERT_TRUE(waitFor([&] {
    auto* list = window().findChild<document_list::DocumentListView*>();
    if (list == nullptr) return false;
    for (const QWidget* row : list->findChildren<QWidget*>())
      if (row->accessibleName().startsWith("Sitzung")) label = row->accessibleName();
    return !label.isEmpty();
  }));
  EXPECT_TRUE(label.contains("Protokoll")) << label.toStdString();
}

// Opening another document remembers the place left: Alt+Left goes back
// to it, Alt+Right forward again.
TEST_F(DocumentFlowTest, OpeningAnotherDocumentRemembersThePlaceAltLeftReturnsTo) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  const std::string first = home->documentSessions().active()->id();
  const std::string second = newNote(*home);
  ASSERT_NE(second, first);
  EXPECT_EQ(home->history().backStack().size(), 1u);
  QWidget* entry = find("nav-entry-0");
  entry->setFocus();
  QTest::keyClick(entry, Qt::Key_Left, Qt::AltModifier);
  ASSERT_TRUE(waitFor([&] {
    const auto active = home->documentSessions().active();
    return active && active->id() == first && !home->busy();
  })) << home->statusMessage();
  find("nav-entry-0")->setFocus();
  QTest::keyClick(find("nav-entry-0"), Qt::Key_Right, Qt::AltModifier);
  EXPECT_TRUE(waitFor([&] {
    const auto active = home->documentSessions().active();
    return active && active->id() == second && !home->busy();
  })) << home->statusMessage();
}

// Under the timing switch a save writes its phases and the time from the
// edit to the commit into the operation log.
TEST_F(DocumentFlowTest, TheTimingSwitchWritesTheSavesPhasesToTheLog) {
  qputenv("VD_OPEN_TIMING", "1");
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = startWithNewNote(vault.path());
  qunsetenv("VD_OPEN_TIMING");
  ASSERT_NE(home, nullptr) << "the vault or the new note did not show";
  typeInto(find<vardle::editor::BlockEditorView>("block-editor"), "Zeit");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Änderungen gespeichert"; }))
      << home->statusMessage();
  const QString file = QString::fromStdString(store->logs() + "/app.log");
  QByteArray lines;
  EXPECT_TRUE(waitFor([&] {
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly)) return false;
    lines = log.readAll();
    return lines.contains("\"save_phases\"") && lines.contains("\"edit_to_commit\"");
  })) << lines.toStdString();
}

// A command of the table that no screen runs yet says so in the status
// line; an id the table does not know (empty, overlong, made up) runs and
// shows nothing.
TEST_F(DocumentFlowTest, ACommandNoScreenRunsSaysItIsUnavailable) {
  vardle::testkit::TemporaryVault vault;
  home::HomeScreen* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == "Bereit" && !home->busy(); }))
      << home->statusMessage();
  for (const std::string& unknown :
       {std::string("vault.backupSchedule.none"), std::string(), std::string(10000, 'x')})
    menuCommand(unknown);
  for (int round = 0; round < 10; ++round)
    QCoreApplication::processEvents();
  EXPECT_EQ(home->statusMessage(), "Bereit");
  menuCommand("term.aliasSettings");
  EXPECT_TRUE(waitFor([&] {
    return home->statusMessage() == "Alias eines Begriffs einstellen…: gerade nicht verfügbar";
  })) << home->statusMessage();
  // Every section has its screen: the conflicts section shows that the vault has none.
  QTest::keyClick(home, Qt::Key_3, Qt::ControlModifier);
  EXPECT_TRUE(waitFor([&] { return home->section() == state::section::kConflicts; }))
      << home->statusMessage();
  QWidget* conflicts = find("nav-entry-2");
  ASSERT_NE(conflicts, nullptr);
  EXPECT_TRUE(conflicts->isEnabled());
  EXPECT_TRUE(waitFor([&] {
    QWidget* empty = find("conflicts-empty");
    return empty != nullptr && empty->isVisible();
  }));
  // The trash has its screen.
  QTest::keyClick(home, Qt::Key_9, Qt::ControlModifier);
  EXPECT_TRUE(waitFor([&] { return home->section() == state::section::kTrash; })) << home->statusMessage();
}

// Filing from the pane's control: a project found by part of its name and
// taken with Enter becomes the primary one, a parent is picked from the
// list, and after "Speichern" the note on disk holds both and the list
// shows it in the project.
TEST_F(DocumentFlowTest, ThePanesAssignControlFilesTheNoteUnderAProjectAndAParent) {
  vardle::testkit::TemporaryVault vault;
  const std::vector<std::string> ids = writeStructure(vault);
  const std::string &project = ids[0], &plan = ids[1];
  home::HomeScreen* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  const std::string note = newNote(*home);
  ASSERT_FALSE(note.empty());
  // Lets a dialog's opening transition end before a screenshot.
  auto settle = [&] {
    for (int step = 0; step < 8; ++step) {
      advance(std::chrono::milliseconds(50));
      QCoreApplication::processEvents();
    }
  };
  ASSERT_NE(find("document-assign"), nullptr) << "an unfiled note shows the assign control";
  click(find("document-assign"));
  ASSERT_TRUE(waitFor([&] { return find("assign-dialog") && find("assign-search"); }))
      << home->statusMessage();
  auto* search = find<ui::MTextField>("assign-search");
  ASSERT_NE(search, nullptr);
  QWidget* field = search->editor();
  ASSERT_TRUE(waitFor([&] { return field->hasFocus(); })) << "the search field takes the focus";
  QTest::keyClicks(field, "hau");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return find(("assign-primary-" + project).c_str()) != nullptr; }))
      << "Enter selects the matching project";
  settle();
  shoot("QAVRO_FILING_SHOT");
  click(find("document-parent"));
  ASSERT_TRUE(waitFor([&] { return find(("parent-option-" + plan).c_str()) != nullptr; }));
  settle();
  shoot("QAVRO_PARENT_SHOT");
  EXPECT_EQ(find(("parent-option-" + note).c_str()), nullptr) << "the note itself is no candidate";
  ASSERT_NE(find("parent-option-none"), nullptr);
  click(find(("parent-option-" + plan).c_str()));
  ASSERT_TRUE(waitFor([&] {
    auto* parent = find<ui::MButton>("document-parent");
    return parent && parent->label() == "Plan";
  }));
  click(find("assign-save"));
  ASSERT_TRUE(waitFor([&] {
    const vardle::Json stored = storedState(vault.path(), note);
    return stored.isObject() && stored["data"]["parentDocumentId"] == vardle::Json(plan) && !home->busy() &&
           !find("assign-dialog");
  })) << home->statusMessage();
  const vardle::Json stored = storedState(vault.path(), note);
  EXPECT_EQ(stored["data"]["projectIds"], vardle::Json(vardle::JsonArray{vardle::Json(project)}));
  EXPECT_EQ(stored["data"]["primaryProjectId"], vardle::Json(project));
  EXPECT_EQ(stored["data"]["topicIds"], vardle::Json(vardle::JsonArray{}));
  const std::string underProject = "structure-s:projects/p:" + project;
  // Open the project and the parent below it from the keyboard.
  QWidget* projectRow = find(underProject.c_str());
  ASSERT_NE(projectRow, nullptr);
  click(projectRow);
  for (int step = 0; step < 3; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(waitFor([&] {
    for (const QWidget* row : window().findChildren<QWidget*>()) {
      const std::string key = row->objectName().toStdString();
      if (key.starts_with(underProject) && key.ends_with("/d:" + note)) return true;
    }
    return false;
  })) << "the list shows the note in the project";
  shoot("QAVRO_FILED_SHOT");
}

// The window's command opens the same dialog, in English here; closing it
// with Escape writes nothing.
TEST_F(DocumentFlowTest, TheAssignCommandOpensTheFilingDialogAndEscapeWritesNothing) {
  vardle::testkit::TemporaryVault vault;
  writeStructure(vault);
  start(vault.path(), l10n::AppLanguage::en);
  ASSERT_TRUE(waitFor([&] {
    auto* button = find("action-new-note");
    return button && button->isVisible();
  }));
  auto* home = window().findChild<home::HomeScreen*>();
  ASSERT_NE(home, nullptr);
  const std::string note = newNote(*home);
  ASSERT_FALSE(note.empty());
  const vardle::Json before = storedState(vault.path(), note);
  menuCommand("document.assign");
  ASSERT_TRUE(waitFor([&] { return find("assign-dialog") != nullptr; })) << home->statusMessage();
  for (int step = 0; step < 8; ++step) {
    advance(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
  }
  const auto labels = find("assign-dialog")->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
    return label->text() == "Assign document";
  })) << "the title is English";
  shoot("QAVRO_FILING_EN_SHOT");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return find("assign-dialog") == nullptr; }));
  EXPECT_EQ(storedState(vault.path(), note), before);
}

// The inbox row's "Zuordnen…" opens the dialog for its document; a topic
// checked there files the note under it.
TEST_F(DocumentFlowTest, TheInboxRowsAssignButtonFilesTheNoteUnderATopic) {
  vardle::testkit::TemporaryVault vault;
  const std::vector<std::string> ids = writeStructure(vault);
  const std::string& topic = ids[2];
  home::HomeScreen* home = openWindow(vault.path());
  ASSERT_NE(home, nullptr);
  const std::string note = newNote(*home);
  ASSERT_FALSE(note.empty());
  ASSERT_NE(find("document-inbox-filter"), nullptr);
  click(find("document-inbox-filter"));
  const std::string assign = "inbox-assign-" + note;
  ASSERT_TRUE(waitFor([&] { return find(assign.c_str()) != nullptr && find(assign.c_str())->isVisible(); }))
      << "the inbox lists the new note with its button";
  click(find(assign.c_str()));
  ASSERT_TRUE(waitFor([&] { return find(("assign-" + topic).c_str()) != nullptr; })) << home->statusMessage();
  click(find(("assign-" + topic).c_str()));
  click(find("assign-save"));
  ASSERT_TRUE(waitFor([&] {
    const vardle::Json stored = storedState(vault.path(), note);
    return stored.isObject() &&
           stored["data"]["topicIds"] == vardle::Json(vardle::JsonArray{vardle::Json(topic)}) &&
           !home->busy() && !find("assign-dialog");
  })) << home->statusMessage();
  EXPECT_TRUE(storedState(vault.path(), note)["data"]["primaryProjectId"].isNull());
}

}  // namespace
}  // namespace qavro::host
