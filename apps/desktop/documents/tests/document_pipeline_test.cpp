/*
 * Exercises the document save pipeline end to end: edits typed into a harness editor arm timers on
 * a virtual clock, a recovery draft is written first, and a commit to the vault follows. Time
 * passes only through `advance`, so a deadline can be checked one millisecond before it and
 * exactly on it. An explicit save or draft returns an asynchronous result, and `settle` has to run
 * before that result or the stored state is read. The checks look at what was stored (graph heads,
 * transactions, the draft) as well as at the session flags and status texts. Faults, a running
 * operation or a second writer on the same vault are set up before the save they are meant to
 * disturb.
 */
#include "desktop_documents/document_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pipeline_harness.h"
#include "vardle_domain/json_reader.h"
#include "vardle_editor_core/text_editing.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::documents {
namespace {

using namespace std::chrono_literals;
using test::PipelineHarness;
using test::RealVaultAccess;
using vardle::VaultWriter;

// Reads the text back from the vault's graph and not from the editor, so a match proves that the
// commit landed. `index` picks one head when a document has several.
std::string headText(PipelineHarness& h, std::size_t index = 0) {
  const auto heads = h.vault.graph()->heads(h.docId);
  const Json state = heads.at(index)->state();
  return state["data"]["blocksById"][h.blockA]["runs"][0]["text"].asString();
}

std::string draftText(PipelineHarness& h) {
  const auto draft = h.draft();
  if (!draft) return "<none>";
  return draft->state["data"]["blocksById"][h.blockA]["runs"][0]["text"].asString();
}

// Starts the save, lets the queued work finish, then reads the result; `settle` must stay between
// the two other steps. The returned flag tells whether the save succeeded.
bool saveAll(PipelineHarness& h) {
  auto result = h.pipeline->saveAll();
  h.settle();
  return result.get();
}

// --- Timers on a virtual clock ------------------------------------------------------

TEST(DraftTimers, DraftAfter250msNotReArmedSaveAfter750msQuiet) {
  PipelineHarness h;
  h.open();
  // Tests compare against this count because the vault may already hold transactions once the
  // document is open.
  const std::size_t before = h.transactions();
  h.type(u"x");
  EXPECT_EQ(h.statuses.back(), "Änderungen offen");
  EXPECT_EQ(h.clock.pendingTimers(), 3u);  // draft, save, maximum delay
  h.advance(100ms);
  h.type(u"y");
  h.advance(100ms);
  h.type(u"z");
  // The edits came at 0, 100 and 200 ms, so this stops at 249 ms. A draft timer re-armed by each
  // edit would not be due before 450 ms.
  h.advance(49ms);
  EXPECT_EQ(draftText(h), "<none>");
  h.advance(1ms);  // 250 ms after the first edit, although edits followed
  EXPECT_EQ(draftText(h), "Alphaxyz");
  EXPECT_EQ(h.statuses.back(), "Änderungen offen · lokal gesichert");
  h.advance(699ms);  // 949 ms: 749 ms after the last edit
  EXPECT_EQ(h.transactions(), before);
  h.advance(1ms);
  EXPECT_EQ(h.transactions(), before + 1);
  EXPECT_EQ(headText(h), "Alphaxyz");
  EXPECT_EQ(h.statuses.back(), "Änderungen gespeichert");
  EXPECT_FALSE(h.session->dirty);
  EXPECT_EQ(h.draft(), std::nullopt);  // cleared after the commit
  EXPECT_EQ(h.session->revisionHash, h.heads().front());
  // The maximum delay armed by the first edit would run until 5 s; the save at 950 ms has to
  // cancel it along with the others, or a needless save would follow.
  EXPECT_EQ(h.clock.pendingTimers(), 0u);
}

TEST(DraftTimers, ContinuousTypingSavesAtTheLatestFiveSecondsAfterTheFirstEdit) {
  PipelineHarness h;
  h.open();
  const std::size_t before = h.transactions();
  // Edits fall at 0, 500, up to 4500 ms. Each gap is shorter than the 750 ms quiet period, so only
  // the maximum delay can cause the save at 5000 ms, and it includes the tenth letter.
  for (int step = 0; step < 10; ++step) {  // an edit every 500 ms
    h.type(u"a");
    h.advance(500ms);
  }
  EXPECT_EQ(h.transactions(), before + 1);  // the maximum delay fired at 5 s
  EXPECT_EQ(headText(h), "Alpha" + std::string(10, 'a'));
  h.type(u"b");  // the first edit after the save arms a new maximum delay
  // The quiet timer of the edit at 4500 ms would have been due at 5250 ms. An unchanged count at
  // 5749 ms shows that the first save cancelled it.
  h.advance(749ms);
  EXPECT_EQ(h.transactions(), before + 1);
  h.advance(1ms);
  EXPECT_EQ(h.transactions(), before + 2);
}

TEST(DraftTimers, AnOpenCompositionPostponesTheSaveIn300msSteps) {
  PipelineHarness h;
  h.open();
  const std::size_t before = h.transactions();
  h.type(u"k");
  // The range 5 to 6 covers the "k" just typed after "Alpha", as an input method marks text that
  // is not final yet.
  h.editor->controller().setComposing(h.blockA, vardle::editor::TextRange{5, 6});
  h.advance(750ms);
  EXPECT_EQ(h.transactions(), before);
  h.advance(300ms);
  EXPECT_EQ(h.transactions(), before);
  // Ending the composition does not save at once. The attempts at 750 and 1050 ms were postponed,
  // so the next one is due at 1350 ms.
  h.editor->controller().setComposing(std::nullopt, std::nullopt);
  h.advance(299ms);
  EXPECT_EQ(h.transactions(), before);
  h.advance(1ms);
  EXPECT_EQ(h.transactions(), before + 1);
}

TEST(DraftTimers, PartialDraftsFollowTextEditsAndADraftAfterAFurtherEditKeepsTheStatus) {
  PipelineHarness h;
  h.open();
  h.type(u"1");
  h.advance(250ms);  // complete first draft
  ASSERT_TRUE(h.editor->journalBase().has_value());
  h.type(u"2");
  // With the first draft as its base, the editor now holds only the changes since then, which is
  // what makes the next draft a partial one.
  ASSERT_NE(h.editor->journalChanges(), nullptr);
  auto draft = h.pipeline->protectDraft(home::ActingSession::mainView());
  h.type(u"3");  // an edit while the draft is written
  h.settle();
  EXPECT_FALSE(draft.failure());
  EXPECT_EQ(draftText(h), "Alpha12");  // the partial draft was completed from its base
  // Block B was never edited, so its text can only have come from the complete first draft.
  EXPECT_EQ(h.draft()->state["data"]["blocksById"][h.blockB]["runs"][0]["text"].asString(), "Beta");
}

// --- The save state machine on a real vault ------------------------------------------

TEST(SaveStateMachine, AHeadMovedByAnotherReplicaIsKeptBesideTheLocalTextAsASecondHead) {
  PipelineHarness h;
  h.open();
  // A second writer with its own local state on the same vault path plays the other replica.
  VaultWriter other = VaultWriter::open(h.vault.path(), h.vault.otherLocal(), vardle::testkit::realSources());
  {
    std::vector<Json> states{h.vault.graph()->heads(h.docId).front()->state()};
    Json data = states[0]["data"];
    data.mutableObject().set("title", Json("Von drüben"));
    states[0].mutableObject().set("data", std::move(data));
    // The new revision names the current heads as its parents, so it replaces the head on which
    // the open session is still based.
    other.beginWrite().commitSnapshots(states, {{h.docId, h.heads()}}, "edit_document");
  }
  // Makes the moved head known before the save starts. The next test leaves this step out and so
  // reaches the stale base only during the commit.
  h.access.reloadNow();
  h.type(u"x");
  EXPECT_TRUE(saveAll(h));
  const auto heads = h.vault.graph()->heads(h.docId);
  ASSERT_EQ(heads.size(), 2u);
  // Sets are used because the order of the two heads is not part of what is checked.
  std::set<std::string> texts{headText(h, 0), headText(h, 1)};
  EXPECT_TRUE(texts.contains("Alphax"));
  std::set<std::string> titles{heads[0]->state()["data"]["title"].asString(),
                               heads[1]->state()["data"]["title"].asString()};
  EXPECT_TRUE(titles.contains("Von drüben"));
  EXPECT_EQ(h.statuses.back(),
            "Das Dokument wurde inzwischen von außen geändert: beide Fassungen sind gesichert.");
  EXPECT_EQ(h.shownAgain, std::vector<std::string>{h.docId});
  EXPECT_EQ(h.draft(), std::nullopt);
}

TEST(SaveStateMachine, AStaleBaseWithEqualContentIsCommittedAgainOnTheNewHead) {
  PipelineHarness h;
  h.open();
  VaultWriter other = VaultWriter::open(h.vault.path(), h.vault.otherLocal(), vardle::testkit::realSources());
  std::vector<Json> same{h.vault.graph()->heads(h.docId).front()->state()};
  // Writing the unchanged state still gives the document a new head, so the session's base is
  // stale although no content differs.
  other.beginWrite().commitSnapshots(same, {{h.docId, h.heads()}}, "edit_document");  // not loaded here
  h.type(u"x");
  EXPECT_TRUE(saveAll(h));
  ASSERT_EQ(h.heads().size(), 1u);
  EXPECT_EQ(headText(h), "Alphax");
  EXPECT_EQ(h.statuses.back(), "Änderungen gespeichert");
  // The first attempt meets the stale base and the second lands on the new head. Both carry the
  // same operation id, as they are one save, and a single head remains.
  ASSERT_EQ(h.access.operationIds.size(), 2u);
  EXPECT_EQ(h.access.operationIds[0], h.access.operationIds[1]);
  EXPECT_EQ(h.session->revisionHash, h.heads().front());
}

TEST(SaveStateMachine, ACommitThatFailedButLandedIsAdopted) {
  PipelineHarness h;
  h.open();
  // The commit reaches the vault but reports an error, so the save must find its own revision
  // there and count as successful.
  h.access.faults = {RealVaultAccess::Fault::failAfterWrite};
  h.type(u"x");
  EXPECT_TRUE(saveAll(h));
  EXPECT_EQ(h.statuses.back(), "Revision veröffentlicht; Spiegelreparatur ausstehend.");
  EXPECT_FALSE(h.session->dirty);
  EXPECT_FALSE(h.session->saveFailed);
  EXPECT_EQ(h.session->revisionHash, h.heads().front());
  EXPECT_EQ(headText(h), "Alphax");
}

TEST(SaveStateMachine, AFailureOffersARetryUnderTheSameOperationIdAndTheDraftExportsAsAFile) {
  PipelineHarness h;
  h.open();
  // A listed fault is used up by one commit: the first save fails, and the retry further down
  // succeeds without the list being changed.
  h.access.faults = {RealVaultAccess::Fault::failBefore};
  h.type(u"x");
  EXPECT_FALSE(saveAll(h));
  EXPECT_EQ(h.statuses.back(), "Speichern fehlgeschlagen; Entwurf bleibt geöffnet: Disk unplugged");
  EXPECT_TRUE(h.session->dirty);
  EXPECT_TRUE(h.pipeline->anySaveFailed());
  EXPECT_EQ(draftText(h), "Alphax");       // the text survives a crash
  EXPECT_EQ(h.clock.pendingTimers(), 0u);  // no automatic retry

  vardle::testkit::ScratchDirectory folder;
  h.pickedFolder = folder.path();
  h.pipeline->exportDraftCopy(home::ActingSession::mainView());
  EXPECT_EQ(h.statuses.back(), "Entwurf als Datei gesichert; der Wissensordner blieb unverändert.");
  const std::string file = folder.path() + "/Qavro-Entwurf-" + h.docId.substr(0, 8) + "-1765000000123.json";
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing the file and comparing it with the session state shows that the export holds the whole
  // document, not only the edited text.
  EXPECT_EQ(vardle::json_reader::parse(text.str()), h.session->currentState());
  EXPECT_NE(text.str().find("\n  \""), std::string::npos);  // indented by two blanks

  EXPECT_TRUE(saveAll(h));  // "Erneut speichern"
  ASSERT_EQ(h.access.operationIds.size(), 2u);
  EXPECT_EQ(h.access.operationIds[0], h.access.operationIds[1]);
  EXPECT_FALSE(h.pipeline->anySaveFailed());
  EXPECT_EQ(headText(h), "Alphax");
}

TEST(SaveStateMachine, AJoinCommitsItsRedirectUnderAnOperationIdSoALostReplyIsRecognised) {
  PipelineHarness h;
  h.open();
  // Deleting forward at offset 5, the end of "Alpha", pulls the following block "Beta" into this
  // one and leaves one merge entry in the editor.
  h.editor->controller().run([&](vardle::editor::EditorEngine& e) {
    e.select(vardle::editor::DocSelection::collapsed({h.blockA, 5}));
    return vardle::editor::deleteForward(e);
  });
  ASSERT_EQ(h.editor->blockMerges().entries().size(), 1u);
  h.access.faults = {RealVaultAccess::Fault::failAfterWrite};
  const std::size_t before = h.transactions();
  EXPECT_TRUE(saveAll(h));
  EXPECT_EQ(h.statuses.back(), "Revision veröffentlicht; Spiegelreparatur ausstehend.");
  EXPECT_EQ(h.transactions(), before + 1);
  // A single id means that the reported failure was resolved by finding the landed transaction,
  // without a second commit.
  ASSERT_EQ(h.access.operationIds.size(), 1u);
  ASSERT_TRUE(h.access.operationIds[0].has_value());
  // One transaction, under the operation id: the document and its redirect.
  const auto graph = h.vault.graph();
  const Json written = graph->transactions().find(*h.access.operationIds[0]);
  ASSERT_FALSE(written.isNull());
  EXPECT_EQ(written["revisions"].size(), 2u);
  EXPECT_EQ(headText(h), "AlphaBeta");
  EXPECT_FALSE(h.session->dirty);
  // Once its redirect is committed the merge entry is gone from the editor.
  EXPECT_TRUE(h.editor->blockMerges().entries().empty());
}

TEST(SaveStateMachine, ASaveWhileAnOperationRunsIsRefusedAndTheDocumentStaysDirty) {
  PipelineHarness h;
  h.open();
  h.type(u"x");
  h.operationRunning = true;
  EXPECT_FALSE(saveAll(h));
  EXPECT_EQ(h.statuses.back(), "Schreibgeschützt: unvollständige oder beschädigte Vault-Dateien");
  EXPECT_TRUE(h.session->dirty);
  // The refusal came before any commit was attempted, so no operation id was recorded.
  EXPECT_TRUE(h.access.operationIds.empty());
  // The refused save cancelled its own timers only: the draft follows a draft
  // period after the edit, as it would have without the save.
  EXPECT_EQ(h.clock.pendingTimers(), 1u);
  h.advance(249ms);
  EXPECT_EQ(draftText(h), "<none>");
  h.advance(1ms);
  EXPECT_EQ(draftText(h), "Alphax");
  h.operationRunning = false;
  EXPECT_TRUE(saveAll(h));
  EXPECT_EQ(headText(h), "Alphax");
}

// A save's session is clean once its draft is written, before its commit
// lands: only `saveRunning` tells a quit that the commit is still on its way.
TEST(SaveStateMachine, ASaveIsRunningUntilItsCommitLandsThoughItsSessionIsCleanBefore) {
  PipelineHarness h;
  h.open();
  h.type(u"x");
  EXPECT_FALSE(h.pipeline->saveRunning());
  // Optionals make a hook that never ran fail the test, since an empty value equals neither
  // `false` nor `true`.
  std::optional<bool> dirtyAtCommit;
  std::optional<bool> runningAtCommit;
  h.access.beforeCommit = [&] {
    dirtyAtCommit = h.session->dirty;
    runningAtCommit = h.pipeline->saveRunning();
  };
  EXPECT_TRUE(saveAll(h));
  EXPECT_EQ(dirtyAtCommit, false);
  EXPECT_EQ(runningAtCommit, true);
  EXPECT_FALSE(h.pipeline->saveRunning());
  EXPECT_EQ(headText(h), "Alphax");
}

// Typing while another operation (a batch filing, say) holds the running
// mark: the timed saves wait for the operation instead of being refused as a
// read-only folder, the drafts keep the edits meanwhile, and the first timed
// save after the operation commits them.
TEST(SaveStateMachine, TimedSavesDuringAnOperationWaitForItWhileTheDraftsKeepTheEdits) {
  PipelineHarness h;
  h.open();
  h.operationRunning = true;
  std::string typed = "Alpha";
  for (int step = 0; step < 50; ++step) {  // an edit every 100 ms past the maximum delay
    h.type(u"k");
    typed += "k";
    h.advance(100ms);
  }
  // Typing ended at 5 s, when the maximum delay was already reached. Ten more seconds show that
  // waiting saves keep waiting however long the operation lasts.
  h.advance(10s);
  // Checks the whole status history, because a refusal shown in between could have been
  // overwritten by a later status.
  for (const std::string& status : h.statuses)
    EXPECT_NE(status, "Schreibgeschützt: unvollständige oder beschädigte Vault-Dateien");
  EXPECT_EQ(draftText(h), typed);
  EXPECT_TRUE(h.session->dirty);
  EXPECT_TRUE(h.access.operationIds.empty());
  h.operationRunning = false;
  // No edit or explicit save follows the end of the operation; the waiting timer alone must commit
  // within 750 ms.
  h.advance(750ms);
  EXPECT_EQ(headText(h), typed);
  EXPECT_FALSE(h.session->dirty);
}

TEST(SaveStateMachine, TimingLinesAreWrittenOnlyUnderTheTimingSwitch) {
  PipelineHarness h;
  h.open();
  h.type(u"x");
  EXPECT_TRUE(saveAll(h));
  EXPECT_TRUE(h.logLines.empty());
  h.timing = true;
  h.type(u"y");
  EXPECT_TRUE(saveAll(h));
  // The save before the switch logged nothing, so both lines belong to the second save: one for
  // its phases, one for the time from edit to commit.
  ASSERT_EQ(h.logLines.size(), 2u);
  EXPECT_EQ(h.logLines[0]["operation"], Json("save_phases"));
  const std::string code = h.logLines[0]["code"].asString();
  EXPECT_EQ(code.rfind("draft", 0), 0u);
  EXPECT_NE(code.find("_commit"), std::string::npos);
  EXPECT_NE(code.find("_cw3_gw-1"), std::string::npos);
  EXPECT_EQ(h.logLines[1]["operation"], Json("edit_to_commit"));
  EXPECT_GE(h.logLines[1]["ms"].asInt(), 0);
}

// --- Closing ------------------------------------------------------------------------------

TEST(Closing, ClosingADirtySessionWritesItsTextToARecoveryDraftFirst) {
  PipelineHarness h;
  h.open();
  h.type(u"x");  // no timer has fired yet
  auto closed = h.pipeline->closeSession(h.session);
  // The session is disposed and its timers are gone before `settle` runs, yet the draft read
  // afterwards must still hold the last edit.
  EXPECT_TRUE(h.session->disposed());
  EXPECT_EQ(h.clock.pendingTimers(), 0u);
  h.settle();
  EXPECT_FALSE(closed.failure());
  EXPECT_EQ(draftText(h), "Alphax");
}

TEST(Closing, RemovingTheAfterEditHookOfAnEditorThatIsGoneTouchesNothing) {
  PipelineHarness h;
  h.open();
  for (auto& gone : h.sessions.closeActive())
    gone->dispose();
  h.session.reset();
  h.editor.reset();  // the last owner: the editor is destroyed
  // There is no expectation here: the call itself is the check. Both the session list and the
  // harness must give up the editor first, or it would still be alive and the case would not
  // arise.
  h.pipeline->stopEditorListener();
}

// --- Names ---------------------------------------------------------------------------------

TEST(DraftExport, TheFileNameIsBuiltOnlyFromACheckedDocumentId) {
  EXPECT_EQ(draftExportName("0a1b2c3d-0000-4000-8000-000000000001", 42), "Qavro-Entwurf-0a1b2c3d-42.json");
  // The id becomes part of a file name, so anything that is not a document id throws instead of
  // bringing path separators along. The next case differs from the valid id only in its upper-case
  // letters and is refused too.
  EXPECT_THROW(draftExportName("../../etc/passwd", 42), vardle::FormatError);
  EXPECT_THROW(draftExportName("0A1B2C3D-0000-4000-8000-000000000001", 42), vardle::FormatError);
  EXPECT_EQ(saveStatusRank("Änderungen offen"), 0);
  EXPECT_EQ(saveStatusRank("Änderungen gespeichert"), 2);
  // A text that is not a known save status has no rank, which is distinct from rank 0.
  EXPECT_EQ(saveStatusRank("Speichern läuft"), std::nullopt);
}

}  // namespace
}  // namespace qavro::documents
