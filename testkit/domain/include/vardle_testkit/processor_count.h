#pragma once

// Pretends, for its lifetime, that the process may run on `count`
// processors, so that code which sizes its work by the processor count
// takes the same path on every machine (a CI runner with two cores too).

#include <cstddef>

#include "vardle_worker/worker_pool.h"

namespace vardle::testkit {

class ProcessorCountForTest {
 public:
  explicit ProcessorCountForTest(std::size_t count) { worker::setProcessorCountForTesting(count); }
  ~ProcessorCountForTest() { worker::setProcessorCountForTesting(0); }
  ProcessorCountForTest(const ProcessorCountForTest&) = delete;
  ProcessorCountForTest& operator=(const ProcessorCountForTest&) = delete;
};

}  // namespace vardle::testkit
