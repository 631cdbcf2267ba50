/*
 * Takes stock of which hooks of the host's service structs are filled. Each hooksOf overload turns
 * one struct into a list of slots, a member name with a filled flag, and WiringCensus keeps such
 * lists by owner and joins them into one list with qualified names. The flags are a snapshot: a
 * hook that is set after hooksOf ran stays empty in the census until the struct is read and noted
 * again. The member lists are written by hand, so a member newly added to a struct is reported
 * only once it is added here too.
 */
#include "desktop_host/wiring_census.h"

#include <algorithm>

#include "desktop_document_area/document_area.h"
#include "desktop_document_list/document_list_view.h"
#include "desktop_document_list/structure_actions.h"
#include "desktop_document_list/structure_writes.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/new_document.h"
#include "desktop_documents/document_pipeline.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/host_delegate.h"
#include "desktop_lifecycle/lifecycle_services.h"

namespace qavro::host {

// One slot per member: its name as the header spells it, and whether it holds something.
#define QAVRO_CENSUS_SLOT(of, member) \
  HookSlot { #member, static_cast < bool>((of).member) }

// Takes the slots by value so that the names can be extended in place. Noted under the owner
// "list", the slot "actions.newNote" becomes "list.actions.newNote". Pass the slots as hooksOf
// returns them, because names that already carry an owner would get a second prefix.
void WiringCensus::note(const std::string& owner, std::vector<HookSlot> slots) {
  for (HookSlot& slot : slots)
    slot.hook = owner + "." + slot.hook;
  // Replaces whatever was noted for this owner before; nothing is merged, so two structs noted
  // under one owner name would leave only the later one.
  owners_[owner] = std::move(slots);
}

// Returns copies, grouped by owner, with each owner's slots in the order in which hooksOf listed
// them. Before the first note the result is empty.
std::vector<HookSlot> WiringCensus::slots() const {
  std::vector<HookSlot> all;
  for (const auto& [owner, slots] : owners_)
    all.insert(all.end(), slots.begin(), slots.end());
  return all;
}

std::optional<std::string_view> standInFor(std::string_view hook) {
  const auto list = standIns();
  // The whole name must match: an entry for "pane.clock" is not found by asking for "clock". With
  // duplicate entries the first one wins.
  const auto found =
      std::find_if(list.begin(), list.end(), [hook](const StandIn& entry) { return entry.hook == hook; });
  return found == list.end() ? std::nullopt : std::optional<std::string_view>(found->filledBy);
}

// The macro casts the member itself to bool, so an unset std::function or a null pointer reads as
// empty. It tells that something is held, not that it works when called, and no hook is called to
// find out.
std::vector<HookSlot> hooksOf(const documents::PipelineHooks& h) {
  return {QAVRO_CENSUS_SLOT(h, homeAlive),
          QAVRO_CENSUS_SLOT(h, statusText),
          QAVRO_CENSUS_SLOT(h, setStatus),
          QAVRO_CENSUS_SLOT(h, error),
          QAVRO_CENSUS_SLOT(h, describe),
          QAVRO_CENSUS_SLOT(h, operationRunning),
          QAVRO_CENSUS_SLOT(h, readOnly),
          QAVRO_CENSUS_SLOT(h, signalBusy),
          QAVRO_CENSUS_SLOT(h, afterEdit),
          QAVRO_CENSUS_SLOT(h, cancelPacking),
          QAVRO_CENSUS_SLOT(h, schedulePack),
          QAVRO_CENSUS_SLOT(h, hideTermHover),
          QAVRO_CENSUS_SLOT(h, showAgain),
          QAVRO_CENSUS_SLOT(h, pickDirectory),
          QAVRO_CENSUS_SLOT(h, log),
          QAVRO_CENSUS_SLOT(h, newOperationId),
          QAVRO_CENSUS_SLOT(h, timing),
          QAVRO_CENSUS_SLOT(h, workerWaitMs),
          QAVRO_CENSUS_SLOT(h, clock),
          QAVRO_CENSUS_SLOT(h, askRecovery),
          QAVRO_CENSUS_SLOT(h, setOperationRunning),
          QAVRO_CENSUS_SLOT(h, opened),
          QAVRO_CENSUS_SLOT(h, openPlace),
          QAVRO_CENSUS_SLOT(h, secondViewDocument)};
}

// headerLines gets a slot built by hand, because what matters is its content: it counts as filled
// once it has at least one entry. The other members go through the cast to bool.
std::vector<HookSlot> hooksOf(const pane::PaneServices& s) {
  return {QAVRO_CENSUS_SLOT(s, timers),
          QAVRO_CENSUS_SLOT(s, editorHost),
          QAVRO_CENSUS_SLOT(s, run),
          QAVRO_CENSUS_SLOT(s, runActing),
          QAVRO_CENSUS_SLOT(s, markDirty),
          QAVRO_CENSUS_SLOT(s, error),
          QAVRO_CENSUS_SLOT(s, compactListShown),
          QAVRO_CENSUS_SLOT(s, toggleCompactList),
          QAVRO_CENSUS_SLOT(s, toggleInspector),
          QAVRO_CENSUS_SLOT(s, slashCommands),
          QAVRO_CENSUS_SLOT(s, formatBar),
          QAVRO_CENSUS_SLOT(s, selectionToolbar),
          QAVRO_CENSUS_SLOT(s, linkMatches),
          QAVRO_CENSUS_SLOT(s, personName),
          QAVRO_CENSUS_SLOT(s, people),
          QAVRO_CENSUS_SLOT(s, createPerson),
          QAVRO_CENSUS_SLOT(s, chooseOffset),
          QAVRO_CENSUS_SLOT(s, openWebLink),
          QAVRO_CENSUS_SLOT(s, showHelp),
          QAVRO_CENSUS_SLOT(s, clock),
          QAVRO_CENSUS_SLOT(s, available),
          QAVRO_CENSUS_SLOT(s, systemZone),
          QAVRO_CENSUS_SLOT(s, pickDate),
          HookSlot{"headerLines", !s.headerLines.empty()},
          QAVRO_CENSUS_SLOT(s, statusChangeTimed),
          QAVRO_CENSUS_SLOT(s, allowNativeReminders),
          QAVRO_CENSUS_SLOT(s, fileTaskResult),
          QAVRO_CENSUS_SLOT(s, confirmCompleteWithChildren),
          QAVRO_CENSUS_SLOT(s, askSubtaskTitle),
          QAVRO_CENSUS_SLOT(s, askReminderInstant),
          QAVRO_CENSUS_SLOT(s, askRecurrence)};
}

// Several names here, such as clock and systemZone, also occur in PaneServices. The bare slots of
// the two structs cannot be told apart by name, so the owner prefix added by note is what keeps
// them distinct.
std::vector<HookSlot> hooksOf(const pane::CreationHooks& h) {
  return {QAVRO_CENSUS_SLOT(h, busy),          QAVRO_CENSUS_SLOT(h, writer),
          QAVRO_CENSUS_SLOT(h, saveAll),       QAVRO_CENSUS_SLOT(h, shown),
          QAVRO_CENSUS_SLOT(h, readOnly),      QAVRO_CENSUS_SLOT(h, workspaceZone),
          QAVRO_CENSUS_SLOT(h, systemZone),    QAVRO_CENSUS_SLOT(h, status),
          QAVRO_CENSUS_SLOT(h, describe),      QAVRO_CENSUS_SLOT(h, beginOperation),
          QAVRO_CENSUS_SLOT(h, commit),        QAVRO_CENSUS_SLOT(h, reload),
          QAVRO_CENSUS_SLOT(h, schedulePack),  QAVRO_CENSUS_SLOT(h, rememberPlace),
          QAVRO_CENSUS_SLOT(h, showDocuments), QAVRO_CENSUS_SLOT(h, open),
          QAVRO_CENSUS_SLOT(h, focusTitle),    QAVRO_CENSUS_SLOT(h, newId),
          QAVRO_CENSUS_SLOT(h, clock)};
}

// The slots for pane and list say only whether those members convert to true; nothing they contain
// is listed here. inspectorBody and inspectorBodyStamp have separate slots, so one being filled
// without the other shows up in the census.
std::vector<HookSlot> hooksOf(const document_area::DocumentAreaHooks& h) {
  return {QAVRO_CENSUS_SLOT(h, pane),
          QAVRO_CENSUS_SLOT(h, list),
          QAVRO_CENSUS_SLOT(h, attachFiles),
          QAVRO_CENSUS_SLOT(h, openSecondSession),
          QAVRO_CENSUS_SLOT(h, openDocument),
          QAVRO_CENSUS_SLOT(h, pickDocument),
          QAVRO_CENSUS_SLOT(h, blockOwner),
          QAVRO_CENSUS_SLOT(h, openReferenceInSecondView),
          QAVRO_CENSUS_SLOT(h, openCollection),
          QAVRO_CENSUS_SLOT(h, attachSecondListener),
          QAVRO_CENSUS_SLOT(h, attachMainListener),
          QAVRO_CENSUS_SLOT(h, backlinks),
          QAVRO_CENSUS_SLOT(h, inspectorBody),
          QAVRO_CENSUS_SLOT(h, inspectorBodyStamp),
          QAVRO_CENSUS_SLOT(h, editorHost),
          QAVRO_CENSUS_SLOT(h, afterFrame)};
}

namespace {

// A structure action that still holds the inert stand-in of `inertActions`
// counts as empty.
template <typename F>
HookSlot structureSlot(const char* name, const F& action, const F& inert) {
  // Compares the types of the stored callables, since std::function offers no comparison of their
  // values. Each lambda expression has a type of its own, so an action still holding the inert
  // lambda matches and one replaced by another lambda does not. The first test is needed too: an
  // empty function reports the type void, which differs from that of an inert lambda and would
  // otherwise count as filled.
  return HookSlot{std::string("actions.") + name, action && action.target_type() != inert.target_type()};
}

}  // namespace

#define QAVRO_CENSUS_ACTION(member) structureSlot(#member, a.member, inert.member)

std::vector<HookSlot> hooksOf(const document_list::ListCallbacks& c) {
  const document_list::StructureActions& a = c.actions;
  // Built once per call and used as the reference for every action slot below.
  const document_list::StructureActions inert = document_list::inertActions();
  return {QAVRO_CENSUS_SLOT(c, onOpen),
          QAVRO_CENSUS_SLOT(c, onOpenAt),
          QAVRO_CENSUS_SLOT(c, onAssign),
          QAVRO_CENSUS_SLOT(c, onDocumentMenu),
          QAVRO_CENSUS_SLOT(c, onBackgroundMenu),
          QAVRO_CENSUS_SLOT(c, onTriageInbox),
          QAVRO_CENSUS_SLOT(c, onSortChanged),
          QAVRO_CENSUS_SLOT(c, onStructureChanged),
          QAVRO_CENSUS_SLOT(c, onActivityOrderChanged),
          QAVRO_CENSUS_SLOT(c, onWeekReviewed),
          QAVRO_CENSUS_SLOT(c, onOpenReview),
          QAVRO_CENSUS_SLOT(c, documentTypeLabel),
          QAVRO_CENSUS_SLOT(c, documentTypeIcon),
          QAVRO_CENSUS_SLOT(c, baseTypeOf),
          QAVRO_CENSUS_ACTION(runDocumentAction),
          QAVRO_CENSUS_ACTION(newNote),
          QAVRO_CENSUS_ACTION(newEntity),
          QAVRO_CENSUS_ACTION(editEntity),
          QAVRO_CENSUS_ACTION(openEntity),
          QAVRO_CENSUS_ACTION(moveEntity),
          QAVRO_CENSUS_ACTION(pinEntity),
          QAVRO_CENSUS_ACTION(setEntityStatus),
          QAVRO_CENSUS_ACTION(archiveEntity),
          QAVRO_CENSUS_ACTION(fileDocument),
          QAVRO_CENSUS_ACTION(removeFiling),
          QAVRO_CENSUS_ACTION(setPrimary),
          QAVRO_CENSUS_ACTION(assignDocument),
          QAVRO_CENSUS_ACTION(suggestFiling),
          QAVRO_CENSUS_ACTION(recentPlaces),
          QAVRO_CENSUS_ACTION(newFromTemplate),
          QAVRO_CENSUS_ACTION(mergeEntity),
          QAVRO_CENSUS_ACTION(bulkFile),
          QAVRO_CENSUS_ACTION(bulkEntities),
          QAVRO_CENSUS_ACTION(offers)};
}

#undef QAVRO_CENSUS_ACTION

// worker and timers pass through the same cast as the callbacks, so they count as filled as soon
// as the member converts to true, whatever state the object behind it is in.
std::vector<HookSlot> hooksOf(const document_list::StructureWriteHooks& h) {
  return {QAVRO_CENSUS_SLOT(h, refused),  QAVRO_CENSUS_SLOT(h, setOperationRunning),
          QAVRO_CENSUS_SLOT(h, save),     QAVRO_CENSUS_SLOT(h, commit),
          QAVRO_CENSUS_SLOT(h, newId),    QAVRO_CENSUS_SLOT(h, reload),
          QAVRO_CENSUS_SLOT(h, error),    QAVRO_CENSUS_SLOT(h, status),
          QAVRO_CENSUS_SLOT(h, describe), QAVRO_CENSUS_SLOT(h, rememberPlace),
          QAVRO_CENSUS_SLOT(h, refiled),  QAVRO_CENSUS_SLOT(h, worker),
          QAVRO_CENSUS_SLOT(h, timers)};
}

// The macro works only for members that convert to bool explicitly or implicitly. A std::weak_ptr
// has no such conversion, so a member of that type would need a slot built by hand, for instance
// from its expired().
std::vector<HookSlot> hooksOf(const home::HomeDependencies& d) {
  return {QAVRO_CENSUS_SLOT(d, container),
          QAVRO_CENSUS_SLOT(d, deviceStore),
          QAVRO_CENSUS_SLOT(d, preferences),
          QAVRO_CENSUS_SLOT(d, channels),
          QAVRO_CENSUS_SLOT(d, focusTree),
          QAVRO_CENSUS_SLOT(d, lifecycle),
          QAVRO_CENSUS_SLOT(d, documents),
          QAVRO_CENSUS_SLOT(d, reminders),
          QAVRO_CENSUS_SLOT(d, search),
          QAVRO_CENSUS_SLOT(d, commands),
          QAVRO_CENSUS_SLOT(d, frame),
          QAVRO_CENSUS_SLOT(d, shortcutCatalogue),
          QAVRO_CENSUS_SLOT(d, vaultWorker),
          QAVRO_CENSUS_SLOT(d, firstFrame),
          QAVRO_CENSUS_SLOT(d, releaseImageCaches)};
}

// The macro uses each name both as text and as a member access, so renaming or removing a member
// stops the build here until the list follows. Adding a member gives no such signal.
std::vector<HookSlot> hooksOf(const lifecycle::LifecycleServices& s) {
  return {QAVRO_CENSUS_SLOT(s, checkFormat),
          QAVRO_CENSUS_SLOT(s, fingerprint),
          QAVRO_CENSUS_SLOT(s, loadGraph),
          QAVRO_CENSUS_SLOT(s, forgetDerivedState),
          QAVRO_CENSUS_SLOT(s, createVault),
          QAVRO_CENSUS_SLOT(s, moveLocalState),
          QAVRO_CENSUS_SLOT(s, backup),
          QAVRO_CENSUS_SLOT(s, restore),
          QAVRO_CENSUS_SLOT(s, pruneBackups),
          QAVRO_CENSUS_SLOT(s, readVaultId),
          QAVRO_CENSUS_SLOT(s, checkIntegrity),
          QAVRO_CENSUS_SLOT(s, repairMirrors),
          QAVRO_CENSUS_SLOT(s, jobs),
          QAVRO_CENSUS_SLOT(s, cancelFolder),
          QAVRO_CENSUS_SLOT(s, timing),
          QAVRO_CENSUS_SLOT(s, localState),
          QAVRO_CENSUS_SLOT(s, graphCacheFor),
          QAVRO_CENSUS_SLOT(s, scratchFolder),
          QAVRO_CENSUS_SLOT(s, seedWriterCache),
          QAVRO_CENSUS_SLOT(s, tryLock),
          QAVRO_CENSUS_SLOT(s, openWriter),
          QAVRO_CENSUS_SLOT(s, directoryExists),
          QAVRO_CENSUS_SLOT(s, realPath),
          QAVRO_CENSUS_SLOT(s, clock),
          QAVRO_CENSUS_SLOT(s, newId),
          QAVRO_CENSUS_SLOT(s, localTimeZone),
          QAVRO_CENSUS_SLOT(s, pickDirectory),
          QAVRO_CENSUS_SLOT(s, confirm),
          QAVRO_CENSUS_SLOT(s, askName),
          QAVRO_CENSUS_SLOT(s, bookmark),
          QAVRO_CENSUS_SLOT(s, reveal),
          QAVRO_CENSUS_SLOT(s, showText),
          QAVRO_CENSUS_SLOT(s, showGettingStarted),
          QAVRO_CENSUS_SLOT(s, editSchedule),
          QAVRO_CENSUS_SLOT(s, showIntegrity)};
}

// Two slots look inside a nested struct instead of testing the member. The clipboard slot is
// filled when the inner pointer is set, and "pageCaptureProgram", a name made for the census and
// not a member path, is filled when the program is not empty.
std::vector<HookSlot> hooksOf(const HostServices& s) {
  return {QAVRO_CENSUS_SLOT(s, folderChooser), QAVRO_CENSUS_SLOT(s, fileManager),
          HookSlot{"clipboard", s.clipboard.clipboard != nullptr},
          HookSlot{"pageCaptureProgram", !s.pageCapture.program.empty()}};
}

#undef QAVRO_CENSUS_SLOT

}  // namespace qavro::host
