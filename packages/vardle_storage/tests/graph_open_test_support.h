#pragma once

// Helpers shared by the tests that open revision graphs from vault folders.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "vardle_domain/json.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::storage_test {

// The revision hash of a revision record.
inline std::string revisionHashOf(const Json& record) { return record["revisionHash"].asString(); }

// The state with `updatedAt` set to day `n` (1 to 31) of March 2026, so that
// every edit gives a different state of the same length.
inline Json edited(const Json& state, int n) {
  Json copy = state;
  copy.mutableObject().set(
      "updatedAt", "2026-03-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T10:00:00.000Z");
  return copy;
}

// Opens without timing, with the memo and cache folder given (none for null
// and empty).
inline std::shared_ptr<VaultGraph> quietOpen(const std::string& vaultDirectory,
                                             std::shared_ptr<VaultGraphMemo> memo = nullptr,
                                             std::string cacheDirectory = {}) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = false;
  options.memo = std::move(memo);
  options.cacheDirectory = std::move(cacheDirectory);
  return vault_graph::open(vaultDirectory, options);
}

// Pretends the machine has this many processors while it lives.
using Processors = testkit::ProcessorCountForTest;

}  // namespace vardle::storage_test
