/*
 * Connects the document editors to the work that follows an edit: alias expansion, typing
 * shortcuts and inline menus. The constructor builds the expansion and the hooks from callbacks
 * into one shared State, then registers an after-edit callback, a command and a watch on the open
 * vault, which hold that State weakly. The screen, the documents and the vault have lives of their
 * own, so the callbacks look them up on each call. Trigger sources are kept between calls and
 * replaced only when the folder or the terms' sources change, so that what is cached with them
 * stays of use.
 */
#include "desktop_host/after_edit_wiring.h"

#include <QPointer>
#include <QTimer>
#include <string_view>
#include <unordered_map>

#include "desktop_app/app_root.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/abbreviation_chooser.h"
#include "desktop_editor_integration/after_edit_hooks.h"
#include "desktop_editor_integration/alias_expansion.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/window_slice_timers.h"
#include "desktop_host/wiring_census.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

namespace {

using editor_integration::SharedVaultTriggerSources;
using editor_integration::VaultTriggerSources;

// The sources of the live terms of `contents`, in its term order; a term
// with several heads (a conflict) contributes none.
typing::TermTriggerSources termSourcesOf(const state::VaultContents& contents) {
  typing::TermTriggerSources sources;
  if (!contents.graph) return sources;
  for (const std::string& id : contents.terms) {
    const std::vector<vardle::RevisionStatePtr> heads = contents.graph->heads(id);
    // Also skips a term without heads, for which front() below would be undefined.
    if (heads.size() != 1) continue;
    // A null source is left out; keepEqualSources dereferences the entries without a check and
    // relies on that.
    if (typing::SharedTermTriggerSource source =
            typing::term_expansion::termTriggerSourceOf(heads.front()->state()))
      sources.push_back(std::move(source));
  }
  return sources;
}

// `next` with every source that equals one of `previous` replaced by that
// very object (its triggers stay cached); true when nothing differs.
bool keepEqualSources(const typing::TermTriggerSources& previous, typing::TermTriggerSources& next) {
  // The keys and pointers refer into `previous`, which must stay unchanged while the map is in
  // use.
  std::unordered_map<std::string_view, const typing::SharedTermTriggerSource*> byTerm;
  for (const typing::SharedTermTriggerSource& source : previous)
    byTerm.emplace(source->termId, &source);
  bool same = previous.size() == next.size();
  // Runs to the end even after a difference, so that every equal source is replaced. From previous
  // [A, B] and next [A', B2], where only B changed, next becomes [A, B2] and the result is false.
  for (std::size_t i = 0; i < next.size(); ++i) {
    const auto found = byTerm.find(next[i]->termId);
    if (found != byTerm.end() && **found->second == *next[i]) next[i] = *found->second;
    // Compares by position, so the same terms in another order count as a difference. With unequal
    // sizes `same` is false from the start, and previous[i] is never read past its end.
    same = same && next[i] == previous[i];
  }
  return same;
}

pane::InlineMenu paneMenu(editor_integration::InlineMenuKind kind) {
  switch (kind) {
    case editor_integration::InlineMenuKind::links:
      return pane::InlineMenu::links;
    case editor_integration::InlineMenuKind::people:
      return pane::InlineMenu::people;
    case editor_integration::InlineMenuKind::commands:
      // Shares the return below, which also gives a result for a value outside the enumerators.
      break;
  }
  return pane::InlineMenu::commands;
}

}  // namespace

// What the callbacks share. The order of the members matters, because they are destroyed in
// reverse: the watch and the command go first, then the hooks before the expansion they were built
// on, and the expansion before the timers whose address it was given.
struct AfterEditWiring::State {
  app::AppContext& context;
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  WindowSliceTimers timers;
  // The sources as last published, with the folder and contents they were
  // taken from.
  std::string sourcesFolder;
  // Weak, so that the cache does not keep the contents of a closed or reloaded vault in memory.
  std::weak_ptr<const state::VaultContents> sourcesContents;
  SharedVaultTriggerSources sources;
  std::unique_ptr<editor_integration::AliasExpansion> expansion;
  std::unique_ptr<editor_integration::AfterEditHooks> hooks;
  home::CommandTable::Registration command;
  state::Subscription contentsWatch;

  State(app::AppContext& c, home::HomeScreen& s, std::shared_ptr<DocumentWiring> d)
      : context(c), screen(&s), documents(std::move(d)) {}

  // The pointer turns null when the screen is destroyed, so it is tested before the screen is
  // asked anything.
  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  // This and readOnly answer false when the screen is gone; only shown() tells whether there is a
  // screen to work on.
  bool busy() const { return screen && screen->busy(); }
  bool readOnly() const { return screen && screen->vaultReadOnly(); }

  documents::DocumentEditor* editorOf(const home::ActingSession& acting) const {
    const state::DocumentSessionPtr session =
        acting.resolve(context.container().read(state::document_session::documentSessionsProvider));
    // Null when the acting session names no open document, or one that is already disposed.
    return session && !session->disposed() ? documents::editorOf(*session) : nullptr;
  }

  // The open vault's sources: the same object while its terms' sources stay
  // equal, a new one (next version) when they change.
  SharedVaultTriggerSources vaultSources() {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    if (!vault) return nullptr;
    const std::shared_ptr<const state::VaultContents>& contents = vault->sharedContents();
    // The quick path for the same folder and the same contents object. lock() gives null once the
    // old contents are gone, so new contents at a reused address are not taken for the old ones.
    if (sources && sourcesFolder == vault->directory() && sourcesContents.lock() == contents) return sources;
    typing::TermTriggerSources next = termSourcesOf(*contents);
    const bool sameFolder = sources && sourcesFolder == vault->directory();
    // The first test keeps `sources` from being dereferenced while it is null. In the same folder,
    // unchanged terms keep their old objects even when a new list is published: one edited term
    // takes version 3 to 4, while another folder starts at 1 again.
    if (!sameFolder || !keepEqualSources(*sources->sources, next))
      sources = std::make_shared<const VaultTriggerSources>(
          VaultTriggerSources{sameFolder ? sources->version + 1 : 1,
                              std::make_shared<const typing::TermTriggerSources>(std::move(next))});
    // Recorded even when the old sources were kept, so that the next call with these contents
    // takes the quick path.
    sourcesFolder = vault->directory();
    sourcesContents = contents;
    return sources;
  }

  device::AppPreferences::Values preferences() const {
    const auto& store = context.services().preferences;
    // Without a preference store the defaults of Values apply.
    return store ? store->state().values() : device::AppPreferences::Values{};
  }

  bool openMenu(const home::ActingSession& acting, const std::string& blockId, std::int64_t start,
                editor_integration::InlineMenuKind kind) {
    const auto live = documents.lock();
    const state::DocumentSessionPtr session =
        acting.resolve(context.container().read(state::document_session::documentSessionsProvider));
    if (!live || !session) return false;
    // The first document pane that shows the session gives the answer; views of another type fail
    // the cast and are passed over.
    for (home::DocumentPaneView* view : live->panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
        return pane->openInlineMenu(blockId, start, paneMenu(kind));
    return false;
  }
};

AfterEditWiring::AfterEditWiring(app::AppContext& context, home::HomeScreen& screen,
                                 std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands,
                                 WiringCensus* census)
    : state_(std::make_shared<State>(context, screen, documents)) {
  // The callbacks below are stored in objects that State owns. A shared pointer in them would make
  // State own itself and never be freed, so they take a plain one.
  State* s = state_.get();
  s->expansion =
      std::make_unique<editor_integration::AliasExpansion>(editor_integration::AliasExpansionSources{
          .vaultSources = [s] { return s->vaultSources(); },
          .aliasesAsLinks = [s] { return s->preferences().aliasesAsLinks; },
          .editorOf = [s](const home::ActingSession& acting) { return s->editorOf(acting); },
          .mounted = [s] { return s->shown(); },
          .busy = [s] { return s->busy(); },
          .vaultReadOnly = [s] { return s->readOnly(); },
          .choose =
              [s](std::vector<std::string> rows, std::function<void(std::optional<std::size_t>)> done) {
                // The chooser's caller gets its answer even when there is no screen to ask on: no
                // choice.
                if (!s->shown()) return done(std::nullopt);
                editor_integration::chooseAbbreviation(s->screen, rows, std::move(done));
              },
          .error =
              [s](const std::string& message) {
                if (s->shown()) s->screen->error(message);
              },
          .describe =
              [s](std::exception_ptr failure) { return s->screen ? s->screen->describeError(failure) : ""; },
          .timers = &s->timers,
      });
  s->hooks = std::make_unique<editor_integration::AfterEditHooks>(
      editor_integration::AfterEditSources{
          .editorOf = [s](const home::ActingSession& acting) { return s->editorOf(acting); },
          // A queued call on the home screen: dropped when the screen goes.
          .later =
              [s](std::function<void()> work) {
                if (s->screen) QTimer::singleShot(0, s->screen.data(), std::move(work));
              },
          .mounted = [s] { return s->shown(); },
          .busy = [s] { return s->busy(); },
          .vaultReadOnly = [s] { return s->readOnly(); },
          .preferences =
              [s] {
                const device::AppPreferences::Values values = s->preferences();
                return editor_integration::AfterEditPreferences{.expandAliases = values.expandAliases,
                                                                .typingShortcuts = values.typingShortcuts};
              },
          .openMenu =
              [s](const home::ActingSession& acting, const std::string& blockId, std::int64_t start,
                  editor_integration::InlineMenuKind kind) {
                return s->openMenu(acting, blockId, start, kind);
              },
      },
      *s->expansion);
  // The document wiring is shared and may outlive this object, hence the weak pointer. lock() also
  // keeps State alive until the call is over, should this object be destroyed during it.
  documents->setAfterEdit([weak = std::weak_ptr<State>(state_)](
                              documents::DocumentEditor& editor, const home::ActingSession& acting,
                              const vardle::editor::TransactionPtr& transaction) {
    if (const auto live = weak.lock()) live->hooks->afterEdit(editor, acting, transaction);
  });
  s->command = commands.addActing("term.expandAlias",
                                  [weak = std::weak_ptr<State>(state_)](const home::ActingSession& acting) {
                                    if (const auto live = weak.lock())
                                      live->expansion->expandSelectedAlias(acting);
                                  });
  // Every vault activated or reloaded: the index of its triggers is warmed.
  s->contentsWatch =
      context.container().listen(state::vault_session::vaultSessionProvider,
                                 [weak = std::weak_ptr<State>(state_)](const state::VaultSessionPtr&) {
                                   if (const auto live = weak.lock()) live->expansion->warmTermTriggers();
                                 });
  // A vault that is already open is warmed here, without waiting for the watch to report a change.
  s->expansion->warmTermTriggers();
  if (census)
    census->note("after-edit", {{"afterEdit", true},
                                {"expandAlias", true},
                                {"choose", true},
                                {"openMenu", true},
                                {"warmTermTriggers", true}});
}

AfterEditWiring::~AfterEditWiring() {
  // The document wiring may already be gone; if it is still there, it must not keep calling into
  // this object's hooks.
  if (const auto live = state_->documents.lock()) live->setAfterEdit(nullptr);
  // A callback that is running may still hold State, so the watch is ended here and not left to
  // State's destruction.
  state_->contentsWatch = {};
}

void AfterEditWiring::autoLinkBetween(documents::DocumentEditor& editor,
                                      const vardle::editor::DocPosition& start,
                                      const vardle::editor::DocPosition& end) {
  state_->hooks->autoLinkBetween(editor, start, end);
}

}  // namespace qavro::host
