// A preference change reaches the screen through the preference store: the
// holder publishes the value, its watcher rebuilds the window and the write
// of `app-preferences.json` is queued. BM_PreferenceRebuildDirect is the
// floor: the same rebuild (a window of 300 labels takes the new text size,
// lays itself out and paints) started directly; BM_PreferenceChangeThroughStore
// should stay within 1.2 times it.
//
// A keystroke in the shortcut search filters the 43 actions and rebuilds
// the list with its overlap notes. BM_ShortcutSearchFloor lower-cases and
// matches the labels alone; BM_ShortcutSearchModel adds the keys, rows and
// notes; BM_ShortcutSearchKeystroke types into the real dialog and must stay
// within a frame (16.7 ms).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_settings/preference_store.h"
#include "desktop_settings/settings_dialogs.h"
#include "desktop_settings/shortcut_editor.h"
#include "vardle_platform_bridge/host_channel.h"

namespace {

using namespace qavro;

QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "qavro_bench_settings";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *application;
}

// The window the rebuild repaints: 300 labels in a grid.
QWidget* benchWindow() {
  static QWidget* window = [] {
    offscreenApplication();
    auto* made = new QWidget;
    auto* grid = new QGridLayout(made);
    for (int i = 0; i < 300; ++i)
      grid->addWidget(new QLabel(QString("Zeile %1 mit etwas Text").arg(i)), i / 6, i % 6);
    made->resize(1400, 900);
    made->show();
    QApplication::processEvents();
    return made;
  }();
  return window;
}

// What the application root does for a new text scale: the font, the layout, a painted frame.
void rebuildWindow(double scale) {
  QWidget* window = benchWindow();
  QFont font = window->font();
  font.setPixelSize(static_cast<int>(13 * scale));
  window->setFont(font);
  window->layout()->activate();
  benchmark::DoNotOptimize(window->grab());
}

void BM_PreferenceRebuildDirect(benchmark::State& state) {
  benchWindow();
  bool large = false;
  for (auto _ : state) {
    large = !large;
    rebuildWindow(large ? 1.15 : 1.0);
  }
}
BENCHMARK(BM_PreferenceRebuildDirect)->Unit(benchmark::kMillisecond);

void BM_PreferenceChangeThroughStore(benchmark::State& state) {
  benchWindow();
  QTemporaryDir home;
  auto store = std::make_shared<device::LocalDeviceStore>(
      device::DeviceStoreSeams{.environment = {{"HOME", home.path().toStdString()},
                                               {"XDG_DATA_HOME", home.filePath("data").toStdString()}}});
  auto preferences = std::make_shared<device::PreferencesController>(*store);
  preferences->watch([](const device::AppPreferences& next) { rebuildWindow(next.values().textScale); });
  auto settingsStore = std::make_shared<settings::PreferenceStore>(settings::PreferenceStoreHooks{
      .preferences = preferences, .channels = std::make_shared<vardle::bridge::InProcessHost>()});
  bool large = false;
  for (auto _ : state) {
    large = !large;
    settingsStore->store(
        preferences->state().copyWith([large](auto& values) { values.textScale = large ? 1.15 : 1.0; }));
  }
}
BENCHMARK(BM_PreferenceChangeThroughStore)->Unit(benchmark::kMillisecond);

const char* const kQueries[] = {"f", "fe", "fet", "strg+", "link", ""};

void BM_ShortcutSearchFloor(benchmark::State& state) {
  std::vector<std::string> labels;
  for (const auto& action : *device::shortcutActions())
    labels.push_back(action.label);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string query = kQueries[next++ % std::size(kQueries)];
    std::size_t found = 0;
    for (const std::string& label : labels) {
      std::string lower = label;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      found += lower.find(query) != std::string::npos;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ShortcutSearchFloor);

void BM_ShortcutSearchModel(benchmark::State& state) {
  settings::ShortcutEditor editor(device::ShortcutProfile(device::shortcutActions(), false), std::nullopt,
                                  {});
  std::size_t next = 0;
  for (auto _ : state) {
    editor.setQuery(kQueries[next++ % std::size(kQueries)]);
    benchmark::DoNotOptimize(editor.actionRows());
    benchmark::DoNotOptimize(editor.overlapNotes());
  }
}
BENCHMARK(BM_ShortcutSearchModel);

// The search field of one shortcut dialog kept open for all runs.
QLineEdit* openShortcutDialog() {
  static QLineEdit* field = [] {
    QApplication& application = offscreenApplication();
    auto* window = new QWidget;
    window->resize(1400, 900);
    window->show();
    auto services = std::make_shared<settings::SettingsServices>();
    services->place = window;
    services->channels = std::make_shared<vardle::bridge::InProcessHost>();
    services->shortcuts = [] { return device::ShortcutProfile(device::shortcutActions(), false); };
    settings::editShortcuts(services, false);
    for (int round = 0; round < 20; ++round)
      application.processEvents();
    return window->findChild<QLineEdit*>("shortcut-search-editor");
  }();
  return field;
}

void BM_ShortcutSearchKeystroke(benchmark::State& state) {
  QLineEdit* field = openShortcutDialog();
  if (field == nullptr) {
    state.SkipWithError("no search field");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const QString query = kQueries[next++ % std::size(kQueries)];
    field->setText(query);
    Q_EMIT field->textEdited(query);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ShortcutSearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
