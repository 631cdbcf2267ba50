// Bench mode's measuring modes against a scripted window on the virtual
// clock: which lines they write, how many samples they keep, what they time
// and when they stop.

#include "desktop_lifecycle/bench_run.h"

#include <gtest/gtest.h>

#include <map>

#include "desktop_ui/time_source.h"
#include "vardle_domain/json_reader.h"

namespace qavro::lifecycle::testing {
namespace {

using std::chrono::milliseconds;

// The four durations differ, so an expected time shows which waits it contains: an opening with
// its frame is 5 + 16 = 21 ms, reported as 21000 microseconds.
constexpr milliseconds kFrame{16};
constexpr milliseconds kOpening{5};
constexpr milliseconds kSaving{2};
constexpr milliseconds kSearching{3};

// A window whose every action takes a fixed time on the virtual clock.
struct ScriptedBenchWindow {
  ui::ManualTimeSource timers;
  // Built from timers, so it has to be declared after it.
  ui::ScopedTimeSource installed{timers};
  bool shown = true;
  bool indexOpen = true;
  bool textBlock = true;
  std::vector<std::string> ids;
  std::map<std::string, std::string> titles;
  std::vector<std::string> opened;
  int quickOpened = 0;
  int quickClosed = 0;
  int typed = 0;
  std::vector<std::string> searched;
  std::vector<std::string> loads;
  // The load: none, or completing (failing) after `loadTakes`.
  bool hasLoad = false;
  bool loadFails = false;
  milliseconds loadTakes{0};
  // The callback handed to watchFrames; tests call it themselves to report frames of a chosen
  // length.
  std::function<void(std::chrono::microseconds)> frames;
  bool watching = false;
  // The next wait for a quiet window takes this long.
  milliseconds busyFor{0};
  std::vector<std::string> lines;

  device::AsyncResult<void> after(milliseconds delay, bool fails = false) {
    device::AsyncPromise<void> promise;
    // The lambda holds its own copy of the promise, since the local one is gone when the function
    // returns; mutable is needed to settle that copy.
    timers.startSingleShot(delay, [promise, fails]() mutable {
      if (fails)
        promise.fail(std::make_exception_ptr(std::runtime_error("load failed")));
      else
        promise.complete();
    });
    return promise.result();
  }

  // The lambdas capture this object, so it must stay where it is for as long as a run can still
  // call them.
  BenchWindow window() {
    BenchWindow w;
    w.shown = [this] { return shown; };
    w.now = [this] { return std::chrono::duration_cast<std::chrono::microseconds>(timers.now()); };
    w.frameDone = [this] { return after(kFrame); };
    w.documents = [this]() -> std::optional<BenchDocuments> {
      // Uses the real sorting into listed and long documents; an id without an entry in titles is
      // passed on as having no title.
      return benchDocuments(ids, [this](const std::string& id) -> std::optional<std::string> {
        const auto found = titles.find(id);
        return found == titles.end() ? std::nullopt : std::optional(found->second);
      });
    };
    w.quiet = [this] {
      if (busyFor == milliseconds(0)) return device::AsyncResult<void>::completed();
      // The exchange uses the delay up: one wait is held back, and later ones complete at once
      // until a test sets busyFor again.
      const milliseconds busy = std::exchange(busyFor, milliseconds(0));
      return after(busy);
    };
    w.openDocument = [this](const std::string& id) {
      opened.push_back(id);
      return after(kOpening);
    };
    w.openQuickOpen = [this] { ++quickOpened; };
    w.closeQuickOpen = [this] { ++quickClosed; };
    w.typeIntoDocument = [this] {
      // False tells the run that there was nothing to type into, and such a round saves nothing.
      if (textBlock) ++typed;
      return textBlock;
    };
    w.save = [this] { return after(kSaving); };
    w.searchOpen = [this] { return indexOpen; };
    w.quickSearch = [this](const std::string& query) {
      searched.push_back(query);
      return after(kSearching);
    };
    w.startLoad = [this](const std::string& load) -> std::optional<device::AsyncResult<void>> {
      // Noted before the decision, so even a load this window does not know shows up in loads.
      loads.push_back(load);
      if (!hasLoad) return std::nullopt;
      return after(loadTakes, loadFails);
    };
    w.watchFrames = [this](std::function<void(std::chrono::microseconds)> report) -> std::shared_ptr<void> {
      frames = std::move(report);
      watching = true;
      // A shared pointer to nothing that still has a deleter: it runs when the last copy is
      // dropped, so watching turns false exactly when the run lets go of its frame callback.
      return std::shared_ptr<void>(nullptr, [this](void*) { watching = false; });
    };
    return w;
  }

  device::AsyncResult<void> run(const std::string& mode, const std::string& load = {}) {
    BenchWindow w = window();
    w.load = load;
    return runBenchMeasures(mode, std::move(w), [this](const std::string& line) { lines.push_back(line); });
  }

  void documents(int count) {
    for (int i = 0; i < count; ++i) {
      ids.push_back("doc-" + std::to_string(i));
      titles[ids.back()] = "Notiz " + std::to_string(i);
    }
  }

  // Reads only the last line. The expectation does not stop the caller, so without a result line a
  // null value comes back instead of reading from an empty list.
  vardle::Json result() const {
    const std::string prefix = "VD_BENCH result ";
    EXPECT_FALSE(lines.empty());
    if (lines.empty() || !lines.back().starts_with(prefix)) return vardle::Json();
    return vardle::json_reader::parse(std::string_view(lines.back()).substr(prefix.size()));
  }
};

std::vector<std::int64_t> numbers(const vardle::Json& list) {
  std::vector<std::int64_t> values;
  for (const vardle::Json& value : list.asArray())
    values.push_back(value.asInt());
  return values;
}

// Keeps the order in which the object lists its keys, so the tests pin the layout of the result
// line as well as its content.
std::vector<std::string> keysOf(const vardle::Json& object) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < object.asObject().size(); ++i)
    keys.push_back(std::string(object.asObject().at(i).first));
  return keys;
}

TEST(BenchDocumentsTest, LongDocumentsLeaveTheListAndTheFirstOneIsKept) {
  const std::map<std::string, std::string> titles{
      {"a", "Langdokument"}, {"b", "Notiz"}, {"c", "Langdokument"}};
  // a is the first with the long title and is kept apart; c has the same title and appears
  // nowhere. d has no title at all and still counts as an ordinary document.
  const BenchDocuments documents =
      benchDocuments({"a", "b", "c", "d"}, [&](const std::string& id) -> std::optional<std::string> {
        const auto found = titles.find(id);
        return found == titles.end() ? std::nullopt : std::optional(found->second);
      });
  EXPECT_EQ(documents.documents, (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(documents.longDocument, std::optional<std::string>("a"));
}

TEST(BenchRunTest, OnlyLongDocumentsEndInNoDocumentsAfterTheSettleWaitInEveryMeasuringMode) {
  for (const std::string mode : {"idle", "background", "interact"}) {
    ScriptedBenchWindow bench;
    bench.ids = {"long"};
    bench.titles["long"] = "Langdokument";
    const auto run = bench.run(mode);
    // One millisecond short of the 20 s settle wait. Even the error must not be written before
    // that, and the next step completes it.
    bench.timers.advance(milliseconds(19999));
    EXPECT_TRUE(bench.lines.empty()) << mode;
    bench.timers.advance(milliseconds(1));
    ASSERT_TRUE(run.ready()) << mode;
    EXPECT_EQ(bench.lines, (std::vector<std::string>{"VD_BENCH error no-documents"})) << mode;
    EXPECT_TRUE(bench.opened.empty()) << mode;
  }
}

TEST(BenchRunTest, IdleOpensTheFirstDocumentAndReportsAfterItsFrame) {
  ScriptedBenchWindow bench;
  bench.ids = {"long", "first", "second"};
  bench.titles["long"] = "Langdokument";
  const auto run = bench.run("idle");
  // Ends exactly when the opening is done, at 20.005 s; the line has to wait for the frame 16 ms
  // later.
  bench.timers.advance(milliseconds(20000) + kOpening);
  EXPECT_TRUE(bench.lines.empty()) << "the frame after the opening is not drawn yet";
  bench.timers.advance(kFrame);
  ASSERT_TRUE(run.ready());
  EXPECT_EQ(bench.opened, (std::vector<std::string>{"first"}));
  EXPECT_EQ(bench.lines, (std::vector<std::string>{"VD_BENCH idle"}));
}

TEST(BenchRunTest, AnOpeningWaitsUntilNoOperationRunsAndTheWaitIsNotTimed) {
  ScriptedBenchWindow bench;
  bench.documents(2);
  bench.busyFor = milliseconds(700);
  const auto run = bench.run("idle");
  // The window is busy for 700 ms after the settle wait, so at 20.699 s nothing may have been
  // opened. The next step adds the last millisecond, the 5 ms opening and its 16 ms frame.
  bench.timers.advance(milliseconds(20000) + milliseconds(699));
  EXPECT_TRUE(bench.opened.empty()) << "an operation still runs";
  bench.timers.advance(milliseconds(1) + kOpening + kFrame);
  ASSERT_TRUE(run.ready());
  EXPECT_EQ(bench.opened, (std::vector<std::string>{"doc-0"}));

  ScriptedBenchWindow interact;
  interact.documents(3);
  const auto measured = interact.run("interact");
  // 110 overlay rounds of 116 ms take 12760 ms, which puts the clock at 32760 ms, where the
  // document openings follow. The busy time is used up by a single wait, so it is set only here.
  interact.timers.advance(milliseconds(20000) + milliseconds(110 * 116));
  interact.busyFor = milliseconds(900);
  interact.timers.advance(std::chrono::minutes(2));
  ASSERT_TRUE(measured.ready());
  for (const std::int64_t took : numbers(interact.result()["open_document_us"]))
    EXPECT_EQ(took, 21000) << "the wait for a quiet window is not part of an opening's time";
}

TEST(BenchRunTest, AnUnknownModeDoesNothingAfterTheSettleWait) {
  ScriptedBenchWindow bench;
  bench.documents(3);
  // A mode the run does not know is no error: it completes after the same wait and writes nothing.
  const auto run = bench.run("sideways");
  bench.timers.advance(milliseconds(20000));
  ASSERT_TRUE(run.ready());
  EXPECT_TRUE(bench.lines.empty());
  EXPECT_TRUE(bench.opened.empty());
}

TEST(BenchRunTest, InteractKeepsAHundredSamplesEachAndAnEmptyLongListWithoutALongDocument) {
  ScriptedBenchWindow bench;
  bench.documents(9);
  const auto run = bench.run("interact");
  // Much longer than the run needs, since only the virtual clock moves; ready() below shows that
  // it ended by itself.
  bench.timers.advance(std::chrono::minutes(2));
  ASSERT_TRUE(run.ready());
  ASSERT_EQ(bench.lines.size(), 1u);
  const vardle::Json result = bench.result();
  EXPECT_EQ(keysOf(result),
            (std::vector<std::string>{"palette_us", "open_document_us", "open_long_document_us"}));
  const auto palette = numbers(result["palette_us"]);
  const auto opened = numbers(result["open_document_us"]);
  ASSERT_EQ(palette.size(), 100u);
  ASSERT_EQ(opened.size(), 100u);
  // The key stays in the result with an empty list, so a reader finds the same three keys with or
  // without a long document.
  EXPECT_TRUE(result["open_long_document_us"].asArray().empty());
  // The overlay opens at once: its time is the frame after it; a document's
  // is its opening and the frame after it.
  EXPECT_EQ(palette.front(), 16000);
  EXPECT_EQ(opened.front(), 21000);
  // Ten more than the hundred samples kept, and each opened overlay is closed again.
  EXPECT_EQ(bench.quickOpened, 110);
  EXPECT_EQ(bench.quickClosed, 110);
  ASSERT_EQ(bench.opened.size(), 110u);
  // The documents are visited in steps of seven. With nine of them the order is 0, 7, 5, 3, 1, 8,
  // 6, 4, 2 and then 0 again, so each one comes up before any repeats and no document is opened
  // twice in a row.
  for (std::size_t i = 0; i < bench.opened.size(); ++i)
    EXPECT_EQ(bench.opened[i], bench.ids[(i * 7) % 9]) << i;
}

TEST(BenchRunTest, InteractTimesTwentyOpeningsOfTheLongDocumentBetweenOthers) {
  ScriptedBenchWindow bench;
  bench.documents(4);
  // Placed in the middle, so that taking it out of the list must close the gap: the run then works
  // with doc-0 to doc-3.
  bench.ids.insert(bench.ids.begin() + 2, "long");
  bench.titles["long"] = "Langdokument";
  const auto run = bench.run("interact");
  bench.timers.advance(std::chrono::minutes(2));
  ASSERT_TRUE(run.ready());
  const vardle::Json result = bench.result();
  const auto openedLong = numbers(result["open_long_document_us"]);
  ASSERT_EQ(openedLong.size(), 20u);
  EXPECT_EQ(openedLong.front(), 21000);
  // The 110 ordinary openings are followed by 25 pairs, and 20 times of the long document are kept
  // from them.
  ASSERT_EQ(bench.opened.size(), 110u + 50u);
  for (std::size_t i = 0; i < 110; ++i)
    EXPECT_NE(bench.opened[i], "long") << "the long document is no document of the list";
  // An ordinary document goes before each opening of the long one, so the long one is never
  // already on show. For i = 5 the entries are 120, which is doc-1, and 121, which is the long
  // document.
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(bench.opened[110 + 2 * i], "doc-" + std::to_string(i % 4)) << i;
    EXPECT_EQ(bench.opened[110 + 2 * i + 1], "long") << i;
  }
}

TEST(BenchRunTest, BackgroundWithoutALoadStopsAfterNinetyOneRoundsWithANullLoadTime) {
  ScriptedBenchWindow bench;
  bench.documents(3);
  // The window has no load of this name and startLoad gives nothing back, yet the name is still
  // copied into the result.
  const auto run = bench.run("background", "sideways");
  bench.timers.advance(milliseconds(20000) + kOpening + kFrame);
  // Written once the first document is open and drawn, at 20.021 s, before any round is finished.
  EXPECT_EQ(bench.lines, (std::vector<std::string>{"VD_BENCH load-start"}));
  ASSERT_TRUE(bench.watching);
  // Exactly 50 ms is not yet slow. 50001 microseconds is, and is written as 50, because the
  // fraction of a millisecond is cut off; 73999 gives 73 for the same reason.
  bench.frames(std::chrono::microseconds(50000));
  bench.frames(std::chrono::microseconds(50001));
  bench.frames(std::chrono::microseconds(73999));
  bench.timers.advance(std::chrono::minutes(3));
  ASSERT_TRUE(run.ready());
  EXPECT_FALSE(bench.watching) << "the frame callback is removed";
  const vardle::Json result = bench.result();
  EXPECT_EQ(keysOf(result),
            (std::vector<std::string>{"load", "load_ms", "save_us", "search_us", "slow_frames_ms"}));
  EXPECT_EQ(result["load"].asString(), "sideways");
  // Null means that no load was ever started, as opposed to the -1 of a load that failed.
  EXPECT_TRUE(result["load_ms"].isNull());
  // Parentheses, not braces: 91 elements of 2000 each, one for every round.
  EXPECT_EQ(numbers(result["save_us"]), std::vector<std::int64_t>(91, 2000));
  EXPECT_EQ(numbers(result["search_us"]), std::vector<std::int64_t>(91, 3000));
  EXPECT_EQ(numbers(result["slow_frames_ms"]), (std::vector<std::int64_t>{50, 73}));
  EXPECT_EQ(bench.typed, 91);
  EXPECT_EQ(bench.searched, std::vector<std::string>(91, "Systemumstellung"));
  EXPECT_EQ(bench.opened, (std::vector<std::string>{"doc-0"}));
}

TEST(BenchRunTest, BackgroundWithAFailingLoadWritesMinusOneAfterSixRounds) {
  ScriptedBenchWindow bench;
  bench.documents(2);
  bench.hasLoad = true;
  // loadTakes stays at zero, so the load fails as soon as its timer runs; the rounds after that
  // are the least a run makes.
  bench.loadFails = true;
  const auto run = bench.run("background", "import");
  bench.timers.advance(std::chrono::minutes(1));
  ASSERT_TRUE(run.ready());
  const vardle::Json result = bench.result();
  EXPECT_EQ(result["load"].asString(), "import");
  EXPECT_EQ(result["load_ms"].asInt(), -1);
  // Six rounds are measured although the load was over in the first, so a short load still leaves
  // samples to compare.
  EXPECT_EQ(result["save_us"].asArray().size(), 6u);
  EXPECT_EQ(bench.loads, (std::vector<std::string>{"import"}));
}

TEST(BenchRunTest, BackgroundRunsUntilTheLoadEndsAndTimesItWithoutTextOrIndex) {
  ScriptedBenchWindow bench;
  bench.documents(2);
  bench.hasLoad = true;
  bench.loadTakes = milliseconds(12500);
  bench.textBlock = false;
  bench.indexOpen = false;
  const auto run = bench.run("background", "pack");
  bench.timers.advance(std::chrono::minutes(1));
  ASSERT_TRUE(run.ready());
  const vardle::Json result = bench.result();
  // The load is timed to its own end, not to the end of the round it falls into, which would give
  // 13000.
  EXPECT_EQ(result["load_ms"].asInt(), 12500);
  EXPECT_TRUE(result["save_us"].asArray().empty()) << "no text block: nothing typed or saved";
  EXPECT_TRUE(result["search_us"].asArray().empty());
  EXPECT_TRUE(bench.searched.empty());
  // Rounds of 1 s: the load ends during the 13th, which is the last.
  EXPECT_EQ(bench.timers.pendingTimers(), 0u);
}

TEST(BenchRunTest, AWindowThatGoesEndsTheRunWithoutAResult) {
  for (const std::string mode : {"background", "interact"}) {
    ScriptedBenchWindow bench;
    bench.documents(3);
    const auto run = bench.run(mode);
    // Five seconds past the settle wait, so both modes are in the middle of their rounds when the
    // window goes.
    bench.timers.advance(milliseconds(25000));
    bench.shown = false;
    bench.timers.advance(std::chrono::minutes(3));
    ASSERT_TRUE(run.ready()) << mode;
    // The lines are searched instead of expected to be empty, because the background mode has
    // already written its load-start by then.
    for (const std::string& line : bench.lines)
      EXPECT_FALSE(line.starts_with("VD_BENCH result")) << mode << ": " << line;
  }
}

}  // namespace
}  // namespace qavro::lifecycle::testing
