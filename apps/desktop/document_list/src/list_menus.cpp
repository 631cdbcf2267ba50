/*
 * Builds the menus of the document list and carries out the entry that was chosen. Each choice
 * comes back as a string: the structure and sort values change preferences through handlers, and
 * other values from the background menu are run as command ids. The functions that build entries
 * and runBackgroundChoice must therefore agree on these strings. The document menu uses the same
 * pattern but hands its choice to the document's actions.
 */
#include "desktop_document_list/list_menus.h"

#include <QPointer>
#include <QWidget>
#include <utility>

#include "desktop_document_list/list_reader.h"
#include "desktop_structure/tree_sort.h"
#include "list_texts.h"

namespace qavro::document_list {
namespace {

// One creation entry of the empty-area menu, run as the command `value`;
// one whose command nothing runs says so at its end.
ui::MMenuItem creationItem(const char* key, const char* value, const char* label, const char* icon,
                           bool disabled, const std::function<bool(const std::string&)>& runs) {
  // Without a lookup function the command counts as registered. An unregistered command is
  // disabled and says why; one that is registered but switched off by `disabled` is greyed out
  // without that detail.
  const bool registered = !runs || runs(value);
  return ui::MMenuItem{.value = QString(value),
                       .label = trq(label),
                       .icon = ui::MIcon::outlined(icon),
                       .detail = registered ? QString() : trq("Nicht verfügbar"),
                       .enabled = registered && !disabled,
                       .key = key};
}

}  // namespace

void appendStructureEntries(ui::MMenuEntries& entries, const ListPreferences& preferences,
                            const StructureEntryKeys& keys, bool toggle) {
  // The label and icon show the view that the choice leads to, not the present one: with the
  // structure on, the entry offers the list.
  if (toggle)
    entries.push_back(
        ui::MMenuItem{.value = QString("toggle-structure"),
                      .label = preferences.documentStructure ? trq("Als Liste zeigen")
                                                             : trq("Nach Projekten und Themen zeigen"),
                      .icon = ui::MIcon::outlined(preferences.documentStructure ? "list" : "account_tree"),
                      .key = keys.toggle});
  // The structure view knows two orders, so one entry that switches between them is enough. The
  // return leaves out the sort modes below, which belong to the flat list.
  if (preferences.documentStructure) {
    entries.push_back(ui::MMenuItem{
        .value = QString("structure-sort"),
        .label = preferences.structureByActivity ? trq("Nach Name sortieren")
                                                 : trq("Nach letzter Änderung sortieren"),
        .icon = ui::MIcon::outlined(preferences.structureByActivity ? "sort_by_alpha" : "schedule"),
        .key = keys.treeOrder});
    return;
  }
  entries.push_back(ui::MMenuHeader{trq("Sortieren nach")});
  const std::pair<DocumentSort, const char*> modes[] = {{DocumentSort::standard, "Standard"},
                                                        {DocumentSort::updated, "Zuletzt geändert"},
                                                        {DocumentSort::title, "Titel (A–Z)"},
                                                        {DocumentSort::type, "Typ"}};
  for (const auto& [mode, label] : modes) {
    // The name goes into the value and is read back by sortFromName in runBackgroundChoice, so the
    // two functions must stay inverse to each other. The key adds the caller's prefix, which lets
    // another menu use its own keys for the same modes.
    const QString name = QString::fromStdString(std::string(tree_sort::sortName(mode)));
    entries.push_back(ui::MMenuItem{.value = "sort:" + name,
                                    .label = trq(label),
                                    .checked = preferences.documentSort == mode,
                                    .key = keys.sortPrefix + name});
  }
}

// The values of the creation entries are command ids, which runBackgroundChoice passes on
// unchanged. A new entry here needs a registered command but no new branch there.
ui::MMenuEntries backgroundMenuEntries(const ListPreferences& preferences, bool disabled,
                                       const std::function<bool(const std::string& commandId)>& runs) {
  ui::MMenuEntries entries{
      creationItem("documents-menu-note", "document.create", "Neue Notiz", "note_add", disabled, runs),
      creationItem("documents-menu-meeting", "document.createMeeting", "Neues Meeting", "groups", disabled,
                   runs),
      creationItem("documents-menu-template", "document.newFromTemplate", "Neu aus Typ oder Vorlage…",
                   "library_add", disabled, runs),
      creationItem("documents-menu-import", "import.document", "Markdown- oder Word-Datei importieren…",
                   "upload_file", disabled, runs),
      ui::MMenuDivider{},
  };
  // The keys are matched to the fields by position: toggle, tree order, sort prefix.
  appendStructureEntries(
      entries, preferences,
      {"documents-menu-structure", "documents-menu-structure-sort", "documents-menu-sort-"});
  return entries;
}

// `read` holds the preferences the menu was built from. The switches store the opposite of those,
// so the outcome matches the label the user clicked even if the preference changed while the menu
// was open.
void runBackgroundChoice(const QVariant& value, const ListPreferences& read,
                         const BackgroundHandlers& handlers) {
  if (!value.isValid()) return;
  const std::string choice = value.toString().toStdString();
  if (choice.empty()) return;
  if (choice == "toggle-structure") {
    if (handlers.storeStructure) handlers.storeStructure(!read.documentStructure);
  } else if (choice == "structure-sort") {
    if (handlers.storeActivityOrder) handlers.storeActivityOrder(!read.structureByActivity);
  } else if (choice.starts_with("sort:")) {
    // The 5 is the length of "sort:". An unknown mode name is dropped here and does not reach
    // runCommand.
    if (const auto sort = tree_sort::sortFromName(choice.substr(5)); sort && handlers.storeSort)
      handlers.storeSort(*sort);
  } else if (handlers.runCommand) {
    // Must remain the last branch: it takes any value not recognised above as a command id.
    handlers.runCommand(choice);
  }
}

void showBackgroundMenu(QWidget* opener, const QRect& anchor, const ListPreferences& preferences,
                        bool disabled, const std::function<bool(const std::string& commandId)>& runs,
                        BackgroundHandlers handlers, std::function<bool()> shown) {
  // The callback keeps its own copy of the preferences and handlers because the menu closes after
  // this function has returned. `shown` is asked at that point, so a choice is dropped if the list
  // has gone in the meantime.
  ui::showMMenu(
      opener, anchor, backgroundMenuEntries(preferences, disabled, runs),
      {.semanticLabel = trq("Dokumente"), .afterClose = true},
      [preferences, handlers = std::move(handlers), shown = std::move(shown)](const QVariant& value) {
        if (value.isValid() && (!shown || shown())) runBackgroundChoice(value, preferences, handlers);
      });
}

ui::MMenuEntries documentContextEntries(bool disabled, const StructureActions& actions) {
  return offeredEntries(documentMenuEntries(disabled), actions);
}

// An empty title is replaced by the text for untitled documents, so the label still names
// something.
QString documentMenuLabel(const std::string& title) {
  return trq("Aktionen für {0}", {title.empty() ? l10n::tr(kNoTitle) : title});
}

void showDocumentContextMenu(QWidget* opener, const QRect& anchor, const std::string& documentId,
                             const std::string& title, bool disabled, StructureActions actions,
                             std::function<bool()> shown) {
  // Built before `actions` is moved into the callback below, since the entries depend on it.
  ui::MMenuEntries entries = documentContextEntries(disabled, actions);
  ui::showMMenu(
      opener, anchor, std::move(entries), {.semanticLabel = documentMenuLabel(title), .afterClose = true},
      [documentId, anchor, actions = std::move(actions), shown = std::move(shown)](const QVariant& value) {
        // A menu closed without a choice gives an invalid value. A missing `shown` counts as
        // shown.
        if (!value.isValid() || (shown && !shown())) return;
        if (actions.runDocumentAction)
          actions.runDocumentAction(documentId, value.toString().toStdString(), anchor);
      });
}

}  // namespace qavro::document_list
