/*
 * Builds the outline and details tabs of the info panel for a document, along with a stamp text
 * per tab by which a change of its inputs can be noticed. Both functions share one state object
 * that keeps the caches but looks up session and editor afresh at every call. Facts are computed
 * from the open editor, pass through the cache and feed the outline rows as well as the details.
 * Callbacks given to the widgets hold that state weakly, so they come to nothing once the bodies
 * are dropped.
 */
#include "desktop_host/info_panel_wiring.h"

#include <set>

#include "desktop_document_area/document_area.h"
#include "desktop_documents/document_editor.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/view_helpers.h"
#include "desktop_workflow/document_details.h"
#include "desktop_workflow/document_hierarchy.h"
#include "desktop_workflow/info_panel_bodies.h"
#include "desktop_workflow/supersession.h"
#include "vardle_domain/iso8601.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::host {

namespace {

// What the two bodies share: the facts cache and the superseded-by map.
struct InspectorState {
  // A plain reference: the context must outlive the bodies, which keep this state alive.
  app::AppContext& context;
  // Becomes null by itself when Qt deletes the screen; shown() tests for that before anything else
  // touches it.
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  // The outer of two levels. It is asked with the session, the last transaction and the day, and
  // is given a callback that computes through factsMemo. Its count of computations goes into the
  // details stamp.
  workflow::DocumentFactsCache facts;
  // Each edit reads again only the blocks it changed.
  document_facts::DocumentFactsMemo factsMemo;
  workflow::SupersededByIndex supersededBy;

  InspectorState(app::AppContext& context, QPointer<home::HomeScreen> screen,
                 std::weak_ptr<DocumentWiring> documents)
      : context(context), screen(std::move(screen)), documents(std::move(documents)) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }

  // The session showing `documentId` (the main one or the second view's
  // own; they never hold the same document) with its editor, or none.
  std::pair<state::DocumentSessionPtr, documents::DocumentEditor*> sessionEditor(
      const std::string& documentId) const {
    if (!shown()) return {};
    const state::DocumentSessions sessions = screen->documentSessions();
    state::DocumentSessionPtr session = sessions.active();
    // Falls back to the second view when the active one shows something else. With "a" active and
    // "b" second, asking for "b" switches here and passes the next test, while "c" fails there.
    // That test also covers a missing or disposed session.
    if (!session || session->id() != documentId) session = sessions.second();
    if (!session || session->disposed() || session->id() != documentId) return {};
    auto* editor = dynamic_cast<documents::DocumentEditor*>(&session->editor());
    // A session with another kind of editor gives an empty pair too, so callers get both parts or
    // neither and need to test only one.
    if (!editor) return {};
    return {std::move(session), editor};
  }

  std::shared_ptr<const vardle::VaultGraph> graph() const {
    const auto contents = context.container().read(state::read_models::vaultContentsProvider);
    return contents ? contents->graph : nullptr;
  }

  // The calendar day in the system's local zone, not in UTC. It is handed to the facts cache, so
  // facts that depend on the date are tied to the day they were computed for.
  static std::string today() {
    const i18n::DateTime now = i18n::localNow(*vardle::worker::systemClock(), i18n::systemLocalZone());
    return vardle::iso8601::writeDate(now.date());
  }

  // The facts of the main editor; none without one.
  std::optional<document_facts::DocumentFacts> factsOf(const std::string& documentId) {
    const auto [session, editor] = sessionEditor(documentId);
    if (!editor) return std::nullopt;
    const std::string day = today();
    // The callback refers to the local `day`, so it may only run during this call and must not be
    // stored.
    return facts.factsFor(session, editor->controller().lastTransaction(), day,
                          [this, editor = editor, &day] { return factsMemo.facts(editor->document(), day); });
  }

  std::vector<workflow::OutlineRow> outlineOf(const std::string& documentId) {
    const auto [session, editor] = sessionEditor(documentId);
    if (!editor) return {};
    const std::optional<document_facts::DocumentFacts> known = factsOf(documentId);
    return workflow::outlineRows(editor->document(), known ? &*known : nullptr);
  }

  workflow::DetailsInputs detailsOf(const std::string& documentId) {
    workflow::DetailsInputs in;
    const auto [session, editor] = sessionEditor(documentId);
    // The details read the document's fields, never its blocks: writing
    // them all back for every refresh would cost a frame in a long note.
    if (session) in.document = session->currentState(std::set<std::string>{});
    in.facts = factsOf(documentId);
    // Fetched once and shared by the callbacks below, so names, titles and type labels come from
    // the same graph, which stays alive as long as the inputs do.
    const std::shared_ptr<const vardle::VaultGraph> shared = graph();
    const vault_worker::SharedReadModels models =
        context.container().read(state::read_models::workerReadModelsProvider);
    // Without read models the list of children simply stays empty.
    if (models) in.children = workflow::childDocuments(models->children, documentId);
    in.supersededBy = supersededBy.of(models, shared, documentId);
    in.name = [shared](const std::string& id) { return workflow::taskFilterName(shared.get(), id); };
    in.title = [shared](const std::string& id) { return ui::documentDisplayTitle(shared.get(), id); };
    const ui::CustomDocumentTypes custom = shared ? vaultDocumentTypes(*shared) : ui::CustomDocumentTypes{};
    in.typeLabel = [custom](const std::string& type) {
      // An empty type text means that the document has no type and is passed on as such, not as a
      // type with an empty name.
      return ui::documentTypeLabel(type.empty() ? std::nullopt : std::optional(type), custom).toStdString();
    };
    in.stamp = [](const std::string& text) { return i18n::formatInstant(text); };
    in.day = [](const std::string& day) { return i18n::formatIsoDay(day); };
    in.openDocument = [weak = documents](const std::string& id) {
      if (const auto live = weak.lock()) live->open(id);
    };
    return in;
  }

  // Reveals the heading in the editor of the view that shows the session
  // the outline was `built` from and focuses it, while that session is
  // still open.
  void reveal(const std::weak_ptr<state::DocumentSession>& built, const std::string& headingId) {
    // Identifies the session by object, not by document id: if the document was closed and opened
    // again, the old outline no longer moves anything. The lookups that follow can each come up
    // empty, and then the click has no effect.
    const state::DocumentSessionPtr session = built.lock();
    if (!session || !shown()) return;
    const auto live = documents.lock();
    document_area::DocumentArea* area = live ? live->area() : nullptr;
    vardle::editor::BlockEditorView* view = area ? area->editorShowing(session) : nullptr;
    if (!view) return;
    view->revealBlock(headingId, false, true);
    view->setFocus(Qt::OtherFocusReason);
  }
};

}  // namespace

InspectorBodies inspectorBodies(app::AppContext& context, QPointer<home::HomeScreen> screen,
                                std::weak_ptr<DocumentWiring> documents) {
  // One state for both functions, so the computation count that the stamp reads belongs to the
  // same cache that the bodies fill.
  const auto state = std::make_shared<InspectorState>(context, std::move(screen), std::move(documents));
  InspectorBodies bodies;
  bodies.body = [state](const std::string& tab, const std::string& documentId, QWidget* parent) -> QWidget* {
    if (tab == "outline") {
      const auto [session, editor] = state->sessionEditor(documentId);
      if (!editor) return nullptr;
      // Weak, so that an outline still on display does not keep a closed document's session alive.
      std::weak_ptr<state::DocumentSession> built = session;
      return workflow::outlineBody(
          state->outlineOf(documentId),
          [weak = std::weak_ptr<InspectorState>(state), built](const std::string& id) {
            if (const auto live = weak.lock()) live->reveal(built, id);
          },
          parent);
    }
    if (tab == "details") {
      // Typing changes a count or two: the body follows in place.
      auto current = [weak = std::weak_ptr<InspectorState>(state), documentId] {
        const auto live = weak.lock();
        return live ? workflow::detailsSections(live->detailsOf(documentId))
                    : std::vector<workflow::DetailsSection>{};
      };
      return workflow::detailsBody(current(), parent, current);
    }
    return nullptr;
  };
  // Joins the inputs of a tab into one text, to be compared with an earlier one. For details,
  // factsOf() is called just for its effect: it brings the computation count up to date, and
  // without it the stamp would lag behind an edit. With no session, graph or models and a count of
  // 3, the parts are 0, 3, 0, 0 and an empty last one.
  bodies.stamp = [state](const std::string& tab, const std::string& documentId) -> std::string {
    const auto [session, editor] = state->sessionEditor(documentId);
    const std::string editorStamp = std::to_string(reinterpret_cast<std::uintptr_t>(session.get()));
    if (tab == "outline") return editorStamp + "\n" + workflow::outlineStamp(state->outlineOf(documentId));
    if (tab != "details") return editorStamp;
    // The details change with the facts, the stored head and the read models.
    state->factsOf(documentId);
    const auto models = state->context.container().read(state::read_models::workerReadModelsProvider);
    // Graph and models are told apart by address. The stored hash and the title are written out,
    // because the session's address stays the same when they change.
    return editorStamp + "\n" + std::to_string(state->facts.computations()) + "\n" +
           std::to_string(reinterpret_cast<std::uintptr_t>(state->graph().get())) + "\n" +
           std::to_string(reinterpret_cast<std::uintptr_t>(models.get())) + "\n" +
           (session ? session->revisionHash.value_or("") + session->title : std::string());
  };
  return bodies;
}

}  // namespace qavro::host
