// The window of `qavro` built as the program builds it (homeScreenContent
// under the application root, the vault worker, the save pipeline, real
// timers), 1280 x 820 on the offscreen platform with the tests' font, over a
// vault with a note of 2,000 blocks and a short one. Each row beside a floor
// measured in the same run:
//   BM_KeyToFrame_Window      a key press in the note's editor inside the
//                             window, then the posted work done and the frame
//                             painted; alternately "x" and Backspace, so the
//                             text stays as it is
//   BM_KeyToFrame_PlainText   the same in a QPlainTextEdit holding the same
//                             text, alone in a window of the same size (the
//                             floor; target: the window at most 2x)
//   BM_KeyToFrame_WindowDetailsOpen  the same with the inspector's
//                             details beside the note (x_closed: against the
//                             window's row; target: at most 1.1x); then the
//                             keys again, each also with the next turn of the
//                             loop, in which the details follow the key
//                             (followed_ms, x_closed_followed, and how often
//                             the text row's value changed per press)
//   BM_OpenFromList_Window    a click on the note's row in the document list
//                             until the pane shows the note and its frame is
//                             painted (the short note is opened in between,
//                             untimed; target: 100 ms)
//   BM_OpenFromList_ReadState the note's head state read from the vault
//                             alone (a lean graph's spilled state loaded
//                             again from its file, as the window's lean graph
//                             does; the floor)
// Counters: x_floor on the window rows, paints per press (a frame was
// painted), blocks of the open note.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "bench_application.h"
#include "desktop_app/app_entry.h"
#include "desktop_app/system_look.h"
#include "desktop_app/ui_loop.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_area/document_area.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_host/home_wiring.h"
#include "desktop_ui/icons.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace qavro;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 2000;
constexpr int kFollowedPresses = 200;
constexpr QSize kWindowSize(1280, 820);

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Turns the loop (a heartbeat wakes it) until `done` holds; false after 60 s.
bool turnUntil(const std::function<bool()>& done) {
  QTimer heartbeat;
  heartbeat.start(5);
  QEventLoop loop;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// What a key press or a click leaves behind, done now: posted events
// (layout requests, the window's update request, which paints and flushes
// the backing store) until none are left.
void finishFrame() {
  for (int round = 0; round < 4; ++round)
    QCoreApplication::sendPostedEvents();
}

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* watched) : QObject(watched) { watched->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void press(QWidget* target, int key, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &up);
}

// A key press to its painted frame, alternately "x" and Backspace.
template <typename Target>
double keyToFrame(Target* target, bool insert) {
  const auto start = Clock::now();
  if (insert)
    press(target, Qt::Key_X, QStringLiteral("x"));
  else
    press(target, Qt::Key_Backspace, QString());
  finishFrame();
  return millisecondsSince(start);
}

// The vault: the long note, then a short one, in a folder of its own.
struct NoteVault {
  NoteVault() {
    vardle::testkit::VaultFolder vault(folder.path().toStdString(), 7);
    for (const int blocks : {kBlocks, 3}) {
      const vardle::Json state = unfiled(vault.newDocument(blocks));
      vault.commit({vardle::testkit::snapshotRevision(state, {}, vault.author())}, "create_document");
      ids.push_back(state["id"].asString());
      states.push_back(state);
    }
  }
  // A generated document filed nowhere (its neighbours are not in this
  // vault), so that the list shows it among the unfiled ones.
  static vardle::Json unfiled(const vardle::Json& document) {
    vardle::JsonObject data = document["data"].asObject();
    for (const char* reference : {"primaryProjectId", "parentDocumentId"})
      data.set(reference, vardle::Json());
    for (const char* references : {"projectIds", "topicIds"})
      data.set(references, vardle::Json::array());
    vardle::JsonObject fields = document.asObject();
    fields.set("data", vardle::Json(std::move(data)));
    return vardle::Json(std::move(fields));
  }
  std::string path() const { return folder.path().toStdString(); }
  // The note's text as a plain text editor holds it: one line per block.
  QString plainText() const {
    QStringList lines;
    for (const auto& [id, block] : states.front()["data"]["blocksById"].asObject()) {
      QString line;
      for (const vardle::Json& run : block["runs"].asArray())
        if (const vardle::Json* text = run.find("text")) line += QString::fromStdString(text->asString());
      lines << line;
    }
    return lines.join('\n');
  }
  QTemporaryDir folder;
  std::vector<std::string> ids;  // the long note, the short one
  std::vector<vardle::Json> states;
};

// The program's window over the vault, built once for every row.
class Window {
 public:
  Window() {
    preferences->update(preferences->state().copyWith(
        [](device::AppPreferences::Values& values) { values.language = l10n::AppLanguage::de; }));
    vardle::bridge::installProcessHostChannels(host);
    host::HostHome content = host::homeScreenContent();
    app::AppServices services{
        .deviceStore = store,
        .preferences = preferences,
        .systemLook = std::make_shared<app::FixedSystemLook>(),
        .hostChannels = host,
        .vaultWorker = std::make_shared<vault_worker::VaultWorkerClient>(
            loop.executor(), vault_worker::VaultWorkerOptions{.files = vardle::FileSystem::posix()}),
        .uiExecutor = loop.executor(),
        .focusTree = content.focusTree,
    };
    app::AppLaunch launch;
    launch.vaultFolder = vault.path();
    root = app::startApplication(std::move(services), std::move(launch), std::move(content.factory), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    window.resize(kWindowSize);
    window.show();
    QApplication::setActiveWindow(&window);
    ready = turnUntil([this] { return rowOf(vault.ids.front()) != nullptr; });
    if (!ready) {
      for (QWidget* w : window.findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && w->isVisible())
          std::fprintf(stderr, "%s\n", qPrintable(w->objectName()));
    }
  }
  ~Window() {
    delete root;
    vardle::bridge::installProcessHostChannels(nullptr);
  }

  // The document list's row of a document, when it is built.
  QWidget* rowOf(const std::string& documentId) {
    auto* list = window.findChild<QWidget*>("document-structure");
    if (list == nullptr) return nullptr;
    for (QWidget* row : list->findChildren<QWidget*>())
      if (row->objectName().endsWith(QString::fromStdString(documentId)) && row->isVisible()) return row;
    return nullptr;
  }
  pane::DocumentPane* paneShowing(const std::string& documentId) {
    auto* pane = window.findChild<pane::DocumentPane*>("document-pane");
    if (pane == nullptr || !pane->session() || pane->session()->id() != documentId) return nullptr;
    auto* editor = pane->findChild<vardle::editor::BlockEditorView*>("block-editor");
    return editor != nullptr && editor->isVisible() ? pane : nullptr;
  }
  // Clicks the document's row and waits for the pane to show it, painted.
  bool open(const std::string& documentId) {
    QWidget* row = rowOf(documentId);
    if (row == nullptr) return false;
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
    if (!turnUntil([&] { return paneShowing(documentId) != nullptr; })) return false;
    finishFrame();
    return true;
  }
  vardle::editor::BlockEditorView* editor() {
    return window.findChild<vardle::editor::BlockEditorView*>("block-editor");
  }

  // The application comes before every widget.
  struct Application {
    Application() {
      application();
      ui::icons::ensureLoaded();
    }
  } started;
  NoteVault vault;
  QTemporaryDir device;
  std::shared_ptr<device::LocalDeviceStore> store = std::make_shared<device::LocalDeviceStore>(
      device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", device.path().toStdString()}}});
  std::shared_ptr<device::PreferencesController> preferences =
      std::make_shared<device::PreferencesController>(*store);
  std::shared_ptr<vardle::bridge::InProcessHost> host = std::make_shared<vardle::bridge::InProcessHost>();
  app::UiLoop loop;
  QWidget window;
  QWidget* root = nullptr;
  bool ready = false;
};

Window& theWindow() {
  static Window* window = new Window;  // ends with the process
  return *window;
}

// The window's key press with the inspector closed, for the row with its details open.
double& windowKeyMilliseconds() {
  static double milliseconds = 0;
  return milliseconds;
}

double& keyFloorMilliseconds() {
  static double measured = 0;
  return measured;
}
double& openFloorMilliseconds() {
  static double measured = 0;
  return measured;
}

// Iterations in pairs (an "x" and its Backspace); the mean per press.
template <typename Target>
void keyRow(benchmark::State& state, Target* target, QWidget* painted, double floor) {
  PaintCounter paints(painted);
  double total = 0;
  bool insert = true;
  for (auto _ : state) {
    const double ms = keyToFrame(target, insert);
    insert = !insert;
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["press_ms"] = mean;
  state.counters["paints_per_press"] = paints.paints / static_cast<double>(state.iterations());
  if (floor > 0) state.counters["x_floor"] = mean / floor;
  if (floor == 0) keyFloorMilliseconds() = mean;
}

// Presses the keys at the end of the open note's third block (the same
// block whatever the editor's width), each timed until its frame is
// painted, beside the plain text's floor.
void typeInNote(benchmark::State& state, Window& window) {
  vardle::editor::BlockEditorView* editor = window.editor();
  QPoint at(60, 100);
  const std::string block = window.vault.states.front()["data"]["rootBlockIds"][2].asString();
  if (vardle::editor::RenderBlockText* text = editor->textOf(block); text && text->hasSize()) {
    const QRectF caret = text->caretRect(0).translated(text->origin());
    at = QPoint(static_cast<int>(caret.center().x()) + 1,
                static_cast<int>(caret.center().y()) - editor->verticalScrollBar()->value());
  }
  QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::keyClick(editor, Qt::Key_End);
  finishFrame();
  keyRow(state, editor, editor->viewport(), keyFloorMilliseconds());
}

void BM_KeyToFrame_PlainText(benchmark::State& state) {
  application();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* edit = new QPlainTextEdit(&window);
  layout->addWidget(edit);
  edit->setPlainText(theWindow().vault.plainText());
  window.resize(kWindowSize);
  window.show();
  QApplication::setActiveWindow(&window);
  // The platform exposes the window through a posted event.
  if (!turnUntil([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); })) {
    state.SkipWithError("the window was not exposed");
    return;
  }
  edit->setFocus();
  QTest::mouseClick(edit->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 100));
  QTest::keyClick(edit, Qt::Key_End);
  finishFrame();
  keyRow(state, edit, edit->viewport(), 0);
}
BENCHMARK(BM_KeyToFrame_PlainText)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_KeyToFrame_Window(benchmark::State& state) {
  Window& window = theWindow();
  if (!window.ready || !window.open(window.vault.ids.front())) {
    state.SkipWithError("the note did not open in the window");
    return;
  }
  typeInNote(state, window);
  windowKeyMilliseconds() = state.counters["press_ms"];
  state.counters["blocks"] = static_cast<double>(kBlocks);
}
BENCHMARK(BM_KeyToFrame_Window)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_KeyToFrame_WindowDetailsOpen(benchmark::State& state) {
  Window& window = theWindow();
  auto* area = window.window.findChild<document_area::DocumentArea*>("document-area");
  if (!window.ready || area == nullptr || !window.open(window.vault.ids.front())) {
    state.SkipWithError("the note did not open in the window");
    return;
  }
  area->openInspector("details");
  if (!turnUntil([&] {
        auto* text = window.window.findChild<QWidget*>("details-text");
        return text != nullptr && text->isVisible();
      })) {
    state.SkipWithError("the inspector's details did not show");
    return;
  }
  typeInNote(state, window);
  if (windowKeyMilliseconds() > 0)
    state.counters["x_closed"] = state.counters["press_ms"] / windowKeyMilliseconds();
  // The details follow each key on the next turn, after its frame: the
  // same keys again, each with that turn and its frame (untimed by the row).
  const auto* text = window.window.findChild<QWidget*>("details-text");
  const auto* value = text ? text->findChild<QLabel*>("details-value") : nullptr;
  double followed = 0;
  int changes = 0;
  bool insert = true;
  vardle::editor::BlockEditorView* editor = window.editor();
  for (int i = 0; i < kFollowedPresses; ++i) {
    const QString before = value ? value->text() : QString();
    const auto start = Clock::now();
    if (insert)
      press(editor, Qt::Key_X, QStringLiteral("x"));
    else
      press(editor, Qt::Key_Backspace, QString());
    insert = !insert;
    finishFrame();
    QCoreApplication::processEvents();
    finishFrame();
    followed += millisecondsSince(start);
    value = text ? text->findChild<QLabel*>("details-value") : nullptr;
    if (value && value->text() != before) ++changes;
  }
  state.counters["followed_ms"] = followed / kFollowedPresses;
  state.counters["details_changes_per_press"] = static_cast<double>(changes) / kFollowedPresses;
  if (windowKeyMilliseconds() > 0)
    state.counters["x_closed_followed"] = followed / kFollowedPresses / windowKeyMilliseconds();
  area->closeInspector();
  finishFrame();
}
BENCHMARK(BM_KeyToFrame_WindowDetailsOpen)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_OpenFromList_ReadState(benchmark::State& state) {
  Window& window = theWindow();
  vardle::vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.lean = true;
  const auto graph = vardle::vault_graph::open(window.vault.path(), options);
  const auto head = graph->heads(window.vault.ids.front()).front();
  double total = 0;
  for (auto _ : state) {
    head->release();
    vardle::VaultGraph::releaseReadWindow();  // the file is read and parsed again
    const auto start = Clock::now();
    benchmark::DoNotOptimize(head->state());
    const double ms = millisecondsSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  openFloorMilliseconds() = total / static_cast<double>(state.iterations());
  state.counters["spilled"] = head->hasLoader() ? 1 : 0;
}
BENCHMARK(BM_OpenFromList_ReadState)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_OpenFromList_Window(benchmark::State& state) {
  Window& window = theWindow();
  if (!window.ready) {
    state.SkipWithError("the vault did not open in the window");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    if (!window.open(window.vault.ids.back())) {
      state.SkipWithError("the short note did not open");
      return;
    }
    const auto start = Clock::now();
    if (!window.open(window.vault.ids.front())) {
      state.SkipWithError("the note did not open");
      return;
    }
    const double ms = millisecondsSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["open_ms"] = mean;
  if (openFloorMilliseconds() > 0) state.counters["x_floor"] = mean / openFloorMilliseconds();
  state.counters["blocks"] = static_cast<double>(kBlocks);
}
BENCHMARK(BM_OpenFromList_Window)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
