/*
 * Connects term decorations, hover cards and term mention commands to the main window, the
 * document editors and the vault. One State owns these three parts and answers their questions
 * through source callbacks that look up the session, contents and index at call time. The editors
 * reach the parts through links handed to DocumentWiring, which hold a plain State pointer and are
 * therefore withdrawn in the destructor. A watch on the vault session keeps the person matcher
 * current and hides the card when the vault closes.
 */
#include "desktop_host/term_marks_wiring.h"

#include <QPointer>

#include "desktop_app/app_root.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/editor_look.h"
#include "desktop_editor_integration/term_cards.h"
#include "desktop_editor_integration/term_decorations.h"
#include "desktop_editor_integration/term_mention_commands.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/index_lifecycle_wiring.h"
#include "desktop_host/window_slice_timers.h"
#include "desktop_host/wiring_census.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/document_session.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"

namespace qavro::host {

using editor_integration::TermCards;
using editor_integration::TermDecorations;
using editor_integration::TermMentionCommands;

// Lives behind a shared pointer so that its address stays fixed for the callbacks that capture it,
// and so that the command and the vault watch can hold it weakly. Members are destroyed in reverse
// order, which makes the declaration order matter: the watch and the command go first, then the
// mention commands, the cards and the marks, and the timers after all of these.
struct TermMarksWiring::State {
  app::AppContext& context;
  QPointer<home::HomeScreen> screen;
  std::weak_ptr<DocumentWiring> documents;
  std::weak_ptr<IndexLifecycleWiring> index;
  // Held strongly, unlike the documents and the index, and used by the reload callback without a
  // null check, so it must be set before that can run.
  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle;
  // The decorations keep a pointer to these timers, so this member has to stay declared before
  // marks.
  WindowSliceTimers timers;
  std::unique_ptr<TermDecorations> marks;
  std::unique_ptr<TermCards> cards;
  // Built on a reference to the object in marks; shared so that others can be given a weak pointer
  // to it.
  std::shared_ptr<TermMentionCommands> commands;
  home::CommandTable::Registration command;
  state::Subscription contentsWatch;

  State(app::AppContext& c, home::HomeScreen& s) : context(c), screen(&s) {}

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }
  // Resolves the main view's session, whichever view has the focus, so marks and mention commands
  // work on the main document.
  state::DocumentSessionPtr session() const {
    return home::ActingSession::mainView().resolve(
        context.container().read(state::document_session::documentSessionsProvider));
  }
  std::shared_ptr<const state::VaultContents> contents() const {
    const state::VaultSessionPtr vault = context.container().read(state::vault_session::vaultSessionProvider);
    return vault ? vault->sharedContents() : nullptr;
  }
  bool markTerms() const {
    const auto& store = context.services().preferences;
    // Terms are marked when there is no preferences store; with a store, its current value
    // decides.
    return !store || store->state().values().markTerms;
  }
  // Sets the selection before switching the section, so the section opens with the right entry
  // selected. An absent id leaves that selection alone: openPerson passes a person and no term, so
  // the selected term stays as it was.
  void open(int section, std::optional<std::string> person, std::optional<std::string> term) {
    if (!shown()) return;
    if (person) screen->setSelectedPersonId(std::move(person));
    if (term) screen->setSelectedTermId(std::move(term));
    screen->goToSection(section);
  }
};

namespace {

// The plain pointer is enough here because the decorations that hold these callbacks belong to the
// same State. Language, colour and preference are read on each call, so a change takes effect at
// the next reading.
editor_integration::TermDecorationSources decorationSources(TermMarksWiring::State* s) {
  return {
      .session = [s] { return s->session(); },
      .index = [s] { return s->context.container().read(search::search_index_state::searchIndexProvider); },
      .contents = [s] { return s->contents(); },
      .mounted = [s] { return s->shown(); },
      .markTerms = [s] { return s->markTerms(); },
      .primary = [s] { return QColor::fromRgba(editor_integration::appearanceOf(s->screen.data()).primary); },
      .language = [] { return l10n::currentLanguage(); },
      .timers = &s->timers,
  };
}

// Follows the ownership of decorationSources: State owns the cards, so the callbacks may capture
// it directly.
editor_integration::TermCardSources cardSources(TermMarksWiring::State* s) {
  return {
      .window = [s]() -> QWidget* { return s->shown() ? s->screen->window() : nullptr; },
      .graph = [s]() -> std::shared_ptr<const vardle::VaultGraph> {
        const auto contents = s->contents();
        return contents ? contents->graph : nullptr;
      },
      .materialize =
          [s](const std::string& id) {
            const auto documents = s->documents.lock();
            const auto helpers = documents ? documents->commitHelpers() : nullptr;
            // With the documents gone there is nothing to materialize, and the result counts as
            // done rather than failed.
            return helpers ? helpers->materializeHeadOffUi(id) : device::AsyncResult<void>::completed();
          },
      .editorShown =
          [s] {
            const state::DocumentSessionPtr session = s->session();
            // A live session is not enough; it must also have an editor, and the screen must still
            // be shown.
            return s->shown() && session && !session->disposed() && documents::editorOf(*session);
          },
      .openPerson = [s](const std::string& id) { s->open(state::section::kPeople, id, std::nullopt); },
      .openTerm = [s](const std::string& id) { s->open(state::section::kTerms, std::nullopt, id); },
  };
}

// Busy and read-only answer false once the screen is gone, so they say something about the window
// just as long as mounted is true.
editor_integration::TermMentionSources mentionSources(TermMarksWiring::State* s) {
  return {
      .session = [s] { return s->session(); },
      .contents = [s] { return s->contents(); },
      .mounted = [s] { return s->shown(); },
      .busy = [s] { return s->screen && s->screen->busy(); },
      .readOnly = [s] { return s->screen && s->screen->vaultReadOnly(); },
      .hasWriter =
          [s] {
            const state::VaultSessionPtr vault =
                s->context.container().read(state::vault_session::vaultSessionProvider);
            return vault && vault->writer();
          },
      .error =
          [s](const std::string& message) {
            if (s->shown()) s->screen->error(message);
          },
      .openReference =
          [s](const std::string& termId) {
            if (const auto documents = s->documents.lock()) documents->openReference(termId, false);
          },
      .scheduleIndex =
          [s] {
            const auto index = s->index.lock();
            if (index && index->lifecycle()) index->lifecycle()->scheduleIndex();
          },
      .openDocument =
          [s](const std::string& documentId, const std::string& blockId) {
            const auto documents = s->documents.lock();
            return documents ? documents->open(documentId, blockId) : device::AsyncResult<void>::completed();
          },
      .showDocuments =
          [s] {
            if (s->shown()) s->screen->setSection(state::section::kDocuments);
          },
      .save =
          [s] {
            const auto documents = s->documents.lock();
            return documents ? documents->workflow()->saveAll() : device::AsyncResult<bool>::completed(false);
          },
      .commit =
          [s](vardle::Json state, std::string parent, std::string operation) {
            const auto documents = s->documents.lock();
            const auto helpers = documents ? documents->commitHelpers() : nullptr;
            const state::VaultSessionPtr vault =
                s->context.container().read(state::vault_session::vaultSessionProvider);
            // A commit without helpers or writer fails with an error instead of completing,
            // because there is no commit id to return and an empty string would look like one.
            if (!helpers || !vault || !vault->writer())
              return device::AsyncResult<std::string>::failed(
                  std::make_exception_ptr(vardle::StateError("No vault writer")));
            // The single parent is wrapped into a list, so the new commit has exactly one parent.
            return helpers->commitState(*vault->writer(), std::move(state), {std::move(parent)},
                                        std::move(operation));
          },
      .reload = [s] { return s->lifecycle->reload(true); },
      .holdRunning = [s]() -> std::shared_ptr<void> {
        const auto documents = s->documents.lock();
        const auto helpers = documents ? documents->commitHelpers() : nullptr;
        return helpers ? helpers->holdRunning() : nullptr;
      },
  };
}

}  // namespace

// Builds the parts in order of dependence: the mention commands need the finished decorations, and
// the links are installed after everything they call exists. The documents must not be null here,
// although State afterwards keeps them just weakly.
TermMarksWiring::TermMarksWiring(app::AppContext& context, home::HomeScreen& screen,
                                 std::shared_ptr<DocumentWiring> documents,
                                 std::shared_ptr<IndexLifecycleWiring> index,
                                 std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                                 home::CommandTable& commands, WiringCensus* census)
    : state_(std::make_shared<State>(context, screen)) {
  State* s = state_.get();
  s->documents = documents;
  s->index = index;
  s->lifecycle = std::move(lifecycle);
  s->marks = std::make_unique<TermDecorations>(decorationSources(s));
  s->cards = std::make_unique<TermCards>(cardSources(s));
  s->commands = std::make_shared<TermMentionCommands>(*s->marks, mentionSources(s));
  DocumentWiring::TermMarkLinks links;
  // These links capture the plain State pointer and are stored in DocumentWiring, which may live
  // longer than this object. They stay valid until the destructor replaces them with an empty set.
  links.services.termDecorations = [s](const vardle::editor::Block& block) {
    return s->marks->decorations(block);
  };
  links.services.onTermTap = [s](const vardle::editor::Block&,
                                 const vardle::editor::InlineDecoration& decoration,
                                 Qt::KeyboardModifiers modifiers) { s->cards->tap(decoration, modifiers); };
  links.services.showTermHover = [s](QPointF at, const vardle::Json& hits) {
    s->cards->showTermHover(at, hits);
  };
  links.services.showPersonHover = [s](QPointF at, const vardle::Json& mention) {
    s->cards->showPersonHover(at, mention);
  };
  links.services.hideHover = [s] { s->cards->hide(); };
  links.hideCard = [s] { s->cards->hide(); };
  links.loadMentions = [s] { s->marks->loadInlineTermMentions(); };
  documents->setTermMarks(std::move(links));
  // The registration is a member of State, so a strong capture would form a cycle and State would
  // not be freed. Locking also keeps State alive while the command runs.
  s->command = commands.add("term.openAtCursor", [weak = std::weak_ptr<State>(state_)] {
    if (const auto live = weak.lock()) live->commands->openTermAtCursor();
  });
  // Every vault activated or reloaded: the matcher follows its people; a
  // closed vault takes the card with it.
  s->contentsWatch =
      context.container().listen(state::vault_session::vaultSessionProvider,
                                 [weak = std::weak_ptr<State>(state_)](const state::VaultSessionPtr& vault) {
                                   const auto live = weak.lock();
                                   if (!live) return;
                                   // The matcher is scheduled for a closed vault too, so that it
                                   // does not keep the people of the vault that went away.
                                   if (!vault) live->cards->hide();
                                   live->marks->schedulePersonMatcher();
                                 });
  // The first run covers a vault that is already open, without waiting for the next change.
  s->marks->schedulePersonMatcher();
  if (census)
    census->note("term-marks", {{"decorations", true},
                                {"cards", true},
                                {"openAtCursor", true},
                                {"mentionCommands", true},
                                {"personMatcher", true}});
}

// Stops the watch first so that no vault change comes in during teardown, then withdraws the links
// before State can go, and hides a card that may still be on screen. If the documents are already
// gone, their links went with them.
TermMarksWiring::~TermMarksWiring() {
  state_->contentsWatch = {};
  if (const auto documents = state_->documents.lock()) documents->setTermMarks({});
  state_->cards->hide();
}

void TermMarksWiring::hideCard() { state_->cards->hide(); }

void TermMarksWiring::reloadMentions() { state_->marks->loadInlineTermMentions(); }

// Weak on purpose: a holder has to lock it for each use and sees it expire when this wiring ends.
std::weak_ptr<TermMentionCommands> TermMarksWiring::mentionCommands() const { return state_->commands; }

}  // namespace qavro::host
