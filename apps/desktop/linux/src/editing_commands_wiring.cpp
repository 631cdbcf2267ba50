/*
 * Connects the home screen's editing commands to the open documents, the vault writer and the
 * preferences. One shared State holds what the callbacks need, and each callback looks up the
 * screen, session or pipeline again when it runs, because these can go away between calls. The
 * constructor hands a list edit record and a code language chooser to the document wiring and
 * registers two commands; the destructor takes the first two back. The record lasts only as long
 * as the vault folder stays the same.
 */
#include "desktop_host/editing_commands_wiring.h"

#include <QPointer>

#include "desktop_app/app_root.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/command_facts.h"
#include "desktop_editor_integration/code_language_choice.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

// Shared so that command callbacks can hold it weakly and do nothing once the wiring is gone. The
// document wiring is held weakly too, so this object doesn't keep it alive, while the lifecycle
// and preferences controllers are co-owned.
struct EditingCommandsWiring::State {
  QPointer<home::HomeScreen> screen;
  state::Container* container = nullptr;
  std::weak_ptr<DocumentWiring> documents;
  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle;
  std::shared_ptr<device::PreferencesController> preferences;
  std::vector<home::CommandTable::Registration> registrations;
  state::Subscription vaultWatch;
  std::optional<std::string> folder;

  // Null unless the screen still exists, is mounted and isn't disposed. Callers use this one test
  // before they touch the screen.
  home::HomeScreen* shown() const {
    return screen && screen->mounted() && !screen->disposed() ? screen.data() : nullptr;
  }
  // Resolves the acting session against the sessions open at this moment and treats a disposed one
  // as absent, so callers need only a null check.
  state::DocumentSessionPtr sessionFor(const home::ActingSession& acting) const {
    const state::DocumentSessionPtr session =
        acting.resolve(container->read(state::document_session::documentSessionsProvider));
    return session && !session->disposed() ? session : nullptr;
  }
  documents::ListEditServices listEditServices();
};

// Builds the callbacks through which the list edit record reaches the screen, the graph and the
// writer. They capture a raw State pointer, so they may run only while State exists.
documents::ListEditServices EditingCommandsWiring::State::listEditServices() {
  documents::ListEditServices s;
  // An object's head revision hashes, or an empty list when no screen, contents or graph is
  // available.
  s.heads = [this](const std::string& objectId) {
    std::vector<std::string> revisions;
    home::HomeScreen* home = shown();
    const std::shared_ptr<const state::VaultContents> contents = home ? home->contents() : nullptr;
    if (contents && contents->graph)
      for (const vardle::RevisionStatePtr& head : contents->graph->heads(objectId))
        revisions.push_back(head->revisionHash());
    return revisions;
  };
  s.writtenBy = [this](const std::string& operationId, const std::string& revision) {
    const auto live = documents.lock();
    return live && live->commitHelpers()->writtenBy(operationId, revision);
  };
  // Without a shown screen the answer is busy, and below read-only, so an edit is held back rather
  // than started with nowhere to go.
  s.busy = [this] { return !shown() || screen->busy(); };
  s.readOnly = [this] { return !shown() || screen->vaultReadOnly(); };
  // Undo facts of the main view's editor, whichever session is acting; empty when that view has no
  // live session or no editor.
  s.openEditor = [this]() -> std::optional<documents::OpenEditorSteps> {
    const state::DocumentSessionPtr session = sessionFor(home::ActingSession::mainView());
    documents::DocumentEditor* editor = session ? documents::editorOf(*session) : nullptr;
    if (!editor) return std::nullopt;
    const vardle::editor::UndoHistory& history = editor->engine().history();
    return documents::OpenEditorSteps{
        .canUndo = history.canUndo(), .canRedo = history.canRedo(), .lastEditAt = session->lastEditAt};
  };
  s.hasWriter = [this] { return shown() && screen->writer() != nullptr; };
  // Goes through the document pipeline's own save queue. If the wiring is gone or its workflow is
  // of another type, the job is never run and the result completes with false.
  s.enqueueSave = [this](std::function<device::AsyncResult<bool>()> job) {
    const auto live = documents.lock();
    auto* pipeline = live ? dynamic_cast<documents::DocumentPipeline*>(live->workflow().get()) : nullptr;
    if (!pipeline) return device::AsyncResult<bool>::completed(false);
    return pipeline->enqueueSave(std::move(job));
  };
  // The single base revision becomes the new revision's only parent entry in the list passed on. A
  // missing writer is reported through the async result, not thrown, so callers handle failure in
  // one place.
  s.commit = [this](vardle::Json state, const std::string& base, const std::string& operationId) {
    const auto live = documents.lock();
    const std::shared_ptr<const vardle::VaultWriter> writer = shown() ? screen->writer() : nullptr;
    if (!live || !writer)
      return device::AsyncResult<std::string>::failed(
          std::make_exception_ptr(vardle::StateError("The vault has no writer")));
    return live->commitHelpers()->commitState(*writer, std::move(state), {base}, "edit_document",
                                              operationId);
  };
  s.reload = [this] { return lifecycle->reload(true); };
  s.error = [this](const std::string& message) {
    if (home::HomeScreen* home = shown()) home->error(message);
  };
  s.describe = [this](std::exception_ptr failure) {
    home::HomeScreen* home = shown();
    return home ? home->describeError(failure) : std::string();
  };
  return s;
}

// State is filled before the list edit services are built and before any callback is registered,
// since those callbacks read its fields.
EditingCommandsWiring::EditingCommandsWiring(home::HomeScreen& screen, app::AppContext& context,
                                             std::shared_ptr<DocumentWiring> documents,
                                             std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                                             std::shared_ptr<device::PreferencesController> preferences,
                                             home::CommandTable& commands)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.screen = &screen;
  s.container = &context.container();
  s.documents = documents;
  s.lifecycle = std::move(lifecycle);
  s.preferences = std::move(preferences);
  listEdits_ = std::make_shared<documents::ListEditRecord>(s.listEditServices());
  documents->setListEdits(listEdits_);

  // The kept editor belongs to the vault it was built in.
  s.vaultWatch = s.container->listen(
      state::vault_session::vaultSessionProvider,
      [&s, weak = std::weak_ptr<documents::ListEditRecord>(listEdits_)](const state::VaultSessionPtr& vault) {
        const std::optional<std::string> now =
            vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
        // Compares folders, not session objects: going from /a to /b, or to no vault, drops the
        // record, while a new session for /a keeps it.
        if (now != s.folder)
          if (const auto record = weak.lock()) record->drop();
        s.folder = now;
      });
  // Takes the current folder as the starting point, so a later notice for the same vault isn't
  // mistaken for a change.
  const state::VaultSessionPtr vault = s.container->read(state::vault_session::vaultSessionProvider);
  if (vault) s.folder = vault->directory();

  // Flips the stored preference, so false becomes true, and needs a shown screen to do anything.
  s.registrations.push_back(commands.add("view.toggleNavigation", [weak = std::weak_ptr<State>(state_)] {
    const auto live = weak.lock();
    if (!live || !live->shown()) return;
    const device::AppPreferences now = live->preferences->state();
    (void)live->preferences->update(now.copyWith(
        [](device::AppPreferences::Values& values) { values.navCollapsed = !values.navCollapsed; }));
  }));

  // Shared by the chooser and the command below. Every hook locks State weakly and, once it is
  // gone, answers with no editor, busy, read-only and no place.
  const editor_integration::CodeLanguageHooks languageHooks{
      .editor = [weak = std::weak_ptr<State>(state_)](
                    const home::ActingSession& acting) -> documents::DocumentEditor* {
        const auto live = weak.lock();
        const state::DocumentSessionPtr session = live ? live->sessionFor(acting) : nullptr;
        return session ? documents::editorOf(*session) : nullptr;
      },
      .busy =
          [weak = std::weak_ptr<State>(state_)] {
            const auto live = weak.lock();
            return !live || !live->shown() || live->screen->busy();
          },
      .readOnly =
          [weak = std::weak_ptr<State>(state_)] {
            const auto live = weak.lock();
            return !live || !live->shown() || live->screen->vaultReadOnly();
          },
      .place = [weak = std::weak_ptr<State>(state_)]() -> QWidget* {
        const auto live = weak.lock();
        return live ? live->shown() : nullptr;
      },
  };
  documents->setCodeLanguageChooser([languageHooks](const home::ActingSession& acting,
                                                    const std::string& blockId,
                                                    const std::optional<std::string>& detected) {
    (void)editor_integration::chooseCodeLanguage(languageHooks, acting, blockId, detected);
  });
  // The command acts on the code block at the acting editor's caret.
  s.registrations.push_back(commands.addActing("code.setLanguage", [languageHooks](
                                                                       const home::ActingSession& acting) {
    // Does nothing unless the caret is in a block of type code. Default facts stand in for a
    // missing editor and carry no caret block. No detected language is passed here, unlike in the
    // chooser above.
    documents::DocumentEditor* editor = languageHooks.editor(acting);
    const home::EditorFacts facts = editor ? documents::commandFactsOf(*editor) : home::EditorFacts{};
    if (facts.caretBlockId && facts.caretBlockType == std::optional<std::string>("code"))
      (void)editor_integration::chooseCodeLanguage(languageHooks, acting, *facts.caretBlockId, std::nullopt);
  }));
}

// The document wiring may already be gone, so it is locked first. Its hooks are cleared before the
// record is dropped, so it no longer points to either.
EditingCommandsWiring::~EditingCommandsWiring() {
  if (const auto documents = state_->documents.lock()) {
    documents->setListEdits(nullptr);
    documents->setCodeLanguageChooser({});
  }
  listEdits_->drop();
}

// The returned functions hold weak references and may outlive this object; they then answer false
// or empty.
EditingCommandFacts EditingCommandsWiring::commandFacts() const {
  return EditingCommandFacts{
      // The last list edit takes the window's undo while it applies.
      .listUndoApplies =
          [weak = std::weak_ptr<documents::ListEditRecord>(listEdits_)](bool redo) {
            const auto record = weak.lock();
            return record && record->applies(redo);
          },
      .doneTasksFolded =
          [weak = std::weak_ptr<State>(state_)](const home::ActingSession& acting) -> std::optional<bool> {
        const auto live = weak.lock();
        const auto documents = live ? live->documents.lock() : nullptr;
        if (!documents || !live->shown()) return std::nullopt;
        const state::DocumentSessionPtr session = live->sessionFor(acting);
        if (!session) return std::nullopt;
        // Finds the pane by session identity, as the folding state belongs to the pane and not to
        // the session. The first match decides.
        for (home::DocumentPaneView* view : documents->panes())
          if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
            return pane->folding().on();
        return std::nullopt;
      },
  };
}

}  // namespace qavro::host
