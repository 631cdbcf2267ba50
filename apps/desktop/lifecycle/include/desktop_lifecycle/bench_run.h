#pragma once

// The measuring modes of bench mode (VD_BENCH), run on a bench copy of a
// vault once the lifecycle reported "VD_BENCH ready". They drive the
// window's ordinary operations through `BenchWindow` and report on standard
// error only, through `line`:
//
//   every mode  waits `settle` (20 s), takes the documents of the open graph
//               (stops when there is none) and writes "VD_BENCH error
//               no-documents" when no document but the long ones
//               ("Langdokument") exists;
//   "idle"      opens the first document and writes "VD_BENCH idle" after
//               its frame;
//   "interact"  times 110 openings of the quick-open overlay, 110 openings
//               of documents and, with a long document, 25 openings of it
//               (the first 10, 10 and 5 are warm-up) and writes
//               "VD_BENCH result {"palette_us":[…],"open_document_us":[…],
//               "open_long_document_us":[…]}";
//   "background" opens the first document, starts the load ("import",
//               "pack", else none) and every second types "x" into the
//               document, times its save and a quick search for
//               "Systemumstellung"; after 91 rounds without a load, or once
//               the load ended and 6 rounds are done, writes
//               "VD_BENCH result {"load":"…","load_ms":n|-1|null,
//               "save_us":[…],"search_us":[…],"slow_frames_ms":[…]}";
//               slow frames are frames whose build took more than 50 ms.
//
// A timed action runs from its start until the end of the first frame drawn
// after it completed. Any other mode does nothing after the settle wait. The
// run stops silently when the window goes.
//
// Threads: user-interface thread only; waits run on the kit's time source.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"

namespace qavro::lifecycle {

inline constexpr char kBenchLongDocumentTitle[] = "Langdokument";
inline constexpr char kBenchSearchQuery[] = "Systemumstellung";

// The live documents in list order without the long ones, and the first
// long one.
struct BenchDocuments {
  std::vector<std::string> documents;
  std::optional<std::string> longDocument;
};

// `ids` with their titles (none: untitled): the documents as bench mode
// takes them.
BenchDocuments benchDocuments(
    const std::vector<std::string>& ids,
    const std::function<std::optional<std::string>(const std::string& id)>& titleOf);

// What bench mode takes from the window. Every hook is set by the program.
struct BenchWindow {
  // The window is still there.
  std::function<bool()> shown;
  // Monotonic time with microseconds.
  std::function<std::chrono::microseconds()> now;
  // Completes once the window finished its next frame (at once when gone).
  std::function<device::AsyncResult<void>()> frameDone;
  // The documents of the open graph; none when no graph is open.
  std::function<std::optional<BenchDocuments>()> documents;
  // Completes once no long operation runs (at once when the window is gone):
  // an opening is refused while one does, so each waits for this first,
  // untimed.
  std::function<device::AsyncResult<void>()> quiet;
  // Opens a document in the main view without taking the focus; completes
  // when it is shown or the opening gave up.
  std::function<device::AsyncResult<void>(const std::string& documentId)> openDocument;
  // Shows the quick-open overlay; hides it without giving the editor the focus.
  std::function<void()> openQuickOpen;
  std::function<void()> closeQuickOpen;
  // Inserts "x" at offset 0 of the open document's first root block of a
  // text type and tells the editor's listeners; false when there is none.
  std::function<bool()> typeIntoDocument;
  // Saves the main view's document through the serial save queue.
  std::function<device::AsyncResult<void>()> save;
  // A search index is open; runs one quick-open query on it.
  std::function<bool()> searchOpen;
  std::function<device::AsyncResult<void>(const std::string& query)> quickSearch;
  // Starts the load named `load` without waiting for it; none when there is
  // no such load. A failure of the result is a failed load.
  std::function<std::optional<device::AsyncResult<void>>(const std::string& load)> startLoad;
  // Reports the build time of every frame until the returned guard goes.
  std::function<std::shared_ptr<void>(std::function<void(std::chrono::microseconds build)> report)>
      watchFrames;
  // The value of VD_BENCH_LOAD (empty when unset).
  std::string load;
  // The wait after "VD_BENCH ready".
  std::chrono::milliseconds settle{20000};
};

// Runs `mode` ("idle", "background", "interact"; anything else: only the
// settle wait) and writes its lines through `line`.
device::AsyncResult<void> runBenchMeasures(std::string mode, BenchWindow window,
                                           std::function<void(const std::string& line)> line);

}  // namespace qavro::lifecycle
