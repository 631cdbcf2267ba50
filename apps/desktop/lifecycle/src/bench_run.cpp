/*
 * Measures how long actions in a running window take and reports them as text lines that start
 * with VD_BENCH. runBenchMeasures() waits for the window to settle, fetches the documents and then
 * follows one of three modes: idle, background or interact. The measuring coroutines do one step
 * after another with pauses between them, and end without a result line when they find the window
 * no longer shown. Action times are in microseconds, while the load time and slow frames are in
 * milliseconds.
 */
#include "desktop_lifecycle/bench_run.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "awaitable.h"
#include "desktop_ui/time_source.h"

namespace qavro::lifecycle {

namespace {

using Micros = std::chrono::microseconds;
using Samples = std::vector<std::int64_t>;

// Warm-up rounds run like the others but are not recorded: 110 rounds less 10 leave 100 samples,
// and 25 long-document rounds less 5 leave 20.
constexpr int kPaletteRounds = 110;
constexpr int kDocumentRounds = 110;
constexpr int kLongDocumentRounds = 25;
constexpr int kWarmUp = 10;
constexpr int kLongWarmUp = 5;
// Limits of the background loop. Without a load it ends after 91 rounds; with one it ends once the
// load has finished and at least 6 rounds are done. The cap of 600 rounds, each with a pause of
// one second, means at least ten minutes.
constexpr int kIdleRounds = 91;
constexpr int kRoundsAfterLoad = 6;
constexpr int kMostRounds = 600;
constexpr std::chrono::milliseconds kAfterPalette{100};
constexpr std::chrono::milliseconds kAfterDocument{150};
constexpr std::chrono::milliseconds kAfterLongDocument{300};
constexpr std::chrono::milliseconds kRound{1000};
// 50000 microseconds are 50 ms; a frame of exactly that length does not count as slow.
constexpr Micros kSlowFrame{50000};

// Pauses the awaiting coroutine without blocking the thread: the timer callback holds a copy of
// the promise and completes it.
device::AsyncResult<void> benchWait(std::chrono::milliseconds delay) {
  device::AsyncPromise<void> promise;
  ui::timeSource().startSingleShot(delay, [promise]() mutable { promise.complete(); });
  return promise.result();
}

// Gives a JSON array: 5 and 7 become [5,7], and no values become [], so the result line stays
// valid for a series without samples.
std::string benchList(const Samples& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(values[i]);
  }
  return text + "]";
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string benchString(std::string_view value) {
  std::string text = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      text += escaped;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

// The microseconds from the start of `action` until the end of the first
// frame after it completed.
template <typename Action>
device::AsyncResult<std::int64_t> timedAction(const BenchWindow& window, Action action) {
  // The window is held by reference across both waits, so the caller must keep it alive until the
  // result is there; the callers here await at once.
  const Micros started = window.now();
  co_await action();
  co_await window.frameDone();
  co_return (window.now() - started).count();
}

device::AsyncResult<void> interactMeasures(BenchWindow window, BenchDocuments documents,
                                           std::function<void(const std::string&)> line) {
  const std::vector<std::string>& ids = documents.documents;
  const std::size_t n = ids.size();
  Samples palette;
  for (int i = 0; i < kPaletteRounds; ++i) {
    // Opening the palette gives nothing to wait for, so the action counts as completed at once and
    // the sample runs until the end of the next frame.
    const std::int64_t took = co_await timedAction(window, [&] {
      window.openQuickOpen();
      return device::AsyncResult<void>::completed();
    });
    if (i >= kWarmUp) palette.push_back(took);
    // Closing and its frame lie outside the measured time, so the next round starts from a closed
    // palette.
    window.closeQuickOpen();
    co_await window.frameDone();
    co_await benchWait(kAfterPalette);
    if (!window.shown()) co_return;
  }
  Samples opened;
  for (int i = 0; i < kDocumentRounds; ++i) {
    // Steps of seven spread the openings over the list: with 10 documents the indexes run 0, 7, 4,
    // 1, 8, 5, 2, 9, 6, 3. The division needs n > 0, which runBenchMeasures() ensures by its check
    // for an empty list.
    const std::string& id = ids[(static_cast<std::size_t>(i) * 7) % n];
    co_await window.quiet();
    const std::int64_t took = co_await timedAction(window, [&] { return window.openDocument(id); });
    if (i >= kWarmUp) opened.push_back(took);
    co_await benchWait(kAfterDocument);
    if (!window.shown()) co_return;
  }
  Samples openedLong;
  if (documents.longDocument) {
    for (int i = 0; i < kLongDocumentRounds; ++i) {
      co_await window.quiet();
      // Another document is opened first, untimed, so that each sample measures a switch to the
      // long document and not a second opening of one already there.
      co_await window.openDocument(ids[static_cast<std::size_t>(i) % n]);
      co_await benchWait(kAfterDocument);
      if (!window.shown()) co_return;
      co_await window.quiet();
      const std::int64_t took =
          co_await timedAction(window, [&] { return window.openDocument(*documents.longDocument); });
      if (i >= kLongWarmUp) openedLong.push_back(took);
      co_await benchWait(kAfterLongDocument);
      if (!window.shown()) co_return;
    }
  }
  // Written only after all series are through. Without a long document its list is empty.
  line("VD_BENCH result {\"palette_us\":" + benchList(palette) + ",\"open_document_us\":" +
       benchList(opened) + ",\"open_long_document_us\":" + benchList(openedLong) + "}");
}

// What the background load has done so far.
struct BenchLoadState {
  bool finished = false;
  std::optional<std::int64_t> loadMs;
};

device::AsyncResult<void> backgroundMeasures(BenchWindow window, std::string documentId,
                                             std::function<void(const std::string&)> line) {
  co_await window.quiet();
  co_await window.openDocument(documentId);
  co_await window.frameDone();
  if (!window.shown()) co_return;
  // Shared with the frame callback, which adds to it while this coroutine is suspended between its
  // steps.
  auto slowFrames = std::make_shared<Samples>();
  std::shared_ptr<void> watching = window.watchFrames([slowFrames](Micros build) {
    if (build > kSlowFrame)
      slowFrames->push_back(std::chrono::duration_cast<std::chrono::milliseconds>(build).count());
  });
  const Micros started = window.now();
  auto load = std::make_shared<BenchLoadState>();
  const std::optional<device::AsyncResult<void>> running = window.startLoad(window.load);
  if (running) {
    // Records the end of the load when it happens, not when the loop next looks; otherwise the
    // one-second pause could add to the time. A failed load is finished too, with -1 as its time.
    running->whenReady([load, result = *running, now = window.now, started] {
      load->finished = true;
      load->loadMs = result.failure()
                         ? std::int64_t{-1}
                         : std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count();
    });
  }
  line("VD_BENCH load-start");
  Samples saves;
  Samples searches;
  for (int round = 0; round < kMostRounds; ++round) {
    // A save is timed only if text was typed, and a search only if one is open, so the two lists
    // may be shorter than the number of rounds.
    if (window.typeIntoDocument()) {
      const Micros saveStarted = window.now();
      co_await window.save();
      saves.push_back((window.now() - saveStarted).count());
    }
    if (window.searchOpen()) {
      const Micros searchStarted = window.now();
      co_await window.quickSearch(kBenchSearchQuery);
      searches.push_back((window.now() - searchStarted).count());
    }
    co_await benchWait(kRound);
    if (!window.shown()) co_return;
    // `round` counts from 0, so index 90 is the 91st round and `round + 1` is the number of rounds
    // done.
    if (!running && round == kIdleRounds - 1) break;
    if (running && load->finished && round + 1 >= kRoundsAfterLoad) break;
  }
  watching.reset();
  // null means that no load was started or that it had not finished when the rounds ran out; a
  // failed load shows -1 instead.
  const std::string loadMs = load->loadMs ? std::to_string(*load->loadMs) : std::string("null");
  line("VD_BENCH result {\"load\":" + benchString(window.load) + ",\"load_ms\":" + loadMs +
       ",\"save_us\":" + benchList(saves) + ",\"search_us\":" + benchList(searches) +
       ",\"slow_frames_ms\":" + benchList(*slowFrames) + "}");
}

}  // namespace

BenchDocuments benchDocuments(
    const std::vector<std::string>& ids,
    const std::function<std::optional<std::string>(const std::string& id)>& titleOf) {
  BenchDocuments documents;
  for (const std::string& id : ids) {
    // A document without a title compares unequal and joins the ordinary ones. The first with the
    // long title is chosen; others with that title appear in neither list, so they do not mix into
    // the ordinary samples.
    if (titleOf(id) == std::optional<std::string>(kBenchLongDocumentTitle)) {
      if (!documents.longDocument) documents.longDocument = id;
    } else {
      documents.documents.push_back(id);
    }
  }
  return documents;
}

// The arguments are taken by value and so live in the coroutine as long as it runs, whatever the
// caller does after the first wait.
device::AsyncResult<void> runBenchMeasures(std::string mode, BenchWindow window,
                                           std::function<void(const std::string& line)> line) {
  co_await benchWait(window.settle);
  if (!window.shown()) co_return;
  const std::optional<BenchDocuments> documents = window.documents();
  if (!documents) co_return;
  // The modes below rely on this check: front() and the remainder by the list's size both need at
  // least one document.
  if (documents->documents.empty()) {
    line("VD_BENCH error no-documents");
    co_return;
  }
  // A mode other than these three ends here without a line.
  if (mode == "idle") {
    co_await window.quiet();
    co_await window.openDocument(documents->documents.front());
    co_await window.frameDone();
    if (window.shown()) line("VD_BENCH idle");
  } else if (mode == "background") {
    co_await backgroundMeasures(window, documents->documents.front(), line);
  } else if (mode == "interact") {
    co_await interactMeasures(window, *documents, line);
  }
}

}  // namespace qavro::lifecycle
