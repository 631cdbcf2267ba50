#pragma once

// The "--large" switch of benchmark programs whose larger sizes are optional:
// removed from the command line (so Google Benchmark never sees it) and
// reported.

#include <cstring>

namespace vardle::bench_flags {

inline bool takeLargeFlag(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") != 0) continue;
    for (int j = i; j + 1 < argc; ++j)
      argv[j] = argv[j + 1];
    --argc;
    return true;
  }
  return false;
}

}  // namespace vardle::bench_flags
