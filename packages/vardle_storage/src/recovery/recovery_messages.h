#pragma once

// Messages and small helpers shared by the writer's conflict, recovery-branch
// and mirror operations.

#include <algorithm>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::recovery_ops {

// FormatError vault_messages::kIncompleteVault when the graph lists an issue or holds a
// revision without a state.
void requireCompleteGraph(const VaultGraph& graph);

// The object's head revision hashes, sorted.
std::vector<std::string> sortedHeadHashes(const VaultGraph& graph, std::string_view objectId);

inline std::vector<std::string> sorted(std::vector<std::string> hashes) {
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// An independent copy of `value`, made through its JSON text, so that the
// result shares nothing with the caller's value.
inline Json copyThroughText(const Json& value) { return json_reader::parse(json_text::compact(value)); }

}  // namespace vardle::recovery_ops
