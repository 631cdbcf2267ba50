/*
 * Carries out the link and heading commands for the view they were called from: inserting
 * references or embeds, setting web links, copying a block link and jumping between headings. Each
 * command resolves the acting view to its session and editor and returns quietly if something it
 * needs is missing. The two dialogs answer later, so the session, the editor's life mark and the
 * selection are noted beforehand, and an answer counts only if stillActing() still finds that same
 * editor. Choosing "web" in the reference dialog leads on to the web link dialog. Commands and
 * dialogs hold the shared state weakly.
 */
#include "desktop_host/link_dialog_wiring.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/link_commands.h"
#include "desktop_editor_integration/reference_dialog.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/notice_layer.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/shell_dialogs.h"
#include "desktop_vault_worker/read_models.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

namespace {

using editor_integration::ReferenceChoice;
using vardle::editor::DocSelection;

// The acting view's open editor as a dialog found it: the session (held
// weakly, so a closed document is seen as gone) and the editor's life mark.
struct EditorAtOpening {
  std::weak_ptr<state::DocumentSession> session;
  // Only asked whether it has expired. Holding it strongly would make a destroyed editor look
  // alive.
  std::weak_ptr<const bool> life;
};

}  // namespace

struct LinkDialogWiring::State : std::enable_shared_from_this<LinkDialogWiring::State> {
  // A plain reference, so the context must outlive this state.
  app::AppContext& context;
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  std::vector<home::CommandTable::Registration> registrations;
  // The "[[" menu's sorted targets of the graph a dialog was opened with.
  editor_integration::LinkTargetCache targets;

  State(app::AppContext& c, home::HomeScreen& s, std::shared_ptr<DocumentWiring> d)
      : context(c), screen(&s), documents(std::move(d)) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  // Asked before a dialog that changes text is opened. Copying a block link and jumping to a
  // heading do without it, so they also work in a read-only vault.
  bool mayEdit() const { return shown() && !screen->busy() && !screen->vaultReadOnly(); }

  // Resolved against the sessions open at this moment, so two calls for the same view can give
  // different results. A disposed session counts as none, which spares callers that check.
  state::DocumentSessionPtr sessionOf(const home::ActingSession& acting) const {
    const state::DocumentSessionPtr session =
        acting.resolve(context.container().read(state::document_session::documentSessionsProvider));
    return session && !session->disposed() ? session : nullptr;
  }
  documents::DocumentEditor* editorOf(const state::DocumentSessionPtr& session) const {
    return session ? documents::editorOf(*session) : nullptr;
  }
  std::shared_ptr<const vardle::VaultGraph> graph() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    return vault ? vault->contents().graph : nullptr;
  }

  // The editor a dialog was opened for, while the acting view still shows
  // it and the home screen is shown; null otherwise.
  documents::DocumentEditor* stillActing(const home::ActingSession& acting, const EditorAtOpening& opened) {
    // Sessions are compared as objects, so a view that has moved on to another document, or has
    // reopened the same one in a new session, no longer matches. `now` is tested for null first: a
    // closed session locks to null as well, and two nulls would otherwise pass as equal.
    if (!shown() || opened.life.expired()) return nullptr;
    const state::DocumentSessionPtr now = sessionOf(acting);
    if (!now || now != opened.session.lock()) return nullptr;
    return editorOf(now);
  }

  // The editor view that shows the session, if any.
  vardle::editor::BlockEditorView* viewOf(const state::DocumentSessionPtr& session) const {
    const auto live = documents.lock();
    if (!live || !session) return nullptr;
    // Views of another kind are skipped by the cast, and the first pane that shows the session
    // wins.
    for (home::DocumentPaneView* view : live->panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
        return pane->editor();
    return nullptr;
  }

  void focusEditor(const home::ActingSession& acting) {
    if (!shown()) return;
    if (vardle::editor::BlockEditorView* view = viewOf(sessionOf(acting)))
      view->setFocus(Qt::OtherFocusReason);
  }

  void error(const std::string& message) {
    if (shown()) screen->error(message);
  }

  editor_integration::ReferenceDialogSources dialogSources(std::shared_ptr<const vardle::VaultGraph> graph) {
    editor_integration::ReferenceDialogSources sources;
    sources.graph = graph;
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    // Any link of this chain can be missing, and then the list stays empty. The ids are copied, so
    // the dialog keeps the list it was opened with.
    if (vault && vault->contents().readModels && vault->contents().readModels->documentIds)
      sources.documentIds = *vault->contents().readModels->documentIds;
    sources.targets = [weak = weak_from_this(),
                       graph]() -> const std::vector<editor_integration::LinkTargetEntry>& {
      // The function returns a reference, so the empty answer needs an object that outlives the
      // call; hence the static list. The other answer refers into the cache of this state and must
      // not be kept beyond it.
      static const std::vector<editor_integration::LinkTargetEntry> none;
      const auto self = weak.lock();
      return self ? self->targets.targetsOf(graph, false) : none;
    };
    state::Container& container = context.container();
    // Without an index at this point the search function stays unset, which lets the dialog tell
    // that there is no index search from one that finds nothing.
    if (container.read(search::search_index_state::searchIndexProvider))
      sources.indexSearch = [&container](
                                const std::string& query,
                                std::function<void(std::vector<vardle::search_index::SearchHit>)> done) {
        // Read again for each query, because the index may be replaced or withdrawn while the
        // dialog is open. If it is gone, the query is answered with no hits, so `done` is still
        // called.
        const search::SharedSearchIndex index =
            container.read(search::search_index_state::searchIndexProvider);
        if (!index) return done({});
        vardle::search_index::SearchOptions options;
        options.limit = editor_integration::kReferenceIndexHits;
        index->search(query, options,
                      [done = std::move(done)](
                          vardle::worker::Outcome<std::vector<vardle::search_index::SearchHit>> hits) {
                        // A failed search looks like one without hits; the dialog gets no error.
                        if (!hits.ok()) return done({});
                        std::vector<vardle::search_index::SearchHit> found = hits.get();
                        // The limit was already part of the query. Cutting here as well guarantees
                        // the dialog its maximum, whatever the index returns.
                        if (found.size() > std::size_t(editor_integration::kReferenceIndexHits))
                          found.resize(std::size_t(editor_integration::kReferenceIndexHits));
                        done(std::move(found));
                      });
      };
    sources.preview = [documents = documents](QWidget* over, const std::string& targetId,
                                              const std::optional<std::string>& ownerId) {
      if (const auto live = documents.lock()) live->previewReference(over, targetId, ownerId);
    };
    sources.typeLabel = [](const std::optional<std::string>& type) {
      return ui::documentTypeLabel(type).toStdString();
    };
    return sources;
  }

  // Opens the dialog only with an editor, a graph, the right to edit and a selection. The
  // selection is copied now because the answer comes later, when the editor may have lost it, and
  // the insertion has to go where the command was called.
  void insertReference(const home::ActingSession& acting, bool asBlock) {
    const state::DocumentSessionPtr session = sessionOf(acting);
    documents::DocumentEditor* editor = editorOf(session);
    const std::shared_ptr<const vardle::VaultGraph> vaultGraph = graph();
    if (!editor || !vaultGraph || !mayEdit()) return;
    const std::optional<DocSelection> selection = editor->engine().selection();
    if (!selection) return;
    const EditorAtOpening opened{session, editor->lifeToken()};
    editor_integration::showReferenceDialog(
        screen, dialogSources(vaultGraph), asBlock,
        [weak = weak_from_this(), acting, opened, selection, asBlock](std::optional<ReferenceChoice> choice) {
          const auto self = weak.lock();
          documents::DocumentEditor* now = self ? self->stillActing(acting, opened) : nullptr;
          if (!now) return;
          // Selection and focus are restored before the choice is looked at, so a cancelled dialog
          // also leaves the user where they were. The web link path depends on this order too,
          // since setWebLink() reads the selection from the editor again.
          now->controller().select(selection);
          self->focusEditor(acting);
          if (!choice) return;
          // Starts over with its own checks and its own note of the editor. If the restored
          // selection is collapsed, the user gets the hint to mark text first instead of a second
          // dialog.
          if (choice->targetKind == "web") return self->setWebLink(acting);
          const std::optional<std::string> message = editor_integration::insertChosenReference(
              now->controller(), selection, *choice, asBlock,
              [screen = self->screen](std::exception_ptr failure) {
                return screen ? screen->describeError(failure) : std::string("?");
              });
          if (message) self->error(*message);
        });
  }

  void setWebLink(const home::ActingSession& acting) {
    const state::DocumentSessionPtr session = sessionOf(acting);
    documents::DocumentEditor* editor = editorOf(session);
    if (!editor || !mayEdit()) return;
    const std::optional<DocSelection> selection = editor->engine().selection();
    if (!selection) return;
    // A web link is laid over existing text, so a bare cursor position gives it nothing to cover.
    if (selection->isCollapsed())
      return error(l10n::tr("Markiere zuerst den Text, der ein Link werden soll."));
    // Kept as an optional next to the dialog's text: the dialog shows an empty field when there is
    // no link yet, while applyWebLinkText() can still tell no link from an empty one.
    const std::optional<std::string> previous = vardle::editor::selectionLinkUrl(editor->engine());
    const EditorAtOpening opened{session, editor->lifeToken()};
    ui::showWebLinkDialog(screen, QString::fromStdString(previous.value_or("")),
                          [weak = weak_from_this(), acting, opened, selection = *selection,
                           previous](std::optional<QString> text) {
                            const auto self = weak.lock();
                            documents::DocumentEditor* now =
                                self ? self->stillActing(acting, opened) : nullptr;
                            // No text means the dialog was cancelled, and nothing changes. An
                            // empty text is an answer and does reach applyWebLinkText(). The noted
                            // selection is passed along explicitly, so it need not be restored in
                            // the editor first.
                            if (!now || !text) return;
                            const std::optional<std::string> message = editor_integration::applyWebLinkText(
                                now->controller(), selection, previous, text->toStdString());
                            self->focusEditor(acting);
                            if (message) self->error(*message);
                          });
  }

  void copyBlockLink(const home::ActingSession& acting) {
    const std::shared_ptr<const vardle::VaultGraph> vaultGraph = graph();
    documents::DocumentEditor* editor = editorOf(sessionOf(acting));
    if (!vaultGraph || !editor) return;
    // The link points to the block with the moving end of the selection: dragged from block "a"
    // down to "c", it is "c" that gets linked.
    const std::optional<DocSelection> selection = editor->engine().selection();
    // Only a block the document holds is linked.
    if (!selection || !editor->document().maybeBlock(selection->extent.blockId)) return;
    const std::optional<std::string> link =
        editor_integration::blockLinkText(vaultGraph->vaultId(), selection->extent.blockId);
    if (!link) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(*link));
    // The message channel used for errors also carries this confirmation.
    error(l10n::tr("Link zum Block kopiert"));
  }

  void jumpToHeading(const home::ActingSession& acting, bool forward) {
    const state::DocumentSessionPtr session = sessionOf(acting);
    documents::DocumentEditor* editor = editorOf(session);
    if (!editor || !shown()) return;
    // Moves within the editor first; the view is looked up afterwards only to scroll. Without a
    // block to go to, nothing is revealed, but the announcement is still made, so a screen reader
    // user hears the outcome either way.
    const editor_integration::HeadingJump jump =
        editor_integration::jumpToHeading(editor->controller(), forward);
    if (vardle::editor::BlockEditorView* view = jump.blockId ? viewOf(session) : nullptr)
      view->revealBlock(*jump.blockId);
    // Qt has no announcement event of its own: the notice layer's alert
    // carries the text to a screen reader.
    if (auto* notices = screen->findChild<home::NoticeLayer*>())
      notices->announce(QString::fromStdString(jump.announcement));
  }
};

LinkDialogWiring::LinkDialogWiring(app::AppContext& context, home::HomeScreen& screen,
                                   std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands)
    : state_(std::make_shared<State>(context, screen, std::move(documents))) {
  std::weak_ptr<State> weak = state_;
  // The outer function refers to the constructor's locals and is used only within it. The
  // registered one outlives the constructor and therefore copies `weak` and `run`. A strong
  // pointer there would keep the state alive for as long as the command table keeps the callback.
  auto add = [&](const char* id, std::function<void(State&, const home::ActingSession&)> run) {
    state_->registrations.push_back(commands.addActing(id, [weak, run](const home::ActingSession& acting) {
      if (const auto state = weak.lock()) run(*state, acting);
    }));
  };
  add("link.insert", [](State& s, const home::ActingSession& acting) { s.insertReference(acting, false); });
  add("link.insertEmbed",
      [](State& s, const home::ActingSession& acting) { s.insertReference(acting, true); });
  add("format.webLink", [](State& s, const home::ActingSession& acting) { s.setWebLink(acting); });
  add("link.copyBlock", [](State& s, const home::ActingSession& acting) { s.copyBlockLink(acting); });
  add("navigation.nextHeading",
      [](State& s, const home::ActingSession& acting) { s.jumpToHeading(acting, true); });
  add("navigation.previousHeading",
      [](State& s, const home::ActingSession& acting) { s.jumpToHeading(acting, false); });
}

// Gives up the owning pointer to the state. A dialog answered after that fails to lock its weak
// pointer and changes nothing.
LinkDialogWiring::~LinkDialogWiring() = default;

}  // namespace qavro::host
