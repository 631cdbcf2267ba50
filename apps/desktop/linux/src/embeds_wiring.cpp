/*
 * Supplies the document panes with embeds and block accessories and keeps both current. The
 * constructor builds the two providers from callbacks, hands them to the document wiring and then
 * listens to the vault session. A publication of the vault clears the attachment states and
 * refreshes the editors at once, while lookup answers go through a queued refresh that gathers
 * several into one. Callbacks that need the shared state hold it weakly, so they answer with
 * nothing once the wiring is gone.
 */
#include "desktop_host/embeds_wiring.h"

#include <QPointer>
#include <set>
#include <unordered_set>

#include "desktop_app/app_root.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/block_accessories.h"
#include "desktop_editor_integration/embed_displays.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/attachment_wiring.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/vault_session.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

namespace {

using editor_integration::AccessoryActions;
using editor_integration::AttachmentStateSources;
using editor_integration::EmbedSources;

}  // namespace

// Has to be owned by a shared_ptr before the source and action builders run: they call
// weak_from_this(), which gives an empty pointer inside the constructor. That is why the providers
// are filled in by EmbedsWiring and not here.
struct EmbedsWiring::State : std::enable_shared_from_this<EmbedsWiring::State> {
  // A reference, so the application context must outlive this state.
  app::AppContext& context;
  // Becomes null when the screen is destroyed, which shown() tests before it asks the screen
  // anything.
  QPointer<home::HomeScreen> screen;
  // Weak, so that this wiring does not prolong the life of the document wiring; each use locks it
  // and copes with null.
  std::weak_ptr<DocumentWiring> documents;
  std::shared_ptr<editor_integration::EmbedDisplays> embeds;
  std::unique_ptr<editor_integration::BlockAccessories> accessories;
  state::Subscription vaultWatch;
  bool refreshQueued = false;

  State(app::AppContext& c, home::HomeScreen& s, std::shared_ptr<DocumentWiring> d)
      : context(c), screen(&s), documents(std::move(d)) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }

  // Null without an open vault. The shared pointer keeps the graph alive for the caller even if
  // the vault changes meanwhile.
  std::shared_ptr<const vardle::VaultGraph> graph() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    return vault ? vault->contents().graph : nullptr;
  }
  std::optional<std::string> vaultRoot() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    return vault ? std::optional<std::string>(vault->directory()) : std::nullopt;
  }

  // The editors on screen lay their embeds and accessories out again (one
  // refresh per editor, also when both views share one).
  void refresh() const {
    const auto live = documents.lock();
    if (!live || !shown()) return;
    std::unordered_set<const void*> refreshed;
    for (home::DocumentPaneView* view : live->panes()) {
      // A view that is not a DocumentPane gives null here, and the null runs on through session,
      // editor and editor view, so the loop passes over it.
      auto* pane = dynamic_cast<pane::DocumentPane*>(view);
      const state::DocumentSessionPtr session = pane ? pane->session() : nullptr;
      documents::DocumentEditor* editor =
          session && !session->disposed() ? documents::editorOf(*session) : nullptr;
      // The set holds controller addresses, and insert reports whether one is new. With two panes
      // over one controller, refreshDecorations runs once, while relayEmbeds below runs twice,
      // because each view has rows of its own.
      if (editor != nullptr && refreshed.insert(&editor->controller()).second)
        editor->controller().refreshDecorations();
      // Rows keep their measured heights over a decoration refresh: the
      // embeds are laid out anew, since their excerpts may have grown.
      if (vardle::editor::BlockEditorView* view = pane ? pane->editor() : nullptr) relayEmbeds(*view);
    }
  }

  // Lookups answer one by one: the editors are refreshed once for all the
  // answers of one turn of the event loop.
  void refreshSoon() {
    // If three answers arrive in one turn, the first posts the refresh and the other two end here.
    if (refreshQueued) return;
    // The flag takes the result of post: when nothing was queued it stays false and the next
    // answer tries again. Setting it to true regardless would block every later refresh.
    refreshQueued = context.services().uiExecutor.post([weak = weak_from_this()] {
      const auto self = weak.lock();
      if (!self) return;
      // Lowered before the refresh, so that a lookup answered during it can queue another one
      // instead of being dropped.
      self->refreshQueued = false;
      self->refresh();
    });
  }

  static void relayEmbeds(vardle::editor::BlockEditorView& view) {
    // Only blocks of the two types named here are laid out anew. Another type whose height depends
    // on an embed would have to be added to the condition.
    const vardle::editor::EditorDocument& document = view.controller().engine().document();
    for (const std::string& id : document.order())
      if (const std::string& type = document.block(id).type();
          type == "reference_embed" || type == "web_card")
        view.refreshEmbed(id);
  }

  EmbedSources embedSources() {
    // The embeds belong to this state and hold these callbacks. A strong pointer in them would let
    // the state own itself, and it would never be freed.
    const std::weak_ptr<State> weak = weak_from_this();
    EmbedSources s;
    s.graph = [weak]() -> std::shared_ptr<const vardle::VaultGraph> {
      const auto self = weak.lock();
      return self ? self->graph() : nullptr;
    };
    s.shown = [weak] {
      const auto self = weak.lock();
      return self && self->shown();
    };
    s.resolve = [weak](const std::string& targetId,
                       std::function<void(std::optional<editor_integration::ResolvedTarget>)> done) {
      const auto self = weak.lock();
      const auto live = self ? self->documents.lock() : nullptr;
      // Answered at once with nullopt, so the lookup ends instead of waiting for an answer that
      // cannot come.
      if (!live) return done(std::nullopt);
      live->resolveReference(targetId, std::move(done));
    };
    s.refresh = [weak] {
      if (const auto self = weak.lock()) self->refreshSoon();
    };
    s.webCardDisplay =
        [weak](const vardle::editor::Block& block) -> std::optional<vardle::editor::EmbedDisplay> {
      const auto self = weak.lock();
      const auto live = self ? self->documents.lock() : nullptr;
      return live ? live->webCardDisplay(block) : std::nullopt;
    };
    return s;
  }

  AttachmentStateSources stateSources() {
    const std::weak_ptr<State> weak = weak_from_this();
    AttachmentStateSources s;
    s.vaultRoot = [weak]() -> std::optional<std::string> {
      const auto self = weak.lock();
      return self ? self->vaultRoot() : std::nullopt;
    };
    s.graph = [weak]() -> std::shared_ptr<const vardle::VaultGraph> {
      const auto self = weak.lock();
      return self ? self->graph() : nullptr;
    };
    s.files = vardle::FileSystem::posix();
    // Linux has no sync service that keeps files only online: none.
    s.onlineOnly = [] { return std::set<std::string>{}; };
    // A plain pointer, unlike the weak state above: the container must outlive these callbacks.
    state::Container* container = &context.container();
    s.assetStatus = [container](const std::string& hash,
                                std::function<void(std::exception_ptr, std::optional<std::string>)> done) {
      const search::SharedSearchIndex index =
          container->read(search::search_index_state::searchIndexProvider);
      // Two cases have to stay apart for the receiver: without a search index there is neither
      // error nor status, while a failed lookup passes its exception on.
      if (!index) return done(nullptr, std::nullopt);
      index->assetStatus(hash, [done](vardle::worker::Outcome<std::optional<std::string>> outcome) {
        if (!outcome.ok()) return done(outcome.error(), std::nullopt);
        done(nullptr, outcome.get());
      });
    };
    return s;
  }

  AccessoryActions actions() {
    const std::weak_ptr<State> weak = weak_from_this();
    // Wraps an action so that it runs only while state, document wiring and screen are all there;
    // otherwise the tap is dropped without a message. The locked pointers are held until the
    // action returns.
    const auto withDocuments = [weak](auto act) {
      return [weak, act](auto&&... arguments) {
        const auto self = weak.lock();
        const auto live = self ? self->documents.lock() : nullptr;
        if (live && self->shown()) act(*live, arguments...);
      };
    };
    AccessoryActions a;
    a.openReference = withDocuments(
        [](DocumentWiring& live, const std::string& targetId) { live.openReference(targetId, false); });
    a.preview = withDocuments(
        [](DocumentWiring& live, const std::string& hash, std::int64_t length, const std::string& name) {
          if (const auto attachments = live.attachments()) attachments->previewAttachment(hash, length, name);
        });
    a.openExternally = withDocuments(
        [](DocumentWiring& live, const std::string& hash, std::int64_t length, const std::string& name) {
          if (const auto attachments = live.attachments()) attachments->openExternally(hash, length, name);
        });
    // Has to return a widget, so it cannot go through withDocuments, whose wrapper returns
    // nothing. It gives null without the document wiring and does not ask whether the screen is
    // shown.
    a.webCardAccessory = [weak](QWidget* parent, const vardle::editor::Block& block) -> QWidget* {
      const auto self = weak.lock();
      const auto live = self ? self->documents.lock() : nullptr;
      return live ? live->webCardAccessory(parent, block) : nullptr;
    };
    return a;
  }

  // Every publication of the vault's contents: the attachment states go,
  // and the editors ask for what they show again.
  void followVault() {
    // Cleared before the refresh, because the refresh makes the editors ask again and they would
    // otherwise be given the old states.
    accessories->clearStates();
    refresh();
  }
};

EmbedsWiring::EmbedsWiring(app::AppContext& context, home::HomeScreen& screen,
                           std::shared_ptr<DocumentWiring> documents, WiringCensus* census)
    : state_(std::make_shared<State>(context, screen, documents)) {
  // Without document wiring there is nobody to serve: embeds and accessories stay null, no vault
  // is watched, and the destructor finds nothing to undo.
  if (!documents) return;
  state_->embeds = editor_integration::EmbedDisplays::create(state_->embedSources());
  AccessoryActions actions = state_->actions();
  // Noted before the actions are moved into the accessories below.
  if (census)
    census->note("embed-accessories", {{"openReference", bool(actions.openReference)},
                                       {"preview", bool(actions.preview)},
                                       {"openExternally", bool(actions.openExternally)},
                                       {"webCardAccessory", bool(actions.webCardAccessory)}});
  state_->accessories = std::make_unique<editor_integration::BlockAccessories>(
      editor_integration::AttachmentStates::create(state_->stateSources()), std::move(actions));
  const std::weak_ptr<State> weak = state_;
  // Both providers exist by now, so the callbacks test only the state and not the pointers in it.
  documents->setEmbeds(
      [weak](const vardle::editor::Block& block) -> std::optional<vardle::editor::EmbedDisplay> {
        const auto self = weak.lock();
        return self ? self->embeds->display(block) : std::nullopt;
      },
      [weak](QWidget* parent, const vardle::editor::Block& block) -> QWidget* {
        const auto self = weak.lock();
        return self ? self->accessories->accessory(parent, block) : nullptr;
      });
  // Comes last, since followVault uses the accessories without a null check and must not run
  // before they are set.
  state_->vaultWatch = context.container().listen(state::vault_session::vaultSessionProvider,
                                                  [weak](const state::VaultSessionPtr&) {
                                                    if (const auto self = weak.lock()) self->followVault();
                                                  });
}

EmbedsWiring::~EmbedsWiring() {
  // Takes both callbacks back out if the document wiring still lives, so it no longer holds links
  // to a state that is going away.
  if (const auto live = state_->documents.lock()) live->setEmbeds(nullptr, nullptr);
}

}  // namespace qavro::host
