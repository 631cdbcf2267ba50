// Filing the open document, each beside its floor:
//   - opening the filing dialog for a document of 10,000 blocks in a vault of
//     10,000 projects and topics (target: at most 1.5x the floor), against
//     loading the document's head state and one walk over its blocks;
//   - the documents below a document among 50,000 (target: at most 2x the
//     floor), against one pass building the parent map.
// Head states are loaded on first use, as from the vault's files, every run
// works on a graph of its own, and the projects' and topics' summaries are
// attached as the vault worker attaches them.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>

#include "desktop_structure/filing_suggestions.h"
#include "desktop_ui/dialog.h"
#include "desktop_workflow/document_hierarchy.h"
#include "desktop_workflow/filing_dialog.h"
#include "desktop_workflow/filing_places.h"
#include "vardle_domain/json_reader.h"
#include "vardle_testkit/temporary_vault.h"
#include "workflow_graphs.h"

namespace {

using qavro::workflow::test::document;
using qavro::workflow::test::entity;
using vardle::Json;

constexpr int kBlocks = 10000;
constexpr int kEntities = 10000;
constexpr int kDocuments = 50000;

QWidget& window() {
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "qavro_bench_workflow";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  static QWidget* shown = [] {
    auto* widget = new QWidget;
    widget->resize(1200, 800);
    widget->show();
    return widget;
  }();
  (void)application;
  return *shown;
}

// The document text: 10,000 paragraphs, every tenth referring to a project.
const std::string& bigDocumentText() {
  static const std::string text = [] {
    vardle::JsonObject blocks;
    vardle::JsonArray order;
    for (int i = 0; i < kBlocks; ++i) {
      const std::string id = "block-" + std::to_string(i);
      vardle::JsonArray runs{Json::object({{"kind", "text"}, {"text", "Ein Absatz mit etwas Text " + id}})};
      if (i % 10 == 0)
        runs.push_back(Json::object(
            {{"kind", "reference"}, {"targetId", "entity-" + std::to_string(i % kEntities)}, {"text", "x"}}));
      blocks.set(id, Json::object({{"id", id}, {"type", "paragraph"}, {"runs", Json(std::move(runs))}}));
      order.emplace_back(id);
    }
    const Json state = document("big", Json::object({{"title", "Groß"},
                                                     {"blocksById", Json(std::move(blocks))},
                                                     {"rootBlockIds", Json(std::move(order))}}));
    return state.dump();
  }();
  return text;
}

// A vault of 10,000 projects and topics and the big document, its head
// state loaded on first use.
struct FilingVault {
  qavro::workflow::test::GraphBuilder history;
  std::shared_ptr<qavro::state::VaultContents> contents = std::make_shared<qavro::state::VaultContents>();
  // What the vault worker attaches to the graph: the summaries of the
  // projects and topics (the big document's is read from its state).
  std::shared_ptr<vardle::SummaryMap> summaries = std::make_shared<vardle::SummaryMap>();
  FilingVault() {
    for (int i = 0; i < kEntities; ++i) {
      const std::string id = "entity-" + std::to_string(i);
      const bool project = i % 2 == 0;
      const Json state = entity(id, project ? "project" : "topic", "Ort " + std::to_string(i));
      history.put(state);
      summaries->set(id, vardle::ObjectSummary::of(state));
      (project ? contents->projects : contents->topics).push_back(id);
    }
  }
  // A graph whose big document has a new head, not loaded yet.
  std::shared_ptr<const qavro::state::VaultContents> fresh() {
    history.putLazy("big", [] { return vardle::json_reader::parse(bigDocumentText()); });
    const auto graph = history.graph();
    graph->attachSummaries(summaries, nullptr, std::nullopt);
    contents->graph = graph;
    return contents;
  }
};

void BM_FilingDialogOpen(benchmark::State& state) {
  QWidget& place = window();
  FilingVault vault;
  std::map<std::string, std::string> kinds;
  for (const std::string& id : vault.contents->projects)
    kinds[id] = "project";
  for (const std::string& id : vault.contents->topics)
    kinds[id] = "topic";
  qavro::workflow::FilingServices services;
  std::shared_ptr<const qavro::state::VaultContents> current;
  vardle::testkit::TemporaryVault folder;
  const std::shared_ptr<const vardle::VaultWriter> writer{std::shared_ptr<void>(), &folder.writer};
  services.place = &place;
  services.shown = [] { return true; };
  services.refused = [] { return false; };
  services.save = [] { return qavro::device::AsyncResult<bool>::completed(true); };
  services.writer = [&] { return writer; };
  services.actingDocument = [] { return std::optional<std::string>("big"); };
  services.contents = [&] { return current; };
  services.liveDocuments = [] { return std::vector<std::string>{"big"}; };
  services.suggestions = [&](const std::string& id) {
    return qavro::device::AsyncResult<std::vector<std::string>>::completed(
        qavro::workflow::filingSuggestionsIn(*current->graph, kinds, id));
  };
  services.recentPlaces = [] { return std::vector<std::string>{"entity-1", "entity-2"}; };
  services.rememberPlace = [](const std::string&) {};
  services.commit = [](const vardle::VaultWriter&, Json, std::vector<std::string>, std::string) {
    return qavro::device::AsyncResult<std::string>::completed("tx");
  };
  services.reload = [] { return qavro::device::AsyncResult<void>::completed(); };
  services.openDocument = [](const std::string&) { return qavro::device::AsyncResult<void>::completed(); };
  services.describe = [](std::exception_ptr) { return std::string(); };
  const auto shared = std::make_shared<const qavro::workflow::FilingServices>(services);
  for (auto _ : state) {
    state.PauseTiming();
    current = vault.fresh();
    state.ResumeTiming();
    qavro::workflow::assignDocumentCollections(shared);
    QWidget* dialog = place.findChild<QWidget*>("assign-dialog");
    benchmark::DoNotOptimize(dialog);
    state.PauseTiming();
    if (auto* route = qavro::ui::OverlayRoute::current(&place))
      if (auto* shownRoute = qobject_cast<qavro::ui::DialogRoute*>(route)) shownRoute->requestClose();
    for (int i = 0; i < 40 && place.findChild<QWidget*>("assign-dialog"); ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FilingDialogOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the head state loaded and one walk over its blocks.
void BM_FilingDialogFloor(benchmark::State& state) {
  FilingVault vault;
  for (auto _ : state) {
    state.PauseTiming();
    const auto contents = vault.fresh();
    state.ResumeTiming();
    const Json head = contents->graph->heads("big").front()->state();
    benchmark::DoNotOptimize(qavro::filing_suggestions::referenceTargets(head));
  }
}
BENCHMARK(BM_FilingDialogFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

// For comparison: an empty dialog of the control kit shown and closed.
void BM_EmptyDialogShown(benchmark::State& state) {
  QWidget& place = window();
  for (auto _ : state) {
    qavro::ui::DialogRoute* route = qavro::ui::showMDialog(&place, [](qavro::ui::DialogRoute& shown) {
      auto* dialog = new qavro::ui::MDialog({.title = "Leer", .content = new QWidget, .width = 470}, shown);
      dialog->setObjectName("empty-dialog");
      return dialog;
    });
    benchmark::DoNotOptimize(route);
    state.PauseTiming();
    route->requestClose();
    for (int i = 0; i < 40 && place.findChild<QWidget*>("empty-dialog"); ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EmptyDialogShown)->Unit(benchmark::kMillisecond)->Iterations(5);

struct DocumentForest {
  qavro::workflow::test::GraphBuilder history;
  std::vector<std::string> ids;
  DocumentForest() {
    for (int i = 0; i < kDocuments; ++i) {
      const std::string id = "doc-" + std::to_string(i);
      // Chains of ten below "doc-0", the rest below earlier documents.
      const Json parent = i == 0 ? Json() : Json("doc-" + std::to_string(i % 10 == 0 ? 0 : i - 1));
      history.put(document(id, Json::object({{"title", id}, {"parentDocumentId", parent}})));
      ids.push_back(id);
    }
  }
};

void BM_DescendantDocuments(benchmark::State& state) {
  DocumentForest forest;
  const auto graph = forest.history.graph();
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::workflow::descendantDocuments(*graph, forest.ids, "doc-0"));
}
BENCHMARK(BM_DescendantDocuments)->Unit(benchmark::kMillisecond);

// The floor: one pass reading every document's parent into a map.
void BM_DescendantDocumentsFloor(benchmark::State& state) {
  DocumentForest forest;
  const auto graph = forest.history.graph();
  for (auto _ : state) {
    std::unordered_map<std::string, std::vector<std::string>> children;
    for (const std::string& id : forest.ids)
      if (const auto parent = qavro::workflow::parentDocumentOf(*graph, id)) children[*parent].push_back(id);
    benchmark::DoNotOptimize(children);
  }
}
BENCHMARK(BM_DescendantDocumentsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
