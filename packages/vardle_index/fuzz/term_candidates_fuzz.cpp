// libFuzzer target; see CMakeLists.txt for how to build and run it.

#include "term_fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vardle::term_fuzz::fuzzTermCandidates(data, size);
  return 0;
}
