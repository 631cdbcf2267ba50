/*
 * Carries out the window's commands for meetings, task fields, related documents, people,
 * versions, aliases and conflicts. The constructor enters each command in the command table with a
 * callback that holds the shared parts weakly. A command on a document resolves the acting session
 * and, for meetings and tasks, finds the pane that shows it; commands with several possible
 * targets build a list with the free functions, show a picker and act on the value chosen. Dialogs
 * and pickers answer later, so their callbacks look up the parts again, and the meeting ones also
 * check that vault, pane and session are still those of the start.
 */
#include "desktop_host/entity_commands_wiring.h"

#include <QDate>
#include <QPointer>
#include <QTime>
#include <algorithm>

#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/meeting_draft.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/pick_one.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_people/person_names.h"
#include "desktop_state/document_session.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_workflow/document_hierarchy.h"
#include "desktop_workflow/supersession.h"
#include "vardle_domain/text_trim.h"

namespace qavro::host {
namespace {

QString entityCommandText(const std::string& text) { return QString::fromStdString(text); }

std::vector<home::PickItem<std::string>> entityCommandItems(const std::vector<EntityCommandChoice>& choices) {
  std::vector<home::PickItem<std::string>> items;
  items.reserve(choices.size());
  // The items are filled by position: detail, label, value. The order differs in meaning from a
  // plain label and value pair, so keep it in step with PickItem.
  for (const EntityCommandChoice& choice : choices)
    items.push_back({entityCommandText(choice.detail), entityCommandText(choice.label), choice.value});
  return items;
}

}  // namespace

// Returns a function that works out the relations at each call from the current state. It refers
// to the container, which must outlive it.
std::function<home::DocumentRelations(const home::ActingSession& acting)> documentRelationsIn(
    state::Container& container) {
  // Shared, so that all copies of the returned function work with the same index.
  auto superseding = std::make_shared<workflow::SupersededByIndex>();
  return [&container, superseding](const home::ActingSession& acting) {
    home::DocumentRelations relations;
    const state::DocumentSessionPtr session =
        acting.resolve(container.read(state::document_session::documentSessionsProvider));
    const auto contents = container.read(state::read_models::vaultContentsProvider);
    const std::shared_ptr<const vardle::VaultGraph> graph = contents ? contents->graph : nullptr;
    // The empty result has no parent and empty lists, which the commands below treat as nothing to
    // open.
    if (!session || session->disposed() || !graph) return relations;
    const auto models = container.read(state::read_models::workerReadModelsProvider);
    const std::string id = session->id();
    // Every related id goes through this test: it drops the document itself and ids without a
    // current document head, so no command offers a target that cannot be found in the graph.
    const auto live = [&](const std::string& other) {
      return other != id && graph->currentDocumentHeads().contains(other);
    };
    if (const std::optional<std::string> parent = workflow::parentDocumentOf(*graph, id);
        parent && live(*parent))
      relations.parentId = parent;
    // Without read models the child list stays empty; the parent comes from the graph and does not
    // depend on them.
    if (models) relations.childIds = workflow::childDocuments(models->children, id);
    std::erase_if(relations.childIds, [&](const std::string& child) { return !live(child); });
    relations.supersedingIds = superseding->of(models, graph, id);
    std::erase_if(relations.supersedingIds, [&](const std::string& newer) { return !live(newer); });
    // Read from the session's own document, not from the graph as the parent is.
    relations.supersededIds = workflow::supersededTargets(session->document());
    std::erase_if(relations.supersededIds, [&](const std::string& older) { return !live(older); });
    return relations;
  };
}

// Lists the documents that replace this one first, then those it replaces. An id in both lists
// gives two choices that differ in their detail text.
std::vector<EntityCommandChoice> supersessionChoices(
    const home::DocumentRelations& relations, const std::function<std::string(const std::string&)>& title) {
  std::vector<EntityCommandChoice> choices;
  for (const std::string& id : relations.supersedingIds)
    choices.push_back({.detail = l10n::tr("Überholt durch"), .label = title(id), .value = id});
  for (const std::string& id : relations.supersededIds)
    choices.push_back({.detail = l10n::tr("Ersetzt"), .label = title(id), .value = id});
  return choices;
}

// One choice for each alias of the given terms. The value joins both ids with a line break: term
// "t1" and alias "a2" give "t1", a line break, then "a2". aliasSettings splits it at the first
// break, so a term id must not contain one.
std::vector<EntityCommandChoice> aliasChoices(const vardle::VaultGraph* graph,
                                              const std::vector<std::string>& termIds) {
  std::vector<EntityCommandChoice> choices;
  if (!graph) return choices;
  for (const std::string& termId : termIds) {
    const auto heads = graph->heads(termId);
    // Only a term with exactly one head has a state that can be read without choosing between
    // versions; none or several are passed over.
    if (heads.size() != 1) continue;
    const vardle::Json& state = heads.front()->state();
    // Each level is tested before the next is looked up, so a state of another shape only drops
    // the term from the list.
    const vardle::Json* data = state.isObject() ? state.find("data") : nullptr;
    const vardle::Json* aliases = data && data->isObject() ? data->find("aliases") : nullptr;
    if (!aliases || !aliases->isArray()) continue;
    const std::string name = people::entityName(graph, termId).value_or("");
    for (const vardle::Json& alias : aliases->asArray()) {
      const vardle::Json* id = alias.isObject() ? alias.find("id") : nullptr;
      if (!id || !id->isString()) continue;
      const vardle::Json* text = alias.find("text");
      // An alias without text, or with null, stays in the list under an empty label and can still
      // be chosen. Text that is not a string is shown as JSON: the number 7 becomes "7".
      const std::string label = !text || text->isNull() ? ""
                                : text->isString()      ? text->asString()
                                                        : text->dump();
      choices.push_back({.detail = name, .label = label, .value = termId + "\n" + id->asString()});
    }
  }
  return choices;
}

std::vector<EntityCommandChoice> conflictChoices(const std::vector<vault_worker::ConflictEntry>& conflicts) {
  std::vector<EntityCommandChoice> choices;
  choices.reserve(conflicts.size());
  for (const vault_worker::ConflictEntry& conflict : conflicts) {
    // A view into the conflict's own label, copied into a string below. A label of spaces only is
    // trimmed to nothing and so gets the same substitute title as a missing one.
    const std::string_view label = conflict.label ? vardle::text::trimmed(*conflict.label) : "";
    choices.push_back({.detail = l10n::tr("{0} Versionen", {conflict.versions}),
                       .label = label.empty() ? l10n::tr("Ohne Titel") : std::string(label),
                       .value = conflict.id});
  }
  return choices;
}

// Lists people, projects, topics and terms in this order. The translated word for the kind is the
// detail of each choice and also its label when the name is blank.
std::vector<EntityCommandChoice> entityChoices(
    const state::VaultContents& contents, const std::function<std::string(const std::string&)>& personName) {
  std::vector<EntityCommandChoice> choices;
  const auto add = [&](const std::vector<std::string>& ids, const char* word, auto nameOf) {
    const std::string fallback = l10n::tr(word);
    for (const std::string& id : ids) {
      // Kept in a local variable because the trimmed view on the next line points into it.
      const std::string name = nameOf(id);
      const std::string_view trimmed = vardle::text::trimmed(name);
      choices.push_back(
          {.detail = fallback, .label = trimmed.empty() ? fallback : std::string(trimmed), .value = id});
    }
  };
  const vardle::VaultGraph* graph = contents.graph.get();
  const auto collectionName = [graph](const std::string& id) { return workflow::taskFilterName(graph, id); };
  // The caller's naming function wins for people; without one they are named like projects and
  // topics.
  add(contents.people, "Person",
      [&](const std::string& id) { return personName ? personName(id) : collectionName(id); });
  add(contents.projects, "Projekt", collectionName);
  add(contents.topics, "Thema", collectionName);
  // A term without a name gives an empty string, which add replaces with the word for the kind.
  add(contents.terms, "Begriff",
      [graph](const std::string& id) { return people::entityName(graph, id).value_or(""); });
  return choices;
}

// The lists are searched in turn and the first match decides. "term" is what remains, so an id
// found in none of them is also called a term.
std::string entityKind(const state::VaultContents& contents, const std::string& id) {
  const auto among = [&id](const std::vector<std::string>& ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  if (among(contents.people)) return "person";
  if (among(contents.projects)) return "project";
  if (among(contents.topics)) return "topic";
  return "term";
}

// Label and value are the same zone name, since the chosen value goes unchanged to the pane.
std::vector<EntityCommandChoice> timeZoneChoices() {
  std::vector<EntityCommandChoice> choices;
  for (const std::string& zone : i18n::meetingTimeZones())
    choices.push_back({.detail = "", .label = zone, .value = zone});
  return choices;
}

// Suggests an end one hour after the start, as hour and minute in the meeting's zone. The day is
// dropped: a start at 23:30 normally gives the pair 0 and 30.
std::optional<std::pair<int, int>> meetingEndPreset(const vardle::Json& meeting) {
  const pane::MeetingView view = pane::meetingView(meeting);
  // An untimed meeting, a missing start or an invalid zone gives no suggestion, and setEnd then
  // opens no dialog.
  if (!view.timed || !view.start || !view.zoneValid) return std::nullopt;
  // The hour is added before the conversion to the zone, so it is an hour of elapsed time even
  // when the clocks change within it.
  const i18n::WallClock end = i18n::meetingLocalTime(*view.start + std::chrono::hours(1), view.zone);
  const auto reading = end.reading();
  // Rounding down to whole days gives midnight of that day; the difference to it is the time of
  // day, split here into hours and minutes.
  const std::chrono::hh_mm_ss time(reading - std::chrono::floor<std::chrono::days>(reading));
  return std::pair<int, int>(static_cast<int>(time.hours().count()),
                             static_cast<int>(time.minutes().count()));
}

// What the command callbacks share. They and the picker answers hold it weakly, so the wiring
// decides how long it lives.
struct EntityCommandsWiring::Parts : std::enable_shared_from_this<EntityCommandsWiring::Parts> {
  QPointer<home::HomeScreen> screen;
  state::Container* container = nullptr;
  std::weak_ptr<DocumentWiring> documents;
  EntityCommandServices services;
  std::function<home::DocumentRelations(const home::ActingSession&)> relations;

  bool shown() const { return screen && screen->mounted() && !screen->disposed(); }

  // Where a meeting command acts: the acting view's pane over its session,
  // while the window shows the vault it showed when the command started.
  struct MeetingPlace {
    // Neither pointer owns its target: a place kept by an open dialog does not keep a closed pane
    // or session alive, and stillThere notices when one is gone.
    QPointer<pane::DocumentPane> pane;
    std::weak_ptr<state::DocumentSession> session;
    std::optional<std::string> vault;
  };

  // Gives nothing while the window is busy or when the session has no meeting draft. Callers rely
  // on pane, session and draft being there when a place is returned, but only within the same
  // call; after a dialog they must ask stillThere.
  std::optional<MeetingPlace> meetingPlace(const home::ActingSession& acting) const {
    pane::DocumentPane* pane = shown() && !screen->busy() ? paneOf(acting) : nullptr;
    if (!pane || !pane->session()->draftMeeting) return std::nullopt;
    return MeetingPlace{.pane = pane, .session = pane->session(), .vault = screen->root()};
  }

  // The pane of `place` when it still shows the same meeting in the same vault.
  pane::DocumentPane* stillThere(const MeetingPlace& place) const {
    // While the dialog was open, the window may have changed vault, or the pane may have moved to
    // another document. Comparing the pane's present session with the remembered one keeps the
    // chosen value from landing in a different meeting.
    const state::DocumentSessionPtr session = place.session.lock();
    if (!shown() || screen->root() != place.vault || !place.pane || !session || session->disposed() ||
        place.pane->session() != session || !session->draftMeeting)
      return nullptr;
    return place.pane.data();
  }

  // The time dialog, then `apply` with the chosen hour and minute on the same meeting.
  void pickMeetingTime(const MeetingPlace& place, QTime initial,
                       void (pane::DocumentPane::*apply)(int hour, int minute)) {
    // The setter comes as a member pointer, so start and end share this dialog. A cancelled dialog
    // gives no time, and nothing is applied.
    ui::pickDesktopTime(place.pane, initial,
                        [weak = weak_from_this(), place, apply](std::optional<QTime> chosen) {
                          const auto parts = weak.lock();
                          pane::DocumentPane* pane = parts && chosen ? parts->stillThere(place) : nullptr;
                          if (pane) (pane->*apply)(chosen->hour(), chosen->minute());
                        });
  }

  // A picker over `choices`, then `apply` with the chosen value on the same meeting.
  void pickForMeeting(const MeetingPlace& place, const std::string& title,
                      const std::vector<EntityCommandChoice>& choices,
                      void (pane::DocumentPane::*apply)(const std::string& value)) {
    // With nothing to choose from, no picker opens and the command ends silently.
    if (choices.empty()) return;
    const auto picked =
        home::pickValue<std::string>(screen, entityCommandText(l10n::tr(title)), entityCommandItems(choices));
    // The callback keeps its own copy of the handle to read the result from. Failure is tested
    // before get(), and an empty result means that nothing was chosen.
    picked.whenReady([weak = weak_from_this(), picked, place, apply] {
      const auto parts = weak.lock();
      if (!parts || picked.failure() || !picked.get()) return;
      if (pane::DocumentPane* pane = parts->stillThere(place)) (pane->*apply)(*picked.get());
    });
  }

  void setDate(const home::ActingSession& acting) {
    const std::optional<MeetingPlace> place = meetingPlace(acting);
    if (!place) return;
    ui::pickDesktopDate(
        place->pane, std::nullopt, [weak = weak_from_this(), place](std::optional<QDate> day) {
          const auto parts = weak.lock();
          // Only a valid date goes on, so year, month and day are real calendar values when they
          // are converted to chrono types below.
          pane::DocumentPane* pane = parts && day && day->isValid() ? parts->stillThere(*place) : nullptr;
          if (pane)
            pane->changeMeetingDate(pane::Day{std::chrono::year(day->year()),
                                              std::chrono::month(static_cast<unsigned>(day->month())),
                                              std::chrono::day(static_cast<unsigned>(day->day()))});
        });
  }

  void setStart(const home::ActingSession& acting) {
    const std::optional<MeetingPlace> place = meetingPlace(acting);
    // The dialog opens at the present local time, so without a clock service there is no starting
    // value and the command does nothing.
    if (!place || !services.localNow) return;
    const auto now = services.localNow().timeOfDay();
    pickMeetingTime(*place,
                    QTime(static_cast<int>(now.hours().count()), static_cast<int>(now.minutes().count())),
                    &pane::DocumentPane::setMeetingStartTime);
  }

  void setEnd(const home::ActingSession& acting) {
    const std::optional<MeetingPlace> place = meetingPlace(acting);
    if (!place) return;
    // The lock is used without a test because meetingPlace has just found this session alive and
    // with a draft.
    const std::optional<std::pair<int, int>> preset = meetingEndPreset(*place->session.lock()->draftMeeting);
    if (!preset) return;
    pickMeetingTime(*place, QTime(preset->first, preset->second), &pane::DocumentPane::setMeetingEndTime);
  }

  void removeEnd(const home::ActingSession& acting) {
    // Acts at once on the pane just found, so no second check with stillThere is needed.
    if (const std::optional<MeetingPlace> place = meetingPlace(acting)) place->pane->removeMeetingEnd();
  }

  void addParticipant(const home::ActingSession& acting) {
    if (const std::optional<MeetingPlace> place = meetingPlace(acting)) place->pane->chooseParticipant();
  }

  void removeParticipant(const home::ActingSession& acting) {
    const std::optional<MeetingPlace> place = meetingPlace(acting);
    if (!place) return;
    // The draft is read only during this call. The choices copy ids and names, so the picker does
    // not depend on the draft staying as it is.
    const vardle::Json& meeting = *place->session.lock()->draftMeeting;
    const vardle::Json* ids = meeting.isObject() ? meeting.find("participantIds") : nullptr;
    std::vector<EntityCommandChoice> choices;
    // A missing list, or one that is not an array, leaves the choices empty, and pickForMeeting
    // then shows nothing. Entries that are not strings are skipped.
    if (ids && ids->isArray())
      for (const vardle::Json& id : ids->asArray())
        if (id.isString())
          choices.push_back(
              {.detail = "",
               .label = services.personName ? services.personName(id.asString()) : id.asString(),
               .value = id.asString()});
    // The title is passed untranslated, as pickForMeeting runs it through l10n::tr itself.
    pickForMeeting(*place, "Teilnehmer entfernen", choices, &pane::DocumentPane::removeMeetingParticipant);
  }

  void setTimeZone(const home::ActingSession& acting) {
    const std::optional<MeetingPlace> place = meetingPlace(acting);
    if (!place) return;
    pickForMeeting(*place, "Zeitzone", timeZoneChoices(), &pane::DocumentPane::changeMeetingZone);
  }

  // The pane showing the acting view's session, null without one.
  pane::DocumentPane* paneOf(const home::ActingSession& acting) const {
    // Each stage can fail: no document wiring, a hidden screen, no session or a disposed one all
    // give null. If several panes show the session, the first one is taken.
    const auto live = documents.lock();
    if (!shown() || !live) return nullptr;
    const state::DocumentSessionPtr session =
        acting.resolve(container->read(state::document_session::documentSessionsProvider));
    if (!session || session->disposed()) return nullptr;
    for (home::DocumentPaneView* view : live->panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
        return pane;
    return nullptr;
  }

  void toggleDetails(const home::ActingSession& acting) {
    pane::DocumentPane* pane = paneOf(acting);
    // Asks for a meeting draft but, unlike meetingPlace, not whether the window is busy.
    if (pane && pane->session()->draftMeeting) pane->toggleMeetingDetails();
  }

  void focusTaskFields(const home::ActingSession& acting) {
    if (pane::DocumentPane* pane = paneOf(acting)) (void)pane->focusTaskControls();
  }

  // A picker over `choices` in the open vault, then `apply` while the window
  // still shows that vault.
  void pickInVault(const std::string& title, const std::vector<EntityCommandChoice>& choices,
                   std::function<void(Parts&, const std::string&)> apply) {
    // An empty list ends the command without a picker, so callers need not test for it unless they
    // want to say something.
    if (!shown() || choices.empty()) return;
    const auto picked = home::pickInVault<std::string>(*screen, entityCommandText(l10n::tr(title)),
                                                       entityCommandItems(choices));
    // The answer may come after the parts are gone. For that reason apply receives the parts as an
    // argument: a captured this could dangle, while the locked pointer holds them until apply
    // returns.
    picked.whenReady([weak = weak_from_this(), picked, apply = std::move(apply)] {
      const auto parts = weak.lock();
      if (parts && !picked.failure() && picked.get()) apply(*parts, *picked.get());
    });
  }

  void entityHistory() {
    const std::shared_ptr<const state::VaultContents> contents = shown() ? screen->contents() : nullptr;
    if (!contents || !services.showHistory) return;
    // The picker mixes all four kinds of entity, and only the id is handed to the history service.
    pickInVault("Versionen", entityChoices(*contents, services.personName),
                [](Parts& parts, const std::string& id) {
                  if (parts.services.showHistory) parts.services.showHistory(id);
                });
  }

  void showPerson() {
    if (!shown() || screen->busy()) return;
    std::vector<EntityCommandChoice> choices;
    // The label falls back to the bare id when no naming function was supplied.
    for (const std::string& id : screen->people())
      choices.push_back(
          {.detail = "", .label = services.personName ? services.personName(id) : id, .value = id});
    pickInVault("Person", choices, [](Parts& parts, const std::string& id) {
      // Remembered before navigating; afterwards the point stored would be the person's page and
      // not the place the user came from.
      parts.screen->rememberNavigationPoint();
      // The new state is a copy of the present one with only section and person replaced.
      parts.screen->navigate([&](const state::NavigationState& now) {
        return now.copyWith({.section = state::section::kPeople, .personId = id});
      });
    });
  }

  std::string documentTitle(const std::string& id) const {
    const std::shared_ptr<const state::VaultContents> contents = shown() ? screen->contents() : nullptr;
    return workflow::taskFilterName(contents ? contents->graph.get() : nullptr, id);
  }

  // Opens `documentId` while the window shows the vault it showed at `vault`.
  void openRelated(const std::string& documentId, const std::optional<std::string>& vault) {
    const auto live = documents.lock();
    // shown() stands before the other tests because they use the screen, which may be null by
    // then.
    if (live && shown() && !screen->busy() && screen->root() == vault) (void)live->open(documentId);
  }

  void openParent(const home::ActingSession& acting) {
    if (!shown() || screen->busy()) return;
    // There is at most one parent, so it opens directly without a picker.
    if (const auto parent = relationsOf(acting).parentId) openRelated(*parent, screen->root());
  }

  void openChild(const home::ActingSession& acting) {
    if (!shown() || screen->busy()) return;
    std::vector<EntityCommandChoice> choices;
    // The relations hold only children with a current document head; if none is left, pickInVault
    // opens nothing.
    for (const std::string& id : relationsOf(acting).childIds)
      choices.push_back({.detail = "", .label = documentTitle(id), .value = id});
    pickInVault("Unterdokument", choices,
                [](Parts& parts, const std::string& id) { parts.openRelated(id, parts.screen->root()); });
  }

  void openSupersession(const home::ActingSession& acting) {
    if (!shown() || screen->busy()) return;
    // Capturing this is fine here, since supersessionChoices calls the function before it returns.
    // The picker callback below runs later and gets the parts passed in.
    const std::vector<EntityCommandChoice> choices =
        supersessionChoices(relationsOf(acting), [this](const std::string& id) { return documentTitle(id); });
    pickInVault("Ersetzung", choices,
                [](Parts& parts, const std::string& id) { parts.openRelated(id, parts.screen->root()); });
  }

  home::DocumentRelations relationsOf(const home::ActingSession& acting) const {
    // Without a relations function there is simply nothing related.
    return relations ? relations(acting) : home::DocumentRelations{};
  }

  void aliasSettings() {
    // Not offered for a vault that is open read-only, because the service called at the end edits
    // an alias.
    if (!shown() || screen->busy() || screen->vaultReadOnly() || !services.editAlias) return;
    const std::shared_ptr<const state::VaultContents> contents = screen->contents();
    if (!contents) return;
    const std::vector<EntityCommandChoice> choices = aliasChoices(contents->graph.get(), screen->terms());
    // Tested here although pickInVault also stops on an empty list, so that the user gets a
    // message instead of no reaction.
    if (choices.empty()) return screen->error(l10n::tr("Kein Begriff hat einen Alias."));
    pickInVault("Alias", choices, [](Parts& parts, const std::string& value) {
      // Undoes the joining in aliasChoices. For "t1", line break, "a2" the cut is 2: the first two
      // characters are the term id, and the alias id starts at position 3.
      const std::size_t cut = value.find('\n');
      // Asked again because the window may have become busy while the picker was open.
      if (cut != std::string::npos && parts.services.editAlias && !parts.screen->busy())
        parts.services.editAlias(value.substr(0, cut), value.substr(cut + 1));
    });
  }

  void inspectConflict() {
    if (!shown() || screen->busy() || !services.inspectConflict) return;
    const auto conflicts = screen->mirror().read(state::read_models::conflictsProvider);
    // Null means that no list of conflicts is at hand; an empty list ends the same way, inside
    // pickInVault.
    if (!conflicts) return;
    pickInVault("Konflikt", conflictChoices(*conflicts), [](Parts& parts, const std::string& id) {
      if (!parts.screen->busy() && parts.services.inspectConflict) parts.services.inspectConflict(id);
    });
  }
};

EntityCommandsWiring::EntityCommandsWiring(home::HomeScreen& screen, state::Container& container,
                                           std::shared_ptr<DocumentWiring> documents,
                                           home::CommandTable& table, EntityCommandServices services)
    : parts_(std::make_shared<Parts>()) {
  // The parts are filled in completely before the first command is registered, so no callback can
  // meet a half-built state.
  parts_->screen = &screen;
  parts_->container = &container;
  parts_->documents = documents;
  parts_->services = std::move(services);
  parts_->relations = documentRelationsIn(container);
  const std::weak_ptr<Parts> weak = parts_;
  // Turns a member function into a callback for the command table. Once the parts are gone, a
  // command that is still registered does nothing.
  const auto acting = [weak](void (Parts::*operation)(const home::ActingSession&)) {
    return [weak, operation](const home::ActingSession& on) {
      if (const auto parts = weak.lock()) ((*parts).*operation)(on);
    };
  };
  // The same for operations that need no acting session.
  const auto plain = [weak](void (Parts::*operation)()) {
    return [weak, operation] {
      if (const auto parts = weak.lock()) ((*parts).*operation)();
    };
  };
  // These are the commands that take an acting session, those for tasks and related documents
  // included. A new one needs only a row with its id and its operation.
  const std::pair<const char*, void (Parts::*)(const home::ActingSession&)> meetingRows[] = {
      {"meeting.setDate", &Parts::setDate},
      {"meeting.setStart", &Parts::setStart},
      {"meeting.setEnd", &Parts::setEnd},
      {"meeting.removeEnd", &Parts::removeEnd},
      {"meeting.addParticipant", &Parts::addParticipant},
      {"meeting.removeParticipant", &Parts::removeParticipant},
      {"meeting.setTimeZone", &Parts::setTimeZone},
      {"view.toggleMeetingDetails", &Parts::toggleDetails},
      {"task.toggleDetails", &Parts::focusTaskFields},
      {"document.openParent", &Parts::openParent},
      {"document.openChild", &Parts::openChild},
      {"document.openSupersession", &Parts::openSupersession},
  };
  // The registrations returned by the table are kept in the wiring and so last as long as it does.
  for (const auto& [id, operation] : meetingRows)
    registrations_.push_back(table.addActing(id, acting(operation)));
  registrations_.push_back(table.add("entity.history", plain(&Parts::entityHistory)));
  registrations_.push_back(table.add("person.show", plain(&Parts::showPerson)));
  registrations_.push_back(table.add("conflict.inspect", plain(&Parts::inspectConflict)));
  registrations_.push_back(table.add("term.aliasSettings", plain(&Parts::aliasSettings)));
}

// Lets go of the registrations and the parts. A dialog or picker still open then finds its weak
// pointer expired and changes nothing.
EntityCommandsWiring::~EntityCommandsWiring() = default;

}  // namespace qavro::host
