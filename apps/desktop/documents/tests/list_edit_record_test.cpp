// The last list edit: which undo it takes (against the open document's
// editor), its steps committed as new revisions on the head it wrote, the
// refusal when someone else moved that head, and its editor disposed on every
// way out.

#include "desktop_documents/list_edit_record.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "desktop_i18n/l10n.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::documents {
namespace {

using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;
namespace ed = vardle::editor;

const std::string kListDoc = numberedId(7);
const std::string kListBlock = numberedId(701);

Json listNote() {
  return vardle::testkit::smallDocument(kListDoc, {kListBlock},
                                        {paragraphBlock(kListBlock, "Koffer packen")});
}

// A vault reduced to the heads of one document, the commits on them and
// the window's state around the record.
struct ListEditVault {
  std::map<std::string, std::vector<std::string>> heads{{kListDoc, {"r1"}}};
  std::map<std::string, std::string> written;  // operation id -> revision
  struct Commit {
    std::string base;
    std::string operation;
    Json state;
  };
  std::vector<Commit> commits;
  int staleBases = 0;
  int reloads = 0;
  int nextRevision = 2;
  int nextOperation = 1;
  bool failCommit = false;
  bool busy = false;
  bool readOnly = false;
  std::optional<OpenEditorSteps> open;
  std::vector<bool> openSteps;  // redo flags of the open editor's steps
  state::EditorUndoResult openResult = state::EditorUndoResult::done;
  std::vector<std::string> messages;
  std::vector<std::shared_ptr<DocumentEditor>> made;  // every editor handed to the record
  std::shared_ptr<vardle::worker::ManualClock> clock = std::make_shared<vardle::worker::ManualClock>();
  bool writer = true;

  ListEditServices services() {
    ListEditServices s;
    s.heads = [this](const std::string& id) { return heads[id]; };
    s.writtenBy = [this](const std::string& operation, const std::string& revision) {
      const auto found = written.find(operation);
      return found != written.end() && found->second == revision;
    };
    s.busy = [this] { return busy; };
    s.readOnly = [this] { return readOnly; };
    s.openEditor = [this] { return open; };
    s.stepOpenEditor = [this](bool redo) {
      openSteps.push_back(redo);
      return openResult;
    };
    s.hasWriter = [this] { return writer; };
    s.enqueueSave = [](std::function<device::AsyncResult<bool>()> job) { return job(); };
    s.commit = [this](Json state, const std::string& base, const std::string& operation) {
      if (failCommit)
        return device::AsyncResult<std::string>::failed(
            std::make_exception_ptr(std::runtime_error("Platte voll")));
      if (heads[kListDoc] != std::vector<std::string>{base}) ++staleBases;
      commits.push_back({base, operation, std::move(state)});
      const std::string revision = "r" + std::to_string(nextRevision++);
      heads[kListDoc] = {revision};
      written[operation] = revision;
      return device::AsyncResult<std::string>::completed(revision);
    };
    s.reload = [this] {
      ++reloads;
      return device::AsyncResult<void>::completed();
    };
    s.error = [this](const std::string& message) { messages.push_back(message); };
    s.newOperationId = [this] { return "op" + std::to_string(nextOperation++); };
    s.clock = clock;
    return s;
  }

  // A list edit as the task list makes it: a private editor on the head,
  // one typed change, committed on r1 and kept.
  std::shared_ptr<DocumentEditor> listEdit(ListEditRecord& record) {
    auto editor = std::make_shared<DocumentEditor>(listNote());
    made.push_back(editor);
    editor->engine().select(ed::DocSelection::collapsed({kListBlock, 13}));
    ed::insertText(editor->engine(), u" ✓");
    const std::string operation = "list-op" + std::to_string(made.size());
    const std::string revision = "r" + std::to_string(nextRevision++);
    heads[kListDoc] = {revision};
    written[operation] = revision;
    record.keep(kListDoc, editor, operation);
    return editor;
  }

  int undisposed() const {
    int count = 0;
    for (const auto& editor : made)
      count += editor->disposed() ? 0 : 1;
    return count;
  }
};

std::u16string blockText(const Json& state) {
  return DocumentEditor(state).document().block(kListBlock).text();
}

// The five rules of which undo the list edit takes, one row each.
TEST(ListEditRecord, DecidesWhichUndoItTakes) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    bool keep = true;
    bool busy = false;
    bool readOnly = false;
    bool undoneAlready = false;  // the record's editor has no undo step left
    std::optional<OpenEditorSteps> open;
    bool undo;
  };
  const vardle::worker::Instant recorded = vardle::worker::ManualClock().wallNow();
  const OpenEditorSteps olderTyping{.canUndo = true, .canRedo = false, .lastEditAt = recorded - seconds(5)};
  const OpenEditorSteps newerTyping{.canUndo = true, .canRedo = false, .lastEditAt = recorded + seconds(5)};
  const OpenEditorSteps untimedTyping{.canUndo = true, .canRedo = false, .lastEditAt = std::nullopt};
  const OpenEditorSteps nothingTyped{.canUndo = false, .canRedo = false, .lastEditAt = recorded + seconds(5)};
  const std::vector<Case> cases{
      {.name = "no record", .keep = false, .undo = false},
      {.name = "busy", .busy = true, .undo = false},
      {.name = "read-only", .readOnly = true, .undo = false},
      {.name = "no step left", .undoneAlready = true, .undo = false},
      {.name = "no document open", .undo = true},
      {.name = "typing newer than the list edit", .open = newerTyping, .undo = false},
      {.name = "typing without a time", .open = untimedTyping, .undo = false},
      {.name = "typing older than the list edit", .open = olderTyping, .undo = true},
      {.name = "the open document has no step", .open = nothingTyped, .undo = true},
  };
  for (const Case& c : cases) {
    ListEditVault vault;
    vault.clock->setWall(recorded);
    auto record = std::make_shared<ListEditRecord>(vault.services());
    if (c.keep) vault.listEdit(*record);
    if (c.undoneAlready) record->undoRedo(false);
    vault.busy = c.busy;
    vault.readOnly = c.readOnly;
    vault.open = c.open;
    EXPECT_EQ(record->applies(false), c.undo) << c.name;
    EXPECT_EQ(record->applies(true), c.undoneAlready && !c.busy && !c.readOnly) << c.name << " (redo)";
  }
}

TEST(ListEditRecord, WithNoDocumentOpenAnUndoneListEditIsANewRevisionAndRedoAppliesItAgain) {
  ListEditVault vault;
  auto record = std::make_shared<ListEditRecord>(vault.services());
  vault.listEdit(*record);
  ASSERT_TRUE(record->held());

  record->undoRedo(false);
  ASSERT_EQ(vault.commits.size(), 1u);
  EXPECT_EQ(vault.commits[0].base, "r2") << "on the head the list edit wrote";
  EXPECT_EQ(vault.commits[0].state, listNote()) << "the old text again";
  EXPECT_EQ(vault.reloads, 1);
  EXPECT_TRUE(record->held()) << "renewed on its own commit";

  record->undoRedo(true);
  ASSERT_EQ(vault.commits.size(), 2u);
  EXPECT_EQ(vault.commits[1].base, "r3");
  EXPECT_EQ(blockText(vault.commits[1].state), u"Koffer packen ✓");
  EXPECT_NE(vault.commits[0].operation, vault.commits[1].operation) << "a new operation each time";
  EXPECT_EQ(vault.staleBases, 0);
  EXPECT_TRUE(vault.openSteps.empty());
  EXPECT_TRUE(vault.messages.empty());
}

// The next list edit goes on in the kept editor only on the head its last
// commit wrote, of its own document.
TEST(ListEditRecord, ItsEditorIsHandedOnOnlyForTheHeadItWrote) {
  ListEditVault vault;
  auto record = std::make_shared<ListEditRecord>(vault.services());
  EXPECT_EQ(record->editorOn(kListDoc, "r1"), nullptr) << "nothing held";
  const auto editor = vault.listEdit(*record);
  EXPECT_EQ(record->editorOn(kListDoc, "r2"), editor);
  EXPECT_EQ(record->editorOn(kListDoc, "r1"), nullptr) << "an older head";
  EXPECT_EQ(record->editorOn(numberedId(8), "r2"), nullptr) << "another document";
  record->undoRedo(false);
  EXPECT_EQ(record->editorOn(kListDoc, "r2"), nullptr) << "its undo wrote r3";
  EXPECT_EQ(record->editorOn(kListDoc, "r3"), editor);
  record->drop();
  EXPECT_EQ(record->editorOn(kListDoc, "r3"), nullptr);
}

TEST(ListEditRecord, TypingInTheOpenDocumentIsUndoneFirst) {
  using std::chrono::seconds;
  ListEditVault vault;
  auto record = std::make_shared<ListEditRecord>(vault.services());
  vault.listEdit(*record);
  vault.open =
      OpenEditorSteps{.canUndo = true, .canRedo = false, .lastEditAt = vault.clock->wallNow() + seconds(1)};
  record->undoRedo(false);
  EXPECT_EQ(vault.openSteps, std::vector<bool>{false});
  EXPECT_TRUE(vault.commits.empty());
  // The typing is undone: the list edit is next.
  vault.open->canUndo = false;
  record->undoRedo(false);
  EXPECT_EQ(vault.commits.size(), 1u);
  EXPECT_EQ(vault.openSteps.size(), 1u);
  // A stale step of the open editor reads in the status line.
  vault.openResult = state::EditorUndoResult::stale;
  vault.open->canUndo = true;
  vault.open->lastEditAt = vault.clock->wallNow() + seconds(2);
  record->undoRedo(false);
  EXPECT_EQ(vault.messages, std::vector<std::string>{l10n::tr(kListUndoStale)});
}

// Another device changed the document, the trash moved it, or it has no
// head any more: the record goes with the message and nothing is committed.
TEST(ListEditRecord, AHeadMovedElsewhereRefusesAndTheNextUndoActsOnTheOpenDocument) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> moves{
      {"another device", {"r9"}}, {"the trash", {"r-trashed"}}, {"a conflict", {"r2", "r9"}}, {"gone", {}}};
  for (const auto& [name, heads] : moves) {
    ListEditVault vault;
    auto record = std::make_shared<ListEditRecord>(vault.services());
    const auto editor = vault.listEdit(*record);
    vault.heads[kListDoc] = heads;
    record->undoRedo(false);
    EXPECT_TRUE(vault.commits.empty()) << name;
    EXPECT_FALSE(record->held()) << name;
    EXPECT_TRUE(editor->disposed()) << name;
    EXPECT_EQ(vault.messages, std::vector<std::string>{l10n::tr(kListUndoStale)}) << name;
    record->undoRedo(false);
    EXPECT_EQ(vault.openSteps, std::vector<bool>{false}) << name;
  }
}

TEST(ListEditRecord, AFailedCommitDropsTheRecordAndSaysWhy) {
  ListEditVault vault;
  auto record = std::make_shared<ListEditRecord>(vault.services());
  vault.listEdit(*record);
  vault.failCommit = true;
  record->undoRedo(false);
  EXPECT_FALSE(record->held());
  EXPECT_EQ(vault.messages, std::vector<std::string>{l10n::tr(kListUndoNotSaved, {"Platte voll"})});
  EXPECT_EQ(vault.undisposed(), 0);
}

TEST(ListEditRecord, WhileBusyOrReadOnlyAListEditIsNeverUndone) {
  for (const bool busy : {true, false}) {
    ListEditVault vault;
    auto record = std::make_shared<ListEditRecord>(vault.services());
    vault.listEdit(*record);
    vault.busy = busy;
    vault.readOnly = !busy;
    record->undoRedo(false);
    EXPECT_TRUE(vault.commits.empty());
    EXPECT_EQ(vault.openSteps, std::vector<bool>{false}) << "the open document's editor is asked instead";
  }
}

// The leak counter: every editor handed to the record is disposed on every
// way out of it.
TEST(ListEditRecord, ItsEditorIsDisposedOnEveryWayOut) {
  ListEditVault vault;
  {
    auto record = std::make_shared<ListEditRecord>(vault.services());
    const auto first = vault.listEdit(*record);
    const auto second = vault.listEdit(*record);  // replaced
    EXPECT_TRUE(first->disposed());
    EXPECT_EQ(record->editor(), second.get());
    record->drop();  // dropped
    EXPECT_TRUE(second->disposed());

    // A commit that produced a conflict is not kept.
    auto conflicted = std::make_shared<DocumentEditor>(listNote());
    vault.made.push_back(conflicted);
    vault.heads[kListDoc] = {"r20", "r21"};
    vault.written["conflict-op"] = "r21";
    record->keep(kListDoc, conflicted, "conflict-op");
    EXPECT_FALSE(record->held());

    // Someone else's revision already on top.
    auto overtaken = std::make_shared<DocumentEditor>(listNote());
    vault.made.push_back(overtaken);
    vault.heads[kListDoc] = {"r22"};
    record->keep(kListDoc, overtaken, "late-op");
    EXPECT_FALSE(record->held());

    vault.heads[kListDoc] = {"r1"};
    vault.listEdit(*record);  // held when the window closes
    ASSERT_TRUE(record->held());
  }
  EXPECT_EQ(vault.made.size(), 5u);
  EXPECT_EQ(vault.undisposed(), 0);
}

}  // namespace
}  // namespace qavro::documents
