// A new document from a template of 2,000 blocks (target: at most 1.5x the
// floor): the template's blueprint taken from the vault's graph, given fresh
// object and block ids with its placeholders filled, and committed to a real
// vault on disk; against the floor of committing a document of the same
// 2,000 blocks directly. Both commit through the vault writer, one document
// a run, into a vault of their own.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_workflow/new_document_dialog.h"
#include "vardle_domain/document_templates.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

using vardle::Json;
namespace templates = vardle::document_templates;

constexpr int kTemplateBlocks = 2000;

// A document of 2,000 paragraphs, some with the date placeholder.
Json bigDocument(const std::string& id) {
  vardle::JsonObject blocks;
  vardle::JsonArray order;
  for (int i = 0; i < kTemplateBlocks; ++i) {
    const std::string blockId = id.substr(0, 24) + std::to_string(100000000000 + i);
    const std::string text =
        i % 50 == 0 ? "Stand vom {{Datum}}" : "Ein Absatz mit etwas Text " + std::to_string(i);
    blocks.set(blockId,
               Json::object({{"id", blockId},
                             {"type", "paragraph"},
                             {"attrs", Json::object()},
                             {"runs", Json::array({Json::object(
                                          {{"kind", "text"}, {"text", text}, {"marks", Json::object()}})})},
                             {"children", Json::array()},
                             {"extensions", Json::object()}}));
    order.emplace_back(blockId);
  }
  return templates::newAggregate(
      id, "document", "2026-01-01T00:00:00.000000Z",
      templates::newDocumentData("Groß", "note", Json(std::move(order)), Json(std::move(blocks))));
}

std::shared_ptr<qavro::workflow::TemplateServices> benchServices(
    vardle::testkit::TemporaryVault& vault, std::shared_ptr<const vardle::VaultGraph> graph) {
  auto s = std::make_shared<qavro::workflow::TemplateServices>();
  s->shown = [] { return true; };
  s->running = [] { return false; };
  s->readOnly = [] { return false; };
  s->writer = [&vault] {
    return std::shared_ptr<const vardle::VaultWriter>(std::shared_ptr<void>(), &vault.writer);
  };
  s->graph = [graph] { return graph; };
  s->holdRunning = [] { return std::shared_ptr<void>(); };
  // New objects only: no expected heads.
  s->commit = [&vault](const vardle::VaultWriter&, Json state, std::vector<std::string>,
                       std::string operation) {
    std::vector<Json> states{std::move(state)};
    return qavro::device::AsyncResult<std::string>::completed(
        vault.writer.beginWrite().commitSnapshots(states, {}, operation));
  };
  s->reload = [] { return qavro::device::AsyncResult<void>::completed(); };
  s->showDocumentSection = [] {};
  s->open = [](const qavro::home::ActingSession&, const std::string&) {
    return qavro::device::AsyncResult<void>::completed();
  };
  s->error = [](const std::string&) {};
  s->describe = [](std::exception_ptr) { return std::string(); };
  s->customTypes = [] { return qavro::ui::CustomDocumentTypes{}; };
  s->displayName = [](const std::string&) { return std::string(); };
  s->today = [] { return std::string("2027-01-15"); };
  s->workspaceZone = [] { return std::string("Europe/Berlin"); };
  return s;
}

void BM_NewDocumentFromTemplate(benchmark::State& state) {
  vardle::testkit::TemporaryVault vault;
  std::vector<Json> stored{
      templates::templateState(vardle::worker::systemClock()->wallNow(),
                               templates::blueprintFromDocument(bigDocument(templates::randomIds()())),
                               "Groß", std::string("00000000-0000-4000-8000-00000000beef"))};
  vault.writer.beginWrite().commitSnapshots(stored, {}, "create_template");
  const auto services = benchServices(vault, vault.graph());
  for (auto _ : state) {
    const auto made =
        qavro::workflow::createFromChoice(services, qavro::home::ActingSession::mainView(),
                                          {.option = "template:00000000-0000-4000-8000-00000000beef"});
    if (!made.ready() || made.failure() || !made.get()) state.SkipWithError("not created");
  }
}
BENCHMARK(BM_NewDocumentFromTemplate)->Unit(benchmark::kMillisecond)->Iterations(20);

// The floor: a document of the same 2,000 blocks committed directly (made
// outside the timing with ids of its own: block ids are unique in a vault).
void BM_NewDocumentCommitFloor(benchmark::State& state) {
  vardle::testkit::TemporaryVault vault;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Json> states{bigDocument(templates::randomIds()())};
    state.ResumeTiming();
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
}
BENCHMARK(BM_NewDocumentCommitFloor)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
