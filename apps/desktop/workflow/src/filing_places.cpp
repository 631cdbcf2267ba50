/*
 * Finds places a document could be filed in and remembers recently used places for each vault.
 * filingSuggestionsFor() loads the document's head, then reads the open vault and the known
 * entities and passes them to filingSuggestionsIn(), which gathers the inputs for the ranking done
 * elsewhere. RecentPlaces keeps its lists in the preferences under the vault's id and filters them
 * against the current entities when they are read. Both treat absent data as an empty list and not
 * as an error.
 */
#include "desktop_workflow/filing_places.h"

#include <unordered_set>

#include "desktop_state/vault_session.h"
#include "desktop_structure/filing_suggestions.h"
#include "desktop_workflow/document_hierarchy.h"

namespace qavro::workflow {

std::vector<std::string> filingSuggestionsIn(const vardle::VaultGraph& graph,
                                             const std::map<std::string, std::string>& kinds,
                                             const std::string& documentId) {
  const auto heads = graph.heads(documentId);
  // The content and summary of one state are needed, so a document with no head or with several
  // gets no suggestions.
  if (heads.size() != 1) return {};
  const std::optional<vardle::ObjectSummary> summary = summaryOf(graph, documentId);
  if (!summary) return {};
  std::unordered_set<std::string> known;
  for (const auto& [id, kind] : kinds)
    known.insert(id);
  const std::vector<std::string> references = filing_suggestions::referenceTargets(heads.front()->state());
  // Projects and topics go into one set: a document in project P and topic T is filed under {P,
  // T}.
  std::unordered_set<std::string> filed(summary->projects.begin(), summary->projects.end());
  filed.insert(summary->topics.begin(), summary->topics.end());
  filing_suggestions::SuggestionInputs inputs;
  // The inputs hold pointers to the locals known, filed and references, and lambdas that refer to
  // the graph. They are valid only because the suggestions are computed before this function
  // returns; don't store them or use them later.
  inputs.entities = &known;
  inputs.current = &filed;
  inputs.references = &references;
  inputs.parent = summary->parent;
  // Attached summaries are read in place: a long document refers to many.
  inputs.info = [&graph](const std::string& id) -> std::optional<filing_suggestions::ObjectInfo> {
    if (const vardle::ObjectSummary* attached = graph.attachedSummary(id))
      return filing_suggestions::ObjectInfo{attached->kind, attached->projects, attached->topics};
    const std::optional<vardle::ObjectSummary> other = summaryOf(graph, id);
    // An id without a summary is reported as unknown here, whereas the name lookup below returns
    // an empty string for it.
    if (!other) return std::nullopt;
    return filing_suggestions::ObjectInfo{other->kind, other->projects, other->topics};
  };
  inputs.name = [&graph](const std::string& id) {
    if (const vardle::ObjectSummary* attached = graph.attachedSummary(id))
      return attached->name.value_or(std::string());
    const std::optional<vardle::ObjectSummary> other = summaryOf(graph, id);
    return other && other->name ? *other->name : std::string();
  };
  return filing_suggestions::filingSuggestions(inputs);
}

device::AsyncResult<std::vector<std::string>> filingSuggestionsFor(
    state::Container& container, const std::shared_ptr<documents::CommitHelpers>& helpers,
    const std::string& documentId) {
  device::AsyncPromise<std::vector<std::string>> promise;
  // The session is read when this runs and not when it is created, so it sees the vault as it is
  // after loading. The container is captured by reference and must still exist then.
  auto answer = [&container, documentId, promise]() mutable {
    const state::VaultSessionPtr vault = container.read(state::vault_session::vaultSessionProvider);
    if (!vault || !vault->contents().graph) return promise.complete({});
    const auto structure = container.read(state::read_models::entityStructureProvider);
    // Used when no structure has been loaded; the set of known ids is then empty.
    static const std::map<std::string, std::string> kNoKinds;
    try {
      promise.complete(
          filingSuggestionsIn(*vault->contents().graph, structure ? structure->kinds : kNoKinds, documentId));
    } catch (const std::exception&) {
      promise.complete({});
    }
  };
  // With nothing to load the head through, the answer is worked out at once from what is there.
  if (!helpers) {
    answer();
    return promise.result();
  }
  const device::AsyncResult<void> loaded = helpers->materializeHeadOffUi(documentId);
  // The outcome of the loading is not examined: the answer is attempted after a failure too.
  loaded.whenReady(std::move(answer));
  return promise.result();
}

// The container is not owned and is used without a null check, so it must be set and outlive this
// object. The preferences may be null; then the list is empty and remember() does nothing.
RecentPlaces::RecentPlaces(state::Container* container,
                           std::shared_ptr<device::PreferencesController> preferences)
    : container_(container), preferences_(std::move(preferences)) {}

std::optional<std::string> RecentPlaces::vaultId() const {
  const state::VaultSessionPtr session = container_->read(state::vault_session::vaultSessionProvider);
  if (!session || !session->contents().graph) return std::nullopt;
  return session->contents().graph->vaultId();
}

// Returns the raw list for the open vault, including ids that are no longer among its entities.
// Keying by vault keeps places of one vault out of another.
std::vector<std::string> RecentPlaces::stored() const {
  const auto id = vaultId();
  if (!preferences_ || !id) return {};
  const auto lists = preferences_->state().values().recentPlaces;
  const auto found = lists.find(*id);
  return found == lists.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> RecentPlaces::list() const {
  const auto structure = container_->read(state::read_models::entityStructureProvider);
  std::vector<std::string> places;
  if (!structure) return places;
  // Ids the structure doesn't know are left out of the result but stay stored, so they show again
  // if the entity comes back. stored() returns a copy, hence the move.
  for (std::string& id : stored())
    if (structure->kinds.contains(id)) places.push_back(std::move(id));
  return places;
}

void RecentPlaces::remember(const std::string& placeId) const {
  const auto id = vaultId();
  if (!preferences_ || !id) return;
  // Starts from the unfiltered list, so remembering one place does not drop ids that list()
  // currently hides.
  const std::vector<std::string> current = stored();
  std::vector<std::string> next = filing_suggestions::withRecentPlace(current, placeId);
  // Saves a preferences update when nothing changes, and has to come before next is moved below.
  if (next == current) return;
  preferences_->update(preferences_->state().copyWith(
      [&](device::AppPreferences::Values& values) { values.recentPlaces[*id] = std::move(next); }));
}

}  // namespace qavro::workflow
