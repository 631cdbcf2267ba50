// Reminder collection and the due check, each beside a floor measured in the
// same run:
//   - a first collect over 50,000 task rows and a graph of 10,000 objects
//     (2,000 meetings, 1,000 people) against one plain pass that computes the
//     same instants (target: at most 2x);
//   - an unchanged second collect against the first (target: at most 0.05x);
//   - the due check over 1,000 delivered occurrences against reading their
//     1,000 receipts with the strict reader alone (target: at most 2x).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>

#include "desktop_reminders/device_reminder_ledger.h"
#include "desktop_reminders/reminder_collection.h"
#include "desktop_reminders/reminder_delivery.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/people/person_details.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

using namespace qavro::reminders;
using namespace std::chrono;
using vardle::Json;

// Times reminder collection and the due check against plain floors over generated data. benchVault
// builds one graph with its task rows on first use, and the collect benchmarks and their floor all
// read that one instance, which keeps their times comparable. delivered does the same for the due
// check with a ledger and the list of occurrences marked in it. Task dates, meetings and
// occurrences are laid out around kNow, which is also passed in as the current time, so the
// results do not depend on the day of the run. Shared data is built before the timing loops start.
constexpr int kRows = 50'000;
constexpr int kObjects = 10'000;
const Instant kNow = *vardle::iso8601::readLenientInstant("2024-05-12T10:00:00Z");
const std::set<std::string> kTypes{"meeting"};

// Takes the state by value, changes a copy of its data object and puts that copy back, so the
// caller's state stays as it was. Calls can be nested to set several keys.
Json withData(Json state, std::string_view key, Json value) {
  Json data = state["data"];
  data.mutableObject().set(key, std::move(value));
  state.mutableObject().set("data", std::move(data));
  return state;
}

// The remainder 0 to 8 gives 2024-05-10 to 2024-05-18, on both sides of kNow. Starting at 10 keeps
// the day at two digits, so the text is a valid ISO date without padding.
std::string day(std::mt19937& random) { return "2024-05-" + std::to_string(10 + random() % 9); }
// Adds 0 to 9,999 minutes to the point 48 hours before kNow, which gives 2024-05-10T10:00Z to
// 2024-05-17T08:39Z. Some instants are therefore past and others still ahead.
std::string instant(std::mt19937& random) {
  return vardle::iso8601::writeUtc(kNow + minutes(static_cast<int>(random() % 10'000)) - hours(48));
}

struct Vault {
  vardle::testkit::TemporaryVault folder;
  std::shared_ptr<vardle::VaultGraph> graph;
  std::vector<vardle::TaskProjection> rows;
};

// Built by the first caller and then shared. Callers fetch it before their loop, so the build is
// not part of a measured time. They must not change it, since later benchmarks read the same
// instance.
Vault& benchVault() {
  static Vault* vault = [] {
    auto* made = new Vault;
    // The fixed seed repeats the same data on every run. All draws come from this one sequence, so
    // adding or removing one shifts every value after it.
    std::mt19937 random(11);
    std::vector<Json> states;
    for (int i = 0; i < kObjects; ++i) {
      // The last digit of i picks the kind: 0 and 1 make a meeting, 2 a person, 3 to 9 a plain
      // document. Over 10,000 objects that is 2,000, 1,000 and 7,000.
      if (i % 10 < 2) {
        Json meeting = vardle::testkit::meetingNoteState(1, i);
        Json facts = meeting["data"]["meeting"];
        facts.mutableObject().set(
            "when",
            random() % 4 == 0
                ? Json::object({{"kind", "date"}, {"date", Json(day(random))}, {"timeZone", "Europe/Berlin"}})
                : Json::object({{"kind", "timed"},
                                {"startsAt", Json(instant(random))},
                                {"endsAt", Json()},
                                {"timeZone", "Europe/Berlin"}}));
        // The inner call stores the changed meeting facts, the outer one sets the document type to
        // the value listed in kTypes, the set passed to collect.
        states.push_back(withData(withData(meeting, "meeting", facts), "documentType", Json("meeting")));
      } else if (i % 10 == 2) {
        Json person = withData(vardle::testkit::aggregate("person", i), "archived", false);
        // Days stop at 28 so that each drawn day exists in each month, February included.
        states.push_back(vardle::person_details::withPersonDetails(
            person,
            vardle::person_details::Birthday{.day = static_cast<int>(1 + random() % 28),
                                             .month = static_cast<int>(1 + random() % 12),
                                             .year = 1980},
            false, "", 3, true));
      } else {
        states.push_back(vardle::testkit::documentState(1, i));
      }
    }
    made->folder.writer.beginWrite().commitSnapshots(states, {}, "create_document");
    made->graph = made->folder.graph();
    auto summaries = std::make_shared<vardle::SummaryMap>();
    // Only objects with exactly one head get a summary. The floor relies on this when it takes the
    // front head of a summarized person.
    for (const std::string& id : made->graph->objectIds())
      if (const auto heads = made->graph->heads(id); heads.size() == 1)
        summaries->set(id, vardle::ObjectSummary::of(heads.front()->state()));
    made->graph->attachSummaries(summaries, nullptr, std::nullopt);
    const std::vector<std::string> statuses = {"todo", "in_progress", "blocked", "done"};
    for (int i = 0; i < kRows; ++i) {
      vardle::TaskProjection row;
      // Integer division puts 20 consecutive tasks in one document: tasks 0 to 19 go to doc-0, and
      // 50,000 rows fill 2,500 documents.
      row.documentId = Json("doc-" + std::to_string(i / 20));
      row.taskId = "task-" + std::to_string(i);
      row.title = "Aufgabe " + std::to_string(i);
      row.status = Json(statuses[random() % statuses.size()]);
      if (random() % 2 == 0) row.plannedDate = Json(day(random));
      // The second test draws again, so about a third of the rows get a date, two ninths (2/3
      // times 1/3) an instant, and the other four ninths no due value.
      if (random() % 3 == 0)
        row.due =
            Json::object({{"kind", "date"}, {"date", Json(day(random))}, {"timeZone", "Europe/Berlin"}});
      else if (random() % 3 == 0)
        row.due = Json::object({{"kind", "instant"}, {"at", Json(instant(random))}, {"timeZone", "UTC"}});
      vardle::JsonArray reminders;
      if (random() % 3 == 0)
        reminders.push_back(Json::object(
            {{"id", Json("r-" + std::to_string(i))}, {"at", Json(instant(random))}, {"enabled", true}}));
      // Set even when no reminder was drawn, so the field is an array in every row and the floor
      // can loop over it without a type check.
      row.reminders = Json(std::move(reminders));
      made->rows.push_back(std::move(row));
    }
    return made;
  }();
  return *vault;
}

// Each iteration gets a new collector, so no result of an earlier collect can be reused. Its
// construction and destruction fall in the paused stretches, and only the collect is timed.
void BM_CollectFirst(benchmark::State& state) {
  Vault& vault = benchVault();
  for (auto _ : state) {
    state.PauseTiming();
    auto collector = std::make_unique<ReminderCollector>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(collector->collect(*vault.graph, vault.rows, "Europe/Berlin", kNow, kTypes));
    state.PauseTiming();
    collector.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CollectFirst)->Unit(benchmark::kMillisecond);

// One collect before the loop fills the collector. Each timed call then passes the same graph, the
// same shared row list, and equal zone, time and types. The rows are copied into that shared list
// once, outside the timing.
void BM_CollectUnchanged(benchmark::State& state) {
  Vault& vault = benchVault();
  ReminderCollector collector;
  const auto rows = std::make_shared<const std::vector<vardle::TaskProjection>>(vault.rows);
  collector.collect(*vault.graph, rows, "Europe/Berlin", kNow, kTypes);
  for (auto _ : state)
    benchmark::DoNotOptimize(collector.collect(*vault.graph, rows, "Europe/Berlin", kNow, kTypes));
}
BENCHMARK(BM_CollectUnchanged)->Unit(benchmark::kMillisecond);

// The same graph and the row list passed by reference: each place is checked.
void BM_CollectUnchangedEachRowChecked(benchmark::State& state) {
  Vault& vault = benchVault();
  ReminderCollector collector;
  // Untimed first collect, so that every timed call finds the collector already filled.
  collector.collect(*vault.graph, vault.rows, "Europe/Berlin", kNow, kTypes);
  for (auto _ : state)
    benchmark::DoNotOptimize(collector.collect(*vault.graph, vault.rows, "Europe/Berlin", kNow, kTypes));
}
BENCHMARK(BM_CollectUnchangedEachRowChecked)->Unit(benchmark::kMillisecond);

// The floor: every instant the collection computes, in one plain pass with
// one memo of 09:00 readings, without occurrences, caches, sort or hash.
void BM_FloorPlainInstants(benchmark::State& state) {
  Vault& vault = benchVault();
  for (auto _ : state) {
    // Lives inside the loop, so each iteration pays for its own morning readings instead of
    // finding those of the one before.
    std::map<std::pair<std::string, std::string>, std::optional<Instant>> mornings;
    auto morning = [&](const std::string& date, const std::string& zone) {
      // try_emplace reports whether the key is new, so morningOf runs once per date and zone. An
      // empty result is kept too and is not computed again.
      auto [slot, made] = mornings.try_emplace({date, zone});
      if (made) slot->second = morningOf(date, zone);
      return slot->second;
    };
    // Adding up every instant and handing over the total keeps the compiler from dropping the
    // work. A missing instant counts as the epoch and adds zero.
    std::int64_t sum = 0;
    for (const vardle::TaskProjection& row : vault.rows) {
      for (const Json& reminder : row.reminders.asArray())
        sum += vardle::iso8601::readLenientInstant(reminder["at"].asString())->time_since_epoch().count();
      if (row.plannedDate.isString())
        sum += morning(row.plannedDate.asString(), "Europe/Berlin")
                   .value_or(Instant{})
                   .time_since_epoch()
                   .count();
      // A row without a due value is skipped. Of the two kinds made in benchVault, an instant is
      // parsed directly and a date goes through the memo with its own zone.
      if (row.due.isObject())
        sum += (row.due["kind"].asString() == "instant"
                    ? vardle::iso8601::readLenientInstant(row.due["at"].asString())
                    : morning(row.due["date"].asString(), row.due["timeZone"].asString()))
                   .value_or(Instant{})
                   .time_since_epoch()
                   .count();
    }
    for (const std::string& id : vault.graph->objectIds()) {
      const vardle::ObjectSummary* summary = vault.graph->attachedSummary(id);
      if (!summary) continue;
      if (summary->kind == "person") {
        // A birthday needs the person's full state, unlike a meeting, whose time is read from the
        // summary alone.
        if (auto birthday =
                birthdayOccurrence(id, vault.graph->heads(id).front()->state(), "Europe/Berlin", kNow))
          sum += birthday->instant.time_since_epoch().count();
      } else if (summary->when.isObject()) {
        const Json& when = summary->when;
        sum += (when["kind"].asString() == "timed"
                    ? vardle::iso8601::readLenientInstant(when["startsAt"].asString())
                    : morning(when["date"].asString(), when["timeZone"].asString()))
                   .value_or(Instant{})
                   .time_since_epoch()
                   .count();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FloorPlainInstants)->Unit(benchmark::kMillisecond);

// --- The due check ------------------------------------------------------------

constexpr int kReceipts = 1'000;

// Drops the callback and returns a constant id, so nothing ever fires by itself. The benchmark has
// to call the due check directly.
class NoTimers final : public ReminderTimers {
 public:
  std::uint64_t start(std::chrono::milliseconds, std::function<void()>) override { return 1; }
  void cancel(std::uint64_t) override {}
};

struct Delivered {
  vardle::testkit::ScratchDirectory scratch;
  std::shared_ptr<DeviceReminderLedger> ledger;
  SharedOccurrences occurrences;
};

// Built once, like benchVault. Each occurrence is marked in the ledger with the id and time text
// it has in the list, and the floor finds its receipt by the same pair.
Delivered& delivered() {
  static Delivered* made = [] {
    auto* d = new Delivered;
    d->ledger = std::make_shared<DeviceReminderLedger>(vardle::FileSystem::posix(), d->scratch.path(),
                                                       [] { return std::string("tmp"); });
    auto list = std::make_shared<Occurrences>();
    for (int i = 0; i < kReceipts; ++i) {
      // One second apart from 08:00:00Z to 08:16:39Z, all before kNow at 10:00Z. Every occurrence
      // is therefore past due, and its receipt is the reason not to show it.
      const Instant when = kNow - hours(2) + seconds(i);
      list->push_back(
          std::make_shared<const ReminderOccurrence>(ReminderOccurrence{.at = utcText(when),
                                                                        .id = "r-" + std::to_string(i),
                                                                        .instant = when,
                                                                        .target = "t",
                                                                        .title = "x"}));
      d->ledger->markDelivered(list->back()->id, list->back()->at);
    }
    d->occurrences = std::move(list);
    return d;
  }();
  return *made;
}

// Makes a new ReminderDelivery per iteration, so no state inside it carries over from the previous
// check, while the ledger and its receipts stay the same. Host setup, activation and refresh are
// done with the timer paused.
void BM_DueCheckThousandReceipts(benchmark::State& state) {
  Delivered& d = delivered();
  NoTimers timers;
  int shown = 0;
  int token = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DeliveryHost host{
        .alive = [] { return true; },
        .openVault = [&]() -> std::optional<OpenVault> {
          return OpenVault{"/v", "vault", &token, true};
        },
        .dirty = [] { return false; },
        .workspaceZone = [] { return std::string("UTC"); },
        .meetingTypes = [] { return std::vector<std::string>{"meeting"}; },
        .systemNotifications = [] { return false; },
        .showNotice = [&](ReminderNotice) { ++shown; },
        .status = [](const std::string&) {},
        .describeError = [](const std::exception_ptr&) { return std::string(); },
        .openLink = [](const std::string&) {},
        .request =
            [&](const ReminderRequest&, std::function<void(std::optional<ReminderAnswer>)> done) {
              // Answers inside the call itself, with the shared list, so no collection work is
              // involved.
              done(ReminderAnswer{"sig", d.occurrences});
            },
        .now = [] { return kNow; },
        .syncNotifications = {},
    };
    ReminderDelivery delivery(std::move(host), timers);
    delivery.activate(d.ledger);
    delivery.scheduleRefresh();
    state.ResumeTiming();
    delivery.checkDueReminders();
  }
  // The count runs over all iterations. A single notice means a receipt was not honoured, and the
  // timing is then reported as an error.
  if (shown != 0) state.SkipWithError("a delivered occurrence was shown again");
}
BENCHMARK(BM_DueCheckThousandReceipts)->Unit(benchmark::kMillisecond);

// Reads the same receipt files in list order, with the strict reader and the ledger's size limit,
// but makes no due decision.
void BM_FloorReadThousandReceipts(benchmark::State& state) {
  Delivered& d = delivered();
  auto files = vardle::FileSystem::posix();
  for (auto _ : state)
    for (const OccurrencePtr& occurrence : *d.occurrences)
      benchmark::DoNotOptimize(vardle::strict_json::readVaultJsonFile(
          *files, d.ledger->receiptPath(occurrence->id, occurrence->at), kLedgerFileLimit));
}
BENCHMARK(BM_FloorReadThousandReceipts)->Unit(benchmark::kMillisecond);

}  // namespace
