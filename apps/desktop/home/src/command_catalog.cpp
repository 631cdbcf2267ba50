/*
 * Answers, for a command id, which contexts the command needs and how its effect is taken back.
 * catalogueGroups() is the one source: it pairs each shared CommandSpec with its ids, and
 * catalogue() and catalogueIds() are derived from it on first use. commandSpecFor() looks in that
 * map first and then tries two patterns, for the sections and the block styles, whose ids are not
 * listed. The specs are constants of this namespace, so the pointers handed out stay valid for the
 * whole run.
 */
#include "desktop_home/command_catalog.h"

#include <map>
#include <set>

#include "desktop_i18n/l10n.h"

namespace qavro::home::command_catalog {
namespace {

using C = CommandContext;
using U = UndoBehavior;

// One spec with the ids that share it. Both sides are borrowed: the pointer leads to a constant
// below and the ids view string literals, so neither may come from a temporary.
struct CatalogueGroup {
  const CommandSpec* spec;
  std::vector<std::string_view> ids;
};

// The shared CommandSpec values, one constant each.
const CommandSpec kAppNoneSpec{{C::app}, U::none, {}};
// Each constant reads as the required contexts, the way back and the id of the undoing command,
// which is empty here as nothing but U::dedicated uses it.
const CommandSpec kAppConfirmedSpec{{C::app}, U::confirmed, {}};
const CommandSpec kVaultTrashSpec{{C::vault}, U::trash, {}};
const CommandSpec kVaultRevisionHistorySpec{{C::vault}, U::revisionHistory, {}};
const CommandSpec kVaultNoneSpec{{C::vault}, U::none, {}};
const CommandSpec kVaultConfirmedSpec{{C::vault}, U::confirmed, {}};
const CommandSpec kDocumentTrashSpec{{C::document}, U::trash, {}};
const CommandSpec kDocumentRevisionHistorySpec{{C::document}, U::revisionHistory, {}};
const CommandSpec kDocumentNoneSpec{{C::document}, U::none, {}};
const CommandSpec kEditorEditorUndoSpec{{C::editor}, U::editorUndo, {}};
const CommandSpec kEditorNoneSpec{{C::editor}, U::none, {}};
const CommandSpec kEditorSelectionEditorUndoSpec{{C::editor, C::selection}, U::editorUndo, {}};
// U::dedicated needs the third value: it names the command that takes the step back, here
// knowledge.undoResult, which is itself listed under kDocumentNoneSpec.
const CommandSpec kEditorSelectionDedicatedSpec{
    {C::editor, C::selection}, U::dedicated, std::string_view("knowledge.undoResult")};
const CommandSpec kEditorSelectionNoneSpec{{C::editor, C::selection}, U::none, {}};
const CommandSpec kEditorTaskEditorUndoSpec{{C::editor, C::task}, U::editorUndo, {}};
const CommandSpec kEditorTaskDedicatedSpec{
    {C::editor, C::task}, U::dedicated, std::string_view("knowledge.undoResult")};
const CommandSpec kEditorTaskNoneSpec{{C::editor, C::task}, U::none, {}};
const CommandSpec kEditorReferenceNoneSpec{{C::editor, C::reference}, U::none, {}};

const std::vector<CatalogueGroup>& catalogueGroups() {
  // Built once on the first call and never changed afterwards, which lets the other functions take
  // views and pointers from it without copying.
  static const std::vector<CatalogueGroup> groups = [] {
    std::vector<CatalogueGroup> all;
    // Takes the spec by reference and keeps its address, so the argument must be one of the
    // constants above and not a value written in the call.
    const auto add = [&all](const CommandSpec& spec, std::initializer_list<std::string_view> ids) {
      all.push_back(CatalogueGroup{&spec, std::vector<std::string_view>(ids)});
    };
    add(kAppNoneSpec, {"app.licenses", "app.checkForUpdates", "diagnostics.export", "settings.appearance",
                       "settings.shortcuts", "workspace.settings", "help.privacy", "help.features",
                       "vault.create", "vault.open", "vault.openRecent", "help.gettingStarted",
                       "operation.cancel", "notice.closeAll", "help.startTour", "help.skipTour"});
    add(kAppConfirmedSpec, {"app.cleanLocalData"});
    // These make something new, so the way back is to put the result in the trash rather than to
    // restore an older version.
    add(kVaultTrashSpec,
        {"document.create", "capture.appointment", "document.createMeeting", "document.newFromTemplate",
         "import.text", "import.html", "import.document", "import.folder"});
    // These change stored content of the vault, and the user is told that the earlier version
    // stays in the history.
    add(kVaultRevisionHistorySpec,
        {"person.merge", "person.create", "project.create", "topic.create", "term.create", "task.createInbox",
         "search.saveView", "tasks.bulkEdit", "entity.edit", "person.setSelf", "person.clearSelf",
         "person.undoMerge", "term.aliasSettings", "trash.restore", "term.mentions"});
    // U::none means that no stored content changes, which also covers commands that write
    // elsewhere, such as export.readable and vault.backup.
    add(kVaultNoneSpec, {"navigation.quickOpen",
                         "navigation.back",
                         "navigation.forward",
                         "focus.nextPane",
                         "search.global",
                         "view.openSecond",
                         "view.closeSecond",
                         "view.toggleNavigation",
                         "view.toggleDocumentList",
                         "view.widenList",
                         "view.narrowList",
                         "view.widenInspector",
                         "view.narrowInspector",
                         "view.widenSecond",
                         "view.narrowSecond",
                         "export.readable",
                         "vault.backup",
                         "vault.backupSchedule",
                         "vault.rescan",
                         "vault.close",
                         "vault.reveal",
                         "vault.checkIntegrity",
                         "index.retry",
                         "view.inboxOnly",
                         "search.filter",
                         "search.filterModified",
                         "search.toggleLiteral",
                         "search.toggleArchived",
                         "search.toggleMatchAll",
                         "search.resetFilters",
                         "search.syntaxHelp",
                         "search.openView",
                         "tasks.view",
                         "tasks.group",
                         "tasks.filter",
                         "tasks.resetFilters",
                         "tasks.clearSelection",
                         "tasks.weeklyReview",
                         "entity.openNote",
                         "entity.history",
                         "person.show",
                         "trash.history",
                         "conflict.inspect",
                         "vault.explainIncomplete"});
    // The user is told that these ask first, so a command added here has to do so before it acts.
    add(kVaultConfirmedSpec, {"vault.restore", "vault.storage", "vault.mirrorEdits", "search.deleteView"});
    add(kDocumentTrashSpec, {"document.trash"});
    add(kDocumentRevisionHistorySpec,
        {"document.changeType", "document.saveTemplate", "document.rename", "document.assign",
         "document.supersede", "document.unsupersede", "document.saveNow", "meeting.setDate",
         "meeting.setStart", "meeting.setEnd", "meeting.removeEnd", "meeting.addParticipant",
         "meeting.removeParticipant", "meeting.setTimeZone"});
    add(kDocumentNoneSpec, {"document.history",
                            "graph.showDocument",
                            "document.print",
                            "document.exportPdf",
                            "document.exportMarkdown",
                            "document.exportWord",
                            "document.share",
                            "search.inDocument",
                            "view.toggleDoneTasks",
                            "view.toggleInspector",
                            "view.revealInList",
                            "view.inspector.details",
                            "view.inspector.outline",
                            "view.inspector.links",
                            "view.inspector.history",
                            "knowledge.undoResult",
                            "knowledge.redoResult",
                            "document.exportDraft",
                            "view.toggleMeetingDetails",
                            "document.openParent",
                            "document.openChild",
                            "document.openSupersession"});
    add(kEditorEditorUndoSpec, {"document.insertPlaceholder",
                                "insert.date",
                                "insert.time",
                                "insert.dateTime",
                                "insert.weekday",
                                "insert.tomorrow",
                                "insert.yesterday",
                                "insert.week",
                                "insert.timestamp",
                                "insert.documentTitle",
                                "search.replaceInDocument",
                                "link.insertEmbed",
                                "link.insertWebCard",
                                "term.expandAlias",
                                "block.toggleTask",
                                "block.moveUp",
                                "table.rowAbove",
                                "table.rowBelow",
                                "table.columnLeft",
                                "table.columnRight",
                                "table.deleteRow",
                                "table.deleteColumn",
                                "table.delete",
                                "block.moveDown",
                                "block.insertDivider",
                                "block.insertTable",
                                "edit.paste",
                                "attachment.add",
                                "image.insert",
                                "search.replaceCurrent",
                                "search.replaceAll",
                                "code.setLanguage"});
    add(kEditorNoneSpec, {"navigation.nextHeading", "navigation.previousHeading", "link.copyBlock",
                          "term.openAtCursor", "block.menu", "edit.undo", "edit.redo", "search.findNext",
                          "search.findPrevious", "search.closeFind", "attachment.openAtCursor"});
    // Both contexts are listed, the editor and a selection in it; edit.copy shares them but
    // changes nothing and so has its own group.
    add(kEditorSelectionEditorUndoSpec,
        {"link.insert", "format.bold", "format.italic", "format.underline", "format.strike",
         "format.highlight", "format.code", "format.webLink", "edit.cut"});
    add(kEditorSelectionDedicatedSpec, {"block.extractSelection"});
    add(kEditorSelectionNoneSpec, {"edit.copy"});
    add(kEditorTaskEditorUndoSpec,
        {"task.toggleComplete", "task.addChild", "task.completeWithChildren", "task.setDue",
         "task.setRecurrence", "task.addReminder", "task.setStatus", "task.setPriority", "task.assign",
         "task.removeDue", "task.removeReminder"});
    add(kEditorTaskDedicatedSpec, {"task.extractResult"});
    add(kEditorTaskNoneSpec, {"task.toggleDetails"});
    add(kEditorReferenceNoneSpec, {"link.openInSecondView", "link.openAtCursor", "link.previewAtCursor"});
    return all;
  }();
  return groups;
}

// Flat lookup from id to spec, derived from the groups. emplace() keeps the first entry, so an id
// listed in two groups would answer with the earlier one.
const std::map<std::string_view, const CommandSpec*>& catalogue() {
  static const auto map = [] {
    std::map<std::string_view, const CommandSpec*> built;
    for (const CatalogueGroup& group : catalogueGroups())
      for (std::string_view id : group.ids)
        built.emplace(id, group.spec);
    return built;
  }();
  return map;
}

// The specs for the two id patterns. They repeat the values of kVaultNoneSpec and
// kEditorEditorUndoSpec but belong to no group, so distinctSpecs() does not count them.
const CommandSpec kSectionSpec{{C::vault}, U::none, {}};
const CommandSpec kBlockStyleSpec{{C::editor}, U::editorUndo, {}};

// Accepts the prefix of 18 characters plus exactly one digit: navigation.section7 has 19 and
// passes, navigation.section10 has 20 and fails. The length test comes first, so back() is never
// asked of an empty view.
bool isSectionCommand(std::string_view id) {
  constexpr std::string_view prefix = "navigation.section";
  return id.size() == prefix.size() + 1 && id.starts_with(prefix) && id.back() >= '0' && id.back() <= '9';
}

}  // namespace

// A listed id wins over the patterns. Null means that the id is unknown here, and callers must
// test for it, as the palette does before it reads the way back.
const CommandSpec* commandSpecFor(std::string_view commandId) {
  const auto& map = catalogue();
  if (const auto found = map.find(commandId); found != map.end()) return found->second;
  if (isSectionCommand(commandId)) return &kSectionSpec;
  // Any ending is accepted, so a further block style needs no entry here.
  if (commandId.starts_with("format.style.")) return &kBlockStyleSpec;
  return nullptr;
}

// Gives the sentence that the palette adds under its selected row. A value without a case falls
// through to the empty text at the end, so a new one needs its sentence here.
std::string undoDescription(UndoBehavior undo) {
  switch (undo) {
    case U::editorUndo:
      return l10n::tr("Mit Rückgängig zurücknehmbar");
    case U::trash:
      return l10n::tr("Über den Papierkorb umkehrbar");
    case U::revisionHistory:
      return l10n::tr("Frühere Version bleibt im Verlauf");
    case U::dedicated:
      return l10n::tr("Eigener Befehl zum Zurücknehmen");
    case U::none:
      return l10n::tr("Ändert keine gespeicherten Inhalte");
    case U::confirmed:
      return l10n::tr("Fragt vorher nach");
  }
  return {};
}

// Ids in group order, not sorted. Section and block style ids are missing because patterns match
// them, so a check that each command has a spec has to ask commandSpecFor() instead of searching
// this list.
const std::vector<std::string_view>& catalogueIds() {
  static const auto ids = [] {
    std::vector<std::string_view> all;
    for (const CatalogueGroup& group : catalogueGroups())
      all.insert(all.end(), group.ids.begin(), group.ids.end());
    return all;
  }();
  return ids;
}

// Counts groups, which equals the number of different specs only while each spec is added once; 18
// at present.
std::size_t distinctSpecs() { return catalogueGroups().size(); }

}  // namespace qavro::home::command_catalog
