/*
 * Carries out what a user does with term suggestions: dismiss or restore one, adopt one as a term,
 * or open a sample. The dismissed keys live in the settings revision, which is read through road_
 * and written back as a new revision based on the head that was read. Adopting goes through the
 * collection editor instead, and samples go out through optional hooks. Without contents or a
 * settings head, reads give an empty set and changes complete with false.
 */
#include "desktop_people/term_operations.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people {

using vardle::merges::MergeWrite;

TermOperations::TermOperations(std::shared_ptr<PeopleOperations> road,
                               std::shared_ptr<CollectionOperations> collections, TermOperationHooks hooks)
    : road_(std::move(road)), collections_(std::move(collections)), hooks_(std::move(hooks)) {}

std::shared_ptr<TermOperations> TermOperations::create(std::shared_ptr<PeopleOperations> road,
                                                       std::shared_ptr<CollectionOperations> collections,
                                                       TermOperationHooks hooks) {
  // changeDismissed calls shared_from_this, which needs an object already owned by a shared_ptr.
  return std::shared_ptr<TermOperations>(
      new TermOperations(std::move(road), std::move(collections), std::move(hooks)));
}

term_suggestions::DismissedKeys TermOperations::dismissedSuggestions() {
  const auto contents = road_->contents();
  const vardle::RevisionStatePtr head = contents ? names_.settingsHead(*contents) : nullptr;
  if (!head) return {};
  // Logged once for each damaged revision: the hash is remembered, so repeated reads of the same
  // head stay quiet.
  if (term_suggestions::termSuggestionsMalformed(head->state()) && head->revisionHash() != malformedLogged_) {
    malformedLogged_ = head->revisionHash();
    if (hooks_.log) hooks_.log("term_suggestions", "malformed");
  }
  return term_suggestions::dismissedTermSuggestions(head->state());
}

device::AsyncResult<bool> TermOperations::changeDismissed(const std::string& key, bool dismissed) {
  return road_->afterSave([self = shared_from_this(), key, dismissed]() -> device::AsyncResult<bool> {
    // The head is read inside the callback, so the change builds on the settings as they are when
    // it runs, not when it was requested.
    const auto contents = self->road_->contents();
    const vardle::RevisionStatePtr head = contents ? self->names_.settingsHead(*contents) : nullptr;
    if (!head) return device::AsyncResult<bool>::completed(false);
    auto failed = [self](const std::string& reason) {
      self->road_->error(l10n::tr("Speichern fehlgeschlagen: {0}", {reason}));
      return device::AsyncResult<bool>::completed(false);
    };
    std::optional<vardle::Json> changed;
    try {
      changed = term_suggestions::withTermSuggestionDismissed(head->state(), key, dismissed);
    } catch (const std::exception&) {
      return failed(l10n::tr(term_suggestions::kSettingsDamaged));
    }
    // An empty result means the key already has the wanted state; nothing is written and no error
    // is shown.
    if (!changed) return device::AsyncResult<bool>::completed(false);
    changed->mutableObject().set("updatedAt", vardle::Json(self->road_->nowText()));
    const auto committed =
        self->road_->commitWrites({MergeWrite(std::move(*changed), {head->revisionHash()})},
                                  dismissed ? "dismiss_term_suggestion" : "restore_term_suggestion");
    device::AsyncPromise<bool> promise;
    committed.whenReady([self, committed, promise]() mutable {
      if (committed.failure()) {
        self->road_->error(
            l10n::tr("Speichern fehlgeschlagen: {0}", {self->road_->describe(committed.failure())}));
        return promise.complete(false);
      }
      promise.complete(true);
    });
    return promise.result();
  });
}

// The term id counts only while the vault still lists that term. If it is gone, the editor gets no
// id and instead the long form, or the candidate key when there is none.
device::AsyncResult<std::optional<std::string>> TermOperations::adopt(
    QWidget* place, const vardle::search_index::TermSuggestion& suggestion) {
  const auto contents = road_->contents();
  const std::vector<std::string> none;
  const std::vector<std::string>& terms = contents ? contents->terms : none;
  if (suggestion.termId && std::find(terms.begin(), terms.end(), *suggestion.termId) != terms.end())
    return collections_->editCollectionEntity(place, "term", suggestion.termId, std::nullopt,
                                              {suggestion.candidateKey});
  return collections_->editCollectionEntity(place, "term", std::nullopt,
                                            suggestion.longForm.value_or(suggestion.candidateKey),
                                            {suggestion.candidateKey});
}

void TermOperations::openSample(const vardle::search_index::TermSuggestionSample& sample) {
  const auto contents = road_->contents();
  // With no head the document is missing, and with two its state is split, so the sample cannot be
  // placed; the user gets a message and a new index run is requested.
  const bool single = contents && contents->graph && contents->graph->heads(sample.documentId).size() == 1;
  if (!single) {
    road_->error(l10n::tr(kStaleSample));
    if (hooks_.scheduleIndex) hooks_.scheduleIndex();
    return;
  }
  if (hooks_.openDocument) hooks_.openDocument(sample.documentId, sample.blockId);
}

}  // namespace qavro::people
