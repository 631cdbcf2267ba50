// The commands by name: the catalogue of contexts and undo behaviour, the
// table of all commands with its shared predicates over the window's states,
// the registry and the runner's boundary, the acting session a held list
// keeps, and the palette driven by keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_home/command_catalog.h"
#include "desktop_home/command_palette.h"
#include "desktop_home/command_rows.h"
#include "desktop_home/command_runner.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_worker/clock.h"

namespace qavro::home {
namespace {

using vardle::editor::DocPosition;
using vardle::editor::DocSelection;

// The smallest editor a session accepts: it owns no text and hands the state data back unchanged,
// so what a test puts into a document is not altered on the way. Selection, caret and undo come
// from FakeHost::editors instead.
class PaletteTestEditor final : public state::SessionEditor {
 public:
  vardle::Json toStateData(vardle::Json data, const std::optional<std::set<std::string>>&) const override {
    return data;
  }
  void dispose() override {}
};

// Builds a session over a document of the form {id, data: {title}}, with a fresh editor each time.
// Two calls with the same id still give two different objects, which matters because FakeHost
// looks its editors up by address.
state::DocumentSessionPtr documentSession(const std::string& id, const std::string& title = "") {
  vardle::JsonObject data;
  data.set("title", vardle::Json(title));
  vardle::JsonObject document;
  document.set("id", vardle::Json(id));
  document.set("data", vardle::Json(std::move(data)));
  return std::make_shared<state::DocumentSession>(vardle::Json(std::move(document)), std::nullopt, id,
                                                  std::make_shared<PaletteTestEditor>(), std::nullopt,
                                                  vardle::worker::systemClock()->wallNow());
}

// A window reduced to what the table reads: flags, a main and a second
// session, editors as facts, and handlers that record what ran for whom.
class FakeHost final : public CommandHost {
 public:
  // The defaults describe an idle, writable, open vault without a document, so a test sets only
  // what differs. A command list asks the host again through its predicates, so changing a flag
  // after the build shows whether a row reads the live state or what it captured.
  bool isBusy = false;
  bool knowledgeWaits = true;
  bool readOnly = false;
  bool firstRunOffer = false;
  bool vaultIsOpen = true;
  bool updater = false;
  bool taskSelection = false;
  bool people = false;
  bool entities = false;
  bool conflicts = false;
  DocumentRelations relations;
  bool terms = false;
  bool trash = false;
  bool searchIndex = false;
  state::DocumentSessionPtr main;
  state::DocumentSessionPtr second;
  // Keyed by the address of the session, without owning it. A session that has no entry has no
  // editor, which is how the tests describe a window that shows a document but no editor.
  std::map<const state::DocumentSession*, EditorFacts> editors;
  // The ids that have a handler. It starts empty, and a row whose id is missing here is off, so a
  // test that wants a row enabled calls registerAll or inserts the id itself.
  std::set<std::string> handlers;
  std::vector<std::pair<std::string, std::string>> ran;  // id, session id or "-"
  std::map<std::string, std::string> shortcuts;
  // Called at the end of run, after the command was recorded, so a test that throws here still
  // finds the command in `ran`.
  std::function<void(const std::string&)> onRun;
  // Has three values, and unset means that no list edit waits. listUndoApplies compares the
  // optional with a plain bool, so unset equals neither false nor true; with false set, undo
  // applies and redo does not.
  std::optional<bool> listUndo;  // applies to undo (false) or redo (true)
  bool secondShown = false;
  std::optional<bool> doneFolded;
  std::optional<SearchFacts> search;
  bool selectionStillThere = true;
  std::vector<std::string> selectedAgain;  // anchor block of each restored selection
  // Mutable because shortcutLabel is const in the interface. The table asks for the label once for
  // each row it builds, so this count tells how many rows a call has built.
  mutable int shortcutLabelsAsked = 0;     // one per row built

  void registerAll() {
    for (std::string_view id : commandTableIds())
      handlers.insert(std::string(id));
  }

  bool busy() const override { return isBusy; }
  bool vaultReadOnly() const override { return readOnly; }
  bool vaultOpen() const override { return vaultIsOpen; }
  state::DocumentSessionPtr session(const ActingSession& acting) const override {
    // An unbound acting session means the main view and is answered directly. A bound one is
    // resolved against the two views as they are now, so a test can move or drop a session after
    // the list was built and see which one the command then reaches.
    if (!acting.bound()) return main;
    state::DocumentSessions sessions({{"main", main}, {"second", second}}, "main", "second");
    return acting.resolve(sessions);
  }
  std::optional<EditorFacts> editorFacts(const state::DocumentSession& session) const override {
    const auto found = editors.find(&session);
    return found == editors.end() ? std::nullopt : std::optional<EditorFacts>(found->second);
  }
  bool canMove(HistoryDirection) const override { return false; }
  bool noticesShown() const override { return false; }
  bool firstRunOfferShown() const override { return firstRunOffer; }
  bool vaultIncomplete() const override { return false; }
  bool knowledgeStepWaits(bool) const override { return knowledgeWaits; }
  bool recentVaultsKnown() const override { return false; }
  bool unsavedAfterFailedSave() const override { return false; }
  bool inboxOnly() const override { return false; }
  bool updaterConfigured() const override { return updater; }
  bool tasksSelected() const override { return taskSelection; }
  bool peopleKnown() const override { return people; }
  bool entitiesKnown() const override { return entities; }
  bool conflictsKnown() const override { return conflicts; }
  DocumentRelations documentRelations(const ActingSession&) const override { return relations; }
  bool termsKnown() const override { return terms; }
  bool trashKnown() const override { return trash; }
  bool searchIndexOpen() const override { return searchIndex; }
  i18n::DateTime localNow() const override {
    // A fixed instant, so that no label or detail can depend on the day the tests run.
    return i18n::DateTime::utcAt(std::chrono::year(2026) / 3 / 14, std::chrono::hours(9));
  }
  std::string shortcutLabel(const std::string& id) const override {
    ++shortcutLabelsAsked;
    const auto found = shortcuts.find(id);
    return found == shortcuts.end() ? std::string() : found->second;
  }
  std::optional<std::string> actionLabel(const std::string& id) const override {
    // The labels come from the device's own shortcut catalogue and not from test data, so a text
    // changed there can change the labels expected below. An id that is no shortcut action gives
    // nullopt.
    for (const device::ShortcutAction& action : *device::shortcutActions())
      if (action.id == id) return action.label;
    return std::nullopt;
  }
  bool listUndoApplies(bool redo) const override { return listUndo == redo; }
  bool secondViewShown() const override { return secondShown; }
  std::optional<bool> doneTasksFolded(const ActingSession&) const override { return doneFolded; }
  std::optional<SearchFacts> searchFacts() const override { return search; }
  bool selectAgain(const state::DocumentSession&, const DocSelection& selection) override {
    // A false answer stands for a selection whose blocks are gone. Nothing is recorded then, so
    // selectedAgain counts only the selections that were restored.
    if (!selectionStillThere) return false;
    selectedAgain.push_back(selection.anchor.blockId);
    return true;
  }
  bool registered(const std::string& id) const override { return handlers.contains(id); }
  void run(const std::string& id, const ActingSession& acting) override {
    // Resolved when the command runs and not when the list was built, so the recorded id shows
    // which session the command reaches at that moment. Without a session the entry gets "-".
    const state::DocumentSessionPtr target = session(acting);
    ran.emplace_back(id, target ? target->id() : "-");
    if (onRun) onRun(id);
  }
};

// Facts for a collapsed caret at offset 0 of a block. A task block also counts as the one selected
// task, so the task rows need no further set-up. Tests with several tasks overwrite
// selectedTaskIds, and tests with a range overwrite the selection.
EditorFacts caretIn(const std::string& block, const std::string& type = "paragraph", std::string text = "") {
  EditorFacts facts;
  facts.selection = DocSelection::collapsed(DocPosition{block, 0});
  facts.caretBlockId = block;
  facts.caretBlockType = type;
  facts.caretText = std::move(text);
  if (type == "task") facts.selectedTaskIds = {block};
  return facts;
}

// Returns a reference into the list, so the list has to live as long as the row is used. A
// temporary list works only within one full expression, as in byId(buildCommandTable(host,
// acting), id).enabled(). A missing id throws with its name, which fails the test at once instead
// of reading past the end.
const DesktopCommand& byId(const CommandList& commands, const std::string& id) {
  const auto found =
      std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.id == id; });
  if (found == commands.end()) throw std::logic_error("no command " + id);
  return *found;
}

// --- The catalogue

TEST(CommandCatalog, ListsEachIdOnceUnderEighteenSharedSpecs) {
  const auto& ids = command_catalog::catalogueIds();
  EXPECT_EQ(ids.size(), 195u);
  EXPECT_EQ(std::set<std::string_view>(ids.begin(), ids.end()).size(), 195u);
  EXPECT_EQ(command_catalog::distinctSpecs(), 18u);
  // Collects addresses, not contents. The 195 lookups have to end in 18 different pointers, so ids
  // with equal rules share one object; a second constant with the same content would raise the
  // count to 19 and fail here.
  std::set<const CommandSpec*> specs;
  for (std::string_view id : ids)
    specs.insert(command_catalog::commandSpecFor(id));
  EXPECT_EQ(specs.size(), 18u) << "equal specs are one constant";
}

TEST(CommandCatalog, FallbacksCoverTheSectionsAndBlockStylesOnly) {
  // Ids outside the catalogue can still get a spec by their form. One digit after the section
  // prefix is accepted, so section9 has a spec while section10 and sectionX have none. A style id
  // is accepted even with nothing after its prefix.
  struct Case {
    const char* id;
    // nullopt means that no spec may be found; the undo value of such a case is then not looked
    // at.
    std::optional<std::vector<CommandContext>> contexts;
    UndoBehavior undo;
  };
  const std::vector<Case> cases{
      {"navigation.section0", std::vector{CommandContext::vault}, UndoBehavior::none},
      {"navigation.section9", std::vector{CommandContext::vault}, UndoBehavior::none},
      {"navigation.section10", std::nullopt, UndoBehavior::none},
      {"navigation.sectionX", std::nullopt, UndoBehavior::none},
      {"format.style.quote", std::vector{CommandContext::editor}, UndoBehavior::editorUndo},
      {"format.style.", std::vector{CommandContext::editor}, UndoBehavior::editorUndo},
      {"commands.open", std::nullopt, UndoBehavior::none},
      {"", std::nullopt, UndoBehavior::none},
      {"document.trash", std::vector{CommandContext::document}, UndoBehavior::trash},
      {"app.cleanLocalData", std::vector{CommandContext::app}, UndoBehavior::confirmed},
  };
  for (const Case& c : cases) {
    const CommandSpec* spec = command_catalog::commandSpecFor(c.id);
    // An ASSERT, because the lines below read through the pointer. Comparing both sides as bools
    // also catches the opposite error, an id that gets a spec although it should have none.
    ASSERT_EQ(spec != nullptr, c.contexts.has_value()) << c.id;
    if (!spec) continue;
    EXPECT_EQ(spec->contexts, *c.contexts) << c.id;
    EXPECT_EQ(spec->undo, c.undo) << c.id;
  }
  // This command takes its result back through another command, so its spec has to name
  // knowledge.undoResult as undoCommand. The two contexts are expected in this order, since
  // vectors compare element by element.
  const CommandSpec* extract = command_catalog::commandSpecFor("block.extractSelection");
  ASSERT_NE(extract, nullptr);
  EXPECT_EQ(extract->contexts, (std::vector{CommandContext::editor, CommandContext::selection}));
  EXPECT_EQ(extract->undo, UndoBehavior::dedicated);
  EXPECT_EQ(extract->undoCommand, std::optional<std::string_view>("knowledge.undoResult"));
  EXPECT_EQ(command_catalog::undoDescription(extract->undo), "Eigener Befehl zum Zurücknehmen");
  EXPECT_EQ(command_catalog::undoDescription(UndoBehavior::trash), "Über den Papierkorb umkehrbar");
}

// --- The table

TEST(CommandTableRows, HoldAllTwoHundredFifteenIdsInTheirOrderWithTheCatalogue) {
  const auto& ids = commandTableIds();
  ASSERT_EQ(ids.size(), 215u);
  EXPECT_EQ(std::set<std::string_view>(ids.begin(), ids.end()).size(), 215u);
  // Rows are counted from one, hence the `row - 1` below. The samples reach up to the last row, so
  // an id inserted or removed further up shifts the samples after it, and the failure names the
  // row where that shows first.
  const std::map<std::size_t, std::string_view> positions{
      {1, "document.create"},         {6, "insert.date"},           {17, "document.trash"},
      {33, "format.style.paragraph"}, {137, "navigation.section0"}, {148, "document.saveNow"},
      {150, "navigation.forward"},    {151, "vault.create"},        {162, "help.skipTour"},
      {214, "conflict.inspect"},      {215, "tasks.weeklyReview"}};
  for (const auto& [row, id] : positions)
    EXPECT_EQ(ids[row - 1], id) << "row " << row;
  // Every catalogue id is a row; the rows without an entry are exactly the
  // ten sections and the ten block styles.
  const auto& catalogue = command_catalog::catalogueIds();
  for (std::string_view id : catalogue)
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  // 215 rows less the 195 ids of the catalogue leave 20, ten sections and ten block styles. They
  // have no entry of their own and must still get a spec from the fallback for their prefix.
  std::vector<std::string_view> outside;
  for (std::string_view id : ids)
    if (std::find(catalogue.begin(), catalogue.end(), id) == catalogue.end()) outside.push_back(id);
  EXPECT_EQ(outside.size(), 20u);
  for (std::string_view id : outside) {
    EXPECT_TRUE(id.starts_with("navigation.section") || id.starts_with("format.style.")) << id;
    EXPECT_NE(command_catalog::commandSpecFor(id), nullptr) << id;
  }
}

// Every id reaches its own row through the registry's first-match lookup,
// and no label in either language names another platform's file manager or
// share service.
TEST(CommandTableRows, EveryIdIsFoundAndNoLabelNamesAnotherPlatform) {
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  CommandRegistry registry;
  // The raw pointer only names the owner for a later detach. The source itself captures the shared
  // pointer, so the host lives at least as long as the registry can still ask for a list.
  registry.attach(host.get(), [host] { return buildCommandTable(host, ActingSession::mainView()); });
  for (std::string_view id : commandTableIds()) {
    const std::optional<DesktopCommand> found = registry.find(std::string(id));
    ASSERT_TRUE(found.has_value()) << id;
    EXPECT_EQ(found->id, id);
  }
  // The language is global to the process and is therefore put back at the end. The checks in
  // between are EXPECTs, which do not leave the test early; an ASSERT among them could skip the
  // reset and pass the wrong language on to the tests that follow.
  const l10n::AppLanguage before = l10n::currentLanguage();
  for (l10n::AppLanguage language : {l10n::AppLanguage::de, l10n::AppLanguage::en}) {
    l10n::setCurrentLanguage(language);
    for (const DesktopCommand& command : buildCommandTable(host, ActingSession::mainView()))
      for (const char* word : {"Finder", "AirDrop", "macOS"})
        EXPECT_EQ(command.label.find(word), std::string::npos) << command.id << ": " << command.label;
  }
  l10n::setCurrentLanguage(before);
}

TEST(CommandTableRows, EveryShortcutActionButThePaletteIsACommand) {
  const auto& ids = commandTableIds();
  for (const device::ShortcutAction& action : *device::shortcutActions()) {
    // The palette is opened by a shortcut but is no row of the list it shows, so it is the one
    // action left out.
    if (action.id == "commands.open") continue;
    EXPECT_NE(std::find(ids.begin(), ids.end(), action.id), ids.end()) << action.id;
  }
}

TEST(CommandTableRows, ShortcutTextsComeFromTheProfileOnly) {
  auto host = std::make_shared<FakeHost>();
  // One binding is given and one is emptied, as after its removal. The other ids are missing from
  // the map and get an empty text as well, so a key symbol found in some row could only come from
  // a default written into the table itself.
  host->shortcuts = {{"document.create", "Strg+N"}, {"task.setDue", ""}};
  const CommandList commands = buildCommandTable(host, ActingSession::mainView());
  EXPECT_EQ(byId(commands, "document.create").shortcut, "Strg+N");
  for (const DesktopCommand& command : commands) {
    EXPECT_EQ(command.shortcut.find("⌘"), std::string::npos) << command.id;
    EXPECT_EQ(command.shortcut.find("⇧"), std::string::npos) << command.id;
  }
  EXPECT_EQ(byId(commands, "task.setDue").shortcut, "") << "a removed binding shows nothing";
}

TEST(CommandTableRows, LabelsDetailsAndTheCountOfSelectedTasks) {
  auto host = std::make_shared<FakeHost>();
  // The spaces around the title, and those around the task's text below, are deliberate: the
  // details have to come out as "Reise" and "Koffer packen", so the trimming is checked together
  // with the source of each detail.
  host->main = documentSession("doc-a", "  Reise  ");
  EditorFacts facts = caretIn("t1", "task", "  Koffer packen ");
  host->editors[host->main.get()] = facts;
  CommandList commands = buildCommandTable(host, ActingSession::mainView());
  EXPECT_EQ(byId(commands, "insert.date").label, "Einfügen: Datum von heute");
  EXPECT_EQ(byId(commands, "format.style.quote").label, "Blocktyp: Zitat");
  EXPECT_EQ(byId(commands, "navigation.section7").label, "Bereich „Suche“ öffnen");
  EXPECT_EQ(byId(commands, "task.toggleComplete").label, "Aufgabe abschließen oder wieder öffnen");
  for (const char* id : {"task.toggleComplete", "task.setDue", "task.setStatus", "task.addChild"})
    EXPECT_EQ(byId(commands, id).detail, std::optional<std::string>("Koffer packen")) << id;
  // The caret still stands in the task, yet a command that does not act on that task must not show
  // its text as a detail.
  EXPECT_EQ(byId(commands, "task.createInbox").detail, std::nullopt);
  EXPECT_EQ(byId(commands, "insert.documentTitle").detail, std::optional<std::string>("Reise"));
  EXPECT_EQ(byId(commands, "document.create").detail, std::nullopt);

  // With one selected task the label has its singular text, with three it carries the number. The
  // changed facts are stored in the host and the table is built again, because labels and details
  // are fixed when a row is built.
  facts.selectedTaskIds = {"t1", "t2", "t3"};
  facts.caretText = "";
  host->editors[host->main.get()] = facts;
  commands = buildCommandTable(host, ActingSession::mainView());
  EXPECT_EQ(byId(commands, "task.toggleComplete").label, "3 Aufgaben abschließen oder wieder öffnen");
  EXPECT_EQ(byId(commands, "task.setDue").detail, std::nullopt) << "a task without text gives no detail";
  EXPECT_EQ(byId(commands, "task.setStatus").label, "Status von 3 Aufgaben setzen…");
}

// One row built alone equals that row of the whole table, in every state
// the rows read: labels, shortcut texts, details and the predicate's answer.
TEST(CommandTableRows, ARowBuiltAloneEqualsItsRowOfTheTable) {
  // One host serves all cases. They run in order and each changes it further, so the case for the
  // second view has to clear the busy and read-only flags set before it, and the last one takes
  // the main session away. A case that is added or moved must leave the state the next one
  // expects.
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  host->shortcuts = {
      {"document.create", "Strg+N"}, {"format.bold", "Strg+B"}, {"navigation.section1", "Strg+1"}};
  host->main = documentSession("doc-a", "  Reise  ");
  host->second = documentSession("doc-b", "Zweites");
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> state;
    ActingSession acting = ActingSession::mainView();
  };
  // Built after both sessions exist, because ActingSession::on receives the second one right here,
  // while the state functions run later inside the loop.
  const std::vector<Case> cases = {
      {"caret in a task",
       [](FakeHost& h) { h.editors[h.main.get()] = caretIn("t1", "task", " Koffer packen "); }},
      {"three tasks selected",
       [](FakeHost& h) {
         EditorFacts facts = caretIn("t1", "task");
         facts.selectedTaskIds = {"t1", "t2", "t3"};
         h.editors[h.main.get()] = facts;
       }},
      {"caret in a heading",
       [](FakeHost& h) { h.editors[h.main.get()] = caretIn("h1", "heading", "Titel"); }},
      {"busy and read-only",
       [](FakeHost& h) {
         h.isBusy = true;
         h.readOnly = true;
       }},
      {"the second view acts",
       [](FakeHost& h) {
         h.isBusy = false;
         h.readOnly = false;
         h.secondShown = true;
         h.editors[h.second.get()] = caretIn("p2");
       },
       ActingSession::on(host->second)},
      {"no vault",
       [](FakeHost& h) {
         h.vaultIsOpen = false;
         h.editors.clear();
         h.main.reset();
       }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    one.state(*host);
    const CommandList table = buildCommandTable(host, one.acting);
    for (const DesktopCommand& row : table) {
      // Both builds see the same host, so a difference can only come from the way the row was
      // built. The rows are compared field by field: std::function has no equality, so the
      // predicates are compared by their answers and the actions are left out.
      const std::optional<DesktopCommand> alone = buildCommand(host, one.acting, row.id);
      ASSERT_TRUE(alone.has_value()) << row.id;
      EXPECT_EQ(alone->id, row.id);
      EXPECT_EQ(alone->label, row.label) << row.id;
      EXPECT_EQ(alone->shortcut, row.shortcut) << row.id;
      EXPECT_EQ(alone->detail, row.detail) << row.id;
      EXPECT_EQ(alone->enabled(), row.enabled()) << row.id;
    }
  }
  // Ids have to match exactly, so one trailing space is enough to find no row. commands.open is a
  // shortcut action but not a row of the table, and gives nothing either.
  for (const char* unknown : {"", "no.such", "document.create ", "commands.open"})
    EXPECT_FALSE(buildCommand(host, ActingSession::mainView(), unknown).has_value()) << unknown;
}

// The task field rows need the task's field (due, reminders) or the vault's
// people; the status row also takes the selected tasks without a caret task.
TEST(CommandTableRows, TaskFieldRowsFollowTheCaretTaskAndItsFields) {
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  host->main = documentSession("doc-a", "Reise");
  // Each call replaces the facts of the main session and builds the table again, so a flag or fact
  // changed between two calls counts in the next one and no answer comes from an older list.
  const auto enabled = [&](const EditorFacts& facts, const char* id) {
    host->editors[host->main.get()] = facts;
    return byId(buildCommandTable(host, ActingSession::mainView()), id).enabled();
  };
  EditorFacts task = caretIn("t1", "task", "Koffer");
  EXPECT_TRUE(enabled(task, "task.setStatus"));
  EXPECT_TRUE(enabled(task, "task.setPriority"));
  EXPECT_FALSE(enabled(task, "task.assign")) << "a vault without people";
  EXPECT_FALSE(enabled(task, "task.removeDue")) << "no due";
  EXPECT_FALSE(enabled(task, "task.removeReminder")) << "no reminders";
  // Three additions for the three rows that were off above: people for task.assign, a due for
  // task.removeDue and reminders for task.removeReminder. The caret stays in the same task, so
  // nothing else can have turned them on.
  host->people = true;
  task.caretTaskHasDue = true;
  task.caretTaskHasReminders = true;
  for (const char* id : {"task.assign", "task.removeDue", "task.removeReminder"})
    EXPECT_TRUE(enabled(task, id)) << id;
  EditorFacts paragraph = caretIn("p1");
  EXPECT_FALSE(enabled(paragraph, "task.setStatus"));
  paragraph.selectedTaskIds = {"t1"};
  EXPECT_TRUE(enabled(paragraph, "task.setStatus")) << "one selected task";
  EXPECT_FALSE(enabled(paragraph, "task.setPriority")) << "needs the caret in the task";
  host->readOnly = true;
  EXPECT_FALSE(enabled(task, "task.setStatus"));
}

// The shared predicates over the window's states; each column a state.
TEST(CommandTableRows, SharedPredicatesFollowTheWindowsState) {
  // The values double as column numbers: noEditor is 4 and reads the fifth answer of each row. A
  // new state therefore needs its column at the same position in every row of the table below.
  enum State { noVault, idle, busy, readOnly, noEditor, editorReplaced };
  const std::vector<std::pair<std::string_view, std::vector<bool>>> expected{
      //                       noVault idle  busy   ro     noEd   replaced
      {"always", {true, true, true, true, true, true}},
      {"idle", {true, true, false, true, true, true}},
      {"vaultOpen", {false, true, true, true, true, true}},
      {"vaultIdle", {false, true, false, true, true, true}},
      {"vaultWritable", {false, true, false, false, true, true}},
      {"documentIdle", {false, true, false, true, true, true}},
      {"documentWritable", {false, true, false, false, true, true}},
      {"documentExportable", {false, true, false, true, true, true}},
      {"documentShown", {false, true, true, true, true, true}},
      {"documentAttachable", {false, true, false, false, true, true}},
      {"editorShown", {false, true, true, true, false, true}},
      {"selectionPresent", {false, true, true, true, false, false}},
      {"selectionWritable", {false, true, false, false, false, false}},
      {"caretWritable", {false, true, false, false, false, false}},
      {"tableAtSelection", {false, false, false, false, false, false}},
      {"taskAtCaret", {false, true, false, false, false, false}},
      {"quickInsertAllowed", {true, true, false, false, true, false}},
      {"clipboardAllowed", {false, true, false, false, false, false}},
  };
  for (State state : {noVault, idle, busy, readOnly, noEditor, editorReplaced}) {
    auto host = std::make_shared<FakeHost>();
    host->vaultIsOpen = state != noVault;
    host->isBusy = state == busy;
    host->readOnly = state == readOnly;
    // The caret is put into a task so that taskAtCaret can become true. No fact places it in a
    // table, which is why tableAtSelection is false in every column.
    if (state != noVault) {
      host->main = documentSession("doc-a");
      if (state != noEditor) host->editors[host->main.get()] = caretIn("t1", "task");
    }
    // Made before the editor is swapped, which is the point of the last column. Predicates tied to
    // the selection of the build, such as selectionPresent, turn false there, while those that ask
    // for whatever the view shows now, such as editorShown, stay true.
    const auto predicates = sharedPredicates(host, ActingSession::mainView());
    if (state == editorReplaced) {
      // Another document's editor takes the acting view after the build.
      host->main = documentSession("doc-b");
      // The new session is created before the assignment releases the old one, so the two
      // addresses differ, and the entry left behind for the old session cannot be taken for the
      // new one.
      host->editors[host->main.get()] = caretIn("p1");
    }
    // An ASSERT, since the loop uses the position in `predicates` as an index into `expected`; a
    // longer list would read past its end. The order of the two has to agree as well, which the
    // comparison of the names checks.
    ASSERT_EQ(predicates.size(), expected.size());
    for (std::size_t i = 0; i < predicates.size(); ++i) {
      EXPECT_EQ(predicates[i].first, expected[i].first);
      EXPECT_EQ(predicates[i].second(), expected[i].second[state])
          << expected[i].first << " in state " << state;
    }
  }
}

TEST(CommandTableRows, WithoutAVaultEveryRowIsListedAndOnlyVaultFreeOnesRun) {
  auto host = std::make_shared<FakeHost>();
  host->vaultIsOpen = false;
  // With all handlers there, a row that is off is off because of its own condition and not for
  // want of a handler. The count of 215 below shows that rows which cannot run are listed as
  // disabled instead of being dropped.
  host->registerAll();
  const CommandList commands = buildCommandTable(host, ActingSession::mainView());
  ASSERT_EQ(commands.size(), 215u);
  for (const char* id : {"document.create", "document.saveNow", "navigation.section3", "view.inboxOnly",
                         "focus.nextPane", "insert.documentTitle", "tasks.weeklyReview"})
    EXPECT_FALSE(byId(commands, id).enabled()) << id;
  for (const char* id : {"vault.create", "vault.open", "help.gettingStarted", "help.features"})
    EXPECT_TRUE(byId(commands, id).enabled()) << id;
  EXPECT_FALSE(byId(commands, "vault.openRecent").enabled()) << "no recent vaults";
  EXPECT_FALSE(byId(commands, "help.startTour").enabled());
  EXPECT_FALSE(byId(commands, "vault.explainIncomplete").enabled());
  // Changed after the build. Both tour rows ask the host again, so the same list turns them on
  // without being built anew.
  host->firstRunOffer = true;
  EXPECT_TRUE(byId(commands, "help.startTour").enabled() && byId(commands, "help.skipTour").enabled())
      << "while the first-run offer shows";
}

// The vault and application rows against the window's states, a document
// shown whenever a vault is open.
TEST(CommandTableRows, OperationRowsFollowTheVaultsState) {
  enum State { noVault, idle, busy, readOnly };
  // The columns tell kinds of rows apart. vault.restore works without a vault but not while busy,
  // vault.storage needs nothing but a vault, and import.text needs one that is both idle and
  // writable, so it is true in a single column. A row moved to another kind of condition fails in
  // the column where the two differ.
  const std::vector<std::pair<const char*, std::vector<bool>>> expected{
      //                        noVault idle  busy   ro
      {"document.print", {false, true, false, true}},
      {"document.exportPdf", {false, true, false, true}},
      {"document.exportWord", {false, true, false, true}},
      {"export.readable", {false, true, false, true}},
      {"vault.backupSchedule", {false, true, false, true}},
      {"vault.backup", {false, true, false, true}},
      {"vault.restore", {true, true, false, true}},
      {"import.text", {false, true, false, false}},
      {"import.folder", {false, true, false, false}},
      {"vault.storage", {false, true, true, true}},
      {"settings.appearance", {true, true, true, true}},
      {"workspace.settings", {true, true, true, true}},
      {"vault.rescan", {false, true, false, true}},
      {"app.cleanLocalData", {false, true, false, true}},
      {"vault.mirrorEdits", {false, true, false, false}},
      {"app.licenses", {true, true, true, true}},
      {"diagnostics.export", {true, true, false, true}},
      {"capture.appointment", {false, true, false, false}},
      {"help.features", {true, true, true, true}},
      {"help.privacy", {true, true, true, true}},
      {"vault.close", {false, true, false, true}},
      {"vault.reveal", {false, true, true, true}},
      {"vault.checkIntegrity", {false, true, true, true}},
  };
  for (State state : {noVault, idle, busy, readOnly}) {
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->vaultIsOpen = state != noVault;
    if (state != noVault) host->main = documentSession("doc-a");
    const CommandList commands = buildCommandTable(host, ActingSession::mainView());
    // Busy and read-only are set after the build, the vault and its document before it. The first
    // two therefore have to be read live, as a held list must react when an operation starts.
    host->isBusy = state == busy;
    host->readOnly = state == readOnly;
    for (const auto& [id, enabled] : expected)
      EXPECT_EQ(byId(commands, id).enabled(), enabled[state]) << id << " in state " << state;
    EXPECT_FALSE(byId(commands, "app.checkForUpdates").enabled()) << "no updater in state " << state;
    // The update check depends on the updater alone, so turning it on enables the row in all four
    // states, even without a vault or during an operation.
    host->updater = true;
    EXPECT_TRUE(byId(commands, "app.checkForUpdates").enabled()) << "an updater in state " << state;
  }
}

// A meeting document's session: its draft meeting with `when` and the participants.
state::DocumentSessionPtr meetingSession(vardle::Json when, std::vector<std::string> participants) {
  // The ids become a JSON array even when there are none, so a meeting with nobody has an empty
  // list and not a missing field.
  vardle::JsonArray ids;
  for (std::string& id : participants)
    ids.push_back(vardle::Json(std::move(id)));
  vardle::JsonObject meeting;
  meeting.set("when", std::move(when));
  meeting.set("participantIds", vardle::Json(std::move(ids)));
  // The plain session lends only its document. The meeting goes in as the second argument, where
  // documentSession passes nullopt, and this is what lets the meeting rows tell such a session
  // from a note.
  const state::DocumentSessionPtr plain = documentSession("meeting-a", "Planung");
  return std::make_shared<state::DocumentSession>(plain->document(), vardle::Json(std::move(meeting)),
                                                  "Planung", std::make_shared<PaletteTestEditor>(),
                                                  std::nullopt, vardle::worker::systemClock()->wallNow());
}

TEST(CommandTableRows, MeetingRowsFollowTheMeetingsFieldsAndEntityRowsTheVault) {
  // Three shapes of time: one with zone and end, one without a zone and with a null end, and a
  // whole day that has a date instead of a start. The expected lists below follow from which of
  // these fields are there.
  const vardle::Json timedWithEnd = vardle::Json::object({{"kind", "timed"},
                                                          {"startsAt", "2026-03-10T09:30:00Z"},
                                                          {"endsAt", "2026-03-10T10:30:00Z"},
                                                          {"timeZone", "UTC"}});
  const vardle::Json timedNoZone = vardle::Json::object(
      {{"kind", "timed"}, {"startsAt", "2026-03-10T09:30:00Z"}, {"endsAt", vardle::Json()}});
  const vardle::Json allDay =
      vardle::Json::object({{"kind", "date"}, {"date", "2026-03-10"}, {"timeZone", "UTC"}});
  struct Case {
    const char* name;
    state::DocumentSessionPtr session;
    bool busy, readOnly;
    // The rows expected to be on. Each of the eight ids in `all` that is missing here has to be
    // off, so every case checks both directions.
    std::vector<std::string> enabled;
  };
  const std::vector<std::string> all{"meeting.setDate",        "meeting.setStart",
                                     "meeting.setEnd",         "meeting.removeEnd",
                                     "meeting.addParticipant", "meeting.removeParticipant",
                                     "meeting.setTimeZone",    "view.toggleMeetingDetails"};
  // How the lists follow from the data: without a zone setDate is off, without an end removeEnd is
  // off, and without participants removeParticipant is off. A whole day can still get a start, but
  // has no end to set or remove. Without any time only the participant and the zone can be set.
  // Busy and read-only leave just the switch for the details.
  const std::vector<Case> cases{
      {"a timed meeting with an end and a participant", meetingSession(timedWithEnd, {"p1"}), false, false,
       all},
      {"no zone, no end, nobody",
       meetingSession(timedNoZone, {}),
       false,
       false,
       {"meeting.setStart", "meeting.setEnd", "meeting.addParticipant", "meeting.setTimeZone",
        "view.toggleMeetingDetails"}},
      {"all day",
       meetingSession(allDay, {"p1"}),
       false,
       false,
       {"meeting.setDate", "meeting.setStart", "meeting.addParticipant", "meeting.removeParticipant",
        "meeting.setTimeZone", "view.toggleMeetingDetails"}},
      {"no when",
       meetingSession(vardle::Json(), {}),
       false,
       false,
       {"meeting.addParticipant", "meeting.setTimeZone", "view.toggleMeetingDetails"}},
      {"busy", meetingSession(timedWithEnd, {"p1"}), true, false, {"view.toggleMeetingDetails"}},
      {"read-only", meetingSession(timedWithEnd, {"p1"}), false, true, {"view.toggleMeetingDetails"}},
      {"a note", documentSession("doc-a"), false, false, {}},
      {"no document", nullptr, false, false, {}},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->main = c.session;
    host->isBusy = c.busy;
    host->readOnly = c.readOnly;
    const CommandList commands = buildCommandTable(host, ActingSession::mainView());
    for (const std::string& id : all) {
      const bool expected = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
      EXPECT_EQ(byId(commands, id).enabled(), expected) << id << " with " << c.name;
    }
  }

  // The task fields row needs a task at the caret of the acting editor.
  for (const auto& [type, enabled] : {std::pair{"task", true}, std::pair{"paragraph", false}}) {
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->main = documentSession("doc-a");
    host->editors[host->main.get()] = caretIn("b1", type);
    EXPECT_EQ(byId(buildCommandTable(host, ActingSession::mainView()), "task.toggleDetails").enabled(),
              enabled)
        << type;
  }

  // The code language row acts on a code block at the caret of a writable editor.
  for (const auto& [type, readOnly, enabled] :
       {std::tuple{"code", false, true}, std::tuple{"paragraph", false, false},
        std::tuple{"code", true, false}}) {
    // The three passes change one thing at a time from the first: another block type, or a
    // read-only vault, is enough on its own to turn the row off.
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->main = documentSession("doc-a");
    host->editors[host->main.get()] = caretIn("b1", type);
    host->readOnly = readOnly;
    EXPECT_EQ(byId(buildCommandTable(host, ActingSession::mainView()), "code.setLanguage").enabled(), enabled)
        << type << (readOnly ? " read-only" : "");
  }

  // The navigation rows need their related documents and no running operation.
  struct Related {
    DocumentRelations relations;
    bool busy;
    std::vector<std::string> enabled;
  };
  const std::vector<std::string> navigation{"document.openParent", "document.openChild",
                                            "document.openSupersession"};
  // With nothing related, all three rows are off. The supersession row is on with an entry in
  // either list, the superseding or the superseded one. The last case has a parent, a child and a
  // superseding document, so only the running operation can explain why every row is off.
  const std::vector<Related> related{
      {{}, false, {}},
      {{.parentId = "p", .childIds = {"c"}, .supersedingIds = {}, .supersededIds = {}},
       false,
       {"document.openParent", "document.openChild"}},
      {{.parentId = std::nullopt, .childIds = {}, .supersedingIds = {}, .supersededIds = {"old"}},
       false,
       {"document.openSupersession"}},
      {{.parentId = std::nullopt, .childIds = {}, .supersedingIds = {"new"}, .supersededIds = {}},
       false,
       {"document.openSupersession"}},
      {{.parentId = "p", .childIds = {"c"}, .supersedingIds = {"new"}, .supersededIds = {}}, true, {}},
  };
  for (const Related& r : related) {
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->main = documentSession("doc-a");
    host->relations = r.relations;
    host->isBusy = r.busy;
    const CommandList commands = buildCommandTable(host, ActingSession::mainView());
    for (const std::string& id : navigation) {
      const bool expected = std::find(r.enabled.begin(), r.enabled.end(), id) != r.enabled.end();
      EXPECT_EQ(byId(commands, id).enabled(), expected) << id << (r.busy ? " while busy" : "");
    }
  }

  // The entity rows: versions need an open vault only, people and conflicts an idle one.
  enum State { noVault, idle, busy, readOnly };
  const std::vector<std::pair<const char*, std::vector<bool>>> expected{
      //                     noVault idle  busy   ro
      {"entity.history", {false, true, true, true}},    {"person.show", {false, true, false, true}},
      {"conflict.inspect", {false, true, false, true}}, {"term.aliasSettings", {false, true, false, false}},
      {"term.mentions", {false, true, false, true}},    {"trash.restore", {false, true, false, false}},
      {"trash.history", {false, true, true, true}},
  };
  for (State state : {noVault, idle, busy, readOnly}) {
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->vaultIsOpen = state != noVault;
    host->isBusy = state == busy;
    host->readOnly = state == readOnly;
    const CommandList commands = buildCommandTable(host, ActingSession::mainView());
    for (const auto& [id, enabled] : expected)
      EXPECT_FALSE(byId(commands, id).enabled()) << id << " in an empty vault, state " << state;
    // Until here no entity of any kind was known, and every row was off in every state. The flags
    // are now raised under the same list, so the second pass also shows that the rows ask the host
    // again and do not keep the answer of the build.
    host->entities = host->people = host->conflicts = host->terms = host->trash = host->searchIndex = true;
    for (const auto& [id, enabled] : expected)
      EXPECT_EQ(byId(commands, id).enabled(), enabled[state]) << id << " in state " << state;
    // Mentions need the search index on top of the known terms. The other flags stay set, so the
    // index alone turns this row off.
    host->searchIndex = false;
    EXPECT_FALSE(byId(commands, "term.mentions").enabled()) << "no index, state " << state;
  }

  // The attachment row needs an attachment or image with a usable asset at the caret.
  for (const bool asset : {true, false}) {
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->main = documentSession("doc-a");
    // The block type is the same in both passes, so the asset alone decides: an attachment block
    // without a usable one has nothing to open.
    EditorFacts facts = caretIn("b1", "attachment");
    facts.caretHasAsset = asset;
    host->editors[host->main.get()] = facts;
    EXPECT_EQ(byId(buildCommandTable(host, ActingSession::mainView()), "attachment.openAtCursor").enabled(),
              asset);
  }
}

// The rows that read the vault captured at build time need no open document.
TEST(CommandTableRows, VaultRowsCapturedAtBuildNeedNoDocument) {
  // No main session is set, so a row that asked for a document would be off here and fail the
  // first loop.
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  const CommandList commands = buildCommandTable(host, ActingSession::mainView());
  for (const char* id : {"view.inboxOnly", "index.retry", "tasks.filter", "tasks.resetFilters"})
    EXPECT_TRUE(byId(commands, id).enabled()) << id;
  EXPECT_FALSE(byId(commands, "tasks.clearSelection").enabled()) << "no task selected";
  host->taskSelection = true;
  EXPECT_TRUE(byId(commands, "tasks.clearSelection").enabled());
  // The held list keeps the vault of its build, so closing it does not reach tasks.filter until a
  // new table is built. The task selection just above was read live; the two kinds of state are
  // kept apart on purpose in these checks.
  host->vaultIsOpen = false;
  EXPECT_TRUE(byId(commands, "tasks.filter").enabled()) << "the vault as it was when the list was built";
  EXPECT_FALSE(byId(buildCommandTable(host, ActingSession::mainView()), "tasks.filter").enabled());
}

// The global search rows: the vault as built, the search's state live, and
// the switches named after the change they make.
TEST(CommandTableRows, SearchRowsFollowTheVaultAndTheSearchsState) {
  enum State { noVault, idle, busy, readOnly };
  // Each case has two sets of answers, before and after `set`. Together they show that the row
  // reacts to that fact and that it is not on without it; where `set` does nothing, the two sets
  // are equal.
  struct Case {
    const char* id;
    std::vector<bool> enabled;  // noVault idle busy readOnly, nothing set
    std::function<void(SearchFacts&)> set;
    std::vector<bool> enabledSet;  // the same with `set` applied
  };
  const std::vector<Case> cases{
      {"search.filter", {false, true, true, true}, [](SearchFacts&) {}, {false, true, true, true}},
      {"search.filterModified", {false, true, true, true}, [](SearchFacts&) {}, {false, true, true, true}},
      {"search.toggleLiteral", {false, true, true, true}, [](SearchFacts&) {}, {false, true, true, true}},
      {"search.syntaxHelp", {false, true, true, true}, [](SearchFacts&) {}, {false, true, true, true}},
      {"search.resetFilters",
       {false, false, false, false},
       [](SearchFacts& f) { f.hasFacets = true; },
       {false, true, true, true}},
      // Switches alone leave nothing to reset.
      {"search.resetFilters",
       {false, false, false, false},
       [](SearchFacts& f) { f.literalOnly = f.includeArchived = f.matchAll = true; },
       {false, false, false, false}},
      {"search.saveView",
       {false, false, false, false},
       [](SearchFacts& f) { f.shown = f.savable = true; },
       {false, true, false, false}},
      {"search.saveView",
       {false, false, false, false},
       [](SearchFacts& f) { f.savable = true; },
       {false, false, false, false}},  // outside the search section
      {"search.openView",
       {false, false, false, false},
       [](SearchFacts& f) { f.savedViews = true; },
       {false, true, true, true}},
      {"search.deleteView",
       {false, false, false, false},
       [](SearchFacts& f) { f.savedViews = true; },
       {false, true, false, false}},
  };
  // 10 cases, with and without the change, in 4 states make 80 hosts. Each is built afresh, so no
  // fact set for one combination can leak into the next.
  for (const Case& c : cases)
    for (bool withSet : {false, true})
      for (State state : {noVault, idle, busy, readOnly}) {
        auto host = std::make_shared<FakeHost>();
        host->registerAll();
        host->vaultIsOpen = state != noVault;
        // An empty SearchFacts and not nullopt: a search exists, but nothing is set in it. The
        // window without any search is checked after the loop.
        host->search = SearchFacts{};
        if (withSet) c.set(*host->search);
        const CommandList commands = buildCommandTable(host, ActingSession::mainView());
        // Set after the build, unlike the vault and the search facts, so saveView and deleteView
        // pass only if they look at both flags when asked.
        host->isBusy = state == busy;
        host->readOnly = state == readOnly;
        EXPECT_EQ(byId(commands, c.id).enabled(), (withSet ? c.enabledSet : c.enabled)[state])
            << c.id << (withSet ? " set" : "") << " in state " << state;
      }
  // Without a search, the rows that need its state are off.
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  const CommandList withoutSearch = buildCommandTable(host, ActingSession::mainView());
  for (const char* id : {"search.resetFilters", "search.saveView", "search.openView", "search.deleteView"})
    EXPECT_FALSE(byId(withoutSearch, id).enabled()) << id;
  // Without a search this row carries the text it has below with matchAll on, and not the one for
  // an empty SearchFacts.
  EXPECT_EQ(byId(withoutSearch, "search.toggleMatchAll").label, "Projekte/Themen: eine Bedingung genügt");

  const std::vector<std::tuple<const char*, std::function<void(SearchFacts&)>, std::string, std::string>>
      labels{
          {"search.toggleLiteral", [](SearchFacts& f) { f.literalOnly = true; },
           "Suche: nur wörtliche Treffer", "Suche: auch Begriffe und Aliasse finden"},
          {"search.toggleArchived", [](SearchFacts& f) { f.includeArchived = true; },
           "Suche: archivierte einbeziehen", "Suche: archivierte ausschließen"},
          {"search.toggleMatchAll", [](SearchFacts& f) { f.matchAll = true; },
           "Projekte/Themen: alle Bedingungen", "Projekte/Themen: eine Bedingung genügt"},
      };
  for (const auto& [id, set, off, on] : labels) {
    host->search = SearchFacts{};
    EXPECT_EQ(byId(buildCommandTable(host, ActingSession::mainView()), id).label, off) << id;
    set(*host->search);
    const CommandList built = buildCommandTable(host, ActingSession::mainView());
    EXPECT_EQ(byId(built, id).label, on) << id;
    // The facts are emptied while `built` is kept. Its label stays as it was, so a list held open
    // shows the texts of its build even though some of its predicates move with the host.
    host->search = SearchFacts{};
    EXPECT_EQ(byId(built, id).label, on) << id << ": the label of the build";
  }
}

TEST(CommandTableRows, KnowledgeUndoAndRedoAreOfferedOnlyWithAFilingToTakeBack) {
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  const CommandList commands = buildCommandTable(host, ActingSession::mainView());
  // Changed after the build, so both rows have to ask the host each time whether a step waits, and
  // the same list can turn them on again below.
  host->knowledgeWaits = false;
  EXPECT_FALSE(byId(commands, "knowledge.undoResult").enabled());
  EXPECT_FALSE(byId(commands, "knowledge.redoResult").enabled());
  host->knowledgeWaits = true;
  EXPECT_TRUE(byId(commands, "knowledge.undoResult").enabled());
  // A step still waits at this point, so read-only alone has to turn the redo row off.
  host->readOnly = true;
  EXPECT_FALSE(byId(commands, "knowledge.redoResult").enabled()) << "a read-only vault";
}

TEST(CommandTableRows, ARowWaitsForItsScreenToRegisterIt) {
  auto host = std::make_shared<FakeHost>();
  // Built without registerAll: the row is there but has no handler. Inserting the id later enables
  // it in the same list, so a screen may register its commands after the list was made.
  const CommandList commands = buildCommandTable(host, ActingSession::mainView());
  EXPECT_FALSE(byId(commands, "document.create").enabled());
  host->handlers.insert("document.create");
  EXPECT_TRUE(byId(commands, "document.create").enabled()) << "predicates read the live state";
}

// The editing, view and cursor rows over the editor's states; each column a
// state of the acting editor.
TEST(CommandTableRows, EditingViewAndCursorRowsFollowTheEditorsState) {
  // Eight columns, again indexed by the enum. readOnlyRange, both table columns and range have a
  // selection from offset 0 to 3, while caret, busy and secondFocused have a collapsed one. This
  // separates rows that need a bare caret, such as block.moveUp, from rows that also take a range,
  // such as format.bold.
  enum State { noEditor, readOnlyRange, busy, tableAtExtent, tableAtAnchor, caret, range, secondFocused };
  const std::vector<std::pair<const char*, std::vector<bool>>> expected{
      //                            noEd   roRng  busy   tblExt tblAnc caret  range  second
      {"format.bold", {false, false, false, true, true, true, true, true}},
      {"format.webLink", {false, false, false, true, true, true, true, true}},
      {"format.style.quote", {false, false, false, true, true, true, true, true}},
      {"block.insertTable", {false, false, false, true, true, true, true, true}},
      {"link.insertEmbed", {false, false, false, true, true, true, true, true}},
      {"edit.copy", {false, true, true, true, true, true, true, true}},
      {"edit.cut", {false, false, false, true, true, true, true, true}},
      {"edit.paste", {false, false, false, true, true, true, true, true}},
      {"edit.undo", {false, false, false, false, false, true, false, false}},
      {"edit.redo", {false, false, false, false, false, false, false, false}},
      {"view.openSecond", {true, true, false, true, true, true, true, true}},
      {"attachment.add", {true, false, false, true, true, true, true, true}},
      {"person.create", {true, false, false, true, true, true, true, true}},
      {"document.rename", {true, false, false, true, true, true, true, true}},
      {"view.inspector.history", {true, true, true, true, true, true, true, true}},
      {"view.toggleInspector", {true, true, true, true, true, true, true, true}},
      {"view.toggleDoneTasks", {false, true, true, true, true, true, true, true}},
      {"view.widenList", {true, true, true, true, true, true, true, true}},
      {"view.closeSecond", {false, false, false, false, false, false, false, true}},
      {"link.openInSecondView", {false, true, true, true, true, true, true, true}},
      {"navigation.quickOpen", {true, true, true, true, true, true, true, true}},
      {"navigation.nextHeading", {false, true, true, true, true, true, true, true}},
      {"search.inDocument", {false, true, true, true, true, true, true, true}},
      {"search.replaceInDocument", {true, false, false, true, true, true, true, true}},
      {"link.insert", {false, false, false, true, true, true, true, true}},
      {"link.openAtCursor", {false, true, true, true, true, true, true, true}},
      {"link.previewAtCursor", {false, false, false, false, false, true, false, false}},
      {"link.copyBlock", {false, true, true, true, true, true, true, true}},
      {"table.rowBelow", {false, false, false, true, false, false, false, false}},
      {"table.deleteRow", {false, false, false, true, false, false, false, false}},
      {"block.moveUp", {false, false, false, false, false, true, false, true}},
      {"block.toggleTask", {false, false, false, true, true, true, true, true}},
      {"block.extractSelection", {false, false, false, true, true, true, true, true}},
  };
  for (State state :
       {noEditor, readOnlyRange, busy, tableAtExtent, tableAtAnchor, caret, range, secondFocused}) {
    auto host = std::make_shared<FakeHost>();
    host->registerAll();
    host->main = documentSession("doc-a");
    host->second = documentSession("doc-second");
    host->secondShown = state == secondFocused;
    host->isBusy = state == busy;
    host->readOnly = state == readOnlyRange;
    // Some facts are set for one column only: canUndo and referenceTarget for caret, extentInTable
    // for tableAtExtent. That is why edit.undo, link.previewAtCursor and the two table rows are
    // each true in a single column.
    EditorFacts facts = caretIn("p1");
    if (state != caret && state != busy && state != secondFocused)
      facts.selection = DocSelection{DocPosition{"p1", 0}, DocPosition{"p1", 3}};
    facts.extentInTable = state == tableAtExtent;
    facts.canUndo = state == caret;
    if (state == caret) facts.referenceTarget = "doc-x";
    // In the last column the second view gets the facts and the main one gets none, so an editing
    // row that looked at the main view by mistake would find no editor and be off.
    if (state == secondFocused)
      host->editors[host->second.get()] = facts;
    else if (state != noEditor)
      host->editors[host->main.get()] = facts;
    // Left unset without an editor: the folding state is then unknown, which turns
    // view.toggleDoneTasks off in the first column.
    if (state != noEditor) host->doneFolded = false;
    const ActingSession acting =
        state == secondFocused ? ActingSession::on(host->second) : ActingSession::mainView();
    const CommandList commands = buildCommandTable(host, acting);
    for (const auto& [id, enabled] : expected)
      EXPECT_EQ(byId(commands, id).enabled(), enabled[state]) << id << " in state " << state;
  }
}

// Rows 18-74 and 104-127 each state their own condition: without a vault
// and a document none of them runs, and with a vault but no editor only the
// window's own rows do.
TEST(CommandTableRows, EditingRowsNeedAnEditorExceptTheWindowsOwn) {
  const auto& ids = commandTableIds();
  // Row numbers become iterator ranges. Rows 18 to 74 start at index 17 and end before index 74,
  // which makes 57; rows 104 to 127 add 24, so 81 rows are checked. The two ASSERTs on the ends
  // notice a shift of the table before the loops blame the wrong rows.
  std::vector<std::string_view> rows(ids.begin() + 17, ids.begin() + 74);
  rows.insert(rows.end(), ids.begin() + 103, ids.begin() + 127);
  ASSERT_EQ(rows.front(), "format.bold");
  ASSERT_EQ(rows.back(), "block.extractSelection");
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  host->vaultIsOpen = false;
  for (const DesktopCommand& command : buildCommandTable(host, ActingSession::mainView()))
    if (std::find(rows.begin(), rows.end(), command.id) != rows.end())
      EXPECT_FALSE(command.enabled()) << command.id << " without a vault";
  host->vaultIsOpen = true;
  // These 17 rows need an open vault and nothing more, for example to create a person or to widen
  // the list. The host has no document either, so each other row of the two ranges has to be off.
  const std::set<std::string_view> withoutEditor{"view.openSecond",
                                                 "person.create",
                                                 "project.create",
                                                 "topic.create",
                                                 "term.create",
                                                 "task.createInbox",
                                                 "view.toggleDocumentList",
                                                 "view.toggleNavigation",
                                                 "view.widenList",
                                                 "view.narrowList",
                                                 "view.widenInspector",
                                                 "view.narrowInspector",
                                                 "view.widenSecond",
                                                 "view.narrowSecond",
                                                 "person.merge",
                                                 "navigation.quickOpen",
                                                 "search.global"};
  for (const DesktopCommand& command : buildCommandTable(host, ActingSession::mainView()))
    if (std::find(rows.begin(), rows.end(), command.id) != rows.end())
      EXPECT_EQ(command.enabled(), withoutEditor.contains(command.id)) << command.id << " without an editor";
  // false stands for a waiting undo of a list edit. It enables edit.undo without any editor, while
  // edit.redo stays off because the value does not match its side.
  host->listUndo = false;
  const CommandList commands = buildCommandTable(host, ActingSession::mainView());
  EXPECT_TRUE(byId(commands, "edit.undo").enabled()) << "a pending list edit takes the undo";
  EXPECT_FALSE(byId(commands, "edit.redo").enabled());
}

// A row that acts on the selection of its build selects it again first; a
// selection whose blocks went away does nothing. Undo acts on what the
// editor holds when it runs.
TEST(CommandTableRows, SelectionRowsSelectTheirBuildsSelectionAgainOrDoNothing) {
  auto host = std::make_shared<FakeHost>();
  host->registerAll();
  host->main = documentSession("doc-a");
  // canUndo is set for the facts of the build only. The facts stored later for p2 leave it out,
  // and the check of edit.undo below relies on this.
  EditorFacts facts = caretIn("p1");
  facts.canUndo = true;
  host->editors[host->main.get()] = facts;
  const CommandList commands = buildCommandTable(host, ActingSession::mainView());
  host->editors[host->main.get()] = caretIn("p2");  // the caret moved after the build
  // action() is called directly, so the enabled state is not asked and table.rowBelow runs
  // although the caret is in no table. Six commands give six restored selections, each at p1,
  // where the caret was during the build, and not at p2, where it is now.
  for (const char* id : {"format.bold", "format.style.heading2", "block.insertDivider", "table.rowBelow",
                         "edit.paste", "block.moveDown"})
    byId(commands, id).action();
  EXPECT_EQ(host->selectedAgain, std::vector<std::string>(6, "p1"));
  EXPECT_EQ(host->ran.size(), 6u);
  EXPECT_FALSE(byId(commands, "edit.undo").enabled()) << "the editor now has no step";
  // Runs like the others but needs no selection, so the count has to stay at six. Selecting again
  // here would move the user's caret for a command that only changes the view.
  byId(commands, "view.toggleInspector").action();
  EXPECT_EQ(host->selectedAgain.size(), 6u) << "a view row leaves the selection alone";

  host->selectionStillThere = false;
  // Emptied first, so that an empty list afterwards proves that the failed selection stopped the
  // handler from running.
  host->ran.clear();
  byId(commands, "format.italic").action();
  EXPECT_TRUE(host->ran.empty()) << "a stale selection does nothing";
}

TEST(CommandTableRows, TheSecondViewsLabelsStayAsWrittenAndTheFoldingLabelFollowsThePane) {
  auto host = std::make_shared<FakeHost>();
  host->main = documentSession("doc-a");
  // Folded tasks offer to expand and unfolded ones to collapse, so the label names the coming
  // change. The two labels of the second view are expected in German although English is set,
  // while the folding label follows the language.
  host->doneFolded = true;
  const l10n::AppLanguage before = l10n::currentLanguage();
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  CommandList commands = buildCommandTable(host, ActingSession::mainView());
  EXPECT_EQ(byId(commands, "view.openSecond").label, "Dokument in zweiter Ansicht öffnen…");
  EXPECT_EQ(byId(commands, "view.closeSecond").label, "Zweite Ansicht schließen");
  EXPECT_EQ(byId(commands, "view.toggleDoneTasks").label, "Expand completed tasks");
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  host->doneFolded = false;
  commands = buildCommandTable(host, ActingSession::mainView());
  EXPECT_EQ(byId(commands, "view.toggleDoneTasks").label, "Erledigte Aufgaben einklappen");
  l10n::setCurrentLanguage(before);
}

// --- The registry and the runner

TEST(CommandRegistryTest, WithoutASourceNothingIsKnown) {
  // A registry without a source answers instead of failing: an empty list, and the outcome unknown
  // for every id asked.
  CommandRegistry registry;
  EXPECT_TRUE(registry.all().empty());
  EXPECT_EQ(registry.run("document.create"), CommandOutcome::unknown);
  // Two ints serve as owners, and only their addresses count. A detach by another owner must leave
  // the source alone, for example when an old window goes away after a new one has attached.
  int other = 0;
  int mine = 0;
  registry.attach(&mine, [] { return CommandList{}; });
  registry.detach(&other);
  EXPECT_TRUE(registry.attached()) << "only the installed owner detaches";
  registry.detach(&mine);
  EXPECT_FALSE(registry.attached());
}

TEST(CommandRegistryTest, RunsOnlyEnabledCommandsAndBuildsAfreshEachTime) {
  // The source captures these by reference, so one installed source gives other answers as the
  // test goes on, and the counters show how often it was asked.
  int builds = 0;
  int actions = 0;
  bool enabled = false;
  CommandRegistry registry;
  registry.attach(&builds, [&] {
    ++builds;
    // The second entry has the same id and is enabled all the time. If the lookup went on past a
    // disabled first match, the very first run would reach it and fail the test.
    return CommandList{{"a.b", "AB", "", [&] { return enabled; }, [&] { ++actions; }, std::nullopt},
                       {"a.b", "second", "", [] { return true; }, [] { FAIL() << "first match wins"; }, {}}};
  });
  EXPECT_EQ(registry.run("a.b"), CommandOutcome::unavailable);
  EXPECT_EQ(actions, 0);
  enabled = true;
  EXPECT_EQ(registry.run("a.b"), CommandOutcome::ran);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(registry.run("a.c"), CommandOutcome::unknown);
  // One build for each of the three runs, including the one that found nothing, so the registry
  // keeps no list between two calls.
  EXPECT_EQ(builds, 3);
}

// Host, runner and hooks wired together over two open documents. The hooks capture `this`, so the
// struct has to stay where it was made and must not be copied or moved. `runner` is the last
// member and thus destroyed first, before the statuses and the target its hooks use.
struct RunnerParts {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::vector<std::string> statuses;
  // Read by the commandTarget hook whenever the runner asks, so assigning it is how a test moves
  // the focus between the two views.
  ActingSession target = ActingSession::mainView();
  CommandRunner runner;

  RunnerParts() {
    host->main = documentSession("doc-main");
    host->second = documentSession("doc-second");
    // describe gives one fixed text for every exception, so no test depends on the message thrown.
    // openPalette is left empty, which makes commands.open unavailable in these tests.
    runner.attach(host, CommandRunnerHooks{
                            .status = [this](const std::string& text) { statuses.push_back(text); },
                            .describe = [](std::exception_ptr) { return std::string("Unerwarteter Fehler"); },
                            .commandTarget = [this] { return target; },
                            .openPalette = {},
                        });
    runner.installSource();
  }
};

TEST(CommandRunnerTest, ReportsUnavailableCommandsUnlessQuietAndIgnoresUnknownIds) {
  RunnerParts parts;
  parts.host->isBusy = true;
  parts.host->registerAll();
  // Only this first call may report. Those after it use the quiet flag, the quiet method, or ids
  // that no row has, such as the empty one or a known id with a newline at its end, so the number
  // of statuses must stay at one.
  parts.runner.runCommand("document.saveNow");
  EXPECT_EQ(parts.statuses, std::vector<std::string>{"Jetzt speichern: gerade nicht verfügbar"});
  parts.runner.runCommand("document.saveNow", true);
  parts.runner.runQuietly("document.saveNow");
  for (const std::string& id :
       {std::string(), std::string(10000, 'x'), std::string("no.such"), std::string("document.saveNow\n")})
    parts.runner.run(id);
  EXPECT_EQ(parts.statuses.size(), 1u) << "quiet runs and unknown ids show nothing";
  EXPECT_TRUE(parts.host->ran.empty());
  EXPECT_FALSE(parts.runner.available("document.saveNow"));
  EXPECT_FALSE(parts.runner.available("commands.open")) << "no palette installed";
}

// A key press or a toolbar refresh asks for one command: only its row is built.
TEST(CommandRunnerTest, RunningOrAskingForOneCommandBuildsOnlyItsRow) {
  RunnerParts parts;
  parts.host->registerAll();
  EXPECT_TRUE(parts.runner.available("document.create"));
  EXPECT_FALSE(parts.runner.available("no.such"));
  parts.runner.run("document.saveNow");
  EXPECT_EQ(parts.host->ran,
            (std::vector<std::pair<std::string, std::string>>{{"document.saveNow", "doc-main"}}));
  // One label for `available`, one for `run` and none for the unknown id makes 2. The full list is
  // asked for only after this check, since it would raise the count by one for each of its rows.
  EXPECT_EQ(parts.host->shortcutLabelsAsked, 2) << "one row for each known id";
  EXPECT_EQ(parts.runner.commandsForFocusedDocument().size(), commandTableIds().size());
}

TEST(CommandRunnerTest, AThrowingActionEndsInTheStatusLineNotInTheCaller) {
  RunnerParts parts;
  parts.host->registerAll();
  // The host records the command before this throws, so the failed run is in `ran` too, and the
  // check at the end looks at back(). The second run shows that the runner still works after an
  // exception.
  parts.host->onRun = [](const std::string&) { throw std::runtime_error("boom"); };
  EXPECT_NO_THROW(parts.runner.run("document.create"));
  EXPECT_EQ(parts.statuses, std::vector<std::string>{"Unerwarteter Fehler"});
  parts.host->onRun = {};
  parts.runner.run("document.create");
  EXPECT_EQ(parts.host->ran.back(), (std::pair<std::string, std::string>{"document.create", "doc-main"}));
}

TEST(CommandRunnerTest, AHeldListKeepsActingOnTheSecondViewAfterTheFocusMoved) {
  RunnerParts parts;
  parts.host->registerAll();
  parts.host->editors[parts.host->second.get()] = caretIn("p1");
  parts.host->editors[parts.host->main.get()] = caretIn("p9");
  parts.target = ActingSession::on(parts.host->second);
  // The list is bound to doc-second when it is built. Moving the target back affects only later
  // requests: trash from the held list goes to doc-second, while the same id given to the runner
  // afterwards goes to doc-main.
  const CommandList held = parts.runner.commandsForFocusedDocument();
  // The focus goes back to the main editor while a dialog waits.
  parts.target = ActingSession::mainView();
  const DesktopCommand& trash = byId(held, "document.trash");
  ASSERT_TRUE(trash.enabled());
  trash.action();
  EXPECT_TRUE(byId(held, "format.bold").enabled()) << "E is still the second editor";
  parts.runner.run("document.trash");
  EXPECT_EQ(parts.host->ran, (std::vector<std::pair<std::string, std::string>>{
                                 {"document.trash", "doc-second"}, {"document.trash", "doc-main"}}));
}

TEST(CommandRunnerTest, AListHeldWhileTheVaultClosesDisablesItsRows) {
  RunnerParts parts;
  parts.host->registerAll();
  const CommandList held = parts.runner.commandsForFocusedDocument();
  EXPECT_TRUE(byId(held, "document.saveNow").enabled());
  parts.host->vaultIsOpen = false;
  // The sessions go together with the vault. Nothing tells the held list about it, so each of its
  // rows has to find out for itself when it is asked, or a dialog left open could still act on a
  // closed vault.
  parts.host->main.reset();
  parts.host->second.reset();
  for (const char* id : {"document.saveNow", "document.trash", "document.history", "navigation.section1"})
    EXPECT_FALSE(byId(held, id).enabled()) << id;
}

// --- The palette

class CommandPaletteTest : public ui::testing::UiTest {
 protected:
  // Shown before each test, because Qt counts a widget as visible only while its window is shown,
  // and the check of command-none relies on that.
  CommandPaletteTest() { showWindow(); }

  void open(CommandList commands) {
    // The fixture keeps the list that it hands to the palette, so the rows stay valid for the
    // whole test. The callback only notes the chosen id and runs no action, so `chosen` tells
    // exactly what the palette handed back.
    held = std::make_shared<const CommandList>(std::move(commands));
    showCommandPalette(&window(), held,
                       [this](const DesktopCommand& command) { chosen.push_back(command.id); });
    settle();
  }
  // The key belongs to the text field as a whole, while key presses and text have to go to the
  // QLineEdit inside it.
  QLineEdit* field() { return qobject_cast<QLineEdit*>(byKey<ui::MTextField>("command-query")->editor()); }
  std::vector<std::string> rows() {
    // Rows are recognised by their object name, and mid(8) drops the eight characters of
    // "command-". The ids are sorted, so tests compare which rows are listed but not the order in
    // which they stand.
    std::vector<std::string> ids;
    for (ui::MListRow* row : window().findChildren<ui::MListRow*>())
      if (row->objectName().startsWith("command-")) ids.push_back(row->objectName().mid(8).toStdString());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::string selectedRow() {
    // A row without a selected state counts as not selected. The name keeps its "command-" prefix,
    // unlike in rows(), and an empty string means that no row is selected.
    for (ui::MListRow* row : window().findChildren<ui::MListRow*>())
      if (row->selected().value_or(false)) return row->objectName().toStdString();
    return {};
  }
  void type(const QString& text) {
    // In Qt setText does not emit textEdited, which belongs to the user's own typing. It is
    // emitted by hand, so the palette filters as it would after real key presses.
    field()->setText(text);
    Q_EMIT field()->textEdited(text);
    flush();
  }
  bool paletteOpen() { return !window().findChildren<ui::MDialog*>("command-palette").isEmpty(); }

  static DesktopCommand command(std::string id, std::string label, bool enabled = true) {
    return DesktopCommand{std::move(id), std::move(label), "", [enabled] { return enabled; },
                          [] {},         std::nullopt};
  }
  static CommandList three() {
    // Two enabled rows and a disabled one at the end. The tests rely on this order: the first is
    // selected on opening, and wrapping upwards lands on the disabled one.
    return {command("document.saveNow", "Jetzt speichern"),
            command("document.trash", "Dokument in den Papierkorb"),
            command("vault.close", "Wissensordner schließen", false)};
  }

  std::shared_ptr<const CommandList> held;
  std::vector<std::string> chosen;
};

TEST(PaletteMatches, TrimmedQueriesInAnyCaseMatchLabelsAndIds) {
  // Predicates and actions are empty functions, because matching needs only labels and ids.
  // Calling one of them would throw and so fail the test.
  const CommandList commands{{"document.saveNow", "Jetzt speichern", "", {}, {}, {}},
                             {"vault.close", "Wissensordner schließen", "", {}, {}, {}}};
  EXPECT_EQ(paletteMatches(commands, "  SPEICHERN "), paletteMatches(commands, "speichern"));
  EXPECT_EQ(paletteMatches(commands, "speichern"), std::vector<std::size_t>{0});
  EXPECT_EQ(paletteMatches(commands, "document.sav"), std::vector<std::size_t>{0}) << "part of the id";
  EXPECT_EQ(paletteMatches(commands, ""), (std::vector<std::size_t>{0, 1}));
  // A very long query and one made of control characters are ordinary input here: they match
  // nothing and cause no failure.
  EXPECT_TRUE(paletteMatches(commands, QString(5000, 'a')).empty());
  EXPECT_TRUE(paletteMatches(commands, QString("\x01\x07")).empty());
}

TEST_F(CommandPaletteTest, ArrowsWrapTypingSelectsTheFirstRowAndEnterTakesIt) {
  open(three());
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(selectedRow(), "command-document.saveNow");
  // With three rows, up from index 0 goes to 2 and down from 2 goes to 0. The row reached by
  // wrapping is disabled, so a disabled row can be selected even though it cannot be taken.
  key(field(), Qt::Key_Up);
  EXPECT_EQ(selectedRow(), "command-vault.close") << "up from the first wraps to the last";
  key(field(), Qt::Key_Down);
  EXPECT_EQ(selectedRow(), "command-document.saveNow") << "down from the last wraps to the first";
  // Moves to the second row first, as the next check would otherwise hold without any reset. The
  // query "o" keeps all three rows, since each id contains that letter, so only the typing can
  // have moved the selection back.
  key(field(), Qt::Key_Down);
  type("o");
  EXPECT_EQ(selectedRow(), "command-document.saveNow") << "typing selects the first row";
  // Found through the label alone, since the id document.trash does not contain this word. One row
  // is left and selected, so Enter has to take it and close the palette.
  type("papierkorb");
  EXPECT_EQ(rows(), std::vector<std::string>{"document.trash"});
  key(field(), Qt::Key_Return);
  settle();
  EXPECT_EQ(chosen, std::vector<std::string>{"document.trash"});
  EXPECT_FALSE(paletteOpen());
}

TEST_F(CommandPaletteTest, ADisabledRowStaysListedAndEnterKeepsThePaletteOpen) {
  open(three());
  // The disabled row is the only match and therefore the selected one when Enter comes, so the
  // test cannot pass by taking some other row.
  type("wissensordner");
  ASSERT_EQ(rows(), std::vector<std::string>{"vault.close"});
  key(field(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(paletteOpen());
  EXPECT_TRUE(chosen.empty());
  // No row passes, so the text for an empty list shows and Enter has nothing to take. Escape then
  // closes the palette, and `chosen` has to be empty after both keys.
  type(QString(5000, 'q'));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(byKey<QWidget>("command-none")->isVisible());
  key(field(), Qt::Key_Return);
  key(field(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(paletteOpen());
  EXPECT_TRUE(chosen.empty()) << "Escape runs nothing";
}

}  // namespace
}  // namespace qavro::home
