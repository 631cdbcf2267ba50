/*
 * Reads the vault's contents, the navigation state, the structure and the activity from the
 * container and turns them into the rows of the document list. The small readers fetch the
 * provider's current value on each call; structureRows() joins those values, orders them on
 * request and hands them to document_structure. Its result stays in memo_ and is returned again
 * while the inputs are the same. The name, title and kind lookups go through the same readers and
 * fall back to a default for an unknown id.
 */
#include "desktop_document_list/list_reader.h"

#include <unordered_map>

#include "desktop_i18n/l10n.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::document_list {
namespace {

using document_structure::IdList;
using document_structure::KeySet;
using document_structure::MaybeId;
namespace rm = state::read_models;

template <typename T>
const void* identity(const std::shared_ptr<T>& value) {
  return value.get();
}

}  // namespace

std::shared_ptr<const state::VaultContents> ListReader::contents() const {
  return container_.read(rm::vaultContentsProvider);
}

const state::NavigationState& ListReader::navigation() const {
  return container_.read(state::navigation_state::navigationProvider);
}

rm::SharedEntityStructure ListReader::structure() const {
  return container_.read(rm::entityStructureProvider);
}

rm::SharedActivity ListReader::activity() const { return container_.read(rm::entityActivityProvider); }

SharedRows ListReader::structureRows(bool byActivity) {
  // One shared empty list, so repeated calls without contents return the same pointer.
  static const SharedRows kEmpty = std::make_shared<const Rows>();
  auto contents = this->contents();
  if (!contents) return kEmpty;
  const auto& nav = navigation();
  auto structure = this->structure();
  auto activity = this->activity();
  // A null ordering means the structure's own order, which also applies when byActivity is set but
  // there is no activity.
  auto ordering = byActivity ? activity : nullptr;
  const auto& collections = container_.read(rm::documentCollectionsProvider);
  auto children = container_.read(rm::documentChildrenProvider);
  // The inbox counts only while the graph still has a summary for it that is not deleted;
  // otherwise a stale id would reach the rows.
  MaybeId inbox;
  if (contents->taskInboxId && contents->graph) {
    auto summary = contents->graph->summary(*contents->taskInboxId);
    if (summary && !summary->deleted) inbox = contents->taskInboxId;
  }
  // The memo's key is made of addresses, not contents, so a new object with equal contents still
  // causes a rebuild. The ordering tells the sorted list from the unsorted one; the activity
  // beside it makes a new activity object rebuild the unsorted list too.
  std::vector<const void*> inputs{identity(structure),       identity(ordering),
                                  identity(activity),        static_cast<const void*>(contents.get()),
                                  identity(collections.ids), identity(collections.unfiled),
                                  identity(children)};
  // The navigation state is a value that is replaced in place: its two sets
  // count as new when they differ.
  if (memo_.rows && memo_.inputs == inputs && memo_.taskInbox == inbox &&
      memo_.expanded == nav.structureExpanded && memo_.collapsed == nav.structureCollapsedSections) {
    return memo_.rows;
  }

  const auto forest =
      ordering ? document_structure::sortedByActivity(structure->forest, *ordering) : structure->forest;
  const IdList pinned =
      ordering ? document_structure::byActivity(structure->pinned, *ordering) : structure->pinned;
  KeySet expanded(nav.structureExpanded.begin(), nav.structureExpanded.end());
  KeySet collapsed(nav.structureCollapsedSections.begin(), nav.structureCollapsedSections.end());
  // The unfiled documents in the vault's listing order (the order their
  // documents were first written), never in the set's hash order.
  IdList unfiled;
  unfiled.reserve(collections.unfiled->size());
  for (const std::string& id : *collections.ids)
    if (collections.unfiled->contains(id)) unfiled.push_back(id);
  const auto& graph = *contents->graph;

  // Holds pointers to locals and lambdas that capture by reference, so it is valid only during
  // this call and the rows must not keep any of it.
  document_structure::StructureInputs in;
  in.children = children.get();
  in.collapsed = &collapsed;
  in.documents = &contents->documentIdsByEntity;
  in.expanded = &expanded;
  in.forest = &forest;
  in.isDone = [&](const std::string& id) { return structure->done.contains(id); };
  in.kindOf = [&](const std::string& id) { return kindOf(id); };
  in.parentOf = [&](const std::string& id) -> MaybeId {
    // Storage handed to knownSummaryOf(); it has to live as long as the returned pointer is read,
    // and the parent leaves the lambda by value.
    std::optional<vardle::ObjectSummary> computed;
    const vardle::ObjectSummary* summary = rm::knownSummaryOf(graph, id, computed);
    return summary ? summary->parent : std::nullopt;
  };
  in.pinned = &pinned;
  in.primaryOf = [&](const std::string& id) -> MaybeId {
    std::optional<vardle::ObjectSummary> computed;
    const vardle::ObjectSummary* summary = rm::knownSummaryOf(graph, id, computed);
    return summary ? summary->project : std::nullopt;
  };
  in.taskInbox = inbox;
  in.unfiled = &unfiled;
  memo_ = {std::move(inputs), inbox, nav.structureExpanded, nav.structureCollapsedSections,
           std::make_shared<const Rows>(document_structure::structureRows(in))};
  return memo_.rows;
}

std::optional<vardle::ObjectSummary> ListReader::entitySummary(const std::string& id) const {
  auto contents = this->contents();
  if (!contents || !contents->graph) return std::nullopt;
  return contents->graph->knownSummary(id);
}

std::optional<vardle::ObjectSummary> ListReader::documentSummary(const std::string& id) const {
  auto contents = this->contents();
  if (!contents || !contents->graph) return std::nullopt;
  return contents->graph->summary(id);
}

// A name that is present but empty is returned as it is; the placeholder is used when the summary
// or its name is missing.
std::string ListReader::entityName(const std::string& id) const {
  auto summary = entitySummary(id);
  return summary && summary->name ? *summary->name : l10n::tr(kNoName);
}

std::string ListReader::documentTitle(const std::string& id) const {
  auto summary = documentSummary(id);
  return summary && summary->title ? *summary->title : l10n::tr(kNoTitle);
}

// An id the structure does not list counts as a topic.
std::string ListReader::kindOf(const std::string& id) const {
  auto structure = this->structure();
  auto found = structure->kinds.find(id);
  return found == structure->kinds.end() ? std::string("topic") : found->second;
}

}  // namespace qavro::document_list
