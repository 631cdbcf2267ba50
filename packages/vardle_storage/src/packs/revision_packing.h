#pragma once

// Gathering loose transactions into a revision pack. Every commit adds one
// small file below `revisions/loose/<replicaId>/`; once 500 transactions that
// no pack holds have piled up, they are copied byte for byte into one new
// pack. Packing only adds a pack: loose files are never touched, and a
// failure at any step leaves the vault as it was apart from the `staging`
// and `revisions/packs` folders.
//
// Runs in a one-shot worker on its own arguments; holds no lock. Every file
// access goes through the FileSystem given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle::revision_packing {

inline constexpr std::size_t kMinCandidates = 500;
inline constexpr std::int64_t kMaxSelectedBytes = 50'331'648;  // 48 MiB, per file and in all
inline constexpr std::size_t kMaxSelectedFiles = 1024;

// A loose transaction file that no pack holds yet, with its size in bytes.
struct Candidate {
  std::string path;
  std::int64_t size = 0;
};

// The candidates to pack, taken in the order given: a file larger than 48 MiB
// is passed over; the selection stops before the file that would bring the
// total past 48 MiB and at 1,024 files. Empty below 500 candidates.
std::vector<std::string> selectSources(const std::vector<Candidate>& candidates);

// Packs the loose transactions of the vault in `vaultDirectory` that no pack
// holds yet, checked against `graph` (the vault's current graph), and returns
// the pack written, or nothing when there were too few. FormatError "Vault
// has unreadable or pending revisions" when the graph lists issues or
// revisions without a state. A missing `revisions/loose`, an unreadable or
// malformed loose file and an unreadable pack fail with their own error; the
// pack writer's refusals pass through unchanged. With an `owner` (the
// replica whose writer lock the caller holds) the staging folders a killed
// run of that owner left are removed first.
std::optional<std::string> packLooseTransactions(FileSystem& files, const std::string& vaultDirectory,
                                                 const VaultGraph& graph, std::string_view owner = {});

}  // namespace vardle::revision_packing
