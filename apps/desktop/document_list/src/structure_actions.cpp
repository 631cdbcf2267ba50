/*
 * Builds the menus of the document list and carries out what was chosen in them. The menu builders
 * give each item a string value, and the functions that run a choice compare that string to call
 * the matching StructureActions callback, so a value has to be changed in both places.
 * offeredEntries() can disable items of a built menu. Choices that need a target first ask a
 * picker and go on in its callback through whenDone(), which stays silent on failure.
 * inertActions() supplies callbacks that only report their name or give empty results.
 */
#include "desktop_document_list/structure_actions.h"

#include <QGuiApplication>

#include "desktop_i18n/l10n.h"
#include "list_texts.h"

namespace qavro::document_list {
namespace {

using ui::MIcon;
using ui::MMenuDivider;
using ui::MMenuEntries;
using ui::MMenuHeader;
using ui::MMenuItem;

// The German label is the key for the translation lookup and is translated when the menu is built;
// value is what the run functions later compare.
MMenuItem item(const char* key, const char* value, const char* label, const char* icon = nullptr) {
  MMenuItem entry;
  entry.key = key;
  entry.value = QString(value);
  entry.label = trq(label);
  if (icon) entry.icon = MIcon::outlined(icon);
  return entry;
}

MMenuItem checkedItem(const char* key, const char* value, const char* label, bool checked) {
  MMenuItem entry = item(key, value, label);
  entry.checked = checked;
  return entry;
}

// Runs `then` with the value of `result` once it is there; a failure (the
// operation reported it itself) counts as nothing.
template <typename T, typename Then>
void whenDone(const device::AsyncResult<T>& result, Then then) {
  // The callback holds its own copy of the result, because the caller's may be gone by the time it
  // is ready. It is mutable so that then may change its own captures.
  result.whenReady([result, then = std::move(then)]() mutable {
    if (result.failure()) return;
    then(result.get());
  });
}

// Already completed, so code waiting on it goes on and sees an operation that did not succeed.
Done falseResult() { return Done::completed(false); }

}  // namespace

// Fills the callbacks with ones that change nothing. They pass their own name to missing, except
// suggestFiling and recentPlaces, which just answer with an empty list; those with a Done result
// report false.
StructureActions inertActions(std::function<void(const std::string&)> missing) {
  // The lambdas below copy note, and with it missing, so the actions can outlive this call; an
  // empty missing is allowed.
  auto note = [missing](const char* name) {
    if (missing) missing(name);
  };
  StructureActions a;
  a.runDocumentAction = [note](const std::string&, const std::string&, const QRect&) {
    note("runDocumentAction");
  };
  a.newNote = [note](const std::string&) { note("newNote"); };
  a.newEntity = [note](const std::string&, const std::string&) { note("newEntity"); };
  a.editEntity = [note](const std::string&, const std::string&) { note("editEntity"); };
  a.openEntity = [note](const std::string&, const std::string&) { note("openEntity"); };
  // The comma operator runs note() for its effect and returns the right-hand side.
  a.moveEntity = [note](const std::string&, const MaybeId&) { return note("moveEntity"), falseResult(); };
  a.pinEntity = [note](const std::string&, bool) { return note("pinEntity"), falseResult(); };
  a.setEntityStatus = [note](const std::string&, const std::string&) {
    return note("setEntityStatus"), falseResult();
  };
  a.archiveEntity = [note](const std::string&, const std::string&) { note("archiveEntity"); };
  a.fileDocument = [note](const std::string&, const std::string&, const MaybeId&, bool) {
    return note("fileDocument"), falseResult();
  };
  a.removeFiling = [note](const std::string&, const std::string&) {
    return note("removeFiling"), falseResult();
  };
  a.setPrimary = [note](const std::string&, const std::string&) { return note("setPrimary"), falseResult(); };
  a.assignDocument = [note](const std::string&) { note("assignDocument"); };
  a.suggestFiling = [](const std::string&) {
    return device::AsyncResult<std::vector<std::string>>::completed(std::vector<std::string>{});
  };
  a.recentPlaces = [] { return std::vector<std::string>{}; };
  a.newFromTemplate = [note](const std::string&) { note("newFromTemplate"); };
  a.mergeEntity = [note](const std::string&) { note("mergeEntity"); };
  a.bulkFile = [note](const std::vector<std::pair<std::string, MaybeId>>&, const MaybeId&, bool) {
    return note("bulkFile"), falseResult();
  };
  a.bulkEntities = [note](const std::vector<std::string>&, const BulkEntityOptions&) {
    return note("bulkEntities"), falseResult();
  };
  return a;
}

// Asks the window system for the keys held right now, as the modifiers Qt remembers come from the
// last event it received and can be out of date during a drag.
bool dropKeeps() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier); }

// The values answer to the branches of runEntityChoice(). Pin keeps one value for both of its
// labels, because the direction is worked out from entity.pinned when the choice is run.
MMenuEntries entityMenuEntries(const EntityMenuState& entity) {
  MMenuItem note = item("structure-menu-new-note", "note", "Neue Notiz hier", "note_add");
  note.detail = "Ctrl+N";
  return {
      note,
      item("structure-menu-new-project", "project", "Neues Projekt darin", "create_new_folder"),
      item("structure-menu-new-topic", "topic", "Neues Thema darin", "grid_view"),
      item("structure-menu-template", "template", "Neues Projekt aus Vorlage darin", "dashboard_customize"),
      MMenuDivider{},
      item("structure-menu-overview", "overview", "Übersicht öffnen", "dashboard"),
      item("structure-menu-edit", "edit", "Umbenennen und bearbeiten…", "edit"),
      item("structure-menu-move", "move", "Verschieben nach…", "drive_file_move"),
      item("structure-menu-pin", "pin", entity.pinned ? "Nicht mehr anheften" : "Oben anheften", "push_pin"),
      MMenuDivider{},
      MMenuHeader{trq("Status")},
      checkedItem("structure-menu-active", "active", "Aktiv", !entity.paused && !entity.done),
      checkedItem("structure-menu-paused", "paused", "Pausiert", entity.paused),
      checkedItem("structure-menu-done", "done", "Abgeschlossen", entity.done),
      MMenuDivider{},
      item("structure-menu-merge", "merge", "Zusammenführen mit…", "merge"),
      [] {
        MMenuItem archive = item("structure-menu-archive", "archive", "Archivieren", "inventory_2");
        archive.destructive = true;
        return archive;
      }(),
  };
}

// The values start with doc-, which runDocumentChoice() passes on unchanged to
// runDocumentAction(). With readOnly set, sharing and export stay enabled while assign and trash
// are shown disabled. The first divider is added even when open and assign are both false;
// documentRowMenuEntries() counts on it to set off what it appends.
MMenuEntries documentMenuEntries(bool readOnly, bool open, bool assign) {
  MMenuEntries entries;
  if (open) entries.push_back(item("document-menu-open", "doc-open", "Öffnen", "open_in_new"));
  if (assign) {
    MMenuItem entry = item("document-menu-assign", "doc-assign", "Zuordnen…", "folder_open");
    entry.enabled = !readOnly;
    entries.push_back(entry);
  }
  entries.push_back(MMenuDivider{});
  entries.push_back(item("document-menu-share", "doc-share", "Teilen…", "share"));
  entries.push_back(item("document-menu-pdf", "doc-pdf", "Als PDF sichern…", "picture_as_pdf"));
  entries.push_back(
      item("document-menu-markdown", "doc-markdown", "Als Markdown exportieren…", "text_snippet"));
  entries.push_back(item("document-menu-word", "doc-word", "Als Word-Dokument exportieren…", "article"));
  entries.push_back(MMenuDivider{});
  MMenuItem trash = item("document-menu-trash", "doc-trash", "In den Papierkorb…", "delete");
  trash.enabled = !readOnly;
  trash.destructive = true;
  entries.push_back(trash);
  return entries;
}

// The filing items carry values without the doc- prefix, so that runDocumentChoice() handles them
// itself. That is why assign and doc-assign go different ways: the first to assignDocument(), the
// second to runDocumentAction().
MMenuEntries documentRowMenuEntries(const DocumentMenuState& document) {
  MMenuEntries entries{item("document-menu-open", "doc-open", "Öffnen", "open_in_new"), MMenuDivider{}};
  if (document.ownerId)
    entries.push_back(item("document-menu-move", "move", "Verschieben nach…", "drive_file_move"));
  entries.push_back(item("document-menu-add", "add", "Auch ablegen unter…", "add_link"));
  if (document.ownerIsProject && document.marked) {
    entries.push_back(item("document-menu-primary", "primary", "Als Hauptprojekt festlegen", "star_outline"));
  }
  if (document.ownerId) {
    MMenuItem remove = item("document-menu-remove", "remove", "Aus „{0}“ entfernen", "link_off");
    // item() translates the label without arguments, so the text with the owner's name put in
    // replaces it here.
    remove.label = trq("Aus „{0}“ entfernen", {document.ownerName});
    entries.push_back(remove);
  }
  entries.push_back(MMenuDivider{});
  entries.push_back(item("document-menu-assign", "assign", "Zuordnen…", "folder_open"));
  for (auto& entry : documentMenuEntries(false, false, false))
    entries.push_back(std::move(entry));
  return entries;
}

// A block is left out when its count is zero, so a mixed selection gets both headers and an empty
// one gives an empty menu. The prefixes doc- and entity- keep the two moves apart.
MMenuEntries selectionMenuEntries(std::size_t documents, std::size_t entities) {
  MMenuEntries entries;
  if (documents > 0) {
    entries.push_back(MMenuHeader{trq("{0} Dokumente", {std::to_string(documents)})});
    entries.push_back(item("selection-documents-move", "doc-move", "Verschieben nach…"));
    entries.push_back(item("selection-documents-add", "doc-add", "Auch ablegen unter…"));
    entries.push_back(item("selection-documents-remove", "doc-remove", "Aus ihrer Ablage hier entfernen"));
  }
  if (entities > 0) {
    entries.push_back(MMenuHeader{trq("{0} Projekte und Themen", {std::to_string(entities)})});
    entries.push_back(item("selection-entities-move", "entity-move", "Verschieben nach…"));
    entries.push_back(item("selection-entities-pin", "entity-pin", "Oben anheften"));
    entries.push_back(item("selection-entities-unpin", "entity-unpin", "Nicht mehr anheften"));
    entries.push_back(item("selection-entities-paused", "entity-paused", "Pausieren"));
    entries.push_back(item("selection-entities-done", "entity-done", "Abschließen"));
    entries.push_back(item("selection-entities-active", "entity-active", "Aktiv"));
    MMenuItem archive = item("selection-entities-archive", "entity-archive", "Archivieren");
    archive.destructive = true;
    entries.push_back(archive);
  }
  return entries;
}

// Items are disabled rather than removed, and none is enabled that was off before. Headers and
// dividers are not MMenuItem and pass unchanged; without an offers callback the whole menu does.
MMenuEntries offeredEntries(MMenuEntries entries, const StructureActions& actions) {
  if (!actions.offers) return entries;
  for (auto& entry : entries) {
    if (auto* item = std::get_if<MMenuItem>(&entry);
        item && !actions.offers(item->value.toString().toStdString())) {
      // Says why at the row's end: nothing in the window runs it yet.
      item->enabled = false;
      item->detail = trq("Nicht verfügbar");
    }
  }
  return entries;
}

void runEntityChoice(const StructureActions& actions, const EntityMenuState& entity, const QVariant& value,
                     const MoveEntity& move) {
  if (!value.isValid()) return;
  const std::string choice = value.toString().toStdString();
  if (choice == "note") {
    actions.newNote(entity.id);
  } else if (choice == "project" || choice == "topic") {
    actions.newEntity(choice, entity.id);
  } else if (choice == "template") {
    actions.newFromTemplate(entity.id);
  } else if (choice == "overview") {
    actions.openEntity(entity.kind, entity.id);
  } else if (choice == "edit") {
    actions.editEntity(entity.kind, entity.id);
  } else if (choice == "move") {
    // The caller supplies the picker for a move; without one the choice does nothing.
    if (move) move();
  } else if (choice == "pin") {
    actions.pinEntity(entity.id, !entity.pinned);
  } else if (choice == "active" || choice == "paused" || choice == "done") {
    // These values double as the status names handed to the action.
    actions.setEntityStatus(entity.id, choice);
  } else if (choice == "archive") {
    actions.archiveEntity(entity.kind, entity.id);
  } else if (choice == "merge") {
    actions.mergeEntity(entity.id);
  }
}

// A value that matches no branch is ignored, and so are primary and remove without an owner, since
// the owner is half of what they act on.
void runDocumentChoice(const StructureActions& actions, const DocumentMenuState& document,
                       const QVariant& value, const QRect& anchor, const PickForDocument& pick) {
  if (!value.isValid()) return;
  const std::string choice = value.toString().toStdString();
  if (choice.starts_with("doc-")) {
    actions.runDocumentAction(document.id, choice, anchor);
  } else if (choice == "move" || choice == "add") {
    const bool keep = choice == "add";
    const QString title = keep ? trq("„{0}“ auch ablegen unter", {document.title})
                               : trq("„{0}“ verschieben nach", {document.title});
    // Actions and document are captured by copy because the pick can finish after this function
    // has returned.
    whenDone(pick(title), [actions, document, keep](const MaybeId& target) {
      // For a document with owner P and a target Q, move calls fileDocument(id, Q, P, false) and
      // add calls fileDocument(id, Q, none, true). Without a target nothing is filed.
      if (target) actions.fileDocument(document.id, *target, keep ? std::nullopt : document.ownerId, keep);
    });
  } else if (choice == "primary" && document.ownerId) {
    actions.setPrimary(document.id, *document.ownerId);
  } else if (choice == "remove" && document.ownerId) {
    actions.removeFiling(document.id, *document.ownerId);
  } else if (choice == "assign") {
    actions.assignDocument(document.id);
  }
}

void runSelectionChoice(const StructureActions& actions,
                        const std::vector<std::pair<std::string, MaybeId>>& documents,
                        const std::vector<std::string>& entities, const QVariant& value,
                        const PickForBulk& pick, std::function<void()> cleared) {
  if (!value.isValid()) return;
  const std::string choice = value.toString().toStdString();
  // Calls cleared only after the action has reported true; after a failure or a false it is not
  // called.
  auto clearOnSuccess = [cleared](const Done& done) {
    whenDone(done, [cleared](bool ok) {
      if (ok && cleared) cleared();
    });
  };
  const std::string documentCount = std::to_string(documents.size());
  if (choice == "doc-move" || choice == "doc-add") {
    const bool keep = choice == "doc-add";
    const QString title = keep ? trq("{0} Dokumente auch ablegen unter", {documentCount})
                               : trq("{0} Dokumente verschieben nach", {documentCount});
    whenDone(pick(title, false), [=](const BulkPick& picked) {
      // Documents need a parent here, so a pick without one ends like a cancel; for entities below
      // it goes on as a move to the top level.
      if (picked.cancelled || !picked.parent) return;
      clearOnSuccess(actions.bulkFile(documents, picked.parent, keep));
    });
  } else if (choice == "doc-remove") {
    clearOnSuccess(actions.bulkFile(documents, std::nullopt, false));
  } else if (choice == "entity-move") {
    whenDone(pick(trq("{0} Einträge verschieben nach", {std::to_string(entities.size())}), true),
             [=](const BulkPick& picked) {
               if (picked.cancelled) return;
               BulkEntityOptions options;
               // Marks the parent as set, because an empty parentId alone cannot tell a move to
               // the top level from a change that leaves the parent alone, as in the branches
               // below.
               options.setParent = true;
               options.parentId = picked.parent;
               clearOnSuccess(actions.bulkEntities(entities, options));
             });
  } else if (choice == "entity-pin" || choice == "entity-unpin") {
    BulkEntityOptions options;
    options.pinned = choice == "entity-pin";
    clearOnSuccess(actions.bulkEntities(entities, options));
  } else if (choice == "entity-paused" || choice == "entity-done" || choice == "entity-active") {
    BulkEntityOptions options;
    // Cuts the 7 characters of entity-, so entity-paused gives paused, the same status names that
    // runEntityChoice() sends.
    options.status = choice.substr(7);
    clearOnSuccess(actions.bulkEntities(entities, options));
  } else if (choice == "entity-archive") {
    BulkEntityOptions options;
    options.archive = true;
    clearOnSuccess(actions.bulkEntities(entities, options));
  }
}

}  // namespace qavro::document_list
