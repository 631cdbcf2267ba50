/*
 * Drives TermMentionCommands and TermCards over the rig's vault, from finding a mention at the
 * selection to ignoring it, linking it or showing its card. Both classes reach the application
 * through callbacks, which here record their calls and complete at once, so a test can check the
 * outcome right after the call. Commits go into the temporary vault, and the checks read them back
 * from the note's head revision instead of trusting what the command reported.
 */
#include "desktop_editor_integration/term_mention_commands.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "desktop_editor_integration/term_cards.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "term_marks_rig.h"

namespace qavro::editor_integration {
namespace {

namespace ed = vardle::editor;
using namespace term_marks_rig;

// failedButLanded writes the revision and then reports an error, as when only the reply is lost;
// failed reports the error without writing anything.
enum class CommitEnds { saved, failedButLanded, failed };

// The mention commands over the rig's vault: commits write the vault for
// real (or fail, landed or not), reloads read it again.
struct CommandRig : MarksRig {
  CommandRig() {
    // mentionAt() and the commands work on mentions that are already stored, so the index answer
    // has to be in before a test starts.
    load();
    settleMatcher();
    // The commands hold a reference to the marks. Those belong to the base class and are destroyed
    // after `commands`, so the reference stays valid to the end.
    commands = std::make_unique<TermMentionCommands>(
        *marks, TermMentionSources{
                    .session = [this] { return session; },
                    .contents = [this] { return contents; },
                    .busy = [this] { return busy; },
                    .error = [this](const std::string& message) { messages.push_back(message); },
                    .openReference = [this](const std::string& id) { opened.push_back("term " + id); },
                    .scheduleIndex = [this] { ++indexRequests; },
                    .openDocument =
                        [this](const std::string& documentId, const std::string& blockId) {
                          opened.push_back("document " + documentId + " " + blockId);
                          return device::AsyncResult<void>::completed();
                        },
                    .save =
                        [this] {
                          ++saves;
                          return device::AsyncResult<bool>::completed(true);
                        },
                    .commit = [this](Json state, std::string parent,
                                     std::string operation) { return commit(state, parent, operation); },
                    .reload =
                        [this] {
                          // Only the contents are read again; the session stays at its old
                          // revision.
                          reopenVault();
                          return device::AsyncResult<void>::completed();
                        },
                    .holdRunning =
                        [this] {
                          // Counts how often a hold was requested, not how many are still held.
                          // The int merely makes the returned handle non-null.
                          ++runningMarks;
                          return std::shared_ptr<void>(std::make_shared<int>(0));
                        },
                });
  }

  device::AsyncResult<std::string> commit(Json state, const std::string& parent,
                                          const std::string& operation) {
    // Recorded before the outcome is decided, so `operations` also lists commits that fail.
    operations.push_back(operation);
    if (commitEnds == CommitEnds::failed)
      return device::AsyncResult<std::string>::failed(std::make_exception_ptr(vardle::StateError("Lost")));
    std::vector<Json> states{std::move(state)};
    // The parent passed in by the command is the head that the write expects to replace.
    vault.writer.beginWrite().commitSnapshots(states, {{kNote, {parent}}}, operation);
    if (commitEnds == CommitEnds::failedButLanded)
      return device::AsyncResult<std::string>::failed(
          std::make_exception_ptr(vardle::StateError("No reply")));
    return device::AsyncResult<std::string>::completed("tx");
  }

  // The live mention of the plain block at `start` (the first of several).
  typing::TermMentionHit mentionAt(std::int64_t start) {
    for (const typing::SharedMentionHit& hit : marks->liveMentions(block(kPlain)))
      if (hit->startOffset == start) return *hit;
    // ADD_FAILURE is used because ASSERT macros need a function that returns void. The test fails
    // but goes on with an empty hit.
    ADD_FAILURE() << "no mention at " << start;
    return {};
  }
  // Reads a fresh graph from the vault, not `contents`, so it sees what was really written. A
  // block without extensions and one without this key both give null.
  Json ignoresOnDisk() {
    const Json state = vault.graph()->heads(kNote).front()->state();
    const Json* extensions = state["data"]["blocksById"][kPlain].find("extensions");
    const Json* marks = extensions ? extensions->find("vardleIgnoredTermMentions") : nullptr;
    return marks ? *marks : Json();
  }
  std::string headRevision() { return vault.graph()->heads(kNote).front()->revisionHash(); }

  std::unique_ptr<TermMentionCommands> commands;
  std::vector<std::string> messages;
  std::vector<std::string> opened;
  std::vector<std::string> operations;
  int indexRequests = 0;
  int saves = 0;
  int runningMarks = 0;
  bool busy = false;
  CommitEnds commitEnds = CommitEnds::saved;
};

std::string de(const char* german) { return l10n::tr(german); }

class TermMentionCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
};

TEST_F(TermMentionCommandsTest, TheSelectionFindsTheMentionsItTouchesOrCoversExactly) {
  CommandRig rig;
  // Without `other` both ends lie in the plain block. The first number is the anchor and the
  // second the extent, so at(16, 11) is a backward selection over all of Board.
  const auto at = [&](std::int64_t anchor, std::int64_t extent, const std::string& other = "") {
    std::vector<std::string> names;
    const ed::DocSelection selection{{other.empty() ? kPlain : other, anchor}, {kPlain, extent}};
    for (const typing::SharedMentionHit& hit : rig.commands->termsAtSelection(selection))
      names.push_back(hit->termName);
    return names;
  };
  // Board covers 11-16. A caret touches it at either end, 16 included, while a selection must
  // cover it exactly: 11 to 14 finds nothing.
  EXPECT_EQ(at(16, 16), std::vector<std::string>{"Kanban"});  // directly after the mention
  EXPECT_EQ(at(11, 11), std::vector<std::string>{"Kanban"});
  EXPECT_EQ(at(16, 11), std::vector<std::string>{"Kanban"});
  EXPECT_TRUE(at(11, 14).empty());  // a part of it
  // Offset 30 lies in "Max Muster", which is marked as a person and so is not found as a term.
  EXPECT_TRUE(at(30, 30).empty());
  EXPECT_TRUE(at(11, 16, kLinked).empty());  // across two blocks
  EXPECT_TRUE(rig.commands->termsAtSelection(std::nullopt).empty());
}

TEST_F(TermMentionCommandsTest, TheTermAtTheCaretOpensOrIsExplained) {
  CommandRig rig;
  rig.commands->openTermAtCursor(ed::DocSelection::collapsed({kPlain, 13}));
  rig.commands->openTermAtCursor(ed::DocSelection::collapsed({kPlain, 5}));
  rig.commands->openTermAtCursor(ed::DocSelection::collapsed({kPlain, 30}));
  EXPECT_EQ(rig.opened, std::vector<std::string>{"term " + kBoard});
  // 13 lies in Board and opens the term. 5 lies in CM, which has two meanings, and 30 in a
  // person's name, so these two calls leave their messages in that order.
  EXPECT_EQ(rig.messages, (std::vector<std::string>{de(kAmbiguousTermAtCursor), de(kNoTermAtCursor)}));
}

TEST_F(TermMentionCommandsTest, IgnoringWritesTheMarkOnceAndReopensTheNote) {
  CommandRig rig;
  const typing::TermMentionHit board = rig.mentionAt(11);
  const std::string before = rig.headRevision();
  rig.commands->changeTermMentionIgnore(board, kBoard, true);
  // front() is evaluated only when the check fails, and then the list has at least one message.
  EXPECT_TRUE(rig.messages.empty()) << rig.messages.front();
  EXPECT_EQ(rig.operations, std::vector<std::string>{"ignore_term_mention"});
  EXPECT_EQ(rig.runningMarks, 1);
  EXPECT_EQ(rig.saves, 1);
  const Json marks = rig.ignoresOnDisk();
  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["termId"], Json(kBoard));
  EXPECT_EQ(marks[0]["startOffset"], Json(std::int64_t{11}));
  EXPECT_NE(rig.headRevision(), before);
  EXPECT_EQ(rig.opened, std::vector<std::string>{"document " + kNote + " " + kPlain});
  // The same mention at the new revision is ignored already: nothing at all.
  typing::TermMentionHit again = board;
  // The commit above made a new head. The hit keeps its offsets and takes the new hash, since with
  // the old one it would be refused as stale before the existing ignore mark could matter.
  again.revisionHash = rig.headRevision();
  rig.commands->changeTermMentionIgnore(again, kBoard, true);
  EXPECT_TRUE(rig.messages.empty());
  EXPECT_EQ(rig.operations.size(), 1u);
  // Taken back.
  rig.commands->changeTermMentionIgnore(again, kBoard, false);
  EXPECT_EQ(rig.operations.back(), "restore_term_mention");
  // Taking back the last ignored mention removes the key itself, so the result is null and not an
  // empty array.
  EXPECT_TRUE(rig.ignoresOnDisk().isNull());
}

TEST_F(TermMentionCommandsTest, AStaleOrMisplacedMentionChangesNothing) {
  CommandRig rig;
  typing::TermMentionHit stale = rig.mentionAt(11);
  // No revision has this hash. Both commands answer with the same message, and each asks for the
  // index to be brought up to date, hence the count of 2.
  stale.revisionHash = "0000";
  rig.commands->changeTermMentionIgnore(stale, kBoard, true);
  rig.commands->openTermMention(stale, kBoard, true);
  EXPECT_EQ(rig.messages, (std::vector<std::string>{de(kStaleMention), de(kStaleMention)}));
  EXPECT_EQ(rig.indexRequests, 2);
  typing::TermMentionHit moved = rig.mentionAt(11);
  // The hash is still right, but 12-16 now covers "oard", which does not match the alias Board.
  moved.startOffset = 12;
  rig.commands->changeTermMentionIgnore(moved, kBoard, true);
  EXPECT_EQ(rig.messages.back(), de(kMentionNotUnique));
  EXPECT_TRUE(rig.operations.empty());
  EXPECT_TRUE(rig.ignoresOnDisk().isNull());
  // While an operation runs nothing starts at all.
  rig.busy = true;
  rig.commands->changeTermMentionIgnore(rig.mentionAt(11), kBoard, true);
  // The call made while busy adds no save; both counted here stem from the calls before it.
  EXPECT_EQ(rig.saves, 2);
}

TEST_F(TermMentionCommandsTest, ALostCommitReplyCountsAsSavedOnlyWhenTheHeadHoldsTheMark) {
  CommandRig landed;
  landed.commitEnds = CommitEnds::failedButLanded;
  // After the error the command has to look at the note's head. Here the mark is there, so the
  // user sees no message and the note is opened again as after a normal save.
  landed.commands->changeTermMentionIgnore(landed.mentionAt(11), kBoard, true);
  EXPECT_TRUE(landed.messages.empty()) << landed.messages.front();
  EXPECT_EQ(landed.ignoresOnDisk().size(), 1u);
  EXPECT_EQ(landed.opened.size(), 1u);

  CommandRig lost;
  lost.commitEnds = CommitEnds::failed;
  // The same error, but the head has no mark: the failure is reported and the note is not
  // reopened.
  lost.commands->changeTermMentionIgnore(lost.mentionAt(11), kBoard, true);
  EXPECT_EQ(lost.messages, std::vector<std::string>{de(kDecisionNotSaved)});
  EXPECT_TRUE(lost.ignoresOnDisk().isNull());
  EXPECT_TRUE(lost.opened.empty());
}

TEST_F(TermMentionCommandsTest, LinkingTurnsTheMentionIntoAReferenceEvenInOtherCase) {
  CommandRig rig;
  typing::TermMentionHit board = rig.mentionAt(11);
  // The block says "Board"; alias and text are compared with case folded, so this still fits.
  board.aliasText = "BOARD";
  rig.commands->openTermMention(board, kBoard, true);
  EXPECT_EQ(rig.messages, std::vector<std::string>{de(kMentionLinked)});
  EXPECT_EQ(rig.saves, 1);
  const ed::Block& linked = rig.block(kPlain);
  bool reference = false;
  // Linking may split the text into several runs, so the reference is looked for among all of
  // them.
  for (const ed::RunPtr& run : linked.runs())
    reference =
        reference || (run->kind() == ed::RunKind::reference && run->toJson()["targetId"] == Json(kBoard));
  EXPECT_TRUE(reference);
  // A mention whose text moved away is refused.
  CommandRig moved;
  typing::TermMentionHit wrong = moved.mentionAt(11);
  // "Brett" is as long as "Board", so the range still fits and only the comparison of the text can
  // refuse it.
  wrong.aliasText = "Brett";
  moved.commands->openTermMention(wrong, kBoard, true);
  EXPECT_EQ(moved.messages, std::vector<std::string>{de(kMentionNotInEditor)});
}

// --- The cards.

struct CardRig : MarksRig {
  CardRig() {
    window.resize(900, 700);
    cards = std::make_unique<TermCards>(TermCardSources{
        .window = [this] { return &window; },
        .graph = [this] { return contents->graph; },
        .materialize =
            [this](const std::string& id) {
              materialized.push_back(id);
              // Called only for its effect: asking for the state loads a revision that has been
              // released.
              contents->graph->heads(id).front()->state();
              return device::AsyncResult<void>::completed();
            },
        .openPerson = [this](const std::string& id) { opened.push_back("person " + id); },
        .openTerm = [this](const std::string& id) { opened.push_back("term " + id); },
    });
    // Needed before markAt(): term marks come from the loaded mentions and person marks from the
    // finished matcher.
    load();
    settleMatcher();
  }
  // Returns a copy, because decorationsOf() builds a new vector on each call and its elements do
  // not outlive this function.
  ed::InlineDecoration markAt(std::int64_t start) {
    for (const ed::InlineDecoration& d : decorationsOf(kPlain))
      if (d.range.start == start) return d;
    ADD_FAILURE() << "no mark at " << start;
    return {};
  }
  // "-" stands for a missing card or label, which keeps it apart from a label that is there but
  // empty.
  std::string shown(const char* key) {
    auto* label = cards->card() ? cards->card()->findChild<QLabel*>(key) : nullptr;
    return label ? label->text().toStdString() : "-";
  }

  // Declared before `cards`, so the window still exists while the cards are destroyed.
  QWidget window;
  std::unique_ptr<TermCards> cards;
  std::vector<std::string> materialized;
  std::vector<std::string> opened;
};

TEST_F(TermMentionCommandsTest, CardsNameTheTermThePersonOrTheAmbiguity) {
  CardRig rig;
  // The mark at 4 carries both CM hits, so the card lists the two names and gives no hint, as
  // there is no single term to open.
  rig.cards->showTermHover({100, 100}, rig.markAt(4).data);
  EXPECT_EQ(rig.shown("term-hover-title"), de(kAmbiguousTermTitle));
  EXPECT_EQ(rig.shown("term-hover-text"), "Content Management · Change Management");
  EXPECT_EQ(rig.shown("term-hover-hint"), "-");
  // Two people share the name at 29; the card shows both entries even though they read the same.
  rig.cards->showPersonHover({100, 100}, rig.markAt(29).data);
  EXPECT_EQ(rig.shown("term-hover-title"), de(kSeveralPeopleTitle));
  EXPECT_EQ(rig.shown("term-hover-text"), "Max Muster · Max Muster");
  rig.cards->showPersonHover({100, 100}, rig.markAt(18).data);
  EXPECT_EQ(rig.shown("term-hover-title"), "Anna Berg");
  EXPECT_EQ(rig.shown("term-hover-text"), "Redaktion · Web");
  EXPECT_EQ(rig.shown("term-hover-hint"), de(kPersonCardHint));
  // The card must let mouse events through, or it would take the pointer from the text it
  // explains.
  EXPECT_TRUE(rig.cards->card()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(rig.cards->card()->width(), kTermCardWidth);
  // The term's state is loaded for its description (a megabyte of it).
  const vardle::RevisionStatePtr kanban = rig.contents->graph->heads(kBoard).front();
  kanban->release();
  // release() need not unload the state. The answer is noted here so that the expected count fits
  // both cases: one load if it is gone, none if it is still there.
  const bool unloaded = !kanban->isLoaded();
  rig.cards->showTermHover({880, 690}, rig.markAt(11).data);
  EXPECT_EQ(rig.shown("term-hover-title"), "Kanban");
  // The ellipsis counts towards the limit, so one character less of the description is kept.
  EXPECT_EQ(rig.shown("term-hover-text"), std::string(kTermCardTextUnits - 1, 'x') + "…");
  EXPECT_EQ(rig.materialized.size(), unloaded ? 1u : 0u);
  rig.cards->hide();
  EXPECT_EQ(rig.cards->card(), nullptr);
}

TEST_F(TermMentionCommandsTest, CtrlClickOpensOnlyWhatIsUnambiguous) {
  CardRig rig;
  // Each mark is tapped twice, first without and then with Ctrl. Of the eight taps only two open
  // something: Ctrl on Board at 11 and on Anna Berg at 18. CM at 4 and Max Muster at 29 have two
  // candidates each, so even Ctrl does nothing there.
  for (const std::int64_t start : {4, 11, 18, 29}) {
    rig.cards->tap(rig.markAt(start), Qt::NoModifier);
    rig.cards->tap(rig.markAt(start), Qt::ControlModifier);
  }
  EXPECT_EQ(rig.opened, (std::vector<std::string>{"term " + kBoard, "person " + kAnna}));
}

}  // namespace
}  // namespace qavro::editor_integration
