// One graph open in a process of its own, for profiling an open the way a
// newly started application makes it:
//   qavro_graph_open_once <vault folder> [--lean] [--cache <folder>] [--memo]
// With `--cache`, an open whose cache folder an earlier run filled (the first
// run fills it). `--memo` gives the open a fresh memo, as the vault worker's
// first open has. Prints the open's time in milliseconds; VD_GRAPH_TIMING=1
// also prints its stage timings.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

int main(int argc, char** argv) {
  using namespace vardle;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <vault folder> [--lean] [--cache <folder>] [--memo]\n", argv[0]);
    return 2;
  }
  vault_graph::OpenOptions options = testkit::realOpenOptions();
  options.timing = std::getenv("VD_GRAPH_TIMING") != nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lean") == 0) {
      options.lean = true;
    } else if (std::strcmp(argv[i], "--memo") == 0) {
      options.memo = std::make_shared<VaultGraphMemo>();
    } else if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
      options.cacheDirectory = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<VaultGraph> graph = vault_graph::open(argv[1], options);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("open %.1f ms%s\n", ms, graph->isIncomplete() ? " (incomplete)" : "");
  // The graph is left to the end of the process, as an application keeps it.
  std::fflush(stdout);
  std::_Exit(0);
}
