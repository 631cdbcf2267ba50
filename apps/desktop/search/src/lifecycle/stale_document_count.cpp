/*
 * Counts the documents whose live head differs from the revision that the index holds. The count
 * is either asked from the index in full or corrected from an earlier one by looking only at the
 * ids that changed between two graphs. The correction gives no number when the changes are unknown
 * or too many, and the caller then has to count in full. Answers arrive through callbacks.
 */
#include "desktop_search/stale_document_count.h"

#include <algorithm>
#include <utility>

namespace qavro::search {

namespace {

// Null when the graph has no current head for the id; staleHead() takes that as not stale.
const std::string* liveHeadOf(const vardle::VaultGraph& graph, const std::string& id) {
  return graph.currentDocumentHeads().find(id);
}

// Whether the live head (when there is one) differs from what the index holds.
bool staleHead(const std::string* head, const std::map<std::string, std::string>& indexed,
               const std::string& id) {
  if (head == nullptr) return false;
  const auto found = indexed.find(id);
  return found == indexed.end() || found->second != *head;
}

}  // namespace

std::optional<std::vector<std::string>> staleCountChanges(const vardle::VaultGraph& before,
                                                          const vardle::VaultGraph& after) {
  const std::optional<vardle::ObjectIdSet> changed = after.changedSince(before.generation());
  // None means that the graph cannot name the changes since that generation or that they exceed
  // the limit, not that nothing changed.
  if (!changed || changed->inOrder().size() > kMaxIncrementalStaleIds) return std::nullopt;
  return changed->inOrder();
}

std::int64_t adjustedStaleCount(std::int64_t count, const vardle::VaultGraph& before,
                                const vardle::VaultGraph& after, const std::vector<std::string>& changed,
                                const std::map<std::string, std::string>& indexed) {
  // Each id takes out its old share and adds its new one. With a count of 4 and r1 indexed, a head
  // going from r1 to r2 gives 5; a stale document that loses its live head gives 3.
  for (const std::string& id : changed) {
    if (staleHead(liveHeadOf(before, id), indexed, id)) --count;
    if (staleHead(liveHeadOf(after, id), indexed, id)) ++count;
  }
  // An earlier count that did not fit this index could otherwise fall below zero.
  return std::max<std::int64_t>(count, 0);
}

void updatedStaleDocumentCount(std::shared_ptr<const vardle::VaultGraph> before, std::int64_t count,
                               std::shared_ptr<const vardle::VaultGraph> after,
                               vardle::search_index::SearchIndex& index, StaleCountDone done) {
  using Answer = vardle::worker::Outcome<std::optional<std::int64_t>>;
  std::optional<std::vector<std::string>> changed = staleCountChanges(*before, *after);
  if (!changed) return done(Answer::success(std::nullopt));
  if (changed->empty()) return done(Answer::success(count));
  // Copied because the index takes one list while the callback needs the other for the correction.
  // The callback also holds both graphs until the reply comes.
  std::vector<std::string> ids = *changed;
  index.indexedRevisions(
      std::move(ids), [before, after, count, changed = std::move(*changed), done = std::move(done)](
                          vardle::worker::Outcome<std::map<std::string, std::string>> indexed) {
        if (!indexed.ok()) return done(Answer::failure(indexed.error()));
        done(Answer::success(adjustedStaleCount(count, *before, *after, changed, indexed.get())));
      });
}

vardle::search_index::CurrentRevisions currentRevisionsOf(const vardle::VaultGraph* graph) {
  vardle::search_index::CurrentRevisions current;
  // Without a graph the index is compared with an empty set of documents.
  if (graph == nullptr) return current;
  for (const auto& [id, head] : graph->currentDocumentHeads())
    current.emplace(id, head);
  return current;
}

void fullStaleDocumentCount(const vardle::VaultGraph* graph, vardle::search_index::SearchIndex& index,
                            std::function<void(vardle::worker::Outcome<std::int64_t>)> done) {
  index.staleDocumentCount(currentRevisionsOf(graph), std::move(done));
}

}  // namespace qavro::search
