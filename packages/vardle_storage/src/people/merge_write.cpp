/*
 * Gives merge code its shared steps: changing members on a copy of a state, building the redirect
 * that records a merge, and committing the planned writes together. The redirect carries its own
 * undo record as an extension, so an undo needs nothing but the redirect. Each planned write
 * brings a state and the heads it expects, which are handed to the transaction side by side.
 */
#include "vardle_storage/people/merge_write.h"

#include "vardle_domain/document_templates.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"

namespace vardle::merges {

Json withMembers(const Json& state, std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json copy = state;
  JsonObject& object = copy.mutableObject();
  for (const auto& [key, value] : members)
    object.set(key, value);
  return copy;
}

Json newMergeRedirect(const IdSource& newId, const std::string& at, std::string_view fromId,
                      std::string_view toId, Json undoRecord) {
  // Without an id source a fresh vault id is generated.
  std::string id = newId ? newId() : ids::newVaultId();
  return document_templates::newAggregate(
      std::move(id), "link_redirect", at,
      Json::object({{"fromId", Json(fromId)}, {"toId", Json(toId)}, {"reason", kMergeReason}}),
      Json::object({{kMergeUndoExtension, std::move(undoRecord)}}));
}

std::string commitMergeWrites(WriteTransaction& transaction, const std::vector<MergeWrite>& writes,
                              std::string_view operationName, VaultCommitOptions options) {
  std::vector<Json> states;
  VaultWriter::ExpectedHeads expected;
  states.reserve(writes.size());
  for (const MergeWrite& write : writes) {
    states.push_back(write.mergeState());
    // Expectations are keyed by object id, so a list of writes should name each object once; a
    // second write would replace the heads expected by the first.
    expected[write.mergeState()["id"].asString()] = write.expectedHeads();
  }
  return transaction.commitSnapshots(states, expected, operationName, options);
}

}  // namespace vardle::merges
