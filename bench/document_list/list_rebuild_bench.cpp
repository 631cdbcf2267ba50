// The document list's rebuild after a node of its tree was opened or closed
// (2,000 documents under 60 projects and topics), once with the callbacks the
// list had before its menus and the inbox round were wired (opening and the
// structure actions) and once with every callback handed over, as the
// program does (target: at most 1.05x the first, same run).

#include <benchmark/benchmark.h>

#include <QWidget>

#include "desktop_document_list/document_list_view.h"
#include "generated_vault.h"
#include "ui/ui_bench_app.h"

namespace {

namespace dl = qavro::document_list;
namespace state = qavro::state;

// Fills a vault on construction and publishes it to the container as the current session, so a
// view built on the container finds the documents at once. The vault is declared before the
// container and so outlives it on destruction.
struct ListVault {
  dl::test::GeneratedVault vault;
  state::Container container;
  std::string firstProject;

  ListVault() {
    std::vector<std::string> places;
    for (int i = 0; i < 60; ++i)
      places.push_back(
          vault.entity({.kind = i % 2 ? "topic" : "project", .name = "Ort " + std::to_string(i)}));
    firstProject = places.front();
    for (int d = 0; d < 2000; ++d) {
      // Round robin over the 60 places: 2,000 = 33 * 60 + 20, so the first 20 places hold 34
      // documents and the others 33. The parity test below has to match the one that chose the
      // kinds above: document 61 lands on place 1, an odd index and so a topic.
      const std::string& place = places[d % places.size()];
      const bool project = (d % places.size()) % 2 == 0;
      vault.document({.title = "Dokument " + std::to_string(d),
                      .projects = project ? std::vector<std::string>{place} : std::vector<std::string>{},
                      .topics = project ? std::vector<std::string>{} : std::vector<std::string>{place}});
    }
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(
            std::make_shared<state::VaultSession>(vault.path(), nullptr, nullptr, nullptr, vault.contents()));
  }
};

dl::ListCallbacks todaysCallbacks() {
  dl::ListCallbacks callbacks;
  callbacks.onOpen = [](const std::string&) {};
  callbacks.actions = dl::inertActions();
  return callbacks;
}

// Builds on the smaller set, so the two runs differ only in the callbacks added here. The ones
// that return a value return a constant, which keeps their own work out of the comparison.
dl::ListCallbacks everyCallback() {
  dl::ListCallbacks callbacks = todaysCallbacks();
  callbacks.onOpenAt = [](const std::string&, const std::string&) {};
  callbacks.onAssign = [](const std::string&) {};
  callbacks.onDocumentMenu = [](const std::string&, const QRect&) {};
  callbacks.onBackgroundMenu = [](const QRect&) {};
  callbacks.onTriageInbox = [] {};
  callbacks.onSortChanged = [](dl::DocumentSort) {};
  callbacks.onStructureChanged = [](bool) {};
  callbacks.onActivityOrderChanged = [](bool) {};
  callbacks.onWeekReviewed = [](const std::string&) {};
  callbacks.documentTypeLabel = [](const std::optional<std::string>&) { return std::string("Notiz"); };
  callbacks.documentTypeIcon = [](const std::optional<std::string>&) {
    return qavro::ui::MIcon::outlined("description");
  };
  callbacks.baseTypeOf = [](const std::optional<std::string>&) { return std::string("note"); };
  return callbacks;
}

void rebuildAfterToggles(benchmark::State& run, dl::ListCallbacks callbacks) {
  qavro::bench::application();
  ListVault list;
  QWidget window;
  dl::ListServices services;
  // Runs posted work inside the call that posts it, so it falls into the timed round instead of
  // waiting for a later turn.
  services.post = [](std::function<void()> next) { next(); };
  // The window is the parent and deletes the view. It is declared after the vault, so the view is
  // gone before the container it reads from.
  auto* view = new dl::DocumentListView(list.container, std::move(callbacks), services, {}, &window);
  view->setGeometry(0, 0, 320, 800);
  window.resize(320, 800);
  window.show();
  // Place 0 has an even index and is a project, which is why its row is looked up under the
  // projects.
  const std::string key = "s:projects/p:" + list.firstProject;
  for (auto _ : run) {
    for (const auto& row : view->rows()) {
      if (row.key != key) continue;
      // Successive rounds flip the same node. The loop is left right after the toggle, so it never
      // steps on through rows that the toggle may have changed.
      view->toggle(row);
      break;
    }
    view->refresh();
    // Events still queued after the refresh are handled within the round, so their cost is counted
    // too.
    QApplication::processEvents();
  }
}

void ListRebuildWithTodaysCallbacks(benchmark::State& run) { rebuildAfterToggles(run, todaysCallbacks()); }
BENCHMARK(ListRebuildWithTodaysCallbacks)->Unit(benchmark::kMillisecond);

void ListRebuildWithEveryCallback(benchmark::State& run) { rebuildAfterToggles(run, everyCallback()); }
BENCHMARK(ListRebuildWithEveryCallback)->Unit(benchmark::kMillisecond);

}  // namespace
