#pragma once

// What the window does with projects, topics and terms: the dialog that
// creates and edits them, creating one of a name without a dialog, and the
// ready-made project with its topics and notes. The commits go the people's
// road (people_operations.h): the same guard (an operation runs or the vault
// is read-only: nothing happens, no message), the save of the open
// documents first, the writer, the commit and the reload.
//
// The dialog (470 wide, the form scrolls): "{0} hinzufügen" / "{0}
// bearbeiten" with "Projekt", "Thema" or "Begriff". Keys: "entity-name"
// (Enter saves), "entity-description"; for terms "term-alias-<id>",
// "term-alias-new-<n>", the input "term-aliases" (Enter adds; a text equal
// to a shown one ignoring case gives "„{0}“ gibt es schon." and is kept),
// "term-expands", "term-as-links" and one scope checkbox per active project
// and topic ("term-scope-<id>"); for projects and topics "entity-parent",
// "entity-goal", "entity-plan-start", "entity-plan-due" (each with
// "-clear"), "entity-plan-owner", "entity-icon-<id>",
// "entity-icon-catalog-chosen", "entity-icon-more", "entity-color-<token>"
// ("entity-color-none"), "entity-archive" (editing only); the error line
// "entity-error" and the alias error "term-alias-error"; "entity-cancel" and
// "entity-save" ("Speichern…" while saving).
//
// Saving (see collection_entities.h for what is written) commits
// "create_<kind>" or "edit_<kind>" on the heads read at opening. A changed
// parent is checked against the structure of the moment of the save. A
// commit whose answer is a failure is judged by the reloaded vault: when the
// entity's single head equals what was saved apart from `updatedAt`, the
// save is done; otherwise the dialog stays with every entry and says
// "Inzwischen anderswo geändert" (a stale head) or "Speichern fehlgeschlagen.
// Eingaben bleiben erhalten.". A commit that landed but whose reload failed
// closes the dialog and says "Gespeichert; Ansicht konnte nicht aktualisiert
// werden." in the status line. An entity without one head or of another
// kind is refused before the dialog opens: `error` "Eintrag hat einen
// Konflikt oder ist nicht verfügbar.".
//
// The template dialog (440 wide, "Projekt aus Vorlage"): the field
// "template-name" and "template-create"; six objects in one commit
// "create_project_template"; the new project heads the recent places. A
// failed commit: `error` "Änderung nicht gespeichert: {0}"; a landed commit
// whose reload failed: the id and the status "Gespeichert; Ansicht konnte
// nicht aktualisiert werden.".
//
// Threads: user-interface thread only; every future settles there.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_people/collection_entities.h"
#include "desktop_people/people_operations.h"
#include "desktop_state/container.h"

class QWidget;

namespace qavro::people {

// Every hook may be empty.
struct CollectionHooks {
  // The preference that terms insert aliases as links (default false).
  std::function<bool()> aliasesAsLinks;
  // Puts the project first among the vault's recent filing places.
  std::function<void(const std::string& entityId)> rememberPlace;
  // Selects the entity in its section and shows that section.
  std::function<void(const std::string& kind, const std::string& entityId)> showEntity;
  // Shows the icon catalogue (default: the control kit's picker).
  std::function<void(QWidget* place, const std::string& currentId,
                     std::function<void(std::optional<std::string>)> done)>
      pickIcon;
};

class CollectionOperations : public std::enable_shared_from_this<CollectionOperations> {
 public:
  // `container` holds the open vault and outlives the operations.
  static std::shared_ptr<CollectionOperations> create(state::Container& container,
                                                      std::shared_ptr<PeopleOperations> road,
                                                      CollectionHooks hooks);
  CollectionOperations(const CollectionOperations&) = delete;
  CollectionOperations& operator=(const CollectionOperations&) = delete;

  // The dialog over `place`'s window; the saved entity's id, none when it
  // was cancelled or never opened. Without `entityId` a new entity named
  // `initialName`; a term starts with a new row per text of
  // `initialAliases` that no stored alias has.
  device::AsyncResult<std::optional<std::string>> editCollectionEntity(
      QWidget* place, const std::string& kind, std::optional<std::string> entityId = std::nullopt,
      std::optional<std::string> initialName = std::nullopt, std::vector<std::string> initialAliases = {});
  // Creates a person, project, topic or term through its dialog and shows it.
  device::AsyncResult<void> createEntity(QWidget* place, const std::string& kind);
  // A project or topic of `name` (trimmed) at once, without the open
  // documents being saved; none for a blank name, without a writer, while
  // an operation runs or in a read-only vault. Fails with the commit's or
  // the reload's failure.
  device::AsyncResult<std::optional<std::string>> createCollectionNamed(const std::string& kind,
                                                                        const std::string& name);
  // The template dialog, then the six objects; the new project's id.
  device::AsyncResult<std::optional<std::string>> createProjectFromTemplate(
      QWidget* place, std::optional<std::string> parentId = std::nullopt);

  // The structure of the open vault's active projects and topics.
  StructureSnapshot structureSnapshot() const;

 private:
  class EntityDialog;
  CollectionOperations(state::Container& container, std::shared_ptr<PeopleOperations> road,
                       CollectionHooks hooks);

  void showEntityDialog(QWidget* place, std::shared_ptr<EntityDialog> dialog,
                        device::AsyncPromise<std::optional<std::string>> promise);
  void submit(const std::shared_ptr<EntityDialog>& dialog);
  void commitTemplate(const std::string& name, std::optional<std::string> parentId,
                      device::AsyncPromise<std::optional<std::string>> promise);
  bool aliasesAsLinks() const;

  state::Container& container_;
  std::shared_ptr<PeopleOperations> road_;
  CollectionHooks hooks_;
};

}  // namespace qavro::people
