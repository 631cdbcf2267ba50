// Keeping the tree's open nodes: a burst of 1,000 toggles of tree nodes
// followed by the 2 s quiet spell, through the keeper (which must write the
// preferences once: the counter "writes" per burst), against the floor of
// the same 1,000 navigation changes without a keeper.

#include <benchmark/benchmark.h>

#include "desktop_device/local_device_store.h"
#include "desktop_document_list/structure_state.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

namespace dl = qavro::document_list;
namespace state = qavro::state;

struct KeptVault {
  vardle::testkit::TemporaryVault vault;
  vardle::testkit::ScratchDirectory device;
  std::shared_ptr<qavro::device::LocalDeviceStore> store = std::make_shared<qavro::device::LocalDeviceStore>(
      qavro::device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", device / "data"}}});
  std::shared_ptr<qavro::device::PreferencesController> preferences =
      std::make_shared<qavro::device::PreferencesController>(*store);
  qavro::ui::ManualTimeSource timers;
  state::Container container;

  KeptVault() {
    auto contents = std::make_shared<state::VaultContents>();
    contents->graph = vault.graph();
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<state::VaultSession>(vault.path(), nullptr, nullptr, nullptr, contents));
  }

  // 1,000 toggles over 60 nodes; `round` decides where the burst ends, so
  // that every burst ends in another state than the one before.
  void burst(int round) {
    auto& navigation = container.notifier(state::navigation_state::navigationProvider);
    std::set<std::string> expanded;
    for (int i = 0; i < 1000; ++i) {
      const std::string key = "s:projects/p:node-" + std::to_string((i + round) % 60);
      if (!expanded.erase(key)) expanded.insert(key);
      navigation.update(
          [&](const state::NavigationState& now) { return now.copyWith({.structureExpanded = expanded}); });
    }
    timers.advance(std::chrono::milliseconds(2000));
  }
};

void StructureStateBurstOf1000Toggles(benchmark::State& run) {
  KeptVault kept;
  dl::StructureStateKeeper keeper(kept.container, kept.preferences, kept.timers);
  int writes = 0;
  const std::size_t watch = kept.preferences->watch([&](const qavro::device::AppPreferences&) { ++writes; });
  int round = 0;
  for (auto _ : run)
    kept.burst(++round);
  kept.preferences->unwatch(watch);
  run.counters["writes"] = benchmark::Counter(writes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(StructureStateBurstOf1000Toggles)->Unit(benchmark::kMillisecond);

void FloorNavigationBurstOf1000Toggles(benchmark::State& run) {
  KeptVault kept;
  int round = 0;
  for (auto _ : run)
    kept.burst(++round);
}
BENCHMARK(FloorNavigationBurstOf1000Toggles)->Unit(benchmark::kMillisecond);

}  // namespace
