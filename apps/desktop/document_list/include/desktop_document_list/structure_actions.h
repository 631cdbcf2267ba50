#pragma once

// The callbacks behind the document list and its menus, and the menus
// themselves: one for a project or topic, one for a document row, one for a
// multiple selection, and the shared list of document actions that the home
// screen's own document menu also shows.
//
// The list changes nothing itself: every choice ends in one callback of the
// bundle, which the home screen makes and which does, checks and reports the
// work. A cancelled menu or picker ends the action silently.
//
// Threads: user-interface thread only. Async callbacks complete there.

#include <QRect>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_structure/structure_rows.h"
#include "desktop_ui/menu.h"

class QWidget;

namespace qavro::document_list {

using Done = device::AsyncResult<bool>;
using document_structure::MaybeId;

// What `bulkEntities` changes; unset options stay as they are.
struct BulkEntityOptions {
  bool archive = false;
  bool setParent = false;
  MaybeId parentId;
  std::optional<bool> pinned;
  std::optional<std::string> status;
};

struct StructureActions {
  std::function<void(const std::string& documentId, const std::string& actionId, const QRect& anchor)>
      runDocumentAction;
  std::function<void(const std::string& entityId)> newNote;
  std::function<void(const std::string& kind, const std::string& parentId)> newEntity;
  std::function<void(const std::string& kind, const std::string& id)> editEntity;
  std::function<void(const std::string& kind, const std::string& id)> openEntity;
  std::function<Done(const std::string& id, const MaybeId& parentId)> moveEntity;
  std::function<Done(const std::string& id, bool pinned)> pinEntity;
  std::function<Done(const std::string& id, const std::string& status)> setEntityStatus;
  std::function<void(const std::string& kind, const std::string& id)> archiveEntity;
  std::function<Done(const std::string& documentId, const std::string& targetId, const MaybeId& sourceId,
                     bool keep)>
      fileDocument;
  std::function<Done(const std::string& documentId, const std::string& entityId)> removeFiling;
  std::function<Done(const std::string& documentId, const std::string& projectId)> setPrimary;
  std::function<void(const std::string& documentId)> assignDocument;
  std::function<device::AsyncResult<std::vector<std::string>>(const std::string& documentId)> suggestFiling;
  std::function<std::vector<std::string>()> recentPlaces;
  std::function<void(const std::string& entityId)> newFromTemplate;
  std::function<void(const std::string& entityId)> mergeEntity;
  std::function<Done(const std::vector<std::pair<std::string, MaybeId>>& documents, const MaybeId& targetId,
                     bool keep)>
      bulkFile;
  std::function<Done(const std::vector<std::string>& ids, const BulkEntityOptions& options)> bulkEntities;
  // Whether the home screen runs a menu value ("template", "merge",
  // "doc-share" ...); entries it does not run are shown disabled. Empty:
  // every value runs.
  std::function<bool(const std::string& value)> offers;
};

// A bundle whose every callback does nothing and whose async ones answer
// false (suggestions: none); `missing`, when given, is told the name of
// each callback that was used.
StructureActions inertActions(std::function<void(const std::string& callback)> missing = {});

// True while Alt is held: a dropped document keeps its old filing.
bool dropKeeps();

// --- Entries ---------------------------------------------------------------

struct EntityMenuState {
  std::string id;
  std::string kind;
  std::string name;
  bool done = false;
  bool paused = false;
  bool pinned = false;
};
ui::MMenuEntries entityMenuEntries(const EntityMenuState& entity);

struct DocumentMenuState {
  std::string id;
  std::string title;
  MaybeId ownerId;  // the project or topic the row is shown under
  bool ownerIsProject = false;
  std::string ownerName;  // empty when unknown
  bool marked = false;
};
ui::MMenuEntries documentRowMenuEntries(const DocumentMenuState& document);

// The shared document actions ("doc-open", "doc-assign", "doc-share" ...).
ui::MMenuEntries documentMenuEntries(bool readOnly, bool open = true, bool assign = true);

ui::MMenuEntries selectionMenuEntries(std::size_t documents, std::size_t entities);

// `entries` with every item whose value `actions` does not offer disabled,
// its detail saying "Nicht verfügbar".
ui::MMenuEntries offeredEntries(ui::MMenuEntries entries, const StructureActions& actions);

// --- Running a choice --------------------------------------------------------

// Picks an entity for a document: dialog title in, chosen id (or none) out.
using PickForDocument = std::function<device::AsyncResult<MaybeId>(const QString& title)>;
// Moves the entity after the user picked a new parent.
using MoveEntity = std::function<Done()>;

// The value chosen in an entity menu (invalid: nothing).
void runEntityChoice(const StructureActions& actions, const EntityMenuState& entity, const QVariant& value,
                     const MoveEntity& move);
void runDocumentChoice(const StructureActions& actions, const DocumentMenuState& document,
                       const QVariant& value, const QRect& anchor, const PickForDocument& pick);

// What a bulk picker answers: cancelled, the top level, or an entity.
struct BulkPick {
  bool cancelled = true;
  MaybeId parent;
};
using PickForBulk = std::function<device::AsyncResult<BulkPick>(const QString& title, bool allowTop)>;
// Runs a bulk choice; `cleared` runs when the operation answered true.
void runSelectionChoice(const StructureActions& actions,
                        const std::vector<std::pair<std::string, MaybeId>>& documents,
                        const std::vector<std::string>& entities, const QVariant& value,
                        const PickForBulk& pick, std::function<void()> cleared);

}  // namespace qavro::document_list
