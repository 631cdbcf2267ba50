#pragma once

// Deterministic sources for vault writers in tests: the epoch as clock and
// numbered ids, so that a vault built twice holds the same bytes, and writers
// of a vault in a test folder that read and write through a chosen file
// system. Tests that work on real folders name the real file system through
// the helpers here, since the store itself never falls back on it.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle::testkit {

// The real file system with the system clock and random ids.
inline VaultWriter::Sources realSources() { return {.fileSystem = FileSystem::posix()}; }

// A plain graph open (no memo, no cache folder, no timings) through the real
// file system, and the graph such an open gives.
inline vault_graph::OpenOptions realOpenOptions() { return {.fileSystem = FileSystem::posix()}; }
inline std::shared_ptr<VaultGraph> openGraph(const std::string& vaultDirectory) {
  return vault_graph::open(vaultDirectory, realOpenOptions());
}

// Cancel markers on the real file system, on the system clock.
inline CancelToken::Sources realCancelSources() { return {.fileSystem = FileSystem::posix()}; }

// Thinning sources of the system clock, random ids and the real file system.
inline history_thinning::ThinningSources realThinningSources() { return {.fileSystem = FileSystem::posix()}; }

// The epoch as clock and ids "00000000-0000-4000-<prefix>-<n, 12 digits>" for
// n = 1, 2, ... in order; the real file system. Writers of one vault given
// different prefixes never draw the same id.
inline VaultWriter::Sources numberedSources(const std::string& prefix = "8000") {
  auto counter = std::make_shared<int>(0);
  return {.clock = std::make_shared<worker::ManualClock>(worker::Instant{}),
          .newId =
              [counter, prefix] {
                char tail[16];
                std::snprintf(tail, sizeof tail, "%012d", ++*counter);
                return "00000000-0000-4000-" + prefix + "-" + tail;
              },
          .fileSystem = FileSystem::posix()};
}

// `sources` with a step hook that calls what `slot` holds at each write
// step, nothing while it is empty: a test sets and clears the slot around
// single operations of a writer that is built once. The slot must outlive
// the writer and its copies.
inline VaultWriter::Sources withStepHookSlot(VaultWriter::Sources sources, const VaultStepHook& slot) {
  sources.afterWriteStep = [&slot](std::string_view step) {
    if (slot) slot(step);
  };
  return sources;
}

// The writer of the vault in `<folder>/vault` (per-device folder
// `<folder>/local`) with numbered sources, reading and writing through
// `files`; its ids continue well past those a vault made with the same
// sources holds.
inline VaultWriter writerThrough(std::shared_ptr<FileSystem> files, const std::string& folder) {
  VaultWriter::Sources sources = numberedSources();
  sources.fileSystem = std::move(files);
  for (int i = 0; i < 100; ++i)
    sources.newId();
  return VaultWriter::open(folder + "/vault", folder + "/local", std::move(sources));
}

// The writer of the vault in `vaultDirectory` through the per-device folder
// `localDirectory`, reading and writing through `files` (the real file system
// for null), with the system clock and random ids.
inline VaultWriter writerAt(const std::string& vaultDirectory, const std::string& localDirectory,
                            std::shared_ptr<FileSystem> files = nullptr) {
  return VaultWriter::open(vaultDirectory, localDirectory,
                           {.fileSystem = files ? files : FileSystem::posix()});
}

}  // namespace vardle::testkit
