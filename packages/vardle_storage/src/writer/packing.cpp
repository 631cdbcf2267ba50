// Packing from the writer and the schedule the application packs on.

#include "packs/revision_packing.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/packing_schedule.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {

std::optional<std::string> VaultWriter::packLooseTransactions() {
  const std::shared_ptr<VaultGraph> graph = openGraph();
  return revision_packing::packLooseTransactions(files(), vaultDirectory_, *graph, replicaId());
}

PackingSchedule::PackingSchedule(std::shared_ptr<const worker::Clock> clock)
    : clock_(clock ? std::move(clock) : worker::systemClock()) {}

void PackingSchedule::saved() { next_ = clock_->now() + kAfterSave; }

bool PackingSchedule::due() const { return next_ && clock_->now() >= *next_; }

PackingSchedule::Outcome PackingSchedule::runIfDue(const std::function<std::optional<std::string>()>& pack) {
  if (!due()) return Outcome::notDue;
  try {
    const std::optional<std::string> written = pack();
    // A written pack may have left more behind (1,024 files at most go into
    // one); with nothing to pack, the next save starts the wait again.
    if (written) {
      next_ = clock_->now() + kRetry;
      return Outcome::packed;
    }
    next_.reset();
    return Outcome::nothingToPack;
  } catch (const std::exception& error) {
    next_ = clock_->now() + kRetry;
    if (skipped_) skipped_(error.what());
    return Outcome::skipped;
  }
}

}  // namespace vardle
