// The floor of the usable-window benchmarks: a program that opens the vault
// named on its command line as the vault worker opens it (a lean graph with a
// fresh memo and the per-device graph cache folder of that vault), prints
// "graph-open" and ends. It runs under the same home as `qavro`, so it finds
// the same cache folder. It writes none: with a memo the open leaves saving
// to the memo's owner, and this program never saves it, so on a machine
// without caches every run is a cold open. What the open found for the
// cache waits there to be taken in by a save, so this program never spends
// that work either, as the open inside `qavro` spends it only after the
// contents are handed on.
// VD_GRAPH_TIMING=1 writes the open's stage line to standard error.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "desktop_device/local_device_store.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: graph_open_start VAULT-FOLDER\n");
    return 2;
  }
  try {
    const qavro::device::LocalDeviceStore store(
        qavro::device::DeviceStoreSeams{.environment = qavro::device::processEnvironment()});
    vardle::vault_graph::OpenOptions options{.fileSystem = vardle::FileSystem::posix()};
    options.cacheDirectory = store.graphCacheFor(argv[1]);
    options.memo = std::make_shared<vardle::VaultGraphMemo>();
    options.lean = true;
    // VD_GRAPH_TIMING=1 prints the open's stage line, as `qavro` does.
    const char* timing = std::getenv("VD_GRAPH_TIMING");
    options.timing = timing != nullptr && std::string_view(timing) == "1";
    options.timingSink = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    const auto graph = vardle::vault_graph::open(argv[1], options);
    if (graph->isIncomplete()) {
      std::fprintf(stderr, "the vault opened incomplete\n");
      return 1;
    }
    std::printf("graph-open\n");
    std::fflush(stdout);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "graph_open_start: %s\n", failure.what());
    return 1;
  }
  return 0;
}
