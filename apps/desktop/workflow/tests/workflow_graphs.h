#pragma once

// Revision graphs for the workflow tests, built from states without files:
// one head per object unless a second is forked beside it.

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"

namespace qavro::workflow::test {

class GraphBuilder {
 public:
  // Gives the object a new single head holding `state`.
  void put(const vardle::Json& state) {
    const std::string id = state["id"].asString();
    if (heads_.find(id) == heads_.end()) order_.push_back(id);
    std::vector<std::string>& heads = heads_[id];
    heads = {add(id, heads, state)};
  }
  // A single head whose state is made on first use (as read from the files).
  void putLazy(const std::string& id, std::function<vardle::Json()> load) {
    if (heads_.find(id) == heads_.end()) order_.push_back(id);
    std::vector<std::string>& heads = heads_[id];
    heads = {add(id, heads, vardle::Json(), std::move(load))};
  }
  // A second head beside the object's current one.
  void fork(const vardle::Json& state) {
    const std::string id = state["id"].asString();
    heads_[id].push_back(add(id, {}, state));
  }
  std::shared_ptr<vardle::VaultGraph> graph(const std::string& vaultId = "vault-test") const {
    return std::make_shared<vardle::VaultGraph>(vaultId, states_, vardle::JsonObject(), vardle::JsonObject(),
                                                std::vector<std::string>(), std::vector<std::string>(),
                                                std::make_shared<const std::vector<std::string>>(order_));
  }
  // The graph that follows `older` with `changed` named as the objects
  // changed since it (as a reload after a commit derives it).
  std::shared_ptr<vardle::VaultGraph> graphAfter(const vardle::VaultGraph& older,
                                                 const std::vector<std::string>& changed) const {
    vardle::VaultGraph::Contents contents;
    contents.vaultId = "vault-test";
    contents.states = states_;
    contents.baseOrder = std::make_shared<const std::vector<std::string>>(order_);
    contents.baseGeneration = older.generation();
    contents.changedObjectIds = changed;
    return std::make_shared<vardle::VaultGraph>(std::move(contents));
  }
  const std::vector<std::string>& ids() const { return order_; }

 private:
  std::string add(const std::string& id, const std::vector<std::string>& parents, const vardle::Json& state,
                  std::function<vardle::Json()> load = {}) {
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064d", ++counter_);
    vardle::JsonArray parentList(parents.begin(), parents.end());
    const vardle::Json record = vardle::Json::object(
        {{"objectId", id}, {"revisionHash", std::string(hash)}, {"parents", vardle::Json(parentList)}});
    states_.set(hash, load ? std::make_shared<vardle::RevisionState>(record, vardle::Json(), std::move(load))
                           : std::make_shared<vardle::RevisionState>(record, state));
    return hash;
  }

  vardle::RevisionStates states_;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> heads_;
  int counter_ = 0;
};

// A document state; its filing lists default to empty ones.
inline vardle::Json document(const std::string& id, vardle::Json data) {
  vardle::JsonObject members = data.asObject();
  for (const char* key : {"projectIds", "topicIds"})
    if (!members.contains(key)) members.set(key, vardle::Json::array());
  data = vardle::Json(std::move(members));
  return vardle::Json::object({{"id", id}, {"kind", "document"}, {"data", std::move(data)}});
}
inline vardle::Json entity(const std::string& id, const char* kind, const std::string& name) {
  return vardle::Json::object({{"id", id}, {"kind", kind}, {"data", vardle::Json::object({{"name", name}})}});
}

}  // namespace qavro::workflow::test
