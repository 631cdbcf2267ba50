// Showing the people section of 10,000 people, a tenth of them with a
// birthday in March (about half of those in the next two weeks), after every
// reload (a new graph of the same revisions, derived from the last with one
// document changed): the list's visible tiles, the birthday block and the
// shown person; against the floor of building the same visible list tiles
// alone, without birthdays. The reload (building the graph) is outside the
// timing. Target: at most twice the floor. The counters tell the tiles built,
// how often the birthdays were computed and how often over every person.
// Offscreen.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_people/people_view.h"
#include "desktop_ui/view_helpers.h"
#include "people_graphs.h"
#include "ui/ui_bench_app.h"

namespace {

using namespace qavro;
using people::test::GraphBuilder;
using people::test::person;
using people::test::personUid;

constexpr int kPeople = 10000;

struct PeopleVault {
  GraphBuilder builder;
  std::vector<std::string> ids;
  PeopleVault() {
    for (int i = 0; i < kPeople; ++i) {
      ids.push_back(personUid(i + 1));
      vardle::Json state = person(ids.back(), "Person " + std::to_string(i));
      if (i % 10 == 0) {
        const int day = 1 + i % 28;
        state.mutableObject().set(
            "extensions",
            vardle::Json::object(
                {{"qavro.person", vardle::Json::object(
                                      {{"birthday", vardle::Json::object({{"day", day}, {"month", 3}})}})}}));
      }
      builder.add(state);
    }
  }
  // The contents of a reload: a new graph object, derived from `base` when
  // given with one document changed (an edit elsewhere in the vault).
  std::shared_ptr<const state::VaultContents> reloaded(const vardle::VaultGraph* base = nullptr) const {
    auto contents = std::make_shared<state::VaultContents>(
        people::test::contentsOf(base ? builder.build(base, {personUid(kPeople + 1)}) : builder.build()));
    contents->people = ids;
    // The graph's per-object index, which the window's reload has built by the time a section reads it.
    benchmark::DoNotOptimize(contents->graph->heads(ids.front()).size());
    return contents;
  }
};

const PeopleVault& vault() {
  static const PeopleVault built;
  return built;
}

void PeopleSectionShown(benchmark::State& state) {
  bench::application();
  state::Container container;
  auto clock = std::make_shared<vardle::worker::ManualClock>(
      vardle::worker::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch()));
  static const i18n::FixedOffsetZone utc{std::chrono::seconds(0)};
  std::shared_ptr<const state::VaultContents> last;
  auto session = [&] {
    last = vault().reloaded(last ? last->graph.get() : nullptr);
    return std::make_shared<const state::VaultSession>("/vault", nullptr, nullptr, nullptr, last);
  };
  container.notifier(state::vault_session::vaultSessionProvider).set(session());
  people::PeopleView view(container, {}, [] { return people::PeopleViewFlags{}; },
                          {.clock = clock, .zone = &utc});
  view.resize(1200, 800);
  view.show();
  for (auto _ : state) {
    // The reload itself (building the graph) is not what is measured.
    state.PauseTiming();
    auto next = session();
    state.ResumeTiming();
    container.notifier(state::vault_session::vaultSessionProvider).set(std::move(next));
    view.rebuild();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["tiles"] = double(view.list()->builtCount());
  state.counters["birthdayRuns"] = double(view.birthdays().computations());
  state.counters["fullPasses"] = double(view.birthdays().fullReads());
  state.counters["statesRead"] = double(view.birthdays().statesRead());
}
BENCHMARK(PeopleSectionShown)->Unit(benchmark::kMillisecond)->Iterations(20);

// The birthday pass alone after a reload that cannot tell what changed
// (kept birthdays, new graph): a pass over every person.
void PeopleBirthdaysAfterReload(benchmark::State& state) {
  people::UpcomingBirthdays birthdays;
  birthdays.upcoming(*vault().reloaded(), std::chrono::year(2026) / 3 / 1);
  for (auto _ : state) {
    state.PauseTiming();
    const auto contents = vault().reloaded();
    state.ResumeTiming();
    benchmark::DoNotOptimize(birthdays.upcoming(*contents, std::chrono::year(2026) / 3 / 1).size());
  }
}
BENCHMARK(PeopleBirthdaysAfterReload)->Unit(benchmark::kMillisecond)->Iterations(20);

// The floor: the same visible tiles built into a lazy list after every reload.
void PeopleListRowsFloor(benchmark::State& state) {
  bench::application();
  document_list::LazyRowList list;
  list.resize(258, 800);
  list.show();
  for (auto _ : state) {
    state.PauseTiming();
    const auto contents = vault().reloaded();
    state.ResumeTiming();
    const auto ids = std::make_shared<const std::vector<std::string>>(contents->people);
    list.setEntries(std::vector<double>(ids->size(), 46.0),
                    {.keyOf = [ids](std::size_t i) { return QString::fromStdString("person-" + ids->at(i)); },
                     .create = [contents, ids](std::size_t i, QWidget* parent) -> QWidget* {
                       const vardle::Json head = people::singleHeadState(contents->graph.get(), ids->at(i));
                       return ui::brandEntityTile(
                           QString::fromStdString(people::dataText(head, "name").value_or("")),
                           QString::fromStdString(people::personSubtitle(head)), false, [] {}, {},
                           std::nullopt, {}, parent);
                     },
                     // A kept tile reads what it shows from the new contents, as the view's do.
                     .update =
                         [contents, ids](QWidget*, std::size_t i) {
                           const vardle::Json head =
                               people::singleHeadState(contents->graph.get(), ids->at(i));
                           benchmark::DoNotOptimize(people::personSubtitle(head).size());
                         }});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["tiles"] = double(list.builtCount());
}
BENCHMARK(PeopleListRowsFloor)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
