#pragma once

// The two context menus the home screen shows for the document list: the
// menu of one document row ("Öffnen", "Zuordnen…", sharing, the exports,
// "In den Papierkorb…") and the menu of the list's empty area (new note,
// meeting, from a type or template, import; tree or flat view and the
// orders).
//
// Both menus act only after they have closed, and only while `shown` still
// holds. They change nothing themselves: a document entry runs
// `StructureActions::runDocumentAction`, a view entry one of the
// `BackgroundHandlers`, and a creation entry is a command id for
// `BackgroundHandlers::runCommand`.
//
// Threads: user-interface thread only.

#include <QRect>
#include <QVariant>
#include <functional>
#include <string>

#include "desktop_document_list/document_list_view.h"
#include "desktop_document_list/structure_actions.h"
#include "desktop_ui/menu.h"

class QWidget;

namespace qavro::document_list {

// What a choice of the empty-area menu runs.
struct BackgroundHandlers {
  std::function<void(bool tree)> storeStructure;
  std::function<void(bool byActivity)> storeActivityOrder;
  std::function<void(DocumentSort sort)> storeSort;
  std::function<void(const std::string& commandId)> runCommand;
};

// The structure and order entries that the view menu and the empty-area
// menu share, appended to `entries`; the keys name the toggle, the tree
// order and the prefix of a flat sort ("<prefix><sort name>"). Without
// `toggle` the entry that switches between tree and list is left out.
struct StructureEntryKeys {
  const char* toggle;
  const char* treeOrder;
  const char* sortPrefix;
};
void appendStructureEntries(ui::MMenuEntries& entries, const ListPreferences& preferences,
                            const StructureEntryKeys& keys, bool toggle = true);

// The empty-area menu: the four creation and import entries (disabled
// while `disabled` holds, or when `runs` does not run their command), a
// divider and the structure and order entries.
ui::MMenuEntries backgroundMenuEntries(const ListPreferences& preferences, bool disabled,
                                       const std::function<bool(const std::string& commandId)>& runs);

// Runs a choice of the empty-area menu with the preferences read when it
// opened: "toggle-structure" stores the opposite view, "structure-sort" the
// opposite tree order, "sort:<name>" a known flat order (an unknown name
// does nothing), any other value is a command id. Invalid: nothing.
void runBackgroundChoice(const QVariant& value, const ListPreferences& read,
                         const BackgroundHandlers& handlers);

// Shows the empty-area menu under `anchor` (screen-reader label "Dokumente").
void showBackgroundMenu(QWidget* opener, const QRect& anchor, const ListPreferences& preferences,
                        bool disabled, const std::function<bool(const std::string& commandId)>& runs,
                        BackgroundHandlers handlers, std::function<bool()> shown);

// The document menu: the shared document actions with "Zuordnen…" and
// "In den Papierkorb…" disabled while `disabled` holds, and every entry
// whose value `actions` does not offer disabled.
ui::MMenuEntries documentContextEntries(bool disabled, const StructureActions& actions);
// The menu's screen-reader label: "Aktionen für {0}" with `title`, or with
// "Ohne Titel" when it is empty.
QString documentMenuLabel(const std::string& title);
// Shows it under `anchor` with that label; the chosen entry runs
// `actions.runDocumentAction` with the document, its value and the anchor.
void showDocumentContextMenu(QWidget* opener, const QRect& anchor, const std::string& documentId,
                             const std::string& title, bool disabled, StructureActions actions,
                             std::function<bool()> shown);

}  // namespace qavro::document_list
