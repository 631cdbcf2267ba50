#pragma once

// What the window does with people: the person dialog that creates and
// edits a person, marking the vault's own person ("Ich"), merging one person
// into another and undoing a merge, and opening (or first creating) the note
// that describes a person, project, topic or term.
//
// Every operation that writes first asks `busy` (another operation runs) and
// `readOnly` (the vault's files block writes): nothing happens, no message;
// then it saves the
// open documents (`save`; a failed save ends it silently), needs the open
// vault's writer (none: nothing happens), commits through `commit` on the
// single heads it read and reloads through `reload`.
//
// Operations (commit names) and their reports:
//   editPerson      "create_person" / "edit_person"; see below.
//   setSelfPerson   "set_self_person" on the workspace settings; `status`
//                   "„{0}“ ist jetzt als „Ich“ markiert." or "Keine Person
//                   ist mehr als „Ich“ markiert."; a failure `error`
//                   "Speichern fehlgeschlagen: {0}".
//   mergePerson     asks for the person to keep (a list 420 × 320 in a
//                   dialog 440 wide, rows keyed "merge-into-<id>"), then
//                   confirms ("confirm-merge-person"); "merge_persons";
//                   `showPerson` of the kept person and `status` "„{0}“
//                   wurde in „{1}“ zusammengeführt."; with no one else
//                   `error` "Es gibt keine andere Person, mit der
//                   zusammengeführt werden kann."; a refused plan or failed
//                   commit `error` "Zusammenführen nicht möglich: {0}".
//   undoPersonMerge "unmerge_persons"; `status` "Zusammenführung
//                   zurückgenommen." with, when later changes were left
//                   alone, their number; `error` "Zurücknehmen nicht
//                   möglich: {0}".
//   openEntityNote  opens the linked note through `openDocument` (also in a
//                   read-only vault); without a usable note creates one
//                   titled with the entity's name, filed nowhere, in one
//                   commit "create_entity_note" with the entity's link
//                   field, then opens it. "Objekt hat einen Konflikt oder
//                   ist nicht verfügbar." for an entity without one head or
//                   of another kind; "Das Objekt ist gelöscht; es bekommt
//                   keine Beschreibungsnotiz." for a deleted one (nothing is
//                   written); a failure "Beschreibungsnotiz konnte nicht
//                   angelegt werden: {0}".
//
// The person dialog (470 × 580): "Person hinzufügen" or "Person bearbeiten",
// the fields "person-name", "person-role", "person-company", "person-team",
// "person-email", "person-birthday" (its hint in the interface language) and
// the select "person-birthday-reminder"; "Abbrechen" and "Speichern" ("Speichern…"
// while saving, both disabled then). Enter in a field submits. An entry
// problem shows in the dialog (person_entries.h). A commit that fails is
// judged by the reload: when the person's single head then equals the
// working copy apart from `updatedAt`, the save counts as done; otherwise
// the dialog stays with the entries as typed and says "Inzwischen anderswo
// geändert" for a stale head or "Speichern fehlgeschlagen. Eingaben bleiben
// erhalten." for any other failure. A person without exactly one head or of
// another kind is refused before the dialog opens with `error` "Person hat
// einen Konflikt oder ist nicht verfügbar.".
//
// Every future settles on the user-interface thread, also when the window
// goes away meanwhile (then with no result).
//
// Threads: user-interface thread only.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_people/person_names.h"
#include "desktop_state/container.h"
#include "vardle_domain/json.h"
#include "vardle_storage/people/merge_write.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/outcome.h"

class QWidget;

namespace vardle {
class VaultWriter;
}

namespace qavro::people {

template <typename T>
using Answer = std::function<void(vardle::worker::Outcome<T>)>;

inline constexpr char kStaleEntries[] = "Inzwischen anderswo geändert";
inline constexpr char kSaveFailedEntriesKept[] = "Speichern fehlgeschlagen. Eingaben bleiben erhalten.";
inline constexpr char kPersonRefused[] = "Person hat einen Konflikt oder ist nicht verfügbar.";
inline constexpr char kEntityRefused[] = "Objekt hat einen Konflikt oder ist nicht verfügbar.";
inline constexpr char kEntityDeleted[] = "Das Objekt ist gelöscht; es bekommt keine Beschreibungsnotiz.";

// Whether a commit failed because an expected head was no longer current.
bool isStaleFailure(std::exception_ptr failure);

// `commit` and `reload` are required; every other hook may be empty.
struct PeopleHooks {
  std::function<bool()> busy;
  std::function<bool()> readOnly;
  std::function<device::AsyncResult<bool>()> save;
  // One transaction of `states` with `parents` (object id -> expected heads).
  std::function<void(const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
                     vardle::JsonArray states, Answer<std::string> done)>
      commit;
  std::function<void(Answer<vardle::worker::Nothing> done)> reload;
  std::function<void(const std::string& message)> error;
  std::function<void(const std::string& message)> status;
  std::function<std::string(std::exception_ptr failure)> describe;
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // New object and block ids; empty: random vault ids.
  std::function<std::string()> newId;
  // Selects the person in the people section.
  std::function<void(const std::string& personId)> showPerson;
  // Switches to the documents section and opens the document.
  std::function<void(const std::string& documentId)> openDocument;
};

class PeopleOperations : public std::enable_shared_from_this<PeopleOperations> {
 public:
  // `container` holds the open vault and outlives the operations.
  static std::shared_ptr<PeopleOperations> create(state::Container& container, PeopleHooks hooks);
  PeopleOperations(const PeopleOperations&) = delete;
  PeopleOperations& operator=(const PeopleOperations&) = delete;

  // The dialog over `place`'s window; the saved person's id, none when it
  // was cancelled or never opened. Without `personId` a new person.
  device::AsyncResult<std::optional<std::string>> editPerson(
      QWidget* place, std::optional<std::string> personId = std::nullopt);
  // Marks `personId` as the vault's own person, or clears the mark.
  device::AsyncResult<bool> setSelfPerson(std::optional<std::string> personId);
  // Asks whom `personId` merges into, confirms and merges.
  device::AsyncResult<bool> mergePerson(QWidget* place, const std::string& personId);
  // Merges without asking (the dialogs' last step).
  device::AsyncResult<bool> mergePersonInto(const std::string& personId, const std::string& keptId);
  device::AsyncResult<bool> undoPersonMerge(const std::string& redirectId);
  device::AsyncResult<bool> openEntityNote(const std::string& entityId);

  // The names in the open vault (cached with its graph).
  std::string personName(const std::string& personId);
  std::string resolvedPersonId(const std::string& personId);
  std::optional<std::string> selfPersonId();
  const std::vector<ActivePersonMerge>& activePersonMerges();

  // The commit road the dialogs of projects, topics and terms share.
  //
  // True when no operation runs, the vault is writable (or `evenReadOnly`)
  // and the open documents were saved.
  device::AsyncResult<bool> savedFirst(bool evenReadOnly = false);
  // Runs `next` after the guard and the save when the vault has a writer;
  // false otherwise.
  device::AsyncResult<bool> afterSave(std::function<device::AsyncResult<bool>()> next);
  // Commits `writes` in one transaction and reloads; fails with the
  // commit's or the reload's failure.
  device::AsyncResult<void> commitWrites(const std::vector<vardle::merges::MergeWrite>& writes,
                                         std::string operation);
  // The same commit without the reload.
  device::AsyncResult<void> commitOnly(const std::vector<vardle::merges::MergeWrite>& writes,
                                       std::string operation);
  device::AsyncResult<void> reload();
  std::shared_ptr<const state::VaultContents> contents() const;
  std::shared_ptr<const vardle::VaultWriter> writer() const;
  bool busy() const { return hooks_.busy && hooks_.busy(); }
  bool readOnly() const { return hooks_.readOnly && hooks_.readOnly(); }
  std::string newId() const;
  std::string nowText() const;
  void error(const std::string& message) const;
  void status(const std::string& message) const;
  std::string describe(std::exception_ptr failure) const;

 private:
  class PersonDialog;
  PeopleOperations(state::Container& container, PeopleHooks hooks);

  void showPersonDialog(QWidget* place, std::shared_ptr<PersonDialog> dialog,
                        device::AsyncPromise<std::optional<std::string>> promise);
  void submitPerson(const std::shared_ptr<PersonDialog>& dialog);
  std::chrono::year currentYear() const;
  // The merge's confirmation, after the person to keep was picked.
  void confirmMerge(QWidget* place, const std::string& personId, const std::string& keptId,
                    device::AsyncPromise<bool> promise);
  device::AsyncResult<bool> createEntityNote(const std::string& entityId);

  state::Container& container_;
  PeopleHooks hooks_;
  PersonNames names_;
};

}  // namespace qavro::people
