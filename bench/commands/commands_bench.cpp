// The command table is built afresh on every request (every shortcut,
// button state and palette opening), so a build must stay far below a frame:
// the floor is 214 rows of plain strings and empty functions, the build adds
// the labels, profile texts, predicates over the snapshot and the detail
// pass. The palette filters and rebuilds its rows on every keystroke; its
// benchmark types into an open palette of 500 commands. With a document of
// 10,000 blocks open and the caret in a task, the build also reads the
// editor's facts (selection, caret block, selected tasks, table, undo); its
// floor is the same build with no document open.
//
// The pickers of the commands list up to tens of thousands of entries (the
// people of a large vault): a keystroke in an open picker of 20,000 people
// filters them and builds its rows anew; its floor is a plain lower-case
// substring scan of the same 20,000 labels (target: at most 2x the floor,
// and within a frame).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <memory>

#include "desktop_documents/command_facts.h"
#include "desktop_documents/document_editor.h"
#include "desktop_home/command_palette.h"
#include "desktop_home/command_rows.h"
#include "desktop_home/pick_one.h"
#include "desktop_ui/dialog.h"
#include "vardle_worker/clock.h"

namespace {

using namespace qavro;
using namespace qavro::home;

class BenchEditor final : public state::SessionEditor {
 public:
  vardle::Json toStateData(vardle::Json data, const std::optional<std::set<std::string>>&) const override {
    return data;
  }
  void dispose() override {}
};

// A document of `blocks` paragraphs, every fifth a task, opened in an editor
// with the caret in a task in the middle.
std::shared_ptr<documents::DocumentEditor> longDocumentEditor(int blocks) {
  vardle::JsonArray roots;
  vardle::JsonObject byId;
  for (int i = 0; i < blocks; ++i) {
    const std::string id = "b" + std::to_string(i);
    roots.push_back(vardle::Json(id));
    const bool task = i % 5 == 0;
    vardle::JsonObject attrs;
    if (task) {
      vardle::JsonObject fields;
      fields.set("status", vardle::Json("todo"));
      fields.set("priority", vardle::Json("none"));
      for (const char* empty : {"plannedDate", "due", "completedAt", "recurrence"})
        fields.set(empty, vardle::Json());
      fields.set("assigneeIds", vardle::Json(vardle::JsonArray{}));
      fields.set("reminders", vardle::Json(vardle::JsonArray{}));
      attrs.set("task", vardle::Json(std::move(fields)));
    }
    vardle::JsonObject run;
    run.set("text", vardle::Json("Absatz " + std::to_string(i) + " mit etwas Text"));
    run.set("marks", vardle::Json(vardle::JsonObject{}));
    vardle::JsonObject block;
    block.set("id", vardle::Json(id));
    block.set("type", vardle::Json(task ? "task" : "paragraph"));
    block.set("attrs", vardle::Json(std::move(attrs)));
    block.set("runs", vardle::Json(vardle::JsonArray{vardle::Json(std::move(run))}));
    block.set("children", vardle::Json(vardle::JsonArray{}));
    block.set("extensions", vardle::Json(vardle::JsonObject{}));
    byId.set(id, vardle::Json(std::move(block)));
  }
  vardle::JsonObject data;
  data.set("title", vardle::Json("Langes Dokument"));
  data.set("rootBlockIds", vardle::Json(std::move(roots)));
  data.set("blocksById", vardle::Json(std::move(byId)));
  vardle::JsonObject document;
  document.set("id", vardle::Json("doc-long"));
  document.set("data", vardle::Json(std::move(data)));
  auto editor = std::make_shared<documents::DocumentEditor>(vardle::Json(document));
  const std::string caret = "b" + std::to_string(blocks / 2 / 5 * 5);
  editor->engine().select(vardle::editor::DocSelection::collapsed({caret, 3}));
  return editor;
}

// A window with a vault and one open document with the caret in a task:
// given facts (`blocks` < 0), none (0: no document) or those of a real
// editor of `blocks` blocks.
class BenchHost final : public CommandHost {
 public:
  explicit BenchHost(int blocks = -1) {
    if (blocks == 0) return;
    if (blocks > 0) editor_ = longDocumentEditor(blocks);
    vardle::JsonObject data;
    data.set("title", vardle::Json("Reisebericht"));
    vardle::JsonObject document;
    document.set("id", vardle::Json("doc-1"));
    document.set("data", vardle::Json(std::move(data)));
    session_ = std::make_shared<state::DocumentSession>(
        vardle::Json(std::move(document)), std::nullopt, "doc-1",
        editor_ ? std::shared_ptr<state::SessionEditor>(editor_) : std::make_shared<BenchEditor>(),
        std::nullopt, vardle::worker::systemClock()->wallNow());
    facts_.selection = vardle::editor::DocSelection::collapsed({"t1", 0});
    facts_.caretBlockId = "t1";
    facts_.caretBlockType = "task";
    facts_.caretText = " Koffer packen ";
    facts_.selectedTaskIds = {"t1"};
  }
  bool firstRunOffer = false;
  bool busy() const override { return false; }
  bool vaultReadOnly() const override { return false; }
  bool vaultOpen() const override { return true; }
  state::DocumentSessionPtr session(const ActingSession&) const override { return session_; }
  std::optional<EditorFacts> editorFacts(const state::DocumentSession&) const override {
    if (editor_) return documents::commandFactsOf(*editor_);
    return facts_;
  }
  bool canMove(HistoryDirection) const override { return false; }
  bool noticesShown() const override { return false; }
  bool firstRunOfferShown() const override { return firstRunOffer; }
  bool vaultIncomplete() const override { return false; }
  bool recentVaultsKnown() const override { return true; }
  bool unsavedAfterFailedSave() const override { return false; }
  bool inboxOnly() const override { return false; }
  bool updaterConfigured() const override { return false; }
  bool tasksSelected() const override { return false; }
  bool knowledgeStepWaits(bool) const override { return false; }
  i18n::DateTime localNow() const override {
    return i18n::DateTime::utcAt(std::chrono::year(2026) / 3 / 14, std::chrono::hours(9));
  }
  std::string shortcutLabel(const std::string& id) const override {
    return id.size() % 3 == 0 ? "Strg+Umschalt+K" : std::string();
  }
  std::optional<std::string> actionLabel(const std::string&) const override { return std::nullopt; }
  bool registered(const std::string&) const override { return true; }
  void run(const std::string&, const ActingSession&) override {}

 private:
  std::shared_ptr<documents::DocumentEditor> editor_;
  state::DocumentSessionPtr session_;
  EditorFacts facts_;
};

void BM_CommandTableFloor(benchmark::State& state) {
  const auto& ids = commandTableIds();
  auto shared = std::make_shared<int>(0);
  for (auto _ : state) {
    CommandList commands;
    commands.reserve(ids.size());
    for (std::string_view id : ids)
      commands.push_back(DesktopCommand{std::string(id), std::string(id) + " label", std::string(),
                                        [shared] { return true; }, [shared] {}, std::nullopt});
    benchmark::DoNotOptimize(commands.data());
  }
}
BENCHMARK(BM_CommandTableFloor);

void BM_CommandTableBuild(benchmark::State& state) {
  auto host = std::make_shared<BenchHost>();
  for (auto _ : state) {
    CommandList commands = buildCommandTable(host, ActingSession::mainView());
    benchmark::DoNotOptimize(commands.data());
  }
}
BENCHMARK(BM_CommandTableBuild);

// The window with a vault open and either no document or a document of
// `blocks` paragraphs and tasks whose editor the table reads for real.
// The floor: the whole build with no document open.
void BM_CommandTableNoDocument(benchmark::State& state) {
  auto host = std::make_shared<BenchHost>(0);
  for (auto _ : state) {
    CommandList commands = buildCommandTable(host, ActingSession::mainView());
    benchmark::DoNotOptimize(commands.data());
  }
}
BENCHMARK(BM_CommandTableNoDocument)->Unit(benchmark::kMicrosecond);

// Target: within 1 ms and at most 1.5x BM_CommandTableNoDocument.
void BM_CommandTableTenThousandBlocks(benchmark::State& state) {
  auto host = std::make_shared<BenchHost>(10000);
  for (auto _ : state) {
    CommandList commands = buildCommandTable(host, ActingSession::mainView());
    benchmark::DoNotOptimize(commands.data());
  }
}
BENCHMARK(BM_CommandTableTenThousandBlocks)->Unit(benchmark::kMicrosecond);

QApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "qavro_bench_commands";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *application;
}

// A window kept open for all runs of a benchmark, with what `open` puts
// over it; the text field of that (the last one in the window).
QLineEdit* fieldOfOpenWindow(const std::function<void(QWidget* window)>& open) {
  QApplication& application = offscreenApplication();
  auto* window = new QWidget;
  window->resize(1200, 800);
  window->show();
  open(window);
  for (int round = 0; round < 20; ++round)
    application.processEvents();
  QLineEdit* found = nullptr;
  for (QLineEdit* edit : window->findChildren<QLineEdit*>())
    found = edit;
  return found;
}

// The palette field of one window kept open for all runs of the benchmark.
QLineEdit* openPalette500() {
  static QLineEdit* field = fieldOfOpenWindow([](QWidget* window) {
    auto commands = std::make_shared<CommandList>();
    for (int i = 0; i < 500; ++i)
      commands->push_back(DesktopCommand{"bench.command" + std::to_string(i),
                                         "Befehl Nummer " + std::to_string(i),
                                         i % 4 == 0 ? "Strg+" + std::to_string(i % 10) : std::string(),
                                         [] { return true; }, [] {}, std::nullopt});
    showCommandPalette(window, commands, [](const DesktopCommand&) {});
  });
  return field;
}

// One keystroke: the palette filters 500 commands and builds its rows anew.
void BM_PaletteKeystroke500(benchmark::State& state) {
  QLineEdit* field = openPalette500();
  if (field == nullptr) {
    state.SkipWithError("no palette field");
    return;
  }
  // Alternates between a query that keeps every row and one that keeps a tenth.
  const QString queries[] = {QString("befehl"), QString("nummer 1")};
  std::size_t next = 0;
  for (auto _ : state) {
    const QString& query = queries[next++ % 2];
    field->setText(query);
    Q_EMIT field->textEdited(query);
  }
}
BENCHMARK(BM_PaletteKeystroke500)->Unit(benchmark::kMillisecond);

constexpr int kPickedPeople = 20000;

QString pickedPersonName(int i) {
  static const char* const first[] = {"Anna", "Bruno", "Clara", "David", "Elif", "Fatma", "Jonas", "Lea"};
  static const char* const last[] = {"Berg", "Care", "Demir", "Ernst", "Fischer", "Yilmaz", "Wagner"};
  return QString("%1 %2 %3").arg(first[i % 8]).arg(last[(i / 8) % 7]).arg(i);
}

// The field of one open picker over 20,000 people, kept for all runs.
QLineEdit* openPicker20000() {
  static QLineEdit* field = fieldOfOpenWindow([](QWidget* window) {
    std::vector<PickItem<int>> people;
    people.reserve(kPickedPeople);
    for (int i = 0; i < kPickedPeople; ++i)
      people.push_back({i % 3 == 0 ? QString("Redaktion") : QString(), pickedPersonName(i), i});
    (void)pickValue<int>(window, "Person", std::move(people));
  });
  return field;
}

// The queries a user types: a name that keeps an eighth of the list, one that
// keeps a handful, and one letter more.
const QString kPickQueries[] = {QString("anna"), QString("berg 19"), QString("anna b")};

// The floor: every label lowered and searched for the query.
void BM_PickFloorLowerScan20000(benchmark::State& state) {
  std::vector<QString> labels;
  labels.reserve(kPickedPeople);
  for (int i = 0; i < kPickedPeople; ++i)
    labels.push_back(pickedPersonName(i));
  std::size_t next = 0;
  for (auto _ : state) {
    const QString query = kPickQueries[next++ % 3].toLower();
    std::size_t found = 0;
    for (const QString& label : labels)
      found += label.toLower().contains(query) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PickFloorLowerScan20000)->Unit(benchmark::kMillisecond);

// One keystroke in the open picker: filter and rows. Target: at most 2x
// BM_PickFloorLowerScan20000 and below 16 ms.
void BM_PickKeystroke20000(benchmark::State& state) {
  QLineEdit* field = openPicker20000();
  if (field == nullptr) {
    state.SkipWithError("no picker field");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const QString& query = kPickQueries[next++ % 3];
    field->setText(query);
    Q_EMIT field->textEdited(query);
  }
}
BENCHMARK(BM_PickKeystroke20000)->Unit(benchmark::kMillisecond);

}  // namespace
