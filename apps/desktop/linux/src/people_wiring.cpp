/*
 * Creates the people operations and ties them to the screen, the documents and the command table.
 * The hooks go into the operations first; then the documents get callbacks for creating, naming
 * and opening a person, and last the commands are registered. This object holds the lasting strong
 * reference to the operations, while the callbacks hold weak ones and lock them on each call. Only
 * a picker that is still open keeps the operations alive by itself. The container is captured by
 * reference and so must outlive the callbacks and commands.
 */
#include "desktop_host/people_wiring.h"

#include <QPointer>

#include "desktop_home/home_screen.h"
#include "desktop_home/pick_one.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/entity_commands_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/people_operations.h"
#include "desktop_people/person_names.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/texts.h"

namespace qavro::host {
namespace {

using people::PeopleOperations;

// The documents' commit road, with the screen's busy and read-only marks
// apart (an entity note opens in a read-only vault too).
people::PeopleHooks peopleHooksOf(home::HomeScreen& screen,
                                  const std::shared_ptr<DocumentWiring>& documents) {
  document_list::StructureWriteHooks road = documents->structureWriteHooks();
  QPointer<home::HomeScreen> shown(&screen);
  std::weak_ptr<DocumentWiring> weak = documents;
  people::PeopleHooks hooks;
  // A screen that is gone counts as busy, and below as read-only, so that neither hook reports a
  // state in which writing could go on.
  hooks.busy = [shown] { return !shown || shown->busy(); };
  hooks.readOnly = [shown] { return !shown || shown->vaultReadOnly(); };
  hooks.save = road.save;
  hooks.commit = road.commit;
  hooks.reload = road.reload;
  hooks.error = road.error;
  hooks.status = road.status;
  hooks.describe = road.describe;
  hooks.newId = road.newId;
  hooks.showPerson = [shown](const std::string& personId) {
    if (shown)
      shown->navigate(
          [&](const state::NavigationState& now) { return now.copyWith({.personId = personId}); });
  };
  // The section is switched before the document is opened. If the screen or the documents are
  // gone, neither step happens.
  hooks.openDocument = [shown, weak](const std::string& documentId) {
    const auto live = weak.lock();
    if (!shown || !live) return;
    shown->setSection(state::section::kDocuments);
    live->open(documentId);
  };
  // The clock is not assigned here and keeps whatever default the hooks type gives it.
  return hooks;
}

// Pairs each hook's name with whether it can be called. It only tests the hooks and does not run
// them.
std::vector<HookSlot> hooksOf(const people::PeopleHooks& hooks) {
  return {{"busy", bool(hooks.busy)},
          {"readOnly", bool(hooks.readOnly)},
          {"save", bool(hooks.save)},
          {"commit", bool(hooks.commit)},
          {"reload", bool(hooks.reload)},
          {"error", bool(hooks.error)},
          {"status", bool(hooks.status)},
          {"describe", bool(hooks.describe)},
          {"clock", bool(hooks.clock)},
          {"newId", bool(hooks.newId)},
          {"showPerson", bool(hooks.showPerson)},
          {"openDocument", bool(hooks.openDocument)}};
}

// Asks for one of `ids` (named by `label`); none when cancelled or when the
// window no longer shows the vault it showed when the picker opened.
device::AsyncResult<std::optional<std::string>> pickId(
    home::HomeScreen& home, const QString& title, const std::vector<std::string>& ids,
    const std::function<QString(const std::string&)>& label,
    const std::function<QString(const std::string&)>& detail) {
  // The items keep the order of `ids`. The id is the item's value, so two people of the same name
  // can still be told apart.
  std::vector<home::PickItem<std::string>> items;
  for (const std::string& id : ids)
    items.push_back({.detail = detail(id), .label = label(id), .value = id});
  return home::pickInVault<std::string>(home, title, std::move(items));
}

// The shared pointer keeps this snapshot of the contents alive while the caller reads it, even if
// the session moves on. It is null when no vault session exists, so callers test it first.
std::shared_ptr<const state::VaultContents> contentsIn(state::Container& container) {
  const state::VaultSessionPtr session = container.read(state::vault_session::vaultSessionProvider);
  return session ? session->sharedContents() : nullptr;
}

}  // namespace

PeopleWiring::PeopleWiring(home::HomeScreen& screen, state::Container& container,
                           std::shared_ptr<DocumentWiring> documents,
                           std::shared_ptr<home::CommandTable> commands, WiringCensus* census) {
  people::PeopleHooks hooks = peopleHooksOf(screen, documents);
  // Noted before the hooks are moved into the operations; afterwards the slots could no longer be
  // relied on to show what was set.
  if (census) census->note("people", hooksOf(hooks));
  operations_ = PeopleOperations::create(container, std::move(hooks));
  QPointer<home::HomeScreen> shown(&screen);
  // Taken after operations_ is assigned, as a weak pointer made earlier would stay empty for good.
  std::weak_ptr<PeopleOperations> weak = operations_;
  documents->setPeople({
      .createPerson =
          [shown, weak](std::function<void(std::optional<std::string>)> done) {
            const auto live = weak.lock();
            // `done` is called on this path too, so the asking document gets an answer even when
            // no person can be created.
            if (!live || !shown) return done(std::nullopt);
            const auto saved = live->editPerson(shown);
            saved.whenReady([saved, done] { done(saved.failure() ? std::nullopt : saved.get()); });
          },
      .personName =
          [weak](const std::string& personId) {
            const auto live = weak.lock();
            // Falls back to the bare id, so a reference still has something to show.
            return live ? live->personName(personId) : personId;
          },
      // A reference to a person shows the people section at whom it stands
      // for; one to a deleted person who was not merged is reported as usual.
      .openPerson =
          [shown, weak, &container](const std::string& personId) {
            const auto live = weak.lock();
            const auto current = contentsIn(container);
            if (!live || !shown || !current || !current->graph) return false;
            const std::string resolved = live->resolvedPersonId(personId);
            // The check is made on the resolved id, not on the one given: if A was merged into B,
            // it is B that has to exist and be a live person. The graph also holds other kinds,
            // such as projects, which are refused here.
            const auto summary = current->graph->summary(resolved);
            if (!summary || summary->deleted || summary->kind != "person") return false;
            // Remembered before navigating, while the screen still stands at the place being left.
            shown->rememberNavigationPoint();
            // Section and person change in one step, so the people section is not shown with the
            // previous person in between.
            shown->navigate([&](const state::NavigationState& now) {
              return now.copyWith({.section = state::section::kPeople, .personId = resolved});
            });
            return true;
          },
  });
  // Comes last because the commands take their weak reference from operations_.
  registerCommands(screen, container, *commands);
}

PeopleWiring::~PeopleWiring() = default;

void PeopleWiring::registerCommands(home::HomeScreen& screen, state::Container& container,
                                    home::CommandTable& commands) {
  QPointer<home::HomeScreen> shown(&screen);
  std::weak_ptr<PeopleOperations> weak = operations_;
  // Each command tests the operations and the screen when it runs, not when it is registered, and
  // silently does nothing if either is gone. The registrations are kept as long as this object
  // lives.
  auto add = [&](const char* id, std::function<void(PeopleOperations&, home::HomeScreen&)> run) {
    registrations_.push_back(commands.add(id, [shown, weak, run] {
      const auto live = weak.lock();
      if (live && shown) run(*live, *shown);
    }));
  };
  auto personLabel = [weak](const std::string& id) {
    const auto live = weak.lock();
    return QString::fromStdString(live ? live->personName(id) : id);
  };
  auto noDetail = [](const std::string&) { return QString(); };
  // The live people, or every person, project, topic and term.
  auto peopleIds = [&container] {
    // Read each time a picker opens, so it offers the people of that moment. Without an open vault
    // the list is empty.
    const auto current = contentsIn(container);
    return current ? current->people : std::vector<std::string>{};
  };
  add("person.create", [](PeopleOperations& ops, home::HomeScreen& home) {
    QPointer<home::HomeScreen> place(&home);
    const auto saved = ops.editPerson(&home);
    saved.whenReady([saved, place] {
      const auto id = saved.failure() ? std::nullopt : saved.get();
      if (place && id)
        place->navigate([&](const state::NavigationState& now) { return now.copyWith({.personId = *id}); });
    });
  });
  add("person.merge", [=, &container](PeopleOperations& ops, home::HomeScreen& home) {
    QPointer<home::HomeScreen> place(&home);
    const auto selected = container.read(state::navigation_state::navigationProvider).personId;
    // A selected person skips the picker. The id is resolved first, since the selection may still
    // name someone who has been merged into another person.
    if (selected) return void(ops.mergePerson(&home, ops.resolvedPersonId(*selected)));
    const auto picked =
        pickId(home, ui::trq("Welche Person zusammenführen?"), peopleIds(), personLabel, noDetail);
    // The strong reference keeps the operations alive until the picker is answered; the screen is
    // held weakly and tested again.
    picked.whenReady([picked, place, live = ops.shared_from_this()] {
      if (const auto id = picked.failure() ? std::nullopt : picked.get(); id && place)
        live->mergePerson(place, *id);
    });
  });
  add("person.undoMerge", [=, &container](PeopleOperations& ops, home::HomeScreen& home) {
    std::vector<std::string> merges;
    // Holds the two names for each merge id: first the person merged away, used as the label, then
    // the one merged into, used as the detail.
    std::map<std::string, std::pair<std::string, std::string>> ends;
    for (const people::ActivePersonMerge& merge : ops.activePersonMerges()) {
      const auto current = contentsIn(container);
      // A merge whose source is not in the graph is left out too. A source without a name is
      // listed under its id.
      const auto from = current && current->graph ? current->graph->summary(merge.fromId) : std::nullopt;
      if (!from || from->kind != "person") continue;  // projects and topics merge too
      merges.push_back(merge.id);
      ends[merge.id] = {from->name.value_or(merge.fromId), ops.personName(merge.toId)};
    }
    // An empty picker would offer nothing to choose, so the screen reports a message instead.
    if (merges.empty()) return home.error(l10n::tr("Keine Zusammenführung von Personen vorhanden."));
    const auto picked = pickId(
        home, ui::trq("Welche Zusammenführung zurücknehmen?"), merges,
        [ends](const std::string& id) { return QString::fromStdString(ends.at(id).first); },
        [ends](const std::string& id) { return ui::trq("zusammengeführt in „{0}“", {ends.at(id).second}); });
    picked.whenReady([picked, live = ops.shared_from_this()] {
      if (const auto id = picked.failure() ? std::nullopt : picked.get()) live->undoPersonMerge(*id);
    });
  });
  add("person.setSelf", [=](PeopleOperations& ops, home::HomeScreen& home) {
    const auto picked = pickId(home, ui::trq("Das bin ich"), peopleIds(), personLabel, noDetail);
    picked.whenReady([picked, live = ops.shared_from_this()] {
      // Closing the picker without a choice leaves the current setting alone; clearing it is a
      // command of its own.
      if (const auto id = picked.failure() ? std::nullopt : picked.get()) live->setSelfPerson(*id);
    });
  });
  add("person.clearSelf", [](PeopleOperations& ops, home::HomeScreen&) { ops.setSelfPerson(std::nullopt); });
  add("entity.openNote", [=, &container](PeopleOperations& ops, home::HomeScreen& home) {
    const auto current = contentsIn(container);
    if (!current) return;
    std::vector<home::PickItem<std::string>> items;
    // The fields are given by position, in the order detail, label, value; detail and label are
    // both strings, so swapping them would still compile.
    for (const EntityCommandChoice& choice : entityChoices(
             *current,
             [live = ops.shared_from_this()](const std::string& id) { return live->personName(id); }))
      items.push_back(
          {QString::fromStdString(choice.detail), QString::fromStdString(choice.label), choice.value});
    const auto picked = home::pickInVault<std::string>(home, ui::trq("Notiz öffnen"), std::move(items));
    picked.whenReady([picked, live = ops.shared_from_this()] {
      if (const auto id = picked.failure() ? std::nullopt : picked.get()) live->openEntityNote(*id);
    });
  });
}

}  // namespace qavro::host
