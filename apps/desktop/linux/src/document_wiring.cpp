/*
 * Joins the document pipeline, the commit helpers, the editor host and the attachments to a home
 * screen and its vault. The constructor builds them on callbacks into one Parts object; attach
 * then brings the screen, the commands and the watch on the open vault, and showIn the area with
 * the panes. Opening and saving run through the pipeline, commits through the vault access, and
 * followVault closes or refreshes documents when the vault changes. Optional features arrive
 * through the set methods, so callbacks test for them when they run. A shared_ptr must own the
 * object before attach, which takes weak references to it.
 */
#include "desktop_host/document_wiring.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include "desktop_document_area/document_area.h"
#include "desktop_document_area/second_view.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/editor_commands.h"
#include "desktop_document_pane/new_document.h"
#include "desktop_document_pane/offset_dialog.h"
#include "desktop_documents/bus_vault_access.h"
#include "desktop_documents/commit_helpers.h"
#include "desktop_documents/document_pipeline.h"
#include "desktop_editor_integration/link_targets.h"
#include "desktop_editor_integration/reference_opening.h"
#include "desktop_editor_integration/reference_preview.h"
#include "desktop_home/window_helpers.h"
#include "desktop_host/attachment_wiring.h"
#include "desktop_host/custom_types.h"
#include "desktop_host/editor_host_wiring.h"
#include "desktop_host/filing_wiring.h"
#include "desktop_host/maintenance_wiring.h"
#include "desktop_host/task_inline_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/lifecycle_dialogs.h"
#include "desktop_people/person_names.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/document_session.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/undo_coordinator.h"
#include "desktop_state/vault_commands.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/time_source.h"
#include "desktop_vault_worker/read_models.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using documents::Callback;
using documents::Nothing;
using state::document_session::documentSessionsProvider;

namespace {

// The web card the caret of the editor is on, if any.
std::optional<std::string> webCardAtCaret(const documents::DocumentEditor& editor) {
  if (!editor.selection()) return std::nullopt;
  // The extent is the moving end of a selection, so for a range it is the block where the
  // selection ends that counts.
  const std::string& blockId = editor.selection()->extent.blockId;
  const vardle::editor::Block* block = editor.document().maybeBlock(blockId);
  if (block == nullptr || block->type() != "web_card") return std::nullopt;
  return blockId;
}

// The shown name of an object: its summary's title (documents) or name.
std::optional<std::string> shownName(const vardle::VaultGraph& graph, const std::string& id) {
  const std::optional<vardle::ObjectSummary> summary = graph.summary(id);
  // A deleted object has no shown name, even though its summary still carries one; callers then
  // leave it out or fall back to its id.
  if (!summary || summary->deleted) return std::nullopt;
  if (summary->kind == "document") return summary->title;
  return summary->name;
}

// A person's role as stored, "" without one.
std::string roleOf(const vardle::VaultGraph& graph, const std::string& id) {
  const auto heads = graph.heads(id);
  // Several heads could hold different roles, so a person in conflict shows none instead of an
  // arbitrary one.
  if (heads.size() != 1) return {};
  const vardle::Json state = heads.front()->state();
  const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
  const vardle::Json* role = data && data->isObject() ? data->find("role") : nullptr;
  return role && role->isString() ? role->asString() : std::string();
}

// The sections that show people, projects, topics and terms.
std::optional<int> sectionOfKind(const std::string& kind) {
  if (kind == "person") return state::section::kPeople;
  if (kind == "project") return state::section::kProjects;
  if (kind == "topic") return state::section::kTopics;
  if (kind == "term") return state::section::kTerms;
  // Kinds without a section of their own, documents among them, give no value, and openEntity then
  // leaves the window where it is.
  return std::nullopt;
}

// The switch that writes the save's phase lines ("save_phases", "edit_to_commit").
bool openTimingOn() { return qEnvironmentVariable("VD_OPEN_TIMING") == QLatin1String("1"); }

// A line of the save pipeline ("operation", "outcome", "code", "ms") as a
// line of the operation log.
device::LogEvent logEventOf(const vardle::Json& line) {
  // A field of the wrong type is treated like a missing one, so an odd line still becomes a log
  // event instead of throwing.
  auto text = [&line](const char* key) -> std::optional<std::string> {
    const vardle::Json* value = line.isObject() ? line.find(key) : nullptr;
    return value && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
  };
  // Missing parts get neutral defaults: a line with the operation "save" and an "ms" of 12 becomes
  // a "save" event with the outcome "ok", no code and a duration of 12 milliseconds.
  device::LogEvent event{
      text("operation").value_or("document"), text("outcome").value_or("ok"), text("code"), std::nullopt, {}};
  // The duration is set only from an integer, so a line without one stays without a duration and
  // is not logged as 0 ms.
  if (const vardle::Json* ms = line.isObject() ? line.find("ms") : nullptr; ms && ms->isInt())
    event.duration = std::chrono::milliseconds(ms->asInt());
  return event;
}

// The device's IANA time zone, none when the platform names none.
std::optional<std::string> systemZone() {
  const QByteArray id = QTimeZone::systemTimeZoneId();
  return id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString());
}

}  // namespace

// Everything the wiring owns, in one heap object whose address stays the same for its whole life.
// The hooks below capture that address as this or as a reference, so Parts must not be moved or
// replaced once the constructor has built the pipeline.
struct DocumentWiring::Parts {
  app::AppContext& context;
  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle;
  std::shared_ptr<home::CommandTable> commands;
  std::shared_ptr<WiringCensus> census;
  // Empty until attach sets it and null again once Qt destroys the screen; the hooks must allow
  // for both.
  QPointer<home::HomeScreen> screen;
  std::function<void(std::function<void(bool)>)> nativeRemindersCheck;
  DocumentWiring::MenuLinks menus;
  std::function<void(const std::string& documentId, const std::string& taskId)> taskResults;
  // The access and the journal stand before the pipeline that is built on them. Members are
  // destroyed in reverse order, so Parts lets go of the pipeline first; keep this order when
  // adding fields.
  std::unique_ptr<documents::BusVaultAccess> access;
  std::unique_ptr<jobs::JournalWorker> journal;
  std::shared_ptr<documents::DocumentPipeline> pipeline;
  std::shared_ptr<documents::CommitHelpers> helpers;
  DocumentWiring::PeopleLinks peopleLinks;
  // Weak because the wiring doesn't own the operations; collections() returns null once their
  // owner has dropped them.
  std::weak_ptr<people::CollectionOperations> collections;
  vardle::editor::QtEditorTimers editorTimers;
  std::shared_ptr<editor_integration::EditorHost> editorHost;
  std::shared_ptr<AttachmentWiring> attachments;
  // The editor view that shows the acting session.
  vardle::editor::BlockEditorView* editorViewOf(const home::ActingSession& acting);
  // The document area (its main pane, second view and narrow-list flag).
  std::function<document_area::DocumentArea*()> area;
  home::DocumentPaneView* mainPane() const {
    // The area function is unset before showIn and after detach, and may itself return null, so
    // both are tested wherever it is used.
    document_area::DocumentArea* shown = area ? area() : nullptr;
    return shown ? shown->mainPane() : nullptr;
  }
  bool compactListShown() const {
    document_area::DocumentArea* shown = area ? area() : nullptr;
    return shown && shown->narrowShowsList();
  }
  // Read once per wiring, so the pipeline's phase lines don't switch on or off halfway through a
  // save.
  const bool timing = openTimingOn();
  // The token of the operation in progress. While it is held the screen counts as busy, and
  // destroying it ends that.
  std::optional<home::BusyState::Token> running;
  // Sets or clears the home screen's running mark.
  void setRunning(bool run) {
    // A switch and not a counter: a second true while a token is held changes nothing, and a
    // single false ends the mark. After true, true, false the screen is no longer marked, so calls
    // must not be nested in the hope of being counted.
    if (run && screen && !running) running.emplace(screen->beginOperation());
    if (!run) running.reset();
  }
  // Holding these keeps the commands in the table; detach clears them so that no command reaches a
  // window that is going away.
  std::vector<home::CommandTable::Registration> registrations;
  // Copied into the services when paneFactory() is called, so a line added later does not reach
  // panes made by that factory.
  std::vector<pane::HeaderLine> headerLines;
  // User activity for background index work, once the index has its owner.
  std::function<void()> signalBusy;
  // The after-edit hooks of every listened editor (after_edit_wiring.cpp).
  documents::AfterEditHook afterEdit;
  // The marks of the main editor (term_marks_wiring.cpp).
  DocumentWiring::TermMarkLinks termMarks;
  // The editors' rich clipboard (rich_clipboard_wiring.cpp).
  std::function<void(documents::DocumentEditor&, bool)> richCopy;
  std::function<void(documents::DocumentEditor&)> richPaste;
  // Opening a web card (web_cards_wiring.cpp).
  std::function<void(const std::string& blockId)> openWebCard;
  std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block&)> webCardDisplay;
  // Reference cards and the controls under blocks (embeds_wiring.cpp).
  std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block&)> embedDisplay;
  std::function<QWidget*(QWidget*, const vardle::editor::Block&)> blockAccessory;
  DocumentWiring::WebCardAccessory webCardAccessory;

  explicit Parts(app::AppContext& context) : context(context) {}
  // Stricter than a test of the pointer: during teardown the screen can still exist while
  // unmounted or disposed, and must then not be written to.
  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  // The status line's error text, while the home screen is shown.
  void error(const std::string& text) const {
    if (shown()) screen->error(text);
  }
  std::string describe(std::exception_ptr failure) const {
    // Asks only whether the screen exists, unlike error(), so a failure can still be put into
    // words for a log or a result while the window closes.
    return screen ? screen->describeError(failure) : std::string("?");
  }
  documents::BusVaultAccess::Sources accessSources();
  documents::PipelineHooks pipelineHooks();
  documents::CommitHooks commitHooks();
  std::shared_ptr<const pane::PaneServices> paneServices();
  std::shared_ptr<const pane::CreationHooks> creationHooks();
  void registerCommands(DocumentWiring& owner);
  AttachmentHooks attachmentLinks();
  // The contents may be null with no vault open, and callers also test the graph inside. The
  // shared pointer keeps one state of the vault alive while it is read, even if a reload replaces
  // it.
  std::shared_ptr<const state::VaultContents> contents() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    return vault ? vault->sharedContents() : nullptr;
  }
  std::vector<pane::LinkTarget> linkMatches(const std::string& query, bool peopleOnly,
                                            const std::string& openDocumentId);
  std::vector<pane::PersonChoice> people() const;
  std::string personName(const std::string& id) const;
  void openReference(const std::string& targetId, bool inSecondView = false);
  editor_integration::ReferenceSources referenceSources();
  // Resolves the target and shows its preview over `place` (the home
  // screen when null); "Das verlinkte Ziel ist lokal nicht verfügbar." when
  // it resolves to nothing.
  void previewReference(const std::string& targetId, QWidget* place = nullptr,
                        std::optional<std::string> ownerHint = std::nullopt);
  std::shared_ptr<editor_integration::ReferenceOpener> references;
  // Asks whether to restore a deleted document that a followed link names.
  std::function<void(const vardle::Json& headState)> offerRestore;
  void showAgain(const std::string& documentId, bool secondView);
  void undoOrRedo(bool redo);
  std::shared_ptr<documents::ListEditRecord> listEdits;
  std::function<void(const home::ActingSession&, const std::string&, const std::optional<std::string>&)>
      chooseCodeLanguage;
  // The open vault as last seen: another one (or none) closes the documents
  // of the previous one; new contents of the same one move the clean open
  // documents onto their new heads.
  void followVault(const state::VaultSessionPtr& vault);
  void closeVaultDocuments();
  void refreshMoved();
  // These two identify the vault seen last. The writer is kept as a bare address that is only
  // compared, never followed, so it doesn't extend the writer's life.
  std::optional<std::string> seenFolder;
  const void* seenWriter = nullptr;
  // Cancelled by detach, so that no change of vault is followed after the window has let go.
  state::Subscription vaultWatch;
  device::AsyncResult<bool> askRecovery(const std::string& draftTitle, const std::string& headTitle);
  void note(const std::string& owner, std::vector<HookSlot> slots) const {
    if (census) census->note(owner, std::move(slots));
  }
  void revealAfterFrame(const state::DocumentSessionPtr& session, const std::string& blockId);
  // The "[[" and "@" menus' sorted targets of the open vault's graph.
  editor_integration::LinkTargetCache linkTargets;
  // The opening of a document that is still under way, joined by a second
  // request for the same document (a double click, the list while the last
  // document opens again by itself): two openings would install it twice and
  // drop what was typed between them.
  std::optional<std::pair<std::string, device::AsyncResult<void>>> opening;
  // Opens a document in the main view; the place being left (another
  // document) becomes a step of the back history.
  device::AsyncResult<void> open(const std::string& documentId, std::optional<std::string> blockId = {},
                                 bool forOpeningVault = false) {
    // Joined only when no block is asked for: a request with a block must run on its own, or its
    // place would not be revealed. A finished opening is ignored here, so the field never has to
    // be cleared.
    if (!blockId && opening && opening->first == documentId && !opening->second.ready())
      return opening->second;
    const state::DocumentSessionPtr active = context.container().read(documentSessionsProvider).active();
    // Reopening the document already shown is not a move, so it adds no step; neither does opening
    // one when nothing was open.
    if (shown() && active && !active->disposed() && active->id() != documentId)
      screen->rememberNavigationPoint();
    documents::OpenRequest request;
    request.documentId = documentId;
    // Taken before blockId is moved into the request, since its state afterwards can't be relied
    // on.
    const bool plain = !blockId;
    request.blockId = std::move(blockId);
    request.forOpeningVault = forOpeningVault;
    auto result = pipeline->openDocument(home::ActingSession::mainView(), std::move(request));
    // An opening that finished at once leaves nothing to join. A new pending one replaces the
    // entry, so only the latest plain opening can be joined.
    if (plain && !result.ready()) opening.emplace(documentId, result);
    return result;
  }
};

// Gives the vault access its view of the open vault. The vault is read from the container at each
// call and not captured, so a commit after a switch sees the new one.
documents::BusVaultAccess::Sources DocumentWiring::Parts::accessSources() {
  state::Container& container = context.container();
  const vardle::worker::Executor loop = context.services().uiExecutor;
  return {
      .vault = [&container] { return container.read(state::vault_session::vaultSessionProvider); },
      .reload =
          [this](Callback<Nothing> done) {
            const device::AsyncResult<void> reloaded = lifecycle->reload(true);
            // The callback captures the result as well, because it reads the failure from it once
            // the reload has ended.
            reloaded.whenReady([reloaded, done] {
              if (const std::exception_ptr failure = reloaded.failure())
                return done(vardle::worker::Outcome<Nothing>::failure(failure));
              done(vardle::worker::Outcome<Nothing>::success(Nothing{}));
            });
          },
      .publishBranch =
          [loop](const vardle::VaultWriter& writer, vardle::Json state, std::vector<std::string> heads,
                 Callback<std::string> done) {
            // The loop is the UI executor taken above; it is handed to the worker job along with
            // the callback, so the job knows where its answer belongs.
            jobs::publishBranchInWorker(loop, writer, std::move(state), std::move(heads), std::move(done));
          },
      .activeRedirects =
          [&container] {
            const state::VaultSessionPtr vault = container.read(state::vault_session::vaultSessionProvider);
            // Without a vault there are no redirects, and an empty list lets the commit go on as
            // if none were active.
            return vault ? people::activeRedirectsIn(vault->contents())
                         : std::vector<vardle::block_redirects::ActiveRedirect>{};
          },
  };
}

// The pipeline's whole contact with the window. The hooks capture this, as Parts owns the
// pipeline, and look up the screen and the optional links at call time because the pipeline is
// built before either is set.
documents::PipelineHooks DocumentWiring::Parts::pipelineHooks() {
  documents::PipelineHooks hooks;
  hooks.homeAlive = [this] { return shown(); };
  hooks.statusText = [this] { return screen ? screen->statusMessage() : std::string(); };
  hooks.setStatus = [this](const std::string& text, bool statusOnly) {
    if (shown()) screen->setStatus(text, statusOnly);
  };
  hooks.error = [this](const std::string& text) { error(text); };
  hooks.describe = [this](std::exception_ptr failure) { return describe(failure); };
  hooks.operationRunning = [this] { return screen && screen->busy(); };
  hooks.afterEdit = [this](documents::DocumentEditor& editor, const home::ActingSession& acting,
                           const vardle::editor::TransactionPtr& transaction) {
    // The after-edit hook is set after the constructor, so edits made before then simply have no
    // follow-up work.
    if (afterEdit) afterEdit(editor, acting, transaction);
  };
  hooks.signalBusy = [this] {
    if (signalBusy) signalBusy();
  };
  hooks.readOnly = [this] { return screen && screen->vaultReadOnly(); };
  hooks.setOperationRunning = [this](bool run) { setRunning(run); };
  hooks.hideTermHover = [this] {
    if (termMarks.hideCard) termMarks.hideCard();
  };
  hooks.opened = [this](const state::DocumentSessionPtr& session, bool,
                        const std::optional<std::string>& blockId) {
    // The card and the mentions belong to the term marks and are brought up to date even if the
    // window isn't shown; the steps after the next check need the screen.
    if (termMarks.hideCard) termMarks.hideCard();
    if (termMarks.loadMentions) termMarks.loadMentions();
    if (!shown()) return;
    // Tells the lifecycle which document is shown now; a session with an empty id has nothing to
    // name and is skipped.
    if (session && !session->id().empty()) lifecycle->documentShown(session->id());
    screen->setState();
    // setState only asks for a rebuild, so the pane may not show the new session yet. The reveal
    // therefore waits for the next turn of the event loop.
    if (blockId) revealAfterFrame(session, *blockId);
  };
  // A place of the history (or the place being shown again): its document
  // with its selection and first visible block, no history step.
  hooks.openPlace = [this](const home::NavigationPoint& place) {
    // Goes to the pipeline directly and not through open(), which would record the place being
    // left and so add a history step while moving through the history.
    documents::OpenRequest request;
    request.documentId = place.documentId;
    request.restore = place;
    return pipeline->openDocument(home::ActingSession::mainView(), std::move(request));
  };
  hooks.showAgain = [this](const std::string& documentId, bool secondView) {
    showAgain(documentId, secondView);
  };
  hooks.askRecovery = [this](const std::string& draftTitle, const std::string& headTitle) {
    return askRecovery(draftTitle, headTitle);
  };
  hooks.log = [this](const vardle::Json& line) {
    if (screen) screen->operationLog().record(logEventOf(line));
  };
  hooks.timing = [this] { return timing; };
  // A save stops the packing of the vault first and plans it again later, so both hooks are built
  // from the same lifecycle.
  hooks.cancelPacking = cancelPackingHook(lifecycle);
  hooks.schedulePack = schedulePackHook(lifecycle);
  hooks.newOperationId = [] { return vardle::ids::newVaultId(); };
  // The client is looked up once, when the hooks are made. If the vault worker is of another class
  // the cast gives null and the wait is reported as -1, which can't be mistaken for a measured 0
  // ms.
  hooks.workerWaitMs =
      [client = std::dynamic_pointer_cast<vault_worker::VaultWorkerClient>(context.services().vaultWorker)](
          const std::string& command) -> std::int64_t { return client ? client->lastWaitMs(command) : -1; };
  hooks.secondViewDocument = [this]() -> std::optional<std::string> {
    return screen ? screen->secondDocumentId() : std::nullopt;
  };
  // "Entwurf exportieren" asks where the copy goes.
  hooks.pickDirectory = [this](const std::string& title) -> std::optional<std::string> {
    const QString folder = QFileDialog::getExistingDirectory(screen, QString::fromStdString(title));
    // Qt returns an empty string when the dialog is cancelled, and that becomes "no folder" so the
    // export can stop.
    return folder.isEmpty() ? std::nullopt : std::optional<std::string>(folder.toStdString());
  };
  return hooks;
}

// The commit road of the document operations: the home screen's marks and
// status line, saving the open documents first, and its operation log.
documents::CommitHooks DocumentWiring::Parts::commitHooks() {
  documents::CommitHooks hooks;
  hooks.homeShown = [this] { return shown(); };
  hooks.operationRunning = [this] { return screen && screen->busy(); };
  hooks.readOnly = [this] { return screen && screen->vaultReadOnly(); };
  hooks.setOperationRunning = [this](bool run) { setRunning(run); };
  hooks.error = [this](const std::string& text) { error(text); };
  hooks.describe = [this](std::exception_ptr failure) { return describe(failure); };
  hooks.log = [this](const vardle::Json& line) {
    if (screen) screen->operationLog().record(logEventOf(line));
  };
  // Saves every open document, whichever session the operation acts on, since a commit may also
  // touch the document in the other view.
  hooks.save = [this](const home::ActingSession&) { return pipeline->saveAll(); };
  hooks.schedulePack = schedulePackHook(lifecycle);
  return hooks;
}

// After the next frame, while the session is still the main one, its
// editor brings the named block into view and flashes it.
void DocumentWiring::Parts::revealAfterFrame(const state::DocumentSessionPtr& session,
                                             const std::string& blockId) {
  // With the screen as context, Qt drops the call if the screen is destroyed first. The session is
  // held weakly, so waiting for the frame doesn't keep a closed document alive.
  QTimer::singleShot(0, screen, [this, weak = std::weak_ptr<state::DocumentSession>(session), blockId] {
    const state::DocumentSessionPtr live = weak.lock();
    // The user may have opened something else in the meantime; a block of the old document must
    // not be looked for in the new one.
    if (!live || !shown() || screen->documentSessions().active() != live) return;
    home::DocumentPaneView* pane = mainPane();
    if (vardle::editor::BlockEditorView* view = pane ? pane->editor() : nullptr)
      view->revealBlock(blockId, false, true);
  });
}

// The save pipeline shows a document again after its head moved: the main
// view opens it anew without a history step, the second view shows it again.
void DocumentWiring::Parts::showAgain(const std::string& documentId, bool secondView) {
  if (!shown()) return;
  if (!secondView) {
    // When the main view is already on this document, its current place is reopened with selection
    // and scroll position. Otherwise there is no place to restore and a normal opening is used.
    if (const auto place = screen->currentNavigationPoint(); place && place->documentId == documentId)
      pipeline->openPlace(*place);
    else
      open(documentId);
    return;
  }
  // The second view keeps its own session and place, so it is asked directly and the main view's
  // history is left alone.
  if (document_area::DocumentArea* shownArea = area ? area() : nullptr)
    shownArea->secondView().show(documentId);
}

// "edit.undo" and "edit.redo": a focused text field takes its own step; a
// focused editor (either view's) or else the main view's editor takes the
// engine's; the last list edit goes before the editors while it applies.
// A stale step is dropped by the engine.
void DocumentWiring::Parts::undoOrRedo(bool redo) {
  if (!shown()) return;
  vardle::editor::BlockEditorView* view = nullptr;
  // Walks from the focused widget up through its parents, because the focus may sit on a child
  // inside the editor. The nearest match wins: a text field inside an editor block takes the step,
  // not the editor around it.
  for (QWidget* widget = QApplication::focusWidget(); widget != nullptr && view == nullptr;
       widget = widget->parentWidget()) {
    if (auto* field = qobject_cast<QLineEdit*>(widget)) return redo ? field->redo() : field->undo();
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) return redo ? text->redo() : text->undo();
    view = dynamic_cast<vardle::editor::BlockEditorView*>(widget);
  }
  // Tested after the text fields but before the editors, so a list edit is undone even with the
  // focus in an editor, while typing in a search field keeps its own undo.
  if (listEdits && listEdits->applies(redo)) return void(listEdits->undoListEdit(redo));
  // Reached when the focus is on neither a field nor an editor, for instance on the document list;
  // the main view's editor then takes the step.
  if (view == nullptr)
    if (home::DocumentPaneView* pane = mainPane()) view = pane->editor();
  if (view == nullptr) return;
  try {
    // Run through the controller and not on the engine directly, so that the view learns of the
    // change.
    view->controller().run(
        [redo](vardle::editor::EditorEngine& engine) { return redo ? engine.redo() : engine.undo(); });
  } catch (const vardle::editor::StaleUndoError&) {
    // The engine dropped the stale step; the next one goes further back.
    error(l10n::tr(documents::kListUndoStale));
  }
}

// "Lokaler Entwurf und externe Änderung": true for "Beide Fassungen sichern".
device::AsyncResult<bool> DocumentWiring::Parts::askRecovery(const std::string& draftTitle,
                                                             const std::string& headTitle) {
  // False is the answer for "decide later", so a recovery that can't be asked for doesn't create a
  // conflict by itself.
  if (!shown()) return device::AsyncResult<bool>::completed(false);
  return lifecycle::confirmDialog(
      screen,
      lifecycle::LifecycleServices::Confirmation{
          .title = l10n::tr("Lokaler Entwurf und externe Änderung"),
          .text = l10n::tr("Der lokale Entwurf „{0}“ beruht auf einem älteren Stand. Die aktuelle "
                           "Version heißt „{1}“. Beide Fassungen können als Konflikt erhalten bleiben.",
                           {draftTitle, headTitle}),
          .cancelLabel = l10n::tr("Später entscheiden"),
          .confirmLabel = l10n::tr("Beide Fassungen sichern"),
          .key = "recovery-dialog",
          .confirmKey = "recovery-keep-both",
      });
}

// Runs on each change of the vault session. The new values are stored before the documents are
// handled, so a change that arrives during that work is compared with the current vault.
void DocumentWiring::Parts::followVault(const state::VaultSessionPtr& vault) {
  const std::optional<std::string> folder =
      vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
  const void* writer = vault ? vault->writer().get() : nullptr;
  // The writer is compared as well because the folder alone isn't enough: the same folder closed
  // and opened again gets a new writer, and sessions tied to the old one must go. A reload that
  // keeps both takes the cheaper path of refreshMoved.
  const bool otherVault = folder != seenFolder || writer != seenWriter;
  seenFolder = folder;
  seenWriter = writer;
  if (otherVault)
    closeVaultDocuments();
  else
    refreshMoved();
}

// The documents of a vault that is no longer open go with it: their
// sessions are disposed (the lifecycle saved them before it switched; a
// draft now would land in the new vault's journal), the second view is
// emptied and the undo history forgotten.
void DocumentWiring::Parts::closeVaultDocuments() {
  auto& sessions = context.container().notifier(documentSessionsProvider);
  // With no sessions there is nothing to close, and this also returns before the history is
  // cleared.
  if (sessions.state().sessions().empty()) return;
  // Stopped first, so that nothing done while closing is taken for an edit and drafted.
  pipeline->stopEditorListener();
  // Taking a session out of the views and disposing of it are separate steps: both calls hand back
  // the sessions they displaced, which are gathered here and stay alive until the panes have let
  // go.
  std::vector<state::DocumentSessionPtr> gone = sessions.showSecond(nullptr);
  for (const state::DocumentSessionPtr& closed : sessions.closeActive())
    gone.push_back(closed);
  // Undo steps refer to objects of the vault that was closed and would make no sense in the next
  // one.
  context.container().notifier(state::undo_coordinator::undoCoordinatorProvider).clear();
  if (screen && screen->mounted()) {
    screen->setSecondPlace(std::nullopt, std::nullopt);
    // The panes let go of the editors before these are disposed.
    screen->flushRebuild();
  }
  // Last on purpose: by now no view, listener or history step should still lead to these sessions.
  for (const state::DocumentSessionPtr& session : gone)
    session->dispose();
}

namespace {

// Moves a clean session whose document's single live head is not its own
// onto that head, when the head holds what the editor shows (a filing, a
// type or any change outside the text). True when the session is on its
// document's head afterwards; false when the text differs and the
// document must be opened anew.
bool followHead(state::DocumentSession& session, const vardle::VaultGraph& graph) {
  const auto heads = graph.heads(session.id());
  // Nothing to follow when there is no single head, when the session has no revision of its own
  // yet, or when it is already on the head. True here means "no reopening needed", so a document
  // in conflict stays as it is.
  if (heads.size() != 1 || !session.revisionHash || heads.front()->revisionHash() == *session.revisionHash)
    return true;
  const vardle::Json head = heads.front()->state();
  // A deleted head is not adopted, and true keeps the caller from opening the deleted document
  // again.
  if (head.isObject() && head.find("deletedAt") && !head["deletedAt"].isNull()) return true;
  // Kept so that the adoption can be taken back if the comparison fails.
  const vardle::Json before = session.document();
  // The head is adopted before comparing because currentState() combines the adopted document with
  // the editor's content. If only the filing changed, the result equals the head; if the text
  // changed, the editor's old text makes it differ.
  session.adoptDocument(head);
  bool same = false;
  try {
    same = jobs::sameDraftContent(session.currentState(), head);
  } catch (...) {
    // A state that can't be compared counts as different, which costs a reopening but never leaves
    // the editor on a head it doesn't show.
    same = false;
  }
  if (!same) {
    session.adoptDocument(before);
    return false;
  }
  // Set only after the content has matched, so the next save builds on the new head. On the other
  // path the hash stays old, and the reopening brings the new one.
  session.revisionHash = heads.front()->revisionHash();
  return true;
}

}  // namespace

// Behind the saves already queued (a save's own reload lands here while
// that save has yet to adopt its head), the clean open documents follow
// their new heads: in place when their text is unchanged, else the main
// view opens its document anew at the same place and the second view
// shows its document again.
void DocumentWiring::Parts::refreshMoved() {
  // The queued step holds the pipeline weakly, since a strong pointer in the pipeline's own queue
  // would keep it alive. Everything it needs is read when its turn comes, not when it is queued.
  pipeline->enqueueSave([this, alive = std::weak_ptr<documents::DocumentPipeline>(pipeline)] {
    const auto live = alive.lock();
    const auto contents = this->contents();
    // Reports true even when it does nothing, because this is no real save and must not look like
    // a failed one to the queue.
    if (!live || !shown() || !contents || !contents->graph) return device::AsyncResult<bool>::completed(true);
    const state::DocumentSessions sessions = context.container().read(documentSessionsProvider);
    // Documents with unsaved changes are left alone: moving them would hide that the draft rests
    // on an older head, which the save has to find out. The second view is handled first and
    // independently of the main one.
    if (const state::DocumentSessionPtr second = sessions.second();
        second && !second->dirty && !second->disposed() && !followHead(*second, *contents->graph))
      if (document_area::DocumentArea* shownArea = area ? area() : nullptr)
        shownArea->secondView().refreshIfMoved();
    // Read from the list taken before the second view was refreshed, so both views are judged by
    // the same moment.
    const state::DocumentSessionPtr active = sessions.active();
    if (active && !active->dirty && !active->disposed() && !followHead(*active, *contents->graph))
      showAgain(active->id(), false);
    return device::AsyncResult<bool>::completed(true);
  });
}

std::vector<pane::LinkTarget> DocumentWiring::Parts::linkMatches(const std::string& query, bool peopleOnly,
                                                                 const std::string& openDocumentId) {
  // The local pointer keeps the graph alive during the search. The open document's id is passed
  // along for the matching, and the order of the matches is kept.
  const auto current = contents();
  std::vector<pane::LinkTarget> shown;
  if (!current || !current->graph) return shown;
  for (const editor_integration::LinkTargetEntry& target : editor_integration::linkMatches(
           linkTargets.targetsOf(current->graph, peopleOnly), query, openDocumentId))
    shown.push_back({target.id, target.kind, target.name});
  return shown;
}

std::vector<pane::PersonChoice> DocumentWiring::Parts::people() const {
  std::vector<pane::PersonChoice> people;
  const auto current = contents();
  if (!current || !current->graph) return people;
  // People without a usable name, deleted ones among them, are left out, since the choice would
  // show an empty line. The role may be empty.
  for (const std::string& id : current->people)
    if (const auto name = shownName(*current->graph, id))
      people.push_back({id, *name, roleOf(*current->graph, id)});
  return people;
}

std::string DocumentWiring::Parts::personName(const std::string& id) const {
  // The people feature decides when it is linked in; the graph is only a fallback, and the bare id
  // is the last resort so that a mention is never blank.
  if (peopleLinks.personName) return peopleLinks.personName(id);
  const auto current = contents();
  const auto name = current && current->graph ? shownName(*current->graph, id) : std::nullopt;
  return name ? *name : id;
}

// An internal reference opens where its target lives (reference_opening.h).
void DocumentWiring::Parts::openReference(const std::string& targetId, bool inSecondView) {
  // Made on first use and then shared with previewReference and resolveReference. Its sources look
  // up the screen and vault at each call, so the opener can stay through a change of vault.
  if (!references) references = editor_integration::ReferenceOpener::create(referenceSources());
  references->open(targetId, inSecondView);
}

void DocumentWiring::Parts::previewReference(const std::string& targetId, QWidget* place,
                                             std::optional<std::string> ownerHint) {
  if (!references) references = editor_integration::ReferenceOpener::create(referenceSources());
  QPointer<home::HomeScreen> home = screen;
  // Resolving may take a while, so both widgets are held by QPointer and tested again when the
  // answer comes.
  QPointer<QWidget> over = place;
  references->resolve(targetId, std::move(ownerHint),
                      [this, home, over,
                       placed = place != nullptr](std::optional<editor_integration::ResolvedTarget> target) {
                        // "placed" remembers whether a place was given at all, which the QPointer
                        // can't say after the fact: null could mean "none given", where the screen
                        // is used, or "closed meanwhile", where no preview should appear.
                        if (!home || !shown() || (placed && !over)) return;
                        if (!target) return error(l10n::tr("Das verlinkte Ziel ist lokal nicht verfügbar."));
                        editor_integration::showReferencePreview(placed ? over.data() : home.data(), *target);
                      });
}

// Gives the opener its ways to find and show a target: the loaded graph, the search index, and
// worker jobs that read the vault folder. Lookups that can't be made answer "not found" without an
// error, so the opener can go on to its next source.
editor_integration::ReferenceSources DocumentWiring::Parts::referenceSources() {
  using Answer = editor_integration::ReferenceSources::OwnerAnswer;
  state::Container& container = context.container();
  const vardle::worker::Executor loop = context.services().uiExecutor;
  const auto folder = [&container]() -> std::optional<std::string> {
    const state::VaultSessionPtr vault = container.read(state::vault_session::vaultSessionProvider);
    return vault ? std::optional(vault->directory()) : std::nullopt;
  };
  // Adapts the worker's single outcome to the two-part answer used here: an error with no value,
  // or a null error with a value that may be empty.
  const auto answer = [](Answer done) {
    return [done = std::move(done)](vardle::worker::Outcome<std::optional<std::string>> outcome) {
      if (!outcome.ok()) return done(outcome.error(), std::nullopt);
      done(nullptr, outcome.get());
    };
  };
  editor_integration::ReferenceSources s;
  s.graph = [this]() -> std::shared_ptr<const vardle::VaultGraph> {
    const auto current = contents();
    return current ? current->graph : nullptr;
  };
  s.shown = [this] { return shown(); };
  s.indexOwner = [&container, answer](const std::string& blockId, Answer done) {
    const search::SharedSearchIndex index = container.read(search::search_index_state::searchIndexProvider);
    // A missing index is normal, for example before it has been opened, and so is not reported as
    // an error.
    if (!index) return done(nullptr, std::nullopt);
    index->ownerOfBlock(blockId, answer(std::move(done)));
  };
  s.workerOwner = [loop, folder, answer](const std::string& blockId, Answer done) {
    const std::optional<std::string> root = folder();
    // Without an open vault there is no folder to search, and no worker job is started.
    if (!root) return done(nullptr, std::nullopt);
    jobs::blockOwnerInWorker(loop, *root, blockId, answer(std::move(done)));
  };
  s.redirectTarget = [loop, folder, answer](const std::string& id, Answer done) {
    const std::optional<std::string> root = folder();
    if (!root) return done(nullptr, std::nullopt);
    jobs::redirectTargetInWorker(loop, *root, id, answer(std::move(done)));
  };
  s.reload = [this] { return lifecycle->reload(true); };
  s.save = [this] { return pipeline->saveAll(); };
  s.openDocument = [this](const std::string& documentId, std::optional<std::string> blockId) {
    // The section is switched first so that the document area is in view when the opening ends and
    // its block is revealed.
    screen->setSection(state::section::kDocuments);
    open(documentId, std::move(blockId));
  };
  s.openInSecondView = [this](const std::string& documentId, std::optional<std::string> blockId) {
    if (document_area::DocumentArea* shownArea = area ? area() : nullptr)
      shownArea->secondView().show(documentId, std::move(blockId));
  };
  s.openEntity = [this](const std::string& kind, const std::string& id) {
    // A person shows the people section at whom the reference stands for.
    if (kind == "person" && peopleLinks.openPerson && peopleLinks.openPerson(id)) return;
    const auto section = sectionOfKind(kind);
    if (!section) return;
    // Recorded before the section changes, because afterwards the place being left could no longer
    // be read. Kinds without a section returned above and so add no step.
    screen->rememberNavigationPoint();
    // A project or topic becomes the selection of its section.
    if (kind == "project" || kind == "topic")
      return screen->navigate([&](const state::NavigationState& now) {
        // Section and selection go into one change, so the section is not shown in between with
        // its former selection.
        state::NavigationState::Change change;
        if (kind == "project")
          change.projectId = id;
        else
          change.topicId = id;
        change.section = *section;
        return now.copyWith(change);
      });
    screen->setSection(*section);
  };
  s.offerRestore = [this](const vardle::Json& state) {
    // The dialog is optional; without it the user is at least told that the target was deleted.
    if (offerRestore) return offerRestore(state);
    error(l10n::tr("Das verlinkte Ziel wurde gelöscht."));
  };
  s.error = [this](const std::string& message) { error(message); };
  return s;
}

// Builds what the panes may ask of the window. The closures hold this, so the services and the
// panes made with them must not be used after Parts is gone. Menus and other links are looked up
// per call, whereas headerLines and editorHost are copied now.
std::shared_ptr<const pane::PaneServices> DocumentWiring::Parts::paneServices() {
  auto services = std::make_shared<pane::PaneServices>();
  // A pointer into Parts, not a copy, so the panes share one set of timers.
  services->timers = &editorTimers;
  services->editorHost = editorHost;
  // Pane buttons go through the command table and not straight to the code, so they behave like
  // the menu and keyboard route of the same command.
  services->run = [this](const std::string& id) { commands->run(id); };
  services->runActing = [this](const std::string& id, const home::ActingSession& acting) {
    commands->run(id, acting);
  };
  services->markDirty = [this](const home::ActingSession& acting) { pipeline->markDirty(acting); };
  services->error = [this](const std::string& message) { error(message); };
  services->chooseOffset = pane::chooseRepeatedTimeOffset;
  services->compactListShown = [this] { return compactListShown(); };
  services->toggleCompactList = [this] { commands->run("view.toggleDocumentList"); };
  services->toggleInspector = [this] { commands->run("view.toggleInspector"); };
  services->openWebLink = [](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  };
  services->linkMatches = [this](const std::string& query, bool peopleOnly, const std::string& openId) {
    return linkMatches(query, peopleOnly, openId);
  };
  services->people = [this] { return people(); };
  services->personName = [this](const std::string& id) { return personName(id); };
  services->createPerson = [this](std::function<void(std::optional<std::string>)> done) {
    // The caller waits for its callback, so it is answered with "no person" when nothing can
    // create one.
    if (!peopleLinks.createPerson) return done(std::nullopt);
    peopleLinks.createPerson(std::move(done));
  };
  services->showHelp = [this] { commands->run("help.features"); };
  // The cache sits behind a shared_ptr because copying the function would otherwise copy the cache
  // with it, and each copy would scan the vault for itself.
  services->baseTypeOf =
      [types = std::make_shared<CachedDocumentTypes>(&context.container())](const std::string& documentType) {
        return home::baseTypeOf(documentType, types->now());
      };
  services->available = [this](const std::string& id) { return commands->has(id); };
  services->systemZone = systemZone;
  services->pickDate = ui::pickDesktopDate;
  services->headerLines = headerLines;
  wireTaskDialogs(*services);
  services->statusChangeTimed = [this](std::chrono::microseconds took) {
    // The switch is asked for on each change here, unlike the timing field, which is fixed when
    // Parts is made.
    if (openTimingOn() && screen)
      screen->operationLog().record({"task_status_change", "ok", std::nullopt, took, {}});
  };
  services->fileTaskResult = [this](const std::string& documentId, const std::string& taskId) {
    if (taskResults) taskResults(documentId, taskId);
  };
  services->slashCommands = [this](const home::ActingSession& acting) {
    return menus.slashCommands ? menus.slashCommands(acting) : std::vector<pane::SlashItem>{};
  };
  services->formatBar = [this](const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                               QWidget* parent) -> QWidget* {
    return menus.formatBar ? menus.formatBar(session, acting, parent) : nullptr;
  };
  services->selectionToolbar = [this](const state::DocumentSessionPtr& session,
                                      const home::ActingSession& acting,
                                      vardle::editor::BlockEditorView* editor, QWidget* area) -> QWidget* {
    return menus.selectionToolbar ? menus.selectionToolbar(session, acting, editor, area) : nullptr;
  };
  services->allowNativeReminders = [this](std::function<void(bool)> done) {
    // Without a check to ask, reminders count as not allowed, and the caller still gets its
    // answer.
    if (!nativeRemindersCheck) return done(false);
    nativeRemindersCheck(std::move(done));
  };
  return services;
}

// Builds the window's side of creating a document. The hooks are made anew for each request, which
// lets createNoteIn replace one of them in its own copy.
std::shared_ptr<const pane::CreationHooks> DocumentWiring::Parts::creationHooks() {
  auto hooks = std::make_shared<pane::CreationHooks>();
  // A missing screen counts as busy, and below as read-only, so creation is refused instead of
  // running without a window.
  hooks->busy = [this] { return !screen || screen->busy(); };
  hooks->writer = [this] { return screen ? screen->writer() : nullptr; };
  hooks->saveAll = [this] { return pipeline->saveAll(); };
  hooks->shown = [this] { return shown(); };
  hooks->readOnly = [this] { return !screen || screen->vaultReadOnly(); };
  hooks->rememberPlace = [places = recentPlacesOf(context)](const std::string& id) { places.remember(id); };
  hooks->workspaceZone = [this] { return screen ? screen->workspaceTimeZone() : std::string(); };
  hooks->systemZone = systemZone;
  // There is one status text hook for creation, and it goes through error(), so nothing is written
  // once the window is no longer shown.
  hooks->status = [this](const std::string& text) { error(text); };
  hooks->describe = [this](std::exception_ptr failure) { return describe(failure); };
  // The token is wrapped in an untyped shared pointer: the busy mark lasts until the creation code
  // drops its last copy, on failure paths as well.
  hooks->beginOperation = [this]() -> std::shared_ptr<void> {
    return std::make_shared<home::BusyState::Token>(screen->beginOperation());
  };
  hooks->commit = [this](const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
                         vardle::JsonArray states, Callback<std::string> done) {
    // Commits through the vault access directly and not through the commit helpers, as creation
    // does its own saving and busy marking with the hooks here.
    access->commit(writer, std::move(operation), std::move(parents), std::move(states), std::nullopt,
                   std::move(done));
  };
  hooks->reload = [this](Callback<Nothing> done) { access->reload(std::move(done)); };
  hooks->schedulePack = schedulePackHook(lifecycle);
  hooks->showDocuments = [this] {
    if (shown()) screen->setSection(state::section::kDocuments);
  };
  hooks->open = [this](const std::string& id) { return open(id); };
  hooks->focusTitle = [this] {
    if (!shown()) return;
    // The focus is noted now and checked in the next turn, so a click or key press in between
    // keeps the focus and the title doesn't take it away.
    QWidget* before = QApplication::focusWidget();
    QTimer::singleShot(0, screen, [this, before] {
      if (!shown() || !screen->focusUnclaimed(before)) return;
      // A rebuild may still be pending after the opening. It is carried out now so that mainPane()
      // returns the pane that shows the new document.
      screen->flushRebuild();
      if (home::DocumentPaneView* pane = mainPane()) pane->focusTitle(true);
    });
  };
  hooks->newId = [] { return vardle::ids::newVaultId(); };
  return hooks;
}

vardle::editor::BlockEditorView* DocumentWiring::Parts::editorViewOf(const home::ActingSession& acting) {
  // An unbound acting session resolves to the main one, a bound one to its own session; if that
  // has closed there is no view to return.
  const state::DocumentSessionPtr session =
      acting.resolve(context.container().read(documentSessionsProvider));
  document_area::DocumentArea* shownArea = area ? area() : nullptr;
  if (!session || !shownArea) return nullptr;
  // Matches by session and not by position, so it finds the right editor in either view. Panes of
  // another class are passed over.
  for (home::DocumentPaneView* view : shownArea->panes())
    if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
      return pane->editor();
  return nullptr;
}

// What attachments take of the documents: the screen, saves, commits,
// reloads and openings.
AttachmentHooks DocumentWiring::Parts::attachmentLinks() {
  AttachmentHooks links;
  // Gives out the screen only while it is shown, so attachment code needs a single null test and
  // not three checks.
  links.screen = [this]() -> home::HomeScreen* { return shown() ? screen.data() : nullptr; };
  links.save = [this] { return pipeline->saveAll(); };
  links.commitState = [this](const vardle::VaultWriter& writer, vardle::Json state,
                             std::vector<std::string> heads, std::string operation) {
    // The helpers are read when the hook runs; the constructor has made them before it calls this
    // method.
    return helpers->commitState(writer, std::move(state), std::move(heads), std::move(operation));
  };
  links.reload = [this] { return lifecycle->reload(true); };
  links.schedulePack = schedulePackHook(lifecycle);
  links.openDocument = [this](const std::string& documentId, const std::string& blockId) {
    open(documentId, blockId);
  };
  links.editorView = [this](const home::ActingSession& acting) { return editorViewOf(acting); };
  return links;
}

void DocumentWiring::Parts::registerCommands(DocumentWiring& owner) {
  // The commands hold the wiring weakly and check it at each run, since the table is shared with
  // others and may outlive this window. This call throws if no shared_ptr owns the wiring, which
  // is why registration happens in attach and not in the constructor.
  std::weak_ptr<DocumentWiring> weak = owner.shared_from_this();
  auto add = [&](const char* id, std::function<void(DocumentWiring&)> run) {
    // The registration has to be kept, so it goes into the list that detach clears.
    registrations.push_back(commands->add(id, [weak, run] {
      if (auto self = weak.lock()) run(*self);
    }));
  };
  add("document.create", [](DocumentWiring& self) { self.createNote(false); });
  add("document.createMeeting", [](DocumentWiring& self) { self.createNote(true); });
  add("document.saveNow", [](DocumentWiring& self) { self.parts_->pipeline->saveAll(); });
  add("document.exportDraft",
      [](DocumentWiring& self) { self.parts_->pipeline->exportDraftCopy(home::ActingSession::mainView()); });
  add("document.rename", [](DocumentWiring& self) {
    if (auto* pane = self.mainPane()) pane->focusTitle(false);
  });
  add("edit.undo", [](DocumentWiring& self) { self.parts_->undoOrRedo(false); });
  add("edit.redo", [](DocumentWiring& self) { self.parts_->undoOrRedo(true); });
  // The reference at the caret of the acting view's editor.
  auto addAtCursor = [&](const char* id, std::function<void(Parts&, const std::string& targetId)> run,
                         bool opensCards = false) {
    // Registered as an acting command: it gets the session the command was called for, so with the
    // second view in charge it reads that editor's caret and not the main one's.
    registrations.push_back(
        commands->addActing(id, [weak, run, opensCards](const home::ActingSession& acting) {
          const auto self = weak.lock();
          if (!self) return;
          Parts& parts = *self->parts_;
          const state::DocumentSessionPtr session =
              acting.resolve(parts.context.container().read(documentSessionsProvider));
          auto* editor = session ? dynamic_cast<documents::DocumentEditor*>(&session->editor()) : nullptr;
          const std::optional<std::string> target = editor ? editor->referenceTargetAt() : std::nullopt;
          // Opening at the caret also opens a web card of the main view there.
          if (!target && opensCards && editor && parts.openWebCard && !acting.bound())
            if (const std::optional<std::string> card = webCardAtCaret(*editor))
              return parts.openWebCard(*card);
          if (!target) return parts.error(l10n::tr("Am Cursor ist kein interner Link."));
          run(parts, *target);
        }));
  };
  addAtCursor(
      "link.openAtCursor", [](Parts& parts, const std::string& target) { parts.openReference(target); },
      true);
  addAtCursor("link.previewAtCursor",
              [](Parts& parts, const std::string& target) { parts.previewReference(target); });
  // The attachment commands join the same list, so detach removes them together with the others.
  for (home::CommandTable::Registration& registration : attachments->registerCommands(*commands))
    registrations.push_back(std::move(registration));
  // The editor commands act on the main pane's editor.
  std::vector<const char*> editorCommands{pane::kSetDueCommand};
  for (const char* id : pane::taskCommandIds())
    editorCommands.push_back(id);
  for (const char* id : editorCommands)
    add(id, [id](DocumentWiring& self) {
      // Without a main pane the command does nothing, which is the normal case while no document
      // area is shown.
      if (auto* pane = self.mainPane()) pane->runEditorCommand(id);
    });
  // The folding of closed tasks and the table commands act on the pane that
  // shows the acting session (the second view's while the command list was
  // taken there).
  auto addOnPane = [&](std::string id, std::function<void(pane::DocumentPane&)> run) {
    registrations.push_back(commands->addActing(id, [weak, run](const home::ActingSession& acting) {
      const auto self = weak.lock();
      if (!self) return;
      const state::DocumentSessionPtr session =
          acting.resolve(self->parts_->context.container().read(documentSessionsProvider));
      // Compares the session of each pane with the acting one and stops at the first match; if no
      // pane shows that session nothing runs, and no other pane takes its place.
      for (home::DocumentPaneView* view : self->panes())
        if (auto* shown = dynamic_cast<pane::DocumentPane*>(view);
            shown && session && shown->session() == session)
          return run(*shown);
    }));
  };
  addOnPane("view.toggleDoneTasks", [](pane::DocumentPane& shown) { shown.toggleDoneTasks(); });
  // Each command captures its own copy of the id, as the loop variable is gone by the time the
  // command runs.
  for (const pane::TableCommand& command : pane::tableCommands())
    addOnPane(command.id,
              [id = std::string(command.id)](pane::DocumentPane& shown) { shown.runEditorCommand(id); });
}

DocumentWiring::DocumentWiring(app::AppContext& context,
                               std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                               std::shared_ptr<home::CommandTable> commands,
                               std::shared_ptr<WiringCensus> census)
    : parts_(std::make_unique<Parts>(context)) {
  // The order below matters: access and journal come before the pipeline, access before the commit
  // helpers, and the attachments before the editor host that refers to them. Hooks that name
  // something built later are fine as long as they aren't called in between.
  Parts& p = *parts_;
  p.lifecycle = std::move(lifecycle);
  p.commands = std::move(commands);
  p.census = std::move(census);
  documents::BusVaultAccess::Sources sources = p.accessSources();
  // Noted before the sources are moved into the access on the next step; the same holds for the
  // pipeline and commit hooks further down.
  p.note("vault-access", {{"vault", bool(sources.vault)},
                          {"reload", bool(sources.reload)},
                          {"publishBranch", bool(sources.publishBranch)},
                          {"activeRedirects", bool(sources.activeRedirects)}});
  p.access = std::make_unique<documents::BusVaultAccess>(
      context.container().read(state::vault_commands::vaultCommandBusProvider), std::move(sources));
  p.journal = std::make_unique<jobs::JournalWorker>(context.services().uiExecutor);
  documents::PipelineHooks hooks = p.pipelineHooks();
  p.note("pipeline", hooksOf(hooks));
  p.pipeline = std::make_shared<documents::DocumentPipeline>(
      context.container().notifier(documentSessionsProvider), *p.access, *p.journal, ui::timeSource(),
      std::move(hooks));
  // These hooks are made just to be counted, since each creation builds its own later on.
  p.note("creation", hooksOf(*p.creationHooks()));
  documents::CommitHooks commit = p.commitHooks();
  p.note("commit", {{"homeShown", bool(commit.homeShown)},
                    {"operationRunning", bool(commit.operationRunning)},
                    {"readOnly", bool(commit.readOnly)},
                    {"setOperationRunning", bool(commit.setOperationRunning)},
                    {"error", bool(commit.error)},
                    {"describe", bool(commit.describe)},
                    {"schedulePack", bool(commit.schedulePack)},
                    {"log", bool(commit.log)},
                    {"save", bool(commit.save)}});
  p.helpers = documents::CommitHelpers::create(
      *p.access, context.container().read(state::vault_commands::vaultCommandBusProvider),
      context.services().vaultWorker, &ui::timeSource(), std::move(commit));
  p.attachments = std::make_shared<AttachmentWiring>(programAttachmentHooks(context, p.attachmentLinks()));
  // The callbacks refer to p, the object behind parts_, and not to the local name, so they stay
  // valid after the constructor returns. Features that may not be set yet are tested inside each
  // one.
  p.editorHost = makeEditorHost(
      context,
      EditorHostWiring{
          .panes =
              [&p] {
                document_area::DocumentArea* shown = p.area ? p.area() : nullptr;
                return shown ? shown->panes() : std::vector<home::DocumentPaneView*>{};
              },
          .openReference = [&p](const std::string& targetId) { p.openReference(targetId); },
          .error = [&p](const std::string& message) { p.error(message); },
          .commands = p.commands,
          .openAssetMenu =
              [weak = std::weak_ptr<AttachmentWiring>(p.attachments)](const vardle::Json& asset) {
                // Only the attachments are held weakly here, since they are shared objects that
                // others may hold too; p is owned by the wiring itself.
                if (const auto live = weak.lock()) live->openAssetMenu(asset);
              },
          .termMarks = [&p]() -> const editor_integration::EditorServices& { return p.termMarks.services; },
          .richCopy =
              [&p](documents::DocumentEditor& editor, bool cut) {
                if (p.richCopy) p.richCopy(editor, cut);
              },
          .richPaste =
              [&p](documents::DocumentEditor& editor) {
                if (p.richPaste) p.richPaste(editor);
              },
          .openWebCard =
              [&p](const std::string& blockId) {
                if (p.openWebCard) p.openWebCard(blockId);
              },
          .embedDisplay =
              [&p](const vardle::editor::Block& block) -> std::optional<vardle::editor::EmbedDisplay> {
            // The embeds display takes over for all blocks once it is set, web cards included. The
            // web card display is only the fallback and is not asked when the first one returns
            // nothing.
            if (p.embedDisplay) return p.embedDisplay(block);
            if (p.webCardDisplay) return p.webCardDisplay(block);
            return std::nullopt;
          },
          .blockAccessory = [&p](const home::ActingSession&, QWidget* parent,
                                 const vardle::editor::Block& block) -> QWidget* {
            // The acting session isn't passed on, so the accessory function sees just the parent
            // widget and the block.
            return p.blockAccessory ? p.blockAccessory(parent, block) : nullptr;
          },
          .chooseCodeLanguage =
              [&p](const home::ActingSession& acting, const std::string& blockId,
                   const std::optional<std::string>& detected) {
                if (p.chooseCodeLanguage) p.chooseCodeLanguage(acting, blockId, detected);
              },
      },
      p.census.get());
}

std::shared_ptr<editor_integration::EditorHost> DocumentWiring::editorHost() const {
  return parts_->editorHost;
}

std::shared_ptr<AttachmentWiring> DocumentWiring::attachments() const { return parts_->attachments; }

// Detaching before the members go ends the vault watch and removes the commands while Parts is
// still whole.
DocumentWiring::~DocumentWiring() { detach(); }

std::shared_ptr<home::DocumentWorkflow> DocumentWiring::workflow() const { return parts_->pipeline; }

std::shared_ptr<documents::CommitHelpers> DocumentWiring::commitHelpers() const { return parts_->helpers; }

// Takes a snapshot of the header lines, so addHeaderLine calls belong before this one. The menu
// and people links may still be set afterwards.
home::PaneFactory DocumentWiring::paneFactory() {
  auto services = parts_->paneServices();
  parts_->note("pane", hooksOf(*services));
  return pane::documentPaneFactory(std::move(services));
}

void DocumentWiring::showIn(std::function<document_area::DocumentArea*()> area) {
  // Kept as a function because the area may be made later or replaced; callers ask for it each
  // time and must expect null.
  parts_->area = std::move(area);
}

void DocumentWiring::attach(home::HomeScreen& screen) {
  Parts& p = *parts_;
  // The screen is set before the commands are registered and the vault is watched, as both lead to
  // code that reads it.
  p.screen = &screen;
  p.registerCommands(*this);
  const state::VaultSessionPtr vault = p.context.container().read(state::vault_session::vaultSessionProvider);
  // The current vault is noted before listening starts. Otherwise the first reload of the vault
  // already open would look like a change to another one and close its documents.
  p.seenFolder = vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
  p.seenWriter = vault ? vault->writer().get() : nullptr;
  p.vaultWatch = p.context.container().listen(state::vault_session::vaultSessionProvider,
                                              [weak = weak_from_this()](const state::VaultSessionPtr& next) {
                                                // The listener holds the wiring weakly, so the
                                                // subscription alone doesn't keep a closed window's
                                                // documents alive.
                                                if (const auto self = weak.lock())
                                                  self->parts_->followVault(next);
                                              });
}

document_list::StructureWriteHooks DocumentWiring::structureWriteHooks() {
  // The hooks may outlive the wiring (the list holds them): each looks for
  // it first and does nothing once it is gone.
  auto parts = [weak = weak_from_this()]() -> Parts* {
    // The returned pointer is meant for the one hook call that asked for it and must not be
    // stored, because the lock is released again on return.
    const auto self = weak.lock();
    return self ? self->parts_.get() : nullptr;
  };
  document_list::StructureWriteHooks hooks;
  hooks.newId = [] { return vardle::ids::newVaultId(); };
  hooks.refused = [parts] {
    Parts* p = parts();
    // Refuses when the wiring is gone, the window isn't shown, an operation is running or the
    // vault is read-only. shown() is tested before busy() because the latter needs a screen.
    return !p || !p->shown() || p->screen->busy() || p->screen->vaultReadOnly();
  };
  hooks.setOperationRunning = [parts](bool run) {
    if (Parts* p = parts()) p->setRunning(run);
  };
  hooks.save = [parts] {
    Parts* p = parts();
    // False tells the caller that nothing was saved, so a structure change must not go on as if it
    // had been.
    return p ? p->pipeline->saveAll() : device::AsyncResult<bool>::completed(false);
  };
  hooks.commit = [parts](const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
                         vardle::JsonArray states, Callback<std::string> done) {
    Parts* p = parts();
    // A commit that can't be made is a failure, whereas the reload below succeeds without doing
    // anything: nothing was lost, there is just no view left to refresh.
    if (!p)
      return done(vardle::worker::Outcome<std::string>::failure(
          std::make_exception_ptr(vardle::StateError("The window is closing"))));
    p->access->commit(writer, std::move(operation), std::move(parents), std::move(states), std::nullopt,
                      std::move(done));
  };
  hooks.reload = [parts](Callback<Nothing> done) {
    if (Parts* p = parts()) return p->access->reload(std::move(done));
    done(vardle::worker::Outcome<Nothing>::success(Nothing{}));
  };
  hooks.error = [parts](const std::string& text) {
    if (Parts* p = parts()) p->error(text);
  };
  hooks.status = [parts](const std::string& text) {
    // Needs a shown screen, as it writes to the status line directly and not through Parts::error,
    // which makes that check itself.
    if (Parts* p = parts(); p && p->shown()) p->screen->setStatus(text, false);
  };
  hooks.describe = [parts](std::exception_ptr failure) {
    Parts* p = parts();
    return p ? p->describe(failure) : std::string("?");
  };
  hooks.worker = parts_->context.services().vaultWorker;
  hooks.timers = &ui::timeSource();
  hooks.refiled = [parts](const std::string& documentId) {
    Parts* p = parts();
    if (!p) return device::AsyncResult<void>::completed();
    // Only the document in the main view is opened again after it was refiled; another one will
    // read its new place when it is next opened.
    const state::DocumentSessionPtr active = p->context.container().read(documentSessionsProvider).active();
    if (!active || active->id() != documentId) return device::AsyncResult<void>::completed();
    // Under the filing's own running mark: opened as the vault's opening is.
    return p->open(documentId, std::nullopt, true);
  };
  return hooks;
}

void DocumentWiring::setPeople(PeopleLinks links) { parts_->peopleLinks = std::move(links); }

void DocumentWiring::setTaskResults(
    std::function<void(const std::string& documentId, const std::string& taskId)> file) {
  parts_->taskResults = std::move(file);
}
// Held weakly, so setting the operations here does not extend their life.
void DocumentWiring::setCollections(std::weak_ptr<people::CollectionOperations> operations) {
  parts_->collections = std::move(operations);
}
std::shared_ptr<people::CollectionOperations> DocumentWiring::collections() const {
  // May return null, so callers have to test the result and should not keep it for long.
  return parts_->collections.lock();
}

void DocumentWiring::setListEdits(std::shared_ptr<documents::ListEditRecord> record) {
  // The same record is used by undoOrRedo, which asks it before the editors; without one the step
  // goes straight to an editor.
  parts_->listEdits = std::move(record);
}

std::shared_ptr<documents::ListEditRecord> DocumentWiring::listEdits() const { return parts_->listEdits; }

void DocumentWiring::setCodeLanguageChooser(
    std::function<void(const home::ActingSession&, const std::string&, const std::optional<std::string>&)>
        choose) {
  parts_->chooseCodeLanguage = std::move(choose);
}

// Called from the pipeline's hook; until it is set, activity is not signalled to anyone.
void DocumentWiring::setSignalBusy(std::function<void()> signal) { parts_->signalBusy = std::move(signal); }

void DocumentWiring::setAfterEdit(documents::AfterEditHook hook) { parts_->afterEdit = std::move(hook); }

void DocumentWiring::setTermMarks(TermMarkLinks links) { parts_->termMarks = std::move(links); }
void DocumentWiring::setRichClipboard(std::function<void(documents::DocumentEditor&, bool)> copy,
                                      std::function<void(documents::DocumentEditor&)> paste) {
  // Copy and paste are replaced together. The editor host tests each one, so a null function
  // switches off that part alone.
  parts_->richCopy = std::move(copy);
  parts_->richPaste = std::move(paste);
}

void DocumentWiring::setWebCardOpener(std::function<void(const std::string& blockId)> open) {
  parts_->openWebCard = std::move(open);
}

void DocumentWiring::setWebCardDisplay(
    std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block& block)> display) {
  parts_->webCardDisplay = std::move(display);
}

void DocumentWiring::setWebCardAccessory(WebCardAccessory accessory) {
  parts_->webCardAccessory = std::move(accessory);
}

QWidget* DocumentWiring::webCardAccessory(QWidget* parent, const vardle::editor::Block& block) const {
  // Uses the main view as the acting session in every case, so an accessory asked for through here
  // acts on the main document.
  return parts_->webCardAccessory ? parts_->webCardAccessory(home::ActingSession::mainView(), parent, block)
                                  : nullptr;
}

std::optional<vardle::editor::EmbedDisplay> DocumentWiring::webCardDisplay(
    const vardle::editor::Block& block) const {
  // Lets the code behind the embeds display fall back to web cards; that display hides the direct
  // route in the editor host once it is set.
  return parts_->webCardDisplay ? parts_->webCardDisplay(block) : std::nullopt;
}

void DocumentWiring::setEmbeds(
    std::function<std::optional<vardle::editor::EmbedDisplay>(const vardle::editor::Block&)> display,
    std::function<QWidget*(QWidget*, const vardle::editor::Block&)> accessory) {
  // From here on the embeds functions answer for every block, so they have to cover web cards too,
  // with the help of webCardDisplay and webCardAccessory.
  parts_->embedDisplay = std::move(display);
  parts_->blockAccessory = std::move(accessory);
}

void DocumentWiring::setRestoreOffer(std::function<void(const vardle::Json& headState)> offer) {
  parts_->offerRestore = std::move(offer);
}

void DocumentWiring::openReference(const std::string& targetId, bool inSecondView) {
  parts_->openReference(targetId, inSecondView);
}

void DocumentWiring::resolveReference(
    const std::string& targetId,
    std::function<void(std::optional<editor_integration::ResolvedTarget>)> done) {
  Parts& p = *parts_;
  // Shares the opener with openReference and previewReference, whichever of them is called first.
  if (!p.references) p.references = editor_integration::ReferenceOpener::create(p.referenceSources());
  p.references->resolve(targetId, std::nullopt, std::move(done));
}

void DocumentWiring::previewReference(QWidget* place, const std::string& targetId,
                                      std::optional<std::string> ownerHint) {
  parts_->previewReference(targetId, place, std::move(ownerHint));
}

void DocumentWiring::setMenus(MenuLinks links) { parts_->menus = std::move(links); }

void DocumentWiring::setNativeRemindersCheck(std::function<void(std::function<void(bool allowed)>)> check) {
  parts_->nativeRemindersCheck = std::move(check);
}

// Cuts the ties to the window but leaves the pipeline, helpers and attachments in place, since
// others may still hold them. The destructor calls it as well, so each step has to bear being
// repeated.
void DocumentWiring::detach() {
  parts_->vaultWatch.cancel();
  parts_->registrations.clear();
  // From now on mainPane() and panes() find nothing, so late callbacks don't reach widgets that
  // are being destroyed.
  parts_->area = nullptr;
  // Ends a busy mark that an unfinished operation would otherwise leave on the screen.
  parts_->running.reset();
}

pane::DocumentPane* DocumentWiring::mainPane() const {
  // Null for a pane of another class as well as for no pane, so callers need a single test.
  return dynamic_cast<pane::DocumentPane*>(parts_->mainPane());
}

bool DocumentWiring::focusDocumentText(const std::optional<std::string>& documentId) const {
  pane::DocumentPane* pane = mainPane();
  const state::DocumentSessionPtr session = pane ? pane->session() : nullptr;
  if (!session) return false;
  // With an id given, the focus moves only if the pane shows that very document; a document
  // without a readable id counts as a mismatch. Without an id, whatever is shown will do.
  if (documentId) {
    const vardle::Json* shown = session->document().find("id");
    if (!shown || !shown->isString() || shown->asString() != *documentId) return false;
  }
  auto* editor = pane->findChild<vardle::editor::BlockEditorView*>();
  // A hidden editor is refused, so that the caller learns from false that typing would not land in
  // the text.
  if (!editor || !editor->isVisible()) return false;
  editor->setFocus(Qt::OtherFocusReason);
  return true;
}

std::vector<home::DocumentPaneView*> DocumentWiring::panes() const {
  document_area::DocumentArea* shown = parts_->area ? parts_->area() : nullptr;
  return shown ? shown->panes() : std::vector<home::DocumentPaneView*>{};
}

document_area::DocumentArea* DocumentWiring::area() const { return parts_->area ? parts_->area() : nullptr; }

device::AsyncResult<void> DocumentWiring::open(const std::string& documentId,
                                               std::optional<std::string> blockId) {
  // Counts as a normal opening by the user, so the place being left is remembered.
  return parts_->open(documentId, std::move(blockId));
}

device::AsyncResult<void> DocumentWiring::detachOpenDocument(const home::ActingSession& acting) {
  return parts_->pipeline->detachOpenDocument(acting);
}

void DocumentWiring::addHeaderLine(pane::HeaderLine line) { parts_->headerLines.push_back(std::move(line)); }

device::AsyncResult<void> DocumentWiring::reopen(const std::string& documentId) {
  // Passes true for an opening that belongs to the vault's own opening or to a running operation,
  // the same flag the refiling hook uses.
  return parts_->open(documentId, std::nullopt, true);
}

// Queued behind pending saves, so the documents may still be on their old heads when this returns.
void DocumentWiring::followHeads() { parts_->refreshMoved(); }

device::AsyncResult<bool> DocumentWiring::createNote(bool meeting) {
  return pane::createDocument(parts_->creationHooks(), pane::NewDocumentRequest{.meeting = meeting});
}

device::AsyncResult<bool> DocumentWiring::createCaptured(bool meeting, std::string title, vardle::Json when) {
  return pane::createDocument(
      parts_->creationHooks(),
      pane::NewDocumentRequest{
          .meeting = meeting,
          .capturedWhen = when.isNull() ? std::nullopt : std::optional<vardle::Json>(when),
          .title = std::move(title),
          .openAfterCreate = false,
      });
}

device::AsyncResult<bool> DocumentWiring::createImported(std::string title,
                                                         std::vector<html_note_import::ImportedBlock> blocks,
                                                         bool open) {
  return pane::createDocument(parts_->creationHooks(), pane::NewDocumentRequest{
                                                           .importedBlocks = std::move(blocks),
                                                           .title = std::move(title),
                                                           .openAfterCreate = open,
                                                       });
}

device::AsyncResult<bool> DocumentWiring::createNoteIn(
    const std::string& entityId, std::function<void(const std::string&)> rememberPlace) {
  const auto structure = parts_->context.container().read(state::read_models::entityStructureProvider);
  // The entity may be missing from the structure, for instance when it was only just made; it is
  // then filed with an empty kind, while a known id brings its stored kind along.
  const auto kind = structure->kinds.find(entityId);
  // A copy, since creationHooks() returns a const object. Only the remembering of the place is
  // replaced, so the caller's list learns of the new document and the window's usual recent places
  // don't.
  auto hooks = std::make_shared<pane::CreationHooks>(*parts_->creationHooks());
  hooks->rememberPlace = std::move(rememberPlace);
  return pane::createDocument(
      std::move(hooks),
      pane::NewDocumentRequest{
          .filedUnder = std::pair(entityId, kind == structure->kinds.end() ? std::string() : kind->second)});
}

device::AsyncResult<documents::SecondSession> DocumentWiring::openSecondSession(
    const std::string& documentId) {
  return parts_->pipeline->openSecondSession(documentId);
}

namespace {

documents::DocumentEditor* documentEditorOf(const state::DocumentSessionPtr& session) {
  // A disposed session is treated like none, so no listener is put on an editor that is being
  // taken down.
  return session && !session->disposed() ? documents::editorOf(*session) : nullptr;
}

}  // namespace

void DocumentWiring::attachSecondListener(const state::DocumentSessionPtr& session) {
  documents::DocumentEditor* editor = documentEditorOf(session);
  if (!editor) return;
  // Removes an earlier listener first, or each edit would be reported twice after a second call.
  // The function is taken out of the field before it runs, so the field is already empty if it
  // leads back here.
  if (session->detach) std::exchange(session->detach, nullptr)();
  // Bound to this session, so its edits mark the second document as changed and not the main one.
  // The returned function is kept so that the listener can be removed again.
  session->detach = parts_->pipeline->attachAfterEdit(*editor, home::ActingSession::on(session));
}

void DocumentWiring::attachMainListener(const state::DocumentSessionPtr& session) {
  documents::DocumentEditor* editor = documentEditorOf(session);
  if (!editor) return;
  // A session moving over from the second view still has its bound listener. It has to go before
  // the main one is attached, or the same edit would be counted for both views.
  if (session->detach) std::exchange(session->detach, nullptr)();
  // The pipeline follows one main editor at a time, so the listener on the previous one is ended
  // first.
  parts_->pipeline->stopEditorListener();
  parts_->pipeline->attachAfterEdit(*editor, home::ActingSession::mainView());
}

}  // namespace qavro::host
