/*
 * Builds object states and revision graphs in memory, with no vault on disk. Functions such as
 * person and redirect wrap their data in a common envelope; GraphBuilder then files each state as
 * a revision under a label, and build turns the collected revisions into a graph that contentsOf
 * can wrap for a session. Nothing checks that ids or parents exist, which is what lets a test
 * write down broken or circular data.
 */
#pragma once

// Revision graphs of people, redirects and settings made in memory, so that
// conflicts, cycles and replicas' odd redirects are easy to write down.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/read_models.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people::test {

using vardle::Json;

// A lower-case UUID numbered `n`.
inline std::string personUid(int n) {
  // 24 fixed characters, 12 digits and the closing zero need 37 bytes. personUid(1) ends in
  // 000000000001; the padding makes ids of non-negative numbers sort as text in the order of their
  // numbers.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Gives all states the same creation and update times, so no test can lean on their order. A
// deleted object carries a later deletedAt, a live one null. Callers that need extensions replace
// the empty object.
inline Json envelope(const std::string& id, const std::string& kind, Json data, bool deleted = false) {
  return Json::object({{"id", id},
                       {"kind", kind},
                       {"schemaVersion", 1},
                       {"createdAt", "2026-01-01T00:00:00.000Z"},
                       {"updatedAt", "2026-01-01T00:00:00.000Z"},
                       {"deletedAt", deleted ? Json("2026-01-02T00:00:00.000Z") : Json()},
                       {"data", std::move(data)},
                       {"extensions", Json::object({})}});
}

inline Json person(const std::string& id, const std::string& name, bool deleted = false) {
  return envelope(id, "person",
                  Json::object({{"name", name},
                                {"role", nullptr},
                                {"team", nullptr},
                                {"email", nullptr},
                                {"descriptionDocumentId", nullptr},
                                {"archived", false}}),
                  deleted);
}

// Neither id is looked up, so a pair of redirects can point at each other or at nobody.
inline Json redirect(const std::string& id, const std::string& from, const std::string& to,
                     const std::string& reason = "merge_entities", bool deleted = false) {
  return envelope(id, "link_redirect", Json::object({{"fromId", from}, {"toId", to}, {"reason", reason}}),
                  deleted);
}

// Takes Json and not a string, so a test can pass null or a value of the wrong type.
inline Json settings(const std::string& id, Json selfPersonId) {
  return envelope(
      id, "workspace_settings",
      Json::object({{"selfPersonId", std::move(selfPersonId)}, {"taskInboxDocumentId", nullptr}}));
}

// Revisions named by labels; a label's hash is its SHA-256.
class GraphBuilder {
 public:
  // The hash depends on the label alone, so a parent can be named by its label without keeping any
  // hash.
  static std::string hashOf(const std::string& label) { return vardle::digest::sha256Hex(label); }

  // Two calls with the same object id and different labels make two revisions. If the second names
  // the first as its parent, it follows it; if neither names the other, they stand side by side as
  // a conflict. A label must be used once per builder, because its hash is the key of the
  // revision.
  GraphBuilder& add(const Json& state, const std::string& label,
                    const std::vector<std::string>& parents = {}) {
    const std::string objectId = state["id"].asString();
    Json parentHashes = Json::array({});
    for (const std::string& parent : parents)
      parentHashes.mutableArray().push_back(Json(hashOf(parent)));
    // The state hash is made from the label with an s in front, not from the content, so two equal
    // states under different labels still differ in it.
    Json record = Json::object({{"objectId", objectId},
                                {"revisionHash", hashOf(label)},
                                {"parents", std::move(parentHashes)},
                                {"author", Json::object({{"kind", "replica"}, {"replicaId", "people-test"}})},
                                {"stateHash", hashOf("s" + label)},
                                {"payload", Json::object({{"kind", "snapshot"}, {"state", state}})}});
    states_.set(hashOf(label), std::make_shared<vardle::RevisionState>(std::move(record), state));
    objects_.push_back({objectId, state});
    return *this;
  }
  // One revision per state, labelled by its id.
  GraphBuilder& add(const Json& state) { return add(state, state["id"].asString()); }

  // The graph; with `base`, derived from it with `changed` as the changed ids.
  std::shared_ptr<vardle::VaultGraph> build(const vardle::VaultGraph* base = nullptr,
                                            std::vector<std::string> changed = {}) const {
    // Each id appears once, at the place where it was first added, however many revisions the
    // object has.
    std::vector<std::string> order;
    for (const auto& [id, state] : objects_)
      if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    vardle::VaultGraph::Contents contents{
        .vaultId = "people-test",
        .states = states_,
        .baseOrder = std::make_shared<const std::vector<std::string>>(order)};
    // Without a base, the changed ids are ignored and the graph stands on its own.
    if (base) {
      contents.baseGeneration = base->generation();
      contents.changedObjectIds = std::move(changed);
    }
    return std::make_shared<vardle::VaultGraph>(std::move(contents));
  }

  // Summaries of every object added, as the vault worker attaches them.
  std::shared_ptr<vardle::SummaryMap> summaries() const {
    auto map = std::make_shared<vardle::SummaryMap>();
    // Goes through the revisions in the order they were added, so for an object with several the
    // latest one added is set last.
    for (const auto& [id, state] : objects_)
      map->set(id, vardle::ObjectSummary::of(state));
    return map;
  }

 private:
  vardle::RevisionStates states_;
  std::vector<std::pair<std::string, Json>> objects_;
};

// Contents of the graph; with `redirectIds`, read models naming them.
inline state::VaultContents contentsOf(std::shared_ptr<const vardle::VaultGraph> graph,
                                       const std::vector<std::string>* redirectIds = nullptr) {
  state::VaultContents contents;
  contents.graph = std::move(graph);
  // A null pointer leaves the read models unset, while a pointer to an empty list gives read
  // models that name no redirects.
  if (redirectIds) {
    auto models = std::make_shared<vault_worker::VaultReadModels>();
    models->redirectIds = std::make_shared<const std::vector<std::string>>(*redirectIds);
    contents.readModels = std::move(models);
  }
  return contents;
}

}  // namespace qavro::people::test
