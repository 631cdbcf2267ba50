// The week's report over 10,000 documents with 100 meetings this week,
// beside a floor measured in the same run: one plain pass over the same
// items that reads every field the report reads and adds them up. Target:
// the report takes at most twice the floor.

#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "desktop_i18n/local_clock.h"
#include "desktop_vault_worker/week_report.h"

namespace {

using qavro::week_review::WeekBounds;
using qavro::week_review::WeekItem;
using vardle::Json;

// `since` is local midnight of 2 March in the one-hour-ahead zone below, written in UTC, hence
// 23:00 on 1 March. Changing the zone's offset means changing this too.
const WeekBounds kBenchWeek{
    .firstDay = "2026-03-02", .since = "2026-03-01T23:00:00.000Z", .lastDay = "2026-03-06"};
const qavro::i18n::FixedOffsetZone kBenchZone(std::chrono::hours(1));
const std::set<std::string> kBenchMeetingTypes{"meeting"};

// Owns the data that `items` points into. Deques keep the addresses of their elements when more
// are appended at the end; vectors would move them on growth and leave the pointers dangling.
struct BenchVault {
  std::deque<std::string> ids;
  std::deque<vardle::ObjectSummary> summaries;
  std::deque<std::vector<vardle::TaskProjection>> tasks;
  std::vector<WeekItem> items;
};

vardle::TaskProjection benchRow(int document, int row) {
  vardle::TaskProjection task;
  task.taskId = "t" + std::to_string(document) + "-" + std::to_string(row);
  task.title = "Aufgabe " + task.taskId;
  const int kind = (document + row) % 4;
  task.status = Json(kind == 0 ? "done" : kind == 1 ? "open_point" : "todo");
  // Done rows of every third document fall inside the week, the others before it; rows not done
  // get no completion time.
  if (kind == 0)
    task.completedAt = Json(document % 3 == 0 ? "2026-03-04T10:00:00.000Z" : "2026-02-20T10:00:00.000Z");
  task.projectIds = Json::array({"p" + std::to_string(document % 40)});
  task.assigneeIds = Json::array();
  return task;
}

BenchVault& benchVault() {
  // Built once on the first call and shared by both benchmarks, so report and floor read identical
  // data.
  static BenchVault vault = [] {
    BenchVault made;
    for (int i = 0; i < 10'000; ++i) {
      made.ids.push_back("d" + std::to_string(i));
      vardle::ObjectSummary& summary = made.summaries.emplace_back();
      summary.kind = "document";
      summary.updated = i % 5 == 0 ? "2026-03-03T08:00:00.000Z" : "2026-01-10T08:00:00.000Z";
      summary.unfiled = i % 7 == 0;
      // Multiples of 100 below 10,000 give the 100 meetings; being multiples of 5 as well, they
      // all carry an update time inside the week.
      if (i % 100 == 0) {
        summary.type = "meeting";
        summary.when = Json::object(
            {{"kind", "timed"}, {"startsAt", "2026-03-03T09:00:00.000Z"}, {"timeZone", "Europe/Berlin"}});
      } else {
        summary.type = "note";
      }
      auto& rows = made.tasks.emplace_back();
      for (int r = 0; r < 3; ++r)
        rows.push_back(benchRow(i, r));
      made.items.push_back({&made.ids.back(), &summary, &rows});
    }
    return made;
  }();
  return vault;
}

void BM_WeekReport10kDocuments100Meetings(benchmark::State& state) {
  // Fetched before the loop, so building the vault is not timed.
  BenchVault& vault = benchVault();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        qavro::week_review::computeWeekReport([](const std::string& id) { return id.size(); }, vault.items,
                                              kBenchMeetingTypes, std::string("d1"), kBenchWeek, kBenchZone));
}
BENCHMARK(BM_WeekReport10kDocuments100Meetings)->Unit(benchmark::kMillisecond);

// The floor: the same fields compared and added up, nothing kept.
void BM_FloorPlainPassOverTheItems(benchmark::State& state) {
  BenchVault& vault = benchVault();
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const WeekItem& item : vault.items) {
      const vardle::ObjectSummary& summary = *item.summary;
      // Timestamps share one fixed-width UTC form, so comparing text compares times. A missing one
      // becomes "", which sorts before `since` and adds 0.
      sum += summary.updated.value_or("") >= kBenchWeek.since;
      sum += summary.type && kBenchMeetingTypes.contains(*summary.type);
      sum += summary.when.isObject() ? summary.when["startsAt"].asString().size() : 0;
      sum += summary.unfiled;
      for (const vardle::TaskProjection& row : *item.tasks) {
        // The string check comes before the text is read, since a done row is needed but not
        // enough to count.
        sum += row.status.asString() == "done" && row.completedAt.isString() &&
               row.completedAt.asString() >= kBenchWeek.since;
        sum += row.due.isNull() + row.plannedDate.isNull() + row.projectIds.size();
      }
    }
    // Keeps the compiler from dropping the whole pass as unused work.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FloorPlainPassOverTheItems)->Unit(benchmark::kMillisecond);

}  // namespace
