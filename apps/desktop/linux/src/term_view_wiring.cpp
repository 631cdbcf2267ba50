/*
 * Supplies the terms section with its view, its status flags and the actions behind its controls.
 * A shared State holds weak links to the index, the documents, the people operations and the
 * mention commands, and owns the term operations, which are created on first need. Callbacks hold
 * State weakly and do nothing or return an empty answer once it or the home screen is gone.
 * Mention commands and history have to be set before the actions are built, because the set of
 * actions depends on them.
 */
#include "desktop_host/term_view_wiring.h"

#include <QPointer>

#include "desktop_editor_integration/term_mention_commands.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/index_lifecycle_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_people/collection_operations.h"
#include "desktop_people/people_operations.h"
#include "desktop_people/term_operations.h"
#include "desktop_people/term_view.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_state/navigation_state.h"
#include "section_view_screen.h"

namespace qavro::host {

// Most links are weak, so the section does not prolong the life of the wirings it uses. While home
// is null, the flags stay at their defaults and the actions have no effect.
struct TermViewSection::State {
  std::weak_ptr<IndexLifecycleWiring> index;
  std::weak_ptr<DocumentWiring> documents;
  std::weak_ptr<people::PeopleOperations> operations;
  // Kept between calls because it also holds the dismissed suggestions that flags reports; attach
  // clears it.
  std::shared_ptr<people::TermOperations> terms;
  std::function<bool()> aliasesAsLinks;
  std::weak_ptr<editor_integration::TermMentionCommands> mentions;
  std::function<void(const std::string&)> history;
  QPointer<home::HomeScreen> home;

  people::TermViewFlags flags() const;
  people::TermViewActions actions(const std::shared_ptr<State>& self) const;
  // The suggestion operations over the current people's and collections' operations.
  std::shared_ptr<people::TermOperations> termOperations(const std::shared_ptr<State>& self);
  // Static and given the shared pointer, since the hooks need a weak reference to State, which a
  // plain this could not provide.
  static people::TermOperationHooks operationHooks(const std::shared_ptr<State>& self);
};

namespace {

using OptionalId = std::optional<std::string>;

}  // namespace

people::TermViewFlags TermViewSection::State::flags() const {
  people::TermViewFlags flags;
  if (!home) return flags;
  flags.operationBusy = home->busyShown();
  flags.readOnly = home->readOnly();
  // Both the wiring and its lifecycle can be missing; the index then shows neither as busy nor as
  // failed.
  if (const auto live = index.lock(); live && live->lifecycle()) {
    const search::IndexStatus status = live->lifecycle()->status();
    flags.indexBusy = status.busy;
    flags.indexError = status.error;
  }
  // Reads the term operations if they exist but does not create them, so asking for flags has no
  // side effects.
  if (terms) flags.dismissedSuggestions = terms->dismissedSuggestions();
  return flags;
}

people::TermOperationHooks TermViewSection::State::operationHooks(const std::shared_ptr<State>& self) {
  // State owns the term operations and these own the hooks, so a strong pointer here would close a
  // cycle.
  const std::weak_ptr<State> weak = self;
  people::TermOperationHooks hooks;
  hooks.scheduleIndex = [weak] {
    const auto state = weak.lock();
    const auto wiring = state ? state->index.lock() : nullptr;
    if (wiring && wiring->lifecycle()) wiring->lifecycle()->scheduleIndex();
  };
  hooks.openDocument = [weak](const std::string& documentId, const std::string& blockId) {
    const auto state = weak.lock();
    const auto documents = state ? state->documents.lock() : nullptr;
    if (!state || !state->home || !documents) return;
    // Switches to the documents section before opening, and both steps are skipped unless home and
    // documents are there, so the user is not sent to a section where nothing opens.
    state->home->setSection(state::section::kDocuments);
    documents->open(documentId, blockId);
  };
  hooks.aliasesAsLinks = [weak] {
    const auto state = weak.lock();
    // An unset callback counts as false.
    return state && state->aliasesAsLinks && state->aliasesAsLinks();
  };
  hooks.log = [weak](const std::string& operation, const std::string& outcome) {
    const auto state = weak.lock();
    if (state && state->home && !state->home->disposed()) state->home->operationLog().log(operation, outcome);
  };
  return hooks;
}

std::shared_ptr<people::TermOperations> TermViewSection::State::termOperations(
    const std::shared_ptr<State>& self) {
  // Returns the operations made earlier, even if the people operations have gone since; attach is
  // what forces new ones.
  if (terms) return terms;
  const auto road = operations.lock();
  const auto live = documents.lock();
  const auto collections = live ? live->collections() : nullptr;
  // Null is not remembered: if the documents have no collections yet, the next call tries again.
  if (!road || !collections) return nullptr;
  terms = people::TermOperations::create(road, collections, operationHooks(self));
  return terms;
}

// Builds the actions from the state of this moment. The callbacks find their targets when they
// run, but the history callback is copied and the presence of the mention actions is fixed here,
// so later changes reach just the sets of actions built afterwards.
people::TermViewActions TermViewSection::State::actions(const std::shared_ptr<State>& self) const {
  const std::weak_ptr<State> weak = self;
  using Saved = device::AsyncResult<OptionalId>;
  // Adds the test for a live home to the weak lock, because several actions use home as the place
  // for a dialog.
  auto live = [weak]() -> std::shared_ptr<State> {
    auto state = weak.lock();
    return state && state->home && !state->home->disposed() ? state : nullptr;
  };
  people::TermViewActions actions;
  actions.editCollectionEntity = [live](const std::string& kind, OptionalId entityId, OptionalId initialName,
                                        std::vector<std::string> initialAliases) -> Saved {
    const auto state = live();
    const auto documents = state ? state->documents.lock() : nullptr;
    const auto collections = documents ? documents->collections() : nullptr;
    // Collections can be found just through a live State, so this one check also covers the use of
    // home below. The answer without a value is the same as for an edit that saved nothing.
    if (!collections) return Saved::completed(std::nullopt);
    return collections->editCollectionEntity(state->home, kind, std::move(entityId), std::move(initialName),
                                             std::move(initialAliases));
  };
  actions.openEntityNote = [live](const std::string& id) {
    const auto state = live();
    if (const auto ops = state ? state->operations.lock() : nullptr) ops->openEntityNote(id);
  };
  actions.showDocumentHistory = history;
  // Opening, linking and ignoring a mention: the editor's mention commands.
  actions.openTermMention = [live](const people::TermMentionHit& mention, const std::string& termId,
                                   bool confirm) {
    const auto state = live();
    if (const auto commands = state ? state->mentions.lock() : nullptr)
      commands->openTermMention(mention, termId, confirm);
  };
  actions.linksTermMentions = !mentions.expired();
  // Left empty without mention commands, so the view can test for it. If the commands expire
  // later, the callback stays set and does nothing.
  if (!mentions.expired())
    actions.changeTermMentionIgnore = [live](const people::TermMentionHit& mention, const std::string& termId,
                                             bool ignore) {
      const auto state = live();
      if (const auto commands = state ? state->mentions.lock() : nullptr)
        commands->changeTermMentionIgnore(mention, termId, ignore);
    };
  actions.editAliasExpansion = [live](const std::string& termId, const std::string& aliasId) {
    const auto state = live();
    // Goes through termOperations, so the operations are created here if attach came too early for
    // them.
    if (const auto terms = state ? state->termOperations(state) : nullptr)
      terms->editAliasExpansion(state->home, termId, aliasId);
  };
  actions.adoptTermSuggestion = [live](const people::TermSuggestion& suggestion) -> Saved {
    const auto state = live();
    const auto terms = state ? state->termOperations(state) : nullptr;
    if (!terms) return Saved::completed(std::nullopt);
    return terms->adopt(state->home, suggestion);
  };
  actions.changeTermSuggestionDismissed = [live](const std::string& key, bool dismissed) {
    const auto state = live();
    if (const auto terms = state ? state->termOperations(state) : nullptr)
      terms->changeDismissed(key, dismissed);
  };
  actions.openTermSuggestionSample = [live](const people::TermSuggestionSample& sample) {
    const auto state = live();
    if (const auto terms = state ? state->termOperations(state) : nullptr) terms->openSample(sample);
  };
  return actions;
}

// Takes shared pointers but keeps weak ones; the caller must keep both wirings alive.
TermViewSection::TermViewSection(std::shared_ptr<IndexLifecycleWiring> index,
                                 std::shared_ptr<DocumentWiring> documents)
    : state_(std::make_shared<State>()) {
  state_->index = index;
  state_->documents = documents;
}

TermViewSection::~TermViewSection() = default;

// Call this before the actions are built, or they will lack the ignore action and report that
// mentions cannot be linked.
void TermViewSection::useMentionCommands(std::weak_ptr<editor_integration::TermMentionCommands> commands) {
  state_->mentions = std::move(commands);
}

// Lets code outside the view start the same edit; without a live home or term operations it does
// nothing.
void TermViewSection::editAliasExpansion(const std::string& termId, const std::string& aliasId) {
  if (!state_->home || state_->home->disposed()) return;
  if (const auto terms = state_->termOperations(state_))
    terms->editAliasExpansion(state_->home, termId, aliasId);
}

// The view receives a copy of this callback when its actions are built, so a later change does not
// reach a view that already exists.
void TermViewSection::showHistoryWith(std::function<void(const std::string&)> history) {
  state_->history = std::move(history);
}

// Can be called again with other people operations. The new ones are stored first, then the old
// term operations are dropped, since they are bound to the previous ones, and replacements are
// made at once if the collections are available.
void TermViewSection::attach(std::shared_ptr<people::PeopleOperations> operations,
                             std::function<bool()> aliasesAsLinks, WiringCensus* census) {
  state_->operations = operations;
  state_->aliasesAsLinks = std::move(aliasesAsLinks);
  state_->terms = nullptr;
  state_->termOperations(state_);
  if (!census) return;
  // These hooks and the actions below are built just for the census, to see which callbacks are
  // filled; nothing keeps them. With no mention commands set by now, for example, linkTermMention
  // and changeTermMentionIgnore are both noted as false.
  const people::TermOperationHooks hooks = State::operationHooks(state_);
  census->note("term-operations", {{"scheduleIndex", bool(hooks.scheduleIndex)},
                                   {"openDocument", bool(hooks.openDocument)},
                                   {"aliasesAsLinks", bool(hooks.aliasesAsLinks)},
                                   {"log", bool(hooks.log)}});
  const people::TermViewActions actions = state_->actions(state_);
  census->note("term-view", {{"editCollectionEntity", bool(actions.editCollectionEntity)},
                             {"openEntityNote", bool(actions.openEntityNote)},
                             {"showDocumentHistory", bool(actions.showDocumentHistory)},
                             {"openTermMention", bool(actions.openTermMention)},
                             {"linkTermMention", actions.linksTermMentions},
                             {"changeTermMentionIgnore", bool(actions.changeTermMentionIgnore)},
                             {"editAliasExpansion", bool(actions.editAliasExpansion)},
                             {"adoptTermSuggestion", bool(actions.adoptTermSuggestion)},
                             {"changeTermSuggestionDismissed", bool(actions.changeTermSuggestionDismissed)},
                             {"openTermSuggestionSample", bool(actions.openTermSuggestionSample)}});
}

// Hands the shared State to the section helper along with a factory for the view. The flags arrive
// as a function, so the view can ask for current values, while the actions are moved in once. The
// view is created with a parent widget, which owns and deletes it under Qt's rules.
frame::SectionContent TermViewSection::content() {
  return stateSectionContent<people::TermView, people::TermViewFlags>(
      "terms-section", state_,
      [](home::HomeScreen& home, State&, people::TermViewActions actions,
         std::function<people::TermViewFlags()> flags, QWidget* parent) {
        return new people::TermView(home.mirror().container(), std::move(actions), std::move(flags), parent);
      });
}

}  // namespace qavro::host
