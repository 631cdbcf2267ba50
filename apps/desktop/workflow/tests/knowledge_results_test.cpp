/*
 * Runs the filing of blocks into notes, and its undo and redo, on a temporary vault. ResultVault
 * answers the service hooks with results that are already completed or failed, so a test can check
 * the outcome right after the call, and it records what was offered, committed and reported. A
 * test writes a document, sets the open document and the dialog's answer, calls an operation, and
 * then reads the heads, the errors and the history. Heads are read from a snapshot, so a write
 * shows only after a reload. One long random run compares the vault with a separate model of the
 * documents' outlines.
 */
#include "desktop_workflow/knowledge_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::workflow {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// --- A vault the operations run on, with the window's hooks answered at once

class ResultVault {
 public:
  // put() and head() dereference contents, so a first snapshot has to exist before any test code
  // runs.
  ResultVault() { reload(); }

  // Builds a new table of hooks on each call, all of them bound to this one vault. A test can
  // therefore replace a hook in its own table without touching another's. The lambdas capture
  // this, so the ResultVault must outlive the tables.
  std::shared_ptr<KnowledgeResultServices> services() {
    auto s = std::make_shared<KnowledgeResultServices>();
    s->shown = [] { return true; };
    s->busy = [this] { return running; };
    s->readOnly = [] { return false; };
    s->save = [] { return device::AsyncResult<bool>::completed(true); };
    s->writer = [this] { return std::make_shared<const vardle::VaultWriter>(vault.writer); };
    s->openDocument = [this] { return open; };
    // The member's address stands for the editor: not null while a document is open, and the same
    // one whichever document that is.
    s->openEditor = [this]() -> const void* { return open ? &editorToken : nullptr; };
    s->contents = [this] { return contents; };
    // The preparation runs right here. Catching everything turns both the planted fault and a real
    // error into a failed result, so no exception leaves the hook.
    s->prepare = [this](jobs::ExtractionRequest request) {
      try {
        if (failPrepare) throw vardle::FormatError("Block cycle");
        return device::AsyncResult<jobs::PreparedExtraction>::completed(jobs::prepareExtraction(request));
      } catch (...) {
        return device::AsyncResult<jobs::PreparedExtraction>::failed(std::current_exception());
      }
    };
    // The writer handed in is not used; the commit goes through the vault's own. The operation is
    // recorded before the write, so the list counts attempts, including those that fail.
    s->commit = [this](const vardle::VaultWriter&, std::string operation, Json parents,
                       vardle::JsonArray states) {
      operations.push_back(operation);
      try {
        vardle::VaultWriter::ExpectedHeads heads;
        for (const auto& [id, list] : parents.asObject()) {
          // Creates the entry even if the list is empty, so a document for which no head is
          // expected still reaches the commit as such.
          std::vector<std::string>& hashes = heads[id];
          for (const Json& hash : list.asArray())
            hashes.push_back(hash.asString());
        }
        std::vector<Json> written(states.begin(), states.end());
        const std::string hash = vault.writer.beginWrite().commitSnapshots(written, heads, operation);
        // Thrown after the commit: the states are in the vault while the caller sees a failure.
        if (loseCommitReply) throw vardle::StateError("The reply was lost");
        return device::AsyncResult<std::string>::completed(hash);
      } catch (...) {
        return device::AsyncResult<std::string>::failed(std::current_exception());
      }
    };
    s->reload = [this] {
      // Fails as often as the counter says and leaves contents outdated each time; the call after
      // that goes through.
      if (failReloads > 0) {
        --failReloads;
        return device::AsyncResult<void>::failed(
            std::make_exception_ptr(vardle::StateError("Reload failed")));
      }
      reload();
      return device::AsyncResult<void>::completed();
    };
    // Takes the graph from the vault and not from contents, so it does not depend on an earlier
    // reload having worked.
    s->freshGraph = [this] {
      return device::AsyncResult<std::shared_ptr<const vardle::VaultGraph>>::completed(vault.graph());
    };
    s->open = [this](const std::string& id, std::optional<std::string> block) {
      open = id;
      openedAt = block;
      return device::AsyncResult<void>::completed();
    };
    s->error = [this](const std::string& message) { errors.push_back(message); };
    s->describe = [](std::exception_ptr failure) {
      // An exception_ptr can only be read by rethrowing it. The bare what() text is what the tests
      // find inside the message, as with "Block cycle".
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    };
    s->setOperationRunning = [this](bool on) { running = on; };
    s->schedulePack = [this] { ++packs; };
    s->history = [this] { return &history; };
    // Accepts every offered row in the offered order, and keeps the rows so a test can see which
    // blocks counted as results.
    s->chooseResults = [this](QWidget*, std::vector<ResultRow> rows) {
      offeredResults = rows;
      std::vector<std::string> ids;
      for (const ResultRow& row : rows)
        ids.push_back(row.id);
      return device::AsyncResult<std::optional<std::vector<std::string>>>::completed(ids);
    };
    // Keeps the dialog's input for the test and returns the preset answer, which also serves later
    // dialogs until the test replaces it.
    s->chooseTarget = [this](QWidget*, TargetDialogInput input) {
      offered = std::move(input);
      return device::AsyncResult<std::optional<ResultDestination>>::completed(answer);
    };
    return s;
  }

  // Puts a new snapshot in place instead of changing the old one, so whoever still holds the
  // earlier pointer keeps an unchanged view.
  void reload() {
    auto fresh = std::make_shared<state::VaultContents>();
    fresh->graph = vault.graph();
    contents = fresh;
  }

  // Writes past the commit hook, as an edit from elsewhere would. The expected heads come from
  // contents, so that snapshot must be current; an id the vault does not know yet gets no entry.
  // The reload makes the new heads visible to head().
  void put(std::vector<Json> states) {
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states)
      for (const auto& head : contents->graph->heads(state["id"].asString()))
        heads[state["id"].asString()].push_back(head->revisionHash());
    vault.writer.beginWrite().commitSnapshots(states, heads, "edit_document");
    reload();
  }

  // Gives an empty Json unless there is exactly one head, so a missing document or one with
  // several heads fails the comparison instead of being judged by one of them.
  Json head(const std::string& id) const {
    const auto heads = contents->graph->heads(id);
    return heads.size() == 1 ? heads.front()->state() : Json();
  }

  // Another view renames the document.
  void renameElsewhere(const std::string& id, const std::string& title) {
    Json state = head(id);
    Json data = state["data"];
    data.mutableObject().set("title", Json(title));
    state.mutableObject().set("data", std::move(data));
    put({state});
  }

  tk::TemporaryVault vault;
  std::shared_ptr<const state::VaultContents> contents;
  state::UndoCoordinator history;
  // Set by the tests before a filing and by the open hook afterwards, so it also tells where an
  // operation has led.
  std::optional<std::string> open;
  std::optional<std::string> openedAt;
  int editorToken = 0;
  bool running = false;
  bool failPrepare = false;
  bool loseCommitReply = false;
  int failReloads = 0;
  int packs = 0;
  std::vector<std::string> errors;
  // Filled by the commit hook alone; writes made through put() do not appear here.
  std::vector<std::string> operations;
  std::optional<ResultDestination> answer;
  std::optional<TargetDialogInput> offered;
  std::vector<ResultRow> offeredResults;
};

Json taskBlock(const std::string& id, const std::string& text, const std::vector<std::string>& children,
               const std::string& status = "todo") {
  tk::TaskFields fields;
  fields.status = status;
  return tk::blockWithRuns(id, "task", tk::taskAttrs(fields), Json::array({tk::textRun(text)}), children);
}

// Leaves documentId unset, which makes the filing create a note with this title. A test that wants
// an existing target sets the id afterwards.
ResultDestination newNote(const std::string& title, bool copy = false, bool markDone = false) {
  ResultDestination destination;
  destination.copy = copy;
  destination.title = title;
  destination.markDone = markDone;
  return destination;
}

// The pointer leads into the given state and is valid only as long as that lives; callers that
// pass a temporary compare it within the same expression. Null means that there is no block map or
// that the id is not in it.
const Json* blockOf(const Json& state, const std::string& id) {
  return state["data"]["blocksById"].isObject() ? state["data"]["blocksById"].find(id) : nullptr;
}

// A meeting "Besprechung": task t (results r1, r2 with child r2a, and the
// subtask s), paragraph p.
struct Meeting {
  std::string doc = tk::numberedId(100);
  std::string task = tk::numberedId(101);
  std::string r1 = tk::numberedId(102);
  std::string r2 = tk::numberedId(103);
  std::string r2a = tk::numberedId(104);
  std::string subtask = tk::numberedId(105);
  std::string paragraph = tk::numberedId(106);
  // The ids are fixed, so a later call builds the same state again and can be compared with a head
  // to show that nothing changed.
  Json state() const {
    // The subtask stands between r1 and r2, so collecting the results has to step over it and go
    // on.
    return tk::smallDocument(
        doc, {task, paragraph},
        {taskBlock(task, "Budget klären", {r1, subtask, r2}), tk::paragraphBlock(r1, "Eins"),
         tk::paragraphBlock(r2, "Zwei", {r2a}), tk::paragraphBlock(r2a, "Zwei-A"),
         taskBlock(subtask, "Unteraufgabe", {}), tk::paragraphBlock(paragraph, "Absatz")},
        "Besprechung");
  }
};

// Each test starts with the meeting written and open. The room is declared before the services and
// so is destroyed after them, which keeps the vault behind the hooks alive for as long as the
// fixture holds the table.
class KnowledgeResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room.put({meeting.state()});
    room.open = meeting.doc;
    services = room.services();
  }
  ResultVault room;
  Meeting meeting;
  std::shared_ptr<KnowledgeResultServices> services;
};

TEST_F(KnowledgeResultsTest, MovingTheResultsIntoANewNoteOpensItAndUndoAndRedoRestoreBothStates) {
  room.answer = newNote("Budget");
  // Passes through both dialogs: chooseResults accepts r1 and r2, then chooseTarget returns the
  // new note.
  chooseTaskResult(services, meeting.task);
  // The streamed part is evaluated only when the assertion fails, so front() is not called on an
  // empty list.
  ASSERT_TRUE(room.errors.empty()) << room.errors.front();
  ASSERT_EQ(room.offeredResults.size(), 2u) << "the subtask is no result";
  EXPECT_EQ(room.offeredResults[0].id, meeting.r1);
  ASSERT_TRUE(room.offered);
  EXPECT_TRUE(room.offered->choice.markDoneOffered());
  EXPECT_EQ(room.operations, std::vector<std::string>{kMoveOperation});
  // The open hook has replaced the meeting's id with that of the created note.
  const std::string target = *room.open;
  ASSERT_NE(target, meeting.doc);
  EXPECT_EQ(room.openedAt, std::optional<std::string>(meeting.r1));
  const Json note = room.head(target);
  EXPECT_EQ(note["data"]["title"], Json("Budget"));
  EXPECT_EQ(note["data"]["parentDocumentId"], Json(meeting.doc));
  // Only the chosen blocks become roots; r2a travels along below r2 and is looked up in the block
  // map instead.
  EXPECT_EQ(note["data"]["rootBlockIds"], Json::array({Json(meeting.r1), Json(meeting.r2)}));
  EXPECT_NE(blockOf(note, meeting.r2a), nullptr);
  const Json source = room.head(meeting.doc);
  EXPECT_EQ(blockOf(source, meeting.r1), nullptr);
  EXPECT_NE(blockOf(source, meeting.subtask), nullptr);
  ASSERT_EQ(room.history.state().undo.size(), 1u);
  EXPECT_EQ(room.packs, 1);

  // The flag picks the direction: true undoes, false redoes.
  changeKnowledgeHistory(services, true);
  ASSERT_TRUE(room.errors.empty()) << room.errors.front();
  // Undo restores the source's data in full. The created note keeps a head and only gets a
  // deletion time, so that redo has something to bring back.
  EXPECT_EQ(room.head(meeting.doc)["data"], meeting.state()["data"]);
  EXPECT_TRUE(room.head(target)["deletedAt"].isString()) << "the created note is trashed";
  EXPECT_EQ(room.open, std::optional<std::string>(meeting.doc));
  EXPECT_EQ(room.openedAt, std::optional<std::string>(meeting.r1));
  EXPECT_FALSE(room.running);
  EXPECT_TRUE(room.history.state().undo.empty());
  ASSERT_EQ(room.history.state().redo.size(), 1u);
  EXPECT_TRUE(room.history.state().redo.front()->targetAfterUndo);

  changeKnowledgeHistory(services, false);
  ASSERT_TRUE(room.errors.empty()) << room.errors.front();
  // Redo revives the note under its old id instead of creating a second one, which the open
  // document below confirms.
  EXPECT_TRUE(room.head(target)["deletedAt"].isNull());
  EXPECT_EQ(room.head(target)["data"]["rootBlockIds"], note["data"]["rootBlockIds"]);
  EXPECT_EQ(blockOf(room.head(meeting.doc), meeting.r1), nullptr);
  EXPECT_EQ(room.open, std::optional<std::string>(target));
  EXPECT_EQ(room.operations, (std::vector<std::string>{kMoveOperation, kUndoOperation, kRedoOperation}));
}

TEST_F(KnowledgeResultsTest, MarkDoneCompletesTheTaskOnceAndKeepsAnEarlierCompletion) {
  room.answer = newNote("Erledigt", true, true);
  // With the default scope the task is found from the block itself: r1 lies directly below it.
  fileBlocks(services, {meeting.r1}, {});
  const Json task = room.head(meeting.doc)["data"]["blocksById"][meeting.task]["attrs"]["task"];
  EXPECT_EQ(task["status"], Json("done"));
  EXPECT_TRUE(task["completedAt"].isString());
  EXPECT_NE(blockOf(room.head(meeting.doc), meeting.r1), nullptr) << "a copy keeps the block";
  EXPECT_EQ(room.operations, std::vector<std::string>{kCopyOperation});

  // The task is already done, so the time given here must not replace the first completion.
  const Json done = withTaskDone(room.head(meeting.doc), meeting.task, "2030-01-01T00:00:00.000000Z");
  EXPECT_EQ(done["data"]["blocksById"][meeting.task]["attrs"]["task"]["completedAt"], task["completedAt"]);
}

TEST_F(KnowledgeResultsTest, ChecksRefuseWithTheirTextsAndPublishNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> ids;
    FilingScope scope;
    const char* message;
  };
  const std::string missing = tk::numberedId(999);
  // A refused filing leaves the meeting as it was, so the rows can share one vault. The empty
  // scope asks for the results of a task: the root paragraph has no task above it and is refused.
  // r1 is a child of the task and not of r2, so naming r2 as the parent is answered as if the
  // children had been moved.
  const std::vector<Case> cases{
      {"no result paragraph", [] {}, {}, {}, kNoResultBlock},
      {"no task above", [] {}, {meeting.paragraph}, {}, kNoParentTask},
      {"not a root block",
       [] {},
       {meeting.r1},
       {.mode = FilingMode::rootBlocks, .parentBlockId = {}},
       kInvalidRootSelection},
      {"children of another block",
       [] {},
       {meeting.r1},
       {.mode = FilingMode::childBlocks, .parentBlockId = meeting.r2},
       kChildrenMoved},
      {"missing parent block",
       [] {},
       {meeting.r1},
       {.mode = FilingMode::childBlocks, .parentBlockId = missing},
       kChildrenMoved},
      {"target gone",
       [this, missing] { room.answer->documentId = missing; },
       {meeting.r1},
       {},
       kTargetUnavailable},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Both lists only grow, so they are emptied to make the checks below see this row alone.
    room.errors.clear();
    room.operations.clear();
    room.answer = newNote("Ziel");
    // Runs after the answer is set, because the last row changes the document id in that answer.
    row.arrange();
    // A row without ids takes the other entry point, on the subtask: it has no children and
    // therefore no result to offer.
    if (row.ids.empty())
      chooseTaskResult(services, meeting.subtask);
    else
      fileBlocks(services, row.ids, row.scope);
    // Exactly one message is expected, so a refusal that is reported twice fails as well.
    EXPECT_EQ(room.errors, std::vector<std::string>{l10n::tr(row.message)});
    EXPECT_TRUE(room.operations.empty());
    EXPECT_EQ(room.head(meeting.doc)["data"], meeting.state()["data"]);
  }
}

TEST_F(KnowledgeResultsTest, ALongTitleAndAProjectDeletedMeanwhileAreFiledAsGiven) {
  const std::string title(10000, 'x');
  room.answer = newNote("  " + title + "  ");
  // No document with this id was ever written. The filing stores the chosen project as given and
  // does not look it up.
  room.answer->projectIds = {tk::numberedId(998)};
  room.answer->primaryProjectId = tk::numberedId(998);
  fileBlocks(services, {meeting.r1}, {});
  ASSERT_TRUE(room.errors.empty()) << room.errors.front();
  const Json note = room.head(*room.open);
  EXPECT_EQ(note["data"]["title"], Json(title)) << "trimmed, not cut";
  EXPECT_EQ(note["data"]["primaryProjectId"], Json(tk::numberedId(998)));
}

// Another view saves the source while the target dialog is shown: the
// filing works on the head read after the dialog and keeps that edit.
TEST_F(KnowledgeResultsTest, ASourceSavedElsewhereDuringTheDialogIsFiledFromItsNewHead) {
  // A table of its own leaves the fixture's hooks as they are. The rename is written and reloaded
  // before the answer is returned, so the head the dialog was opened on is outdated when the
  // filing goes on.
  auto during = room.services();
  during->chooseTarget = [this](QWidget*, TargetDialogInput) {
    room.renameElsewhere(meeting.doc, "Neu benannt");
    return device::AsyncResult<std::optional<ResultDestination>>::completed(newNote("Danach"));
  };
  fileBlocks(during, {meeting.r1}, {});
  ASSERT_TRUE(room.errors.empty()) << room.errors.front();
  const Json source = room.head(meeting.doc);
  EXPECT_EQ(source["data"]["title"], Json("Neu benannt"));
  EXPECT_EQ(blockOf(source, meeting.r1), nullptr);
  ASSERT_EQ(room.history.state().undo.size(), 1u);
  changeKnowledgeHistory(during, true);
  EXPECT_EQ(room.head(meeting.doc)["data"]["title"], Json("Neu benannt"))
      << "undo goes back to the renamed head";
}

TEST_F(KnowledgeResultsTest, AFailedPreparationIsReportedInsideTheFilingMessage) {
  room.failPrepare = true;
  room.answer = newNote("Ziel");
  fileBlocks(services, {meeting.r1}, {});
  EXPECT_EQ(room.errors, std::vector<std::string>{l10n::tr(kFilingFailed, {"Block cycle"})});
  // The failure comes before the commit, so there is no action to record.
  EXPECT_TRUE(room.history.state().undo.empty());
}

// A commit that landed but whose reply and both reloads were lost is still
// recorded: the heads are read from the files, and a retry is not needed.
TEST_F(KnowledgeResultsTest, ALandedFilingWhoseReloadFailedIsRecordedOnce) {
  // The commit lands, but its reply is lost and the next reload fails, so neither can tell that
  // the filing worked. The freshGraph hook is not affected and shows the new heads.
  room.loseCommitReply = true;
  room.failReloads = 1;
  room.answer = newNote("Gelandet");
  fileBlocks(services, {meeting.r1}, {});
  EXPECT_TRUE(room.errors.empty()) << room.errors.front();
  ASSERT_EQ(room.history.state().undo.size(), 1u);
  // A single commit: the lost reply must not lead to a second write.
  EXPECT_EQ(room.operations.size(), 1u);
  // The planted fault: without the fresh read the filing counts as failed.
  room.loseCommitReply = true;
  room.failReloads = 1;
  auto blind = room.services();
  blind->freshGraph = nullptr;
  // Calls the method and not the hook, so contents is current again while the planted reload
  // failure is still to come.
  room.reload();
  room.open = meeting.doc;
  room.answer = newNote("Blind", true);
  fileBlocks(blind, {meeting.r2}, {});
  // The one entry is that of the first filing; the second has added none.
  EXPECT_EQ(room.history.state().undo.size(), 1u) << "not recorded without reading the heads";
  EXPECT_EQ(room.errors.size(), 1u);
}

TEST(KnowledgeResultsUndoTest, UndoAfterALaterEditOfEitherDocumentIsRefusedAndChangesNothing) {
  const Meeting meeting;
  for (const bool editTarget : {false, true}) {
    SCOPED_TRACE(editTarget ? "target edited" : "source edited");
    // Each case needs its own vault, since the refused action stays on the undo list and the
    // foreign edit stays in the document.
    ResultVault room;
    const auto services = room.services();
    room.put({meeting.state()});
    room.open = meeting.doc;
    room.answer = newNote("Später");
    fileBlocks(services, {meeting.r1}, {});
    ASSERT_EQ(room.history.state().undo.size(), 1u);
    // The created note has an id the test did not choose, so it is taken from the recorded action.
    const std::string target = room.history.state().undo.front()->targetId;
    room.renameElsewhere(editTarget ? target : meeting.doc, "Anders");
    // Read after the foreign edit, since that is the state the refused undo must leave alone.
    const Json sourceBefore = room.head(meeting.doc);
    const Json targetBefore = room.head(target);
    changeKnowledgeHistory(services, true);
    EXPECT_EQ(room.errors, std::vector<std::string>{l10n::tr(kUndoProtected)});
    EXPECT_EQ(room.head(meeting.doc), sourceBefore);
    EXPECT_EQ(room.head(target), targetBefore);
    EXPECT_EQ(room.history.state().undo.size(), 1u) << "the action stays to undo";
  }
}

TEST(SelectionFilingTest, TheSelectedSiblingRunIsFiledAndOtherSelectionsArePicked) {
  using vardle::editor::DocSelection;
  const Json data =
      tk::smallDocument("d", {"a", "b", "c", "d4", "t"},
                        {tk::paragraphBlock("a", "Erster"), tk::paragraphBlock("b", "Zweiter"),
                         tk::paragraphBlock("c", "Dritter"), tk::paragraphBlock("d4", "Vierter"),
                         tk::paragraphBlock("t", "Oben", {"t1", "t2"}), tk::paragraphBlock("t1", "Eins"),
                         tk::paragraphBlock("t2", "Zwei")})["data"];
  const auto document = vardle::editor::EditorDocument::fromStateData(data);
  struct Case {
    const char* name;
    std::optional<DocSelection> selection;
    bool oneParent;
    std::vector<std::string> ids;
    FilingMode mode;
  };
  // The first row begins inside "a" and ends at offset 0 of "d4". A block entered at any offset
  // counts whole, but one reached only at its very start does not, which gives a, b and c.
  // Swapping the two ends must not change that, and a caret selects the block it stands in. "c" is
  // a root while "t1" lies below "t", so these two have no common parent and give no ids.
  const std::vector<Case> cases{
      {"middle of the first to the start of the fourth",
       DocSelection{{"a", 3}, {"d4", 0}},
       true,
       {"a", "b", "c"},
       FilingMode::rootBlocks},
      {"the same backwards",
       DocSelection{{"d4", 0}, {"a", 3}},
       true,
       {"a", "b", "c"},
       FilingMode::rootBlocks},
      {"a caret", DocSelection::collapsed({"b", 2}), true, {"b"}, FilingMode::rootBlocks},
      {"children of one block",
       DocSelection{{"t1", 1}, {"t2", 2}},
       true,
       {"t1", "t2"},
       FilingMode::childBlocks},
      {"different parents", DocSelection{{"c", 1}, {"t1", 1}}, false, {}, FilingMode::taskResults},
      {"no selection", std::nullopt, false, {}, FilingMode::taskResults},
  };
  for (const Case& row : cases) {
    const SelectionFiling filing = selectionFiling(document, row.selection);
    EXPECT_EQ(filing.oneParent, row.oneParent) << row.name;
    EXPECT_EQ(filing.ids, row.ids) << row.name;
    // Without ids the row's mode is only a filler and is not compared.
    if (!row.ids.empty()) {
      EXPECT_EQ(filing.scope.mode, row.mode) << row.name;
    }
  }
  // For children the scope must also name the parent they share, so that a later filing can tell
  // whether they still belong there.
  EXPECT_EQ(selectionFiling(document, DocSelection{{"t1", 0}, {"t2", 0}}).scope.parentBlockId,
            std::optional<std::string>("t"));
}

// --- A random run against a model of the documents' outlines

// What a document shows: per block with text, its text and its parent's
// text; its relations as (kind, target); whether it is deleted.
struct Outline {
  // Holds texts and not ids, because a copied block does not keep its id in the target. A
  // multiset, because two blocks can have the same text below the same parent text.
  std::multiset<std::pair<std::string, std::string>> blocks;
  // A set, so repeated filings between the same two documents count as one relation in the model
  // and in the vault alike.
  std::set<std::pair<std::string, std::string>> relations;
  bool deleted = false;
  bool operator==(const Outline&) const = default;
};

// gtest finds this function by argument-dependent lookup and uses it to print both outlines when a
// comparison fails.
void PrintTo(const Outline& outline, std::ostream* out) {
  *out << (outline.deleted ? "deleted " : "") << "{";
  for (const auto& [text, parent] : outline.blocks)
    *out << text << "<" << parent << "; ";
  *out << "} relations {";
  for (const auto& [kind, target] : outline.relations)
    *out << kind << " " << target << "; ";
  *out << "}";
}

Outline outlineOf(const Json& state) {
  Outline outline;
  outline.deleted = !state["deletedAt"].isNull();
  const Json& blocks = state["data"]["blocksById"];
  // Blocks list their children but not their parent, so a first pass turns these lists around and
  // a second one reads the texts. A root block gets no entry here and is listed with an empty
  // parent text.
  std::map<std::string, std::string> parentOf;
  for (const auto& [id, block] : blocks.asObject())
    for (const std::string& child : idTexts(block["children"]))
      parentOf[child] = id;
  for (const auto& [id, block] : blocks.asObject()) {
    const std::string text = vardle::document_history::blockPlainText(block);
    // modelFiling() adds no entry for such paragraphs, so leaving them out here keeps the two
    // sides comparable.
    if (text.empty()) continue;  // the reference paragraphs left behind
    const auto parent = parentOf.find(id);
    outline.blocks.emplace(text, parent == parentOf.end()
                                     ? std::string()
                                     : vardle::document_history::blockPlainText(blocks[parent->second]));
  }
  if (state["data"]["relations"].isArray())
    for (const Json& relation : state["data"]["relations"].asArray())
      outline.relations.emplace(relation["kind"].asString(), relation["targetId"].asString());
  return outline;
}

// One filing as the model sees it: the outlines of its source and target on either side of it. A
// target that is in after but not in before was created by the filing, and undoing has to mark it
// as deleted.
struct ModelStep {
  std::map<std::string, Outline> before;
  std::map<std::string, Outline> after;
};

TEST(KnowledgeResultsModelTest, RandomFilingsUndosRedosAndForeignEditsMatchTheModel) {
  ResultVault room;
  auto services = room.services();
  // The fixed seed repeats the same run, so a failing step can be reached again. The choices are
  // made with the remainder and not with a standard distribution, whose results may differ between
  // libraries.
  std::mt19937 random(1234);
  // Counts up for ids and texts alike, so each block built by addSource() has a text of its own;
  // modelFiling() looks its entries up by text.
  int counter = 1000;
  std::map<std::string, Outline> model;
  std::vector<ModelStep> undo;
  std::vector<ModelStep> redo;
  std::vector<std::string> documents;
  auto fresh = [&] { return tk::numberedId(++counter); };
  auto text = [&] { return "Text " + std::to_string(++counter); };

  // A new source: a task with three results (one with a child), a subtask,
  // a paragraph with two children, and a root paragraph.
  auto addSource = [&] {
    const std::string doc = fresh(), task = fresh(), a = fresh(), b = fresh(), bChild = fresh(), c = fresh(),
                      sub = fresh(), p = fresh(), p1 = fresh(), p2 = fresh(), root = fresh();
    const Json state = tk::smallDocument(
        doc, {task, p, root},
        {taskBlock(task, text(), {a, b, sub, c}), tk::paragraphBlock(a, text()),
         tk::paragraphBlock(b, text(), {bChild}), tk::paragraphBlock(bChild, text()),
         tk::paragraphBlock(c, text()), taskBlock(sub, text(), {}), tk::paragraphBlock(p, text(), {p1, p2}),
         tk::paragraphBlock(p1, text()), tk::paragraphBlock(p2, text()), tk::paragraphBlock(root, text())},
        "Quelle " + std::to_string(counter));
    room.put({state});
    // Taken from the built state and not from the head, so the next check also covers the write
    // itself.
    model[doc] = outlineOf(state);
    documents.push_back(doc);
    return doc;
  };
  addSource();

  // A failed ASSERT returns only from this lambda: the mismatch is reported, and the run goes on
  // with the next step.
  auto checkVault = [&](const std::string& when) {
    for (const auto& [id, expected] : model) {
      const Json head = room.head(id);
      ASSERT_TRUE(head.isObject()) << when << ": " << id;
      ASSERT_EQ(outlineOf(head), expected) << when << ": " << id;
    }
  };

  // Moves the outline entries of `ids` (and below) from `source` to `target`.
  auto modelFiling = [&](const std::string& source, const Json& state, const std::string& target,
                         bool created, const std::vector<std::string>& ids, bool copy) {
    // The state is the source as it was before the filing, so the blocks that a move has taken out
    // of the vault's head can still be read here.
    const Json& blocks = state["data"]["blocksById"];
    Outline& from = model[source];
    // This may insert the target. Inserting into a std::map leaves references to other elements
    // valid, so from can still be used.
    Outline& to = model[target];
    if (created) to = Outline{};
    std::vector<std::pair<std::string, std::string>> walk;  // (id, parent text in the target)
    for (const std::string& id : ids)
      walk.emplace_back(id, std::string());
    // Uses the vector as a stack. The chosen blocks become roots in the target and start with an
    // empty parent text; each child is then entered with the text of the block above it.
    while (!walk.empty()) {
      auto [id, parentText] = walk.back();
      walk.pop_back();
      const std::string own = vardle::document_history::blockPlainText(blocks[id]);
      if (!copy) {
        // The entry as the source listed it, under its old parent.
        for (auto it = from.blocks.begin(); it != from.blocks.end(); ++it)
          if (it->first == own) {
            // Takes out one entry and stops: the iterator is no longer valid, and another entry
            // with the same text has to stay.
            from.blocks.erase(it);
            break;
          }
      }
      if (!own.empty()) to.blocks.emplace(own, parentText);
      for (const std::string& child : idTexts(blocks[id]["children"]))
        walk.emplace_back(child, own);
    }
    // The two documents are linked in both directions, for a copy as well as for a move.
    from.relations.emplace("relates_to", target);
    to.relations.emplace("derived_from", source);
  };

  for (int step = 0; step < 40; ++step) {
    const std::string when = "step " + std::to_string(step);
    // The values 0 to 4 file, 5 and 6 undo, 7 and 8 redo, and 9 is a foreign edit. With an empty
    // undo list every value becomes a filing; with an empty redo list 7 and 8 become foreign
    // edits.
    const int choice = static_cast<int>(random() % 10);
    room.errors.clear();
    if (choice < 5 || undo.empty()) {
      // A filing in one of the four modes, moving or copying.
      std::vector<std::string> live;
      // A note trashed by an undo is no source until a redo brings it back. The list cannot be
      // empty, since documents made by addSource() are never deleted.
      for (const std::string& id : documents)
        if (!model[id].deleted) live.push_back(id);
      std::string source = live[random() % live.size()];
      Json state = room.head(source);
      const auto rows = blockRows(state["data"], "");
      std::vector<std::string> ids;
      FilingScope scope;
      const int mode = static_cast<int>(random() % 4);
      const Json& blocks = state["data"]["blocksById"];
      if (mode == 0) {
        std::string task;
        // The loop does not stop at a hit, so the last task that still has results is the one
        // used.
        for (const BlockRow& row : rows)
          if (blocks[row.id]["type"] == Json("task") && !resultCandidates(blocks, row.id).empty())
            task = row.id;
        // Moves can use up a document's results, and then a new source with fresh ones is added.
        // From here on state, rows and blocks belong to the former source, which is why the head
        // is read again below.
        if (task.empty()) {
          source = addSource();
          task = idTexts(room.head(source)["data"]["rootBlockIds"]).front();
        }
        ids = {resultCandidates(room.head(source)["data"]["blocksById"], task).front()};
      } else if (mode == 1) {
        ids = {idTexts(state["data"]["rootBlockIds"]).back()};
        scope.mode = FilingMode::rootBlocks;
      } else if (mode == 2) {
        for (const BlockRow& row : rows)
          if (blocks[row.id]["type"] == Json("paragraph") && !idTexts(blocks[row.id]["children"]).empty()) {
            scope = {.mode = FilingMode::childBlocks, .parentBlockId = row.id};
            ids = {idTexts(blocks[row.id]["children"]).front()};
          }
        // No paragraph with children is left here, so the step files the last root block instead
        // of nothing.
        if (ids.empty()) {
          scope.mode = FilingMode::rootBlocks;
          ids = {idTexts(state["data"]["rootBlockIds"]).back()};
        }
      } else {
        BlockChoice chosen(rows);
        for (int pick = 0; pick < 3; ++pick)
          chosen.toggle(rows[random() % rows.size()].id);
        // The ids come from the choice and not from the three picks, so whatever it makes of
        // repeated or nested picks is what gets filed. If nothing is chosen, the first row stands
        // in.
        ids = chosen.chosen();
        if (ids.empty()) ids = {rows.front().id};
        scope.mode = FilingMode::arbitraryBlocks;
      }
      const bool copy = random() % 2 == 0;
      ResultDestination destination = newNote("Ziel " + std::to_string(step), copy);
      std::vector<std::string> others;
      for (const std::string& id : documents)
        if (id != source && !model[id].deleted) others.push_back(id);
      // About one filing in three goes to another live document, if there is one; otherwise
      // documentId stays unset and a note is created.
      const bool existing = !others.empty() && random() % 3 == 0;
      if (existing) destination.documentId = others[random() % others.size()];
      room.answer = destination;
      room.open = source;
      const std::size_t known = room.history.state().undo.size();
      // Read before the filing, because modelFiling() needs the texts and children of blocks that
      // a move removes.
      const Json sourceBefore = room.head(source);
      fileBlocks(services, ids, scope);
      if (!room.errors.empty()) {
        // The one refusal a random choice may meet: the blocks were filed
        // with nothing new at the target's root.
        ADD_FAILURE() << when << ": " << room.errors.front() << " mode " << mode << " copy " << copy
                      << " existing " << existing;
        continue;
      }
      // The list grows by one until it reaches the limit and then keeps its length, as the oldest
      // action drops out.
      ASSERT_EQ(room.history.state().undo.size(),
                std::min<std::size_t>(known + 1, state::UndoCoordinator::kUndoLimit))
          << when;
      const state::KnowledgeAction& action = *room.history.state().undo.back();
      const std::string target = action.targetId;
      // A created note can be the source or the target of later steps, which builds up chains of
      // filings.
      if (!existing) documents.push_back(target);
      // A moved block is found in the target under its old id; a copy must not bring that id
      // along.
      for (const std::string& id : ids)
        EXPECT_EQ(blockOf(room.head(target), id) != nullptr, !copy) << when << ": moved under its own id";
      ModelStep entry;
      // The outlines before the filing have to be saved first, because modelFiling() changes the
      // model in place.
      entry.before[source] = model[source];
      if (existing) entry.before[target] = model[target];
      modelFiling(source, sourceBefore, target, !existing, ids, copy);
      entry.after[source] = model[source];
      entry.after[target] = model[target];
      undo.push_back(std::move(entry));
      // Applies the coordinator's limit to the model's list as well, or the two would differ in
      // length from then on.
      if (undo.size() > state::UndoCoordinator::kUndoLimit) undo.erase(undo.begin());
      // A new filing ends the chain of redos; the length check at the end of the step holds the
      // coordinator to the same.
      redo.clear();
    } else if (choice < 7) {
      changeKnowledgeHistory(services, true);
      EXPECT_TRUE(room.errors.empty()) << when << ": " << room.errors.front();
      // The vault's undo has already moved its action to the end of the redo list, while the
      // model's entry is still on the undo list, so the two are read from different ends of the
      // same step.
      const bool created = !undo.back().before.contains(room.history.state().redo.back()->targetId);
      for (const auto& [id, outline] : undo.back().before)
        model[id] = outline;
      if (created) {
        const std::string target = room.history.state().redo.back()->targetId;
        // The trashed note keeps the blocks and relations it had after the filing; only the
        // deleted mark is added.
        model[target] = undo.back().after.at(target);
        model[target].deleted = true;
      }
      redo.push_back(std::move(undo.back()));
      undo.pop_back();
    } else if (choice < 9 && !redo.empty()) {
      changeKnowledgeHistory(services, false);
      EXPECT_TRUE(room.errors.empty()) << when << ": " << room.errors.front();
      // The saved outlines have the target as not deleted, so this also takes a trashed note back.
      for (const auto& [id, outline] : redo.back().after)
        model[id] = outline;
      undo.push_back(std::move(redo.back()));
      redo.pop_back();
    } else {
      // A foreign edit of the last action's source: undo and redo are then
      // refused and change nothing; the lists start over as the model's.
      const state::KnowledgeActionPtr last = room.history.next(true);
      if (!last) continue;
      // An outline does not contain the title, so the rename gives the document a new head without
      // changing what the model expects.
      room.renameElsewhere(last->sourceId, "Fremd " + std::to_string(step));
      changeKnowledgeHistory(services, true);
      EXPECT_EQ(room.errors, std::vector<std::string>{l10n::tr(kUndoProtected)}) << when;
      checkVault(when + " (refused)");
      // The refused action would stay on the list and block every later undo, so the history and
      // the model both start again from empty.
      room.history.clear();
      undo.clear();
      redo.clear();
    }
    ASSERT_EQ(room.history.state().undo.size(), undo.size()) << when;
    ASSERT_EQ(room.history.state().redo.size(), redo.size()) << when;
    checkVault(when);
  }
}

// Files 21 root paragraphs of one document, each into a note of its own, to go one past the limit
// of twenty.
TEST(KnowledgeResultsModelTest, TheTwentyFirstFilingDropsTheOldest) {
  ResultVault room;
  auto services = room.services();
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (int i = 0; i < 21; ++i) {
    roots.push_back(tk::numberedId(300 + i));
    blocks.push_back(tk::paragraphBlock(roots.back(), "Absatz " + std::to_string(i)));
  }
  const std::string doc = tk::numberedId(299);
  room.put({tk::smallDocument(doc, roots, blocks, "Viele")});
  for (int i = 0; i < 21; ++i) {
    // Each filing opens the note it created, so the source has to be opened again for the next
    // one.
    room.open = doc;
    room.answer = newNote("Notiz " + std::to_string(i));
    fileBlocks(services, {roots[static_cast<std::size_t>(i)]},
               {.mode = FilingMode::rootBlocks, .parentBlockId = {}});
  }
  ASSERT_TRUE(room.errors.empty()) << room.errors.front();
  const auto& kept = room.history.state().undo;
  ASSERT_EQ(kept.size(), 20u);
  // The oldest action is at the front. The filing of roots[0] is gone, and the twenty that are
  // kept run from roots[1] to roots[20].
  EXPECT_EQ(kept.front()->sourceBlockId, roots[1]);
  EXPECT_EQ(kept.back()->sourceBlockId, roots[20]);
}

}  // namespace
}  // namespace qavro::workflow
