#pragma once

// The commands that edit the open meeting's fields and reach the vault's
// people, entities and conflicts:
//
//   "meeting.setDate"           the date dialog (no preset), then the pane's
//                               date change;
//   "meeting.setStart"          the time dialog preset to the local time of
//                               day now, then the pane's start change;
//   "meeting.setEnd"            the time dialog preset to one hour after the
//                               start in the meeting's zone (23:30 gives
//                               00:30), then the pane's end change;
//   "meeting.removeEnd"         the pane's end removal;
//   "meeting.addParticipant"    the pane's participant picker;
//   "meeting.removeParticipant" the picker "Teilnehmer entfernen" over the
//                               participants in stored order;
//   "meeting.setTimeZone"       the picker "Zeitzone" over the zone names;
//   "view.toggleMeetingDetails" folds or opens the pane's meeting details;
//   "task.toggleDetails"        moves the focus to the field row of the task
//                               at the caret;
//   "entity.history"            the picker "Versionen" over every person,
//                               project, topic and term, then their version
//                               history;
//   "person.show"               the picker "Person", then the people section
//                               at the chosen one;
//   "document.openParent"       opens the parent of the acting document;
//   "document.openChild"        the picker "Unterdokument" over its
//                               children, then opens the chosen one;
//   "document.openSupersession" the picker "Ersetzung" over the documents
//                               replacing it ("Überholt durch") and those it
//                               replaces ("Ersetzt"), then opens the chosen
//                               one;
//   "term.aliasSettings"        the picker "Alias" over the aliases of every
//                               term with one head (the term's name as
//                               detail), then the alias's expansion dialog;
//                               "Kein Begriff hat einen Alias." without one;
//   "conflict.inspect"          the picker "Konflikt" over the objects in
//                               conflict ("Ohne Titel" without a label,
//                               "{0} Versionen" as detail), then their
//                               inspection.
//
// Each runs on the pane of the acting view. A choice is applied only when
// the window still shows the same vault and the acting view still the same
// document; the pane's operations refuse what they refuse (read-only vault,
// a time in a clock change's gap) with their own messages.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_home/command_host.h"
#include "desktop_home/command_table.h"
#include "desktop_i18n/date_time.h"
#include "desktop_vault_worker/read_models.h"
#include "vardle_domain/json.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::state {
class Container;
struct VaultContents;
}  // namespace qavro::state

namespace vardle {
class VaultGraph;
}

namespace qavro::host {

class DocumentWiring;

// The documents related to the acting view's document in the open vault:
// the parent of its summary, its children in the document list's order,
// the live documents marking it superseded (ascending) and the live ones it
// marks superseded (in its list's order). Reads the container when called.
std::function<home::DocumentRelations(const home::ActingSession& acting)> documentRelationsIn(
    state::Container& container);

// One entry of a picker: the second line, the label, the value.
struct EntityCommandChoice {
  std::string detail;  // translated; "" for none
  std::string label;
  std::string value;
  friend bool operator==(const EntityCommandChoice&, const EntityCommandChoice&) = default;
};

// The entries of "document.openSupersession": the newer documents first
// ("Überholt durch"), then the older ones ("Ersetzt"), named by `title`.
std::vector<EntityCommandChoice> supersessionChoices(
    const home::DocumentRelations& relations, const std::function<std::string(const std::string&)>& title);

// The entries of "term.aliasSettings" for `termIds` in order: per term with
// exactly one head, each alias map with a text "id" in stored order (label
// its "text", "" when missing; detail the term's name; value the term id
// and the alias id joined by a newline).
std::vector<EntityCommandChoice> aliasChoices(const vardle::VaultGraph* graph,
                                              const std::vector<std::string>& termIds);

// The entries of "conflict.inspect", in the read model's order.
std::vector<EntityCommandChoice> conflictChoices(const std::vector<vault_worker::ConflictEntry>& conflicts);

// The entries of "entity.edit", "entity.openNote" and "entity.history":
// every person (named by `personName`, detail "Person"), then every project
// ("Projekt") and topic ("Thema") by their display names, then every term
// by its name ("Begriff"); a blank name reads as the kind ("Begriff" for a
// term). Value: the object id; the details are translated.
std::vector<EntityCommandChoice> entityChoices(
    const state::VaultContents& contents, const std::function<std::string(const std::string&)>& personName);

// "person" when `id` is among the vault's people, else "project" or "topic"
// when among those, else "term".
std::string entityKind(const state::VaultContents& contents, const std::string& id);

// The entries of "meeting.setTimeZone": every zone name of the time zone
// database, sorted, as label and value.
std::vector<EntityCommandChoice> timeZoneChoices();

// The hour and minute the end picker starts at: one hour after the start of
// a timed meeting, read in its zone; none without a readable start or a
// known zone.
std::optional<std::pair<int, int>> meetingEndPreset(const vardle::Json& meeting);

struct EntityCommandServices {
  // The local date and time now (the start picker's preset).
  std::function<i18n::DateTime()> localNow;
  // The name of a person as the window shows it.
  std::function<std::string(const std::string& personId)> personName;
  // Shows the version history of an object.
  std::function<void(const std::string& objectId)> showHistory;
  // Shows the expansion dialog of an alias of a term.
  std::function<void(const std::string& termId, const std::string& aliasId)> editAlias;
  // Shows the inspection of an object in conflict.
  std::function<void(const std::string& objectId)> inspectConflict;
};

class EntityCommandsWiring {
 public:
  // `screen`, `container` and `table` outlive the wiring.
  EntityCommandsWiring(home::HomeScreen& screen, state::Container& container,
                       std::shared_ptr<DocumentWiring> documents, home::CommandTable& table,
                       EntityCommandServices services);
  ~EntityCommandsWiring();
  EntityCommandsWiring(const EntityCommandsWiring&) = delete;
  EntityCommandsWiring& operator=(const EntityCommandsWiring&) = delete;

  struct Parts;

 private:
  std::shared_ptr<Parts> parts_;
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
