// Opening the dialog of a term with 1,000 aliases in a vault of 5,000
// projects and topics, beside its floor measured in the same run:
//   BM_TermDialogRowsFloor  the same rows built and shown in a scrolling
//                           area over the window: one alias field with its
//                           remove action per alias and one scope checkbox
//                           per project and topic, named from the graph,
//                           without the entity structure, the working copy
//                           or the dialog;
//   BM_TermDialogOpen       the dialog opened over the window (the single
//                           head read, the working copy and the structure
//                           taken, every row built) and closed again.
// The target: BM_TermDialogOpen within 2x the floor.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop_people/collection_operations.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui/view_helpers.h"
#include "people_graphs.h"
#include "ui/ui_bench_app.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

using namespace qavro;
using namespace qavro::people::test;
using vardle::Json;

constexpr int kProjects = 2'500;
constexpr int kTopics = 2'500;
constexpr int kAliases = 1'000;
const std::string kTerm = personUid(900'000);

Json benchTerm() {
  Json term = people::newCollectionEntity("term", kTerm, "2026-01-01T00:00:00.000Z", "Begriff");
  vardle::JsonArray aliases;
  for (int i = 0; i < kAliases; ++i)
    aliases.push_back(Json::object({{"id", personUid(800'000 + i)},
                                    {"text", "Alias " + std::to_string(i)},
                                    {"matchPolicy", "exact"},
                                    {"scope", nullptr},
                                    {"expansion", nullptr}}));
  Json data = term["data"];
  data.mutableObject().set("aliases", Json(std::move(aliases)));
  term.mutableObject().set("data", data);
  return term;
}

struct BenchVault {
  vardle::testkit::TemporaryVault folder;
  state::Container container;
  std::shared_ptr<state::VaultContents> contents = std::make_shared<state::VaultContents>();

  BenchVault() {
    GraphBuilder vault;
    for (int i = 0; i < kProjects; ++i) {
      contents->projects.push_back(personUid(i));
      vault.add(people::newCollectionEntity("project", personUid(i), "2026-01-01T00:00:00.000Z",
                                            "Projekt " + std::to_string(i)));
    }
    // Each topic under a project.
    for (int i = 0; i < kTopics; ++i) {
      const std::string id = personUid(100'000 + i);
      contents->topics.push_back(id);
      Json topic =
          people::newCollectionEntity("topic", id, "2026-01-01T00:00:00.000Z", "Thema " + std::to_string(i));
      vault.add(
          vardle::entity_structure::withEntityStructure(topic, personUid(i % kProjects), "project", true));
    }
    vault.add(benchTerm());
    contents->terms = {kTerm};
    auto graph = vault.build();
    graph->attachSummaries(vault.summaries(), nullptr, std::nullopt);
    contents->graph = graph;
    const std::shared_ptr<const vardle::VaultWriter> writer(&folder.writer,
                                                            [](const vardle::VaultWriter*) {});
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<const state::VaultSession>(folder.path(), writer, nullptr, nullptr, contents));
  }
};

BenchVault& benchVault() {
  static BenchVault shared;
  return shared;
}

std::string nameOf(const vardle::VaultGraph& graph, const std::string& id) {
  const vardle::ObjectSummary* summary = graph.attachedSummary(id);
  return summary && summary->name ? *summary->name : std::string();
}

void BM_TermDialogRowsFloor(benchmark::State& state) {
  bench::application();
  BenchVault& vault = benchVault();
  const Json term = vault.contents->graph->heads(kTerm).front()->state();
  QWidget window;
  window.resize(1200, 800);
  window.show();
  for (auto _ : state) {
    // Shown in a scrolling area over the window, as the dialog's form is.
    auto* scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    scroll->setGeometry(365, 160, 470, 420);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    for (const Json& alias : term["data"]["aliases"].asArray()) {
      auto* row = new QWidget;
      auto* line = new QHBoxLayout(row);
      line->addWidget(new ui::MTextField({.text = QString::fromStdString(alias["text"].asString())}), 1);
      line->addWidget(
          ui::brandAction(ui::MIcon::outlined("close"), QStringLiteral("Alias entfernen"), [] {}));
      column->addWidget(row);
    }
    for (const auto* ids : {&vault.contents->projects, &vault.contents->topics})
      for (const std::string& id : *ids)
        column->addWidget(new ui::MCheckbox(
            {.onChanged = [](bool) {}, .title = QString::fromStdString(nameOf(*vault.contents->graph, id))}));
    scroll->setWidget(form);
    scroll->show();
    QApplication::sendPostedEvents();
    delete scroll;
  }
}
BENCHMARK(BM_TermDialogRowsFloor)->Unit(benchmark::kMillisecond);

void BM_TermDialogOpen(benchmark::State& state) {
  bench::application();
  BenchVault& vault = benchVault();
  QWidget window;
  window.resize(1200, 800);
  window.show();
  const auto road = people::PeopleOperations::create(
      vault.container, {.commit = [](const vardle::VaultWriter&, std::string, Json, vardle::JsonArray,
                                     people::Answer<std::string>) {},
                        .reload = [](people::Answer<vardle::worker::Nothing>) {}});
  const auto ops = people::CollectionOperations::create(vault.container, road, {});
  for (auto _ : state) {
    const auto opened = ops->editCollectionEntity(&window, "term", kTerm);
    auto* route = window.findChild<ui::DialogRoute*>();
    if (!route) {
      state.SkipWithError("the dialog did not open");
      break;
    }
    QApplication::sendPostedEvents();
    route->reject();
    delete route;
    benchmark::DoNotOptimize(opened.ready());
  }
}
BENCHMARK(BM_TermDialogOpen)->Unit(benchmark::kMillisecond);

}  // namespace
