/*
 * Answers questions about how documents nest and what they are called, from the graph's summaries
 * and heads. parentDocumentOf finds one parent; descendantDocuments inverts that over the live ids
 * and walks downwards, while childDocuments reads direct children from a ready-made map.
 * Unreadable summaries, a missing map and conflicts give none, an empty list or a fallback name
 * instead of an error.
 */
#include "desktop_workflow/document_hierarchy.h"

#include <unordered_map>

namespace qavro::workflow {

std::optional<vardle::ObjectSummary> summaryOf(const vardle::VaultGraph& graph, const std::string& objectId) {
  try {
    return graph.knownSummary(objectId);
  } catch (const std::exception&) {
    // A state whose fields cannot be summarized (written elsewhere) counts as none.
    return std::nullopt;
  }
}

std::optional<std::string> parentDocumentOf(const vardle::VaultGraph& graph, const std::string& documentId) {
  // An attached summary wins, even when it names no parent; only without one is the summary
  // computed.
  if (const vardle::ObjectSummary* attached = graph.attachedSummary(documentId)) return attached->parent;
  const std::optional<vardle::ObjectSummary> computed = summaryOf(graph, documentId);
  return computed ? computed->parent : std::nullopt;
}

std::unordered_set<std::string> descendantDocuments(const vardle::VaultGraph& graph,
                                                    const std::vector<std::string>& liveIds,
                                                    const std::string& documentId) {
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const std::string& id : liveIds) {
    const std::optional<std::string> parent = parentDocumentOf(graph, id);
    if (!parent || *parent == id) continue;
    children[*parent].push_back(id);
  }
  std::unordered_set<std::string> below;
  std::vector<std::string> stack{documentId};
  while (!stack.empty()) {
    const std::string id = std::move(stack.back());
    stack.pop_back();
    const auto found = children.find(id);
    if (found == children.end()) continue;
    // The insert test lets an id onto the stack only once, so the walk ends even when parents form
    // a loop: with a under b and b under a, asking for a gives just b.
    for (const std::string& child : found->second)
      if (child != documentId && below.insert(child).second) stack.push_back(child);
  }
  return below;
}

std::vector<std::string> childDocuments(const vault_worker::SharedIdListMap& children,
                                        const std::string& documentId) {
  if (!children) return {};
  const auto found = children->find(documentId);
  return found == children->end() ? std::vector<std::string>{} : found->second;
}

std::string taskFilterName(const vardle::VaultGraph* graph, const std::string& objectId) {
  if (!graph) return kConflictName;
  const auto heads = graph->heads(objectId);
  if (heads.size() != 1) return kConflictName;
  const vardle::Json state = heads.front()->state();
  const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
  // `name` is tried before `title`; when neither holds text, the id stands in.
  for (const char* key : {"name", "title"}) {
    const vardle::Json* value = data && data->isObject() ? data->find(key) : nullptr;
    if (value && value->isString() && !value->asString().empty()) return value->asString();
  }
  return objectId;
}

}  // namespace qavro::workflow
