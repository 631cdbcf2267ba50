/*
 * Turns search hits into what the window shows for them and into what happens when one is opened.
 * The line under a hit and its tint are computed from the open vault's graph and structure.
 * Opening takes one of two routes: people, projects, topics and terms lead to their own section
 * after the open documents are saved, and other hits open as documents in the documents section.
 * For a document, the caret, the attachment preview and the keyboard focus follow once it has been
 * opened, and their targets are checked again because the user may have moved on.
 */
#include "desktop_host/search_hits.h"

#include <QTimer>

#include "desktop_documents/document_editor.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/attachment_wiring.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/person_names.h"
#include "desktop_state/document_session.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/structure_lookups.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/view_helpers.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using vardle::search_index::SearchHit;

namespace {

// An entity without a name gets a translated placeholder, so a path never has an empty step.
std::string hitEntityName(const vardle::VaultGraph* graph, const std::string& id) {
  return people::entityName(graph, id).value_or(l10n::tr("Ohne Namen"));
}

// The pointer owns nothing and is valid only while the contents are held elsewhere. Use it within
// the current call and do not store it; null means that no vault contents are loaded.
const vardle::VaultGraph* openGraph(state::Container& container) {
  const std::shared_ptr<const state::VaultContents> contents =
      container.read(state::read_models::vaultContentsProvider);
  return contents ? contents->graph.get() : nullptr;
}

// The section and the selection an entity hit opens.
std::optional<state::NavigationState::Change> hitEntityPlace(const SearchHit& hit) {
  // Only these four types have a section of their own. Any other type returns none, which the
  // opener takes to mean a document.
  if (hit.documentType == "person")
    return state::NavigationState::Change{.section = state::section::kPeople, .personId = hit.documentId};
  if (hit.documentType == "project")
    return state::NavigationState::Change{.section = state::section::kProjects, .projectId = hit.documentId};
  if (hit.documentType == "topic")
    return state::NavigationState::Change{.section = state::section::kTopics, .topicId = hit.documentId};
  if (hit.documentType == "term")
    return state::NavigationState::Change{.section = state::section::kTerms, .termId = hit.documentId};
  return std::nullopt;
}

// The caret at the start of the first block of the main view's document,
// while that is still `documentId`.
void caretAtFirstBlock(const QPointer<home::HomeScreen>& shown, const std::string& documentId) {
  if (!shown || shown->disposed()) return;
  const state::DocumentSessionPtr session =
      shown->mirror().container().read(state::document_session::documentSessionsProvider).active();
  // Opening is asynchronous, so another document may be active by now; its caret must not be
  // moved.
  if (!session || session->disposed() || session->id() != documentId) return;
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&session->editor());
  // An editor of another kind has no blocks to address, and front() on an empty order would be
  // undefined.
  if (!editor || editor->document().order().empty()) return;
  editor->setSelection(vardle::editor::DocSelection::collapsed({editor->document().order().front(), 0}));
}

// The editor takes the keys after the next frame unless something else
// claimed the focus meanwhile; on a busy machine the documents section may
// need a few turns of the loop more to show it.
constexpr int kKeyboardAttempts = 20;

// Tries to focus the document's text, and on failure schedules itself with one attempt fewer.
// Starting at 20, the first try waits 0 ms and the other 19 wait 50 ms each, so it gives up after
// roughly a second.
void giveTextTheKeys(QPointer<home::HomeScreen> shown, std::weak_ptr<DocumentWiring> weak, std::string id,
                     int attempts) {
  QTimer::singleShot(attempts == kKeyboardAttempts ? 0 : 50, shown, [shown, weak, id, attempts] {
    // Checked on each attempt, so a click into another field during the wait ends the chain and
    // keeps the focus the user chose.
    if (!shown || shown->disposed() || !shown->focusUnclaimed()) return;
    const auto live = weak.lock();
    if (live && live->focusDocumentText(id)) return;
    if (attempts > 1) return giveTextTheKeys(shown, weak, id, attempts - 1);
    // Reached only on the last attempt: the main view's editor is focused directly if there is
    // one.
    if (QWidget* editor = shown->editorFocus(home::ActingSession::mainView()))
      editor->setFocus(Qt::OtherFocusReason);
  });
}

}  // namespace

// Prefers the place that documentPlace() finds among the ids known to the structure, and falls
// back to the primary one even if it is not known there. The result is the path through its
// parents; none means the document has no place at all.
std::optional<std::string> hitPlaceOf(const std::optional<std::string>& primary,
                                      const std::vector<std::string>& projects,
                                      const std::vector<std::string>& topics,
                                      const state::read_models::EntityStructure& structure,
                                      const vardle::VaultGraph* graph) {
  std::optional<std::string> place = ui::documentPlace(
      primary, projects, topics, [&](const std::string& id) { return structure.kinds.contains(id); });
  if (!place) place = primary;
  if (!place) return std::nullopt;
  return document_structure::entityPath(*place, structure.parents,
                                        [graph](const std::string& id) { return hitEntityName(graph, id); });
}

// Builds a line such as "Notiz · Systemumstellung · 2026-03-31". Place and date are left out along
// with their separator when missing, and a hit whose summary is absent or is not a document shows
// the type label alone.
std::string hitMeta(const SearchHit& hit, const std::string& typeLabel, const vardle::VaultGraph* graph,
                    const state::read_models::EntityStructure* structure) {
  std::string meta = typeLabel;
  const auto summary = graph ? graph->summary(hit.documentId) : std::nullopt;
  if (!summary || summary->kind != "document") return meta;
  // Stands in for a missing structure. With it no id counts as known, so hitPlaceOf() can still
  // fall back to the primary place.
  const state::read_models::EntityStructure none;
  if (const auto place = hitPlaceOf(summary->project, summary->projects, summary->topics,
                                    structure ? *structure : none, graph))
    meta += " · " + *place;
  if (summary->date) meta += " · " + *summary->date;
  return meta;
}

std::string windowHitMeta(state::Container& container, const SearchHit& hit) {
  const vardle::VaultGraph* graph = openGraph(container);
  const std::string label =
      ui::documentTypeLabel(hit.documentType, graph ? vaultDocumentTypes(*graph) : ui::CustomDocumentTypes{})
          .toStdString();
  // Held as a shared pointer until the end of the call, because hitMeta() receives only the bare
  // pointer.
  const state::read_models::SharedEntityStructure structure =
      container.read(state::read_models::entityStructureProvider);
  return hitMeta(hit, label, graph, structure.get());
}

std::optional<QColor> windowHitTint(state::Container& container, const SearchHit& hit) {
  const vardle::VaultGraph* graph = openGraph(container);
  return ui::entityTintOf(graph, ui::documentPlaceOf(graph, hit.documentId));
}

// The returned function holds the home screen and the document wiring weakly, so it can outlive
// both and then does nothing.
std::function<void(const SearchHit&)> searchHitOpener(QPointer<home::HomeScreen> shown,
                                                      const std::shared_ptr<DocumentWiring>& documents) {
  return [shown, weak = std::weak_ptr<DocumentWiring>(documents)](const SearchHit& hit) {
    if (!shown || shown->disposed()) return;
    const auto live = weak.lock();
    if (!live) return;
    if (const auto place = hitEntityPlace(hit)) {
      // The open documents are saved before the section changes.
      const device::AsyncResult<bool> saved = live->workflow()->saveAll();
      // A failed save or an answer of false leaves the user in the current section. The home
      // screen is tested again since it may have closed while saving.
      saved.whenReady([saved, shown, place = *place] {
        if (!shown || shown->disposed() || saved.failure() || !saved.get()) return;
        // Has to precede navigate(), so that the remembered point is the place being left and not
        // the new one.
        shown->rememberNavigationPoint();
        shown->navigate([&](const state::NavigationState& now) { return now.copyWith(place); });
      });
      return;
    }
    // The documents section is selected before the document is opened, so the text has a place to
    // appear when giveTextTheKeys() looks for it.
    shown->navigate([](const state::NavigationState& now) {
      return now.copyWith({.section = state::section::kDocuments});
    });
    const device::AsyncResult<void> opened = live->open(hit.documentId, hit.blockId);
    // A hit on a page of an attachment opens its preview at that page.
    if (hit.pageNumber && hit.blockId)
      opened.whenReady([weak, hit] {
        if (const auto still = weak.lock())
          still->attachments()->previewAttachmentBlock(hit.documentId, *hit.blockId,
                                                       static_cast<int>(*hit.pageNumber));
      });
    // A hit without a block puts the caret at the start of the first block.
    if (!hit.blockId) opened.whenReady([shown, id = hit.documentId] { caretAtFirstBlock(shown, id); });
    // Runs for hits with and without a block. The id goes along so that the focus is requested for
    // this document and not for whichever one is open by then.
    opened.whenReady(
        [shown, weak, id = hit.documentId] { giveTextTheKeys(shown, weak, id, kKeyboardAttempts); });
  };
}

}  // namespace qavro::host
