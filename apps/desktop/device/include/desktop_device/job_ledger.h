#pragma once

// The ledger of long jobs (backups, readable exports, restores) that are
// running, in `jobs.json` of the per-device folder: a compact JSON array,
// oldest first. A job still listed at the next start was interrupted and can
// be offered again.
//
// Every change goes through the ledger's one chain of steps: each step
// re-reads the file, applies its change and replaces the file (`jobs.json.tmp`
// renamed onto it), so concurrent starts and finishes never lose each other.
// A failed step leaves the previous file and reaches only its caller.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/executor.h"
#include "desktop_device/serial_chain.h"
#include "vardle_domain/json.h"

namespace qavro::device {

struct LedgerJob {
  std::string id;      // a fresh UUID from the caller
  std::string kind;    // "backup", "export" or "restore"
  std::string source;  // what the job reads
  std::string parent;  // the folder that receives the result
  Instant startedAt;
  vardle::JsonObject options;

  vardle::Json toJson() const;
  // An object with string `id`, `kind`, `source` and `parent` and an ISO
  // 8601 `startedAt`; `options` when an object, else empty. None otherwise.
  static std::optional<LedgerJob> fromJson(const vardle::Json& value);
};

class JobLedger {
 public:
  JobLedger(std::string file, Executor fileWork);

  // The jobs in file order. A missing or unreadable file or malformed JSON
  // give none; unreadable entries are skipped.
  std::vector<LedgerJob> pending() const;

  // Puts the job at the end (replacing a listed job with its id).
  AsyncResult<void> start(LedgerJob job);
  // Removes the job with that id (an unknown id rewrites the file as it is).
  AsyncResult<void> finish(std::string id);

 private:
  AsyncResult<void> update(std::function<void(std::vector<LedgerJob>&)> change);

  std::string file_;
  SerialChain chain_;
};

}  // namespace qavro::device
