/*
 * Runs partial and full drafts through a journal in a scratch directory and checks what gets
 * stored and which base remains. The fixture tests call journalWrite directly with a DraftBases
 * they can inspect: a write records a base per document, and a later partial draft names that base
 * by its sequence number. The guard test feeds what partialDraftOf returns into the same write, so
 * both halves are checked against each other. The client tests submit the same work to a
 * JournalWorker, whose outcomes come back through callbacks on an event loop that the test must
 * run itself.
 */
#include "desktop_jobs/journal_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "job_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::jobs {
namespace {

using test::failureOf;
using vardle::RecoveryJournal;
using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;
using vardle::testkit::smallDocument;

const std::string kVault = numberedId(900);
const std::string kA = numberedId(1);
const std::string kB = numberedId(2);
// One 64-character head shared by the drafts here; the tests never vary it, so a refusal cannot
// come from differing heads.
const std::string kHead(64, 'a');

// The offset of 100 keeps block ids apart from the document ids 1 and 2 and the vault id 900.
std::string block(int n) { return numberedId(100 + n); }

// Document `id` with root blocks 1..roots, each a paragraph "text <n>", and
// block 1 holding a child 9 "child".
Json document(const std::string& id, int roots, const std::string& firstText = "text 1") {
  // Root ids and blocks are collected separately because the child 9 belongs in the block map but
  // not among the roots. document(kA, 2) has roots 1 and 2 and three blocks: 1, 2 and 9. Keep
  // `roots` between 1 and 8: with 0 nothing would list the child, and from 9 on a root would share
  // its id.
  std::vector<std::string> rootIds;
  std::vector<Json> blocks;
  for (int n = 1; n <= roots; ++n) {
    rootIds.push_back(block(n));
    if (n == 1)
      blocks.push_back(paragraphBlock(block(1), firstText, {block(9)}));
    else
      blocks.push_back(paragraphBlock(block(n), "text " + std::to_string(n)));
  }
  blocks.push_back(paragraphBlock(block(9), "child"));
  return smallDocument(id, rootIds, blocks);
}

// Adds `block`, or replaces the one with its id. The nested values are copied out, changed and set
// back from the inside out, since a change to the copy alone would not reach the document. Neither
// the root list nor a parent's child list is adjusted, so a caller adding a child must also pass
// the changed parent.
Json withBlock(Json document, const Json& block) {
  Json data = document["data"];
  Json blocks = data["blocksById"];
  blocks.mutableObject().set(block["id"].asString(), block);
  data.mutableObject().set("blocksById", std::move(blocks));
  document.mutableObject().set("data", std::move(data));
  return document;
}

// Gives a document the shape of a partial draft: the block map holds just `blocks`, while the root
// ids and the other members stay complete. An empty list means that no block travels at all.
Json onlyBlocks(Json document, const std::vector<Json>& blocks) {
  Json data = document["data"];
  vardle::JsonObject map;
  for (const Json& b : blocks)
    map.set(b["id"].asString(), b);
  data.mutableObject().set("blocksById", Json(std::move(map)));
  document.mutableObject().set("data", std::move(data));
  return document;
}

class JournalWriteTest : public ::testing::Test {
 private:
  // Declared before the journal, which takes its path during construction; members are built in
  // declaration order and destroyed in reverse, so the directory also outlives the journal.
  vardle::testkit::ScratchDirectory scratch_;

 protected:
  RecoveryJournal journal{scratch_.path(), kVault, {.fileSystem = vardle::FileSystem::posix()}};
  DraftBases bases;

  // Without `partialOf` the document is a full draft; with it, the number names the sequence of
  // the draft it is to be laid over. The result is the sequence the new draft took.
  std::int64_t write(const Json& doc, std::optional<std::int64_t> partialOf = std::nullopt) {
    return journalWrite(bases, journal, doc, {kHead}, partialOf);
  }
  // A write that succeeds here is a real one: it takes a sequence number and becomes the new base,
  // which later expectations must count in. Exceptions other than vardle::Error pass through and
  // fail the test.
  std::pair<std::string, std::string> writeFailure(const Json& doc, std::optional<std::int64_t> partialOf) {
    try {
      write(doc, partialOf);
    } catch (const vardle::Error& error) {
      return {std::string(error.typeName()), error.what()};
    }
    return {"ok", ""};
  }
  // Needs a draft of `id` in the journal, as the optional is dereferenced unchecked.
  Json stored(const std::string& id) { return journal.latest(id)->state; }
};

const std::pair<std::string, std::string> kBaseUnavailable{"StateError", kRecoveryDraftBaseUnavailable};

// The bases live in memory and start empty, so the number 1 matches nothing, and the refused draft
// must not reach the journal.
TEST_F(JournalWriteTest, FirstPartialDraftAfterStartHasNoBase) {
  EXPECT_EQ(writeFailure(document(kA, 2), 1), kBaseUnavailable);
  EXPECT_FALSE(journal.latest(kA).has_value());
}

// Sequence numbers run across documents while bases are kept per document: A takes 1, B takes 2,
// and the partial draft of A still fits base 1 and takes 3.
TEST_F(JournalWriteTest, PartialDraftIsCompletedFromItsBase) {
  const Json a = document(kA, 2);
  EXPECT_EQ(write(a), 1);
  EXPECT_EQ(write(document(kB, 1)), 2);
  // One block changed, one new block in a child list: only those travel.
  const Json changed = paragraphBlock(block(2), "changed");
  const Json added = paragraphBlock(block(7), "new");
  const Json parent = paragraphBlock(block(1), "text 1", {block(9), block(7)});
  // Block 9 is left out on purpose. It is unchanged, so the completed draft can only have it from
  // the base.
  const Json partial = onlyBlocks(a, {changed, added, parent});
  EXPECT_EQ(write(partial, 1), 3);
  const Json expected = withBlock(withBlock(withBlock(a, changed), added), parent);
  EXPECT_EQ(stored(kA), expected);
  // The completed draft replaces the base of A, so the next partial draft has to name 3; B keeps
  // its own base 2.
  EXPECT_EQ(bases.baseSequence(kA), 3);
  EXPECT_EQ(bases.baseSequence(kB), 2);
}

// Refusals take no sequence number. The two full drafts take 1 and 2, the partial draft on 2 takes
// 3, both refused ones take none, and the last one lands on 4.
TEST_F(JournalWriteTest, PartialDraftsRefusedWhenTheBaseDoesNotFit) {
  const Json a = document(kA, 2);
  // A stale base: the document's later draft took sequence 2.
  write(a);
  write(a);
  EXPECT_EQ(writeFailure(onlyBlocks(a, {}), 1), kBaseUnavailable);
  EXPECT_EQ(writeFailure(onlyBlocks(a, {}), 2), std::make_pair(std::string("ok"), std::string()));
  // Another number of root blocks.
  const Json longer = document(kA, 3);
  // Block 3 travels along, so nothing is missing from the content; three root ids against the
  // base's two are enough for the refusal.
  EXPECT_EQ(writeFailure(onlyBlocks(longer, {paragraphBlock(block(3), "text 3")}), 3), kBaseUnavailable);
  // The refusal dropped nothing: the base of 3 still serves.
  EXPECT_EQ(write(onlyBlocks(a, {}), 3), 4);
}

// Unlike a refused partial draft, which keeps the base, a full draft that fails to write drops it.
// The next partial draft is then refused even though it names the right sequence, until a full
// draft succeeds.
TEST_F(JournalWriteTest, ClearAndFailedWritesLeaveNoBase) {
  const Json a = document(kA, 1);
  write(a);
  forgetDraftBase(bases, kA);
  EXPECT_EQ(writeFailure(onlyBlocks(a, {}), 1), kBaseUnavailable);

  write(a);  // sequence 2
  Json task = a;
  task.mutableObject().set("kind", Json("task"));
  EXPECT_EQ(writeFailure(task, std::nullopt).first, "FormatError");
  EXPECT_EQ(writeFailure(onlyBlocks(a, {}), 2), kBaseUnavailable);
  // A full draft restores the base; the sequence did not move for the failure.
  EXPECT_EQ(write(a), 3);
}

// The comparison is not symmetric: a missing updatedAt is accepted on the first side and refused
// on the second, so the order of arguments matters to callers.
TEST(SameDraftContent, OnlyTheModificationTimeMayDiffer) {
  const Json base = document(kA, 2);
  const auto with = [&](std::string_view key, Json value) {
    Json copy = base;
    copy.mutableObject().set(key, std::move(value));
    return copy;
  };
  Json withoutUpdatedAt = base;
  withoutUpdatedAt.mutableObject().erase("updatedAt");
  const struct {
    const char* name;
    Json a;
    Json b;
    bool same;
  } cases[] = {
      {"identical", base, base, true},
      {"updatedAt differs", with("updatedAt", Json("2030-05-05T10:00:00.000000Z")), base, true},
      {"updatedAt missing on one side", withoutUpdatedAt, base, true},
      {"updatedAt missing on the other side", base, withoutUpdatedAt, false},
      {"createdAt differs", with("createdAt", Json("2020-01-01T00:00:00.000000Z")), base, false},
      {"a block's text differs", document(kA, 2, "other"), base, false},
      {"another id", document(kB, 2), base, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sameDraftContent(c.a, c.b), c.same) << c.name;
}

// The guard that picks partial drafts and the worker that completes them
// stay in step: every partial draft the guard gives completes to exactly the
// edited document, and every edit the completion could not express gets a
// full draft.
TEST_F(JournalWriteTest, PartialDraftGuardAndCompletionAgree) {
  const Json start = document(kA, 2);
  // Block 1 loses its child list and block 9 leaves the map, so the edit is consistent in itself.
  const Json removedChild =
      onlyBlocks(start, {paragraphBlock(block(1), "text 1"), paragraphBlock(block(2), "text 2")});
  Json moreRoots = document(kA, 3);
  // The guard may be stricter than the completion. An added child block gets a full draft here,
  // although PartialDraftIsCompletedFromItsBase shows that a partial draft carrying a new block
  // can be completed.
  const struct {
    const char* name;
    Json edited;
    bool partial;
  } edits[] = {
      {"nothing changed", start, true},
      {"text of a root block", document(kA, 2, "typed"), true},
      {"text of a child block", withBlock(start, paragraphBlock(block(9), "typed")), true},
      {"title", vardle::testkit::withDataMember(start, "title", Json("Neu")), true},
      {"root blocks reordered",
       vardle::testkit::withDataMember(start, "rootBlockIds", vardle::testkit::idArray({block(2), block(1)})),
       true},
      {"child moved to another parent",
       withBlock(withBlock(start, paragraphBlock(block(1), "text 1")),
                 paragraphBlock(block(2), "text 2", {block(9)})),
       true},
      {"child block removed", removedChild, false},
      {"root block added", moreRoots, false},
      {"child block added",
       withBlock(withBlock(start, paragraphBlock(block(7), "new")),
                 paragraphBlock(block(1), "text 1", {block(9), block(7)})),
       false},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    // Each round starts from a fresh full draft, so its base is `start` again and not the edit of
    // the round before.
    const std::int64_t base = write(start);
    const std::optional<Json> partial = partialDraftOf(start, e.edited);
    ASSERT_EQ(partial.has_value(), e.partial);
    // Either way the journal must end up with the edited document: a partial draft goes with its
    // base number, a full one without.
    write(partial ? *partial : e.edited, partial ? std::optional(base) : std::nullopt);
    EXPECT_EQ(stored(kA), e.edited);
  }
  // Laid over its base, the removed child would come back: this is what the
  // guard prevents.
  const std::int64_t base = write(start);
  // No block travels, so 1, 2 and 9 all come from the base, and block 1 lists its child again.
  write(onlyBlocks(removedChild, {}), base);
  EXPECT_NE(stored(kA), removedChild);
}

// --- The client ----------------------------------------------------------------

struct ClientHarness {
  // The loop comes first because the worker is built on its executor, and so it is also destroyed
  // after the worker.
  vardle::worker::EventLoop loop;
  JournalWorker worker{loop.executor()};

  template <typename T>
  vardle::worker::Outcome<T> wait(const std::shared_ptr<std::optional<vardle::worker::Outcome<T>>>& slot) {
    // Callbacks arrive only while the loop runs. The outcome is moved out, so wait once per slot.
    loop.runUntil([&] { return slot->has_value(); });
    return std::move(**slot);
  }
};

template <typename T>
std::pair<std::shared_ptr<std::optional<vardle::worker::Outcome<T>>>, JournalWorker::Callback<T>> slot() {
  // The slot is shared between the test and the callback, so it stays valid for whichever of them
  // lives longer. It is empty until the callback has run.
  auto result = std::make_shared<std::optional<vardle::worker::Outcome<T>>>();
  return {result, [result](vardle::worker::Outcome<T> outcome) { result->emplace(std::move(outcome)); }};
}

TEST(JournalWorkerClient, JobsRunOneAfterAnotherInSubmissionOrder) {
  vardle::testkit::ScratchDirectory scratch;
  const RecoveryJournal journal(scratch.path(), kVault, {.fileSystem = vardle::FileSystem::posix()});
  ClientHarness h;
  // The callbacks run on the test's loop, so they can append to a local by reference.
  std::vector<std::int64_t> answered;
  auto ran = std::make_shared<std::vector<int>>();  // touched by jobs only
  constexpr int kDrafts = 12;
  for (int n = 0; n < kDrafts; ++n) {
    h.worker.writeDraft(
        journal, document(n % 2 ? kA : kB, 1, "v" + std::to_string(n)), {kHead}, std::nullopt,
        [&answered](vardle::worker::Outcome<std::int64_t> outcome) { answered.push_back(outcome.get()); });
    h.worker.run([ran, n](DraftBases&) { ran->push_back(n); },
                 [](vardle::worker::Outcome<vardle::worker::Nothing>) {});
  }
  // This job is submitted last. With jobs running in order, its answer means the drafts and the
  // counting jobs before it are done, so one wait covers them.
  auto [last, done] = slot<std::optional<vardle::RecoveryDraft>>();
  h.worker.latestDraft(journal, kA, done);
  auto latest = h.wait(last);
  std::vector<std::int64_t> sequences;
  for (int n = 1; n <= kDrafts; ++n)
    sequences.push_back(n);
  EXPECT_EQ(answered, sequences);
  EXPECT_EQ(ran->size(), std::size_t{kDrafts});
  // Sorted alone would also pass with jobs missing, which is why the size is checked first.
  EXPECT_TRUE(std::is_sorted(ran->begin(), ran->end()));
  ASSERT_TRUE(latest.ok());
  // Odd numbers go to A, so its last draft is n = 11 with the text "v11".
  EXPECT_EQ(latest.get()->state, document(kA, 1, "v11"));
}

TEST(JournalWorkerClient, FailuresCrossAsTheSameExceptionAndClearDropsTheBase) {
  vardle::testkit::ScratchDirectory scratch;
  const RecoveryJournal journal(scratch.path(), kVault, {.fileSystem = vardle::FileSystem::posix()});
  ClientHarness h;
  auto [first, firstDone] = slot<std::int64_t>();
  h.worker.writeDraft(journal, document(kA, 1), {kHead}, std::nullopt, firstDone);
  ASSERT_TRUE(h.wait(first).ok());
  auto [cleared, clearedDone] = slot<vardle::worker::Nothing>();
  h.worker.clearDraft(journal, kA, clearedDone);
  ASSERT_TRUE(h.wait(cleared).ok());
  auto [partial, partialDone] = slot<std::int64_t>();
  // Names sequence 1, which was right until the clear. The refusal happens in the job but arrives
  // in the outcome with the same type name and message as from a direct call.
  h.worker.writeDraft(journal, onlyBlocks(document(kA, 1), {}), {kHead}, 1, partialDone);
  EXPECT_EQ(failureOf(h.wait(partial)), kBaseUnavailable);
  auto [latest, latestDone] = slot<std::optional<vardle::RecoveryDraft>>();
  h.worker.latestDraft(journal, kA, latestDone);
  // The lookup itself succeeds; a cleared document gives an empty optional, not a failure.
  EXPECT_FALSE(h.wait(latest).get().has_value());
}

TEST(JournalWorkerClient, AFailedStartFailsEveryJobAndIsNotRetried) {
  vardle::worker::EventLoop loop;
  int starts = 0;
  // The start function is replaced by one that counts its calls and throws, so no thread is needed
  // to see the failure.
  JournalWorker worker(loop.executor(), [&starts]() -> std::unique_ptr<vardle::worker::Worker> {
    ++starts;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
  });
  std::vector<std::string> failures;
  for (int n = 0; n < 2; ++n)
    worker.run([](DraftBases& bases) { return bases.lastSequence(); },
               [&failures](vardle::worker::Outcome<std::int64_t> outcome) {
                 try {
                   // get() rethrows the failure the outcome carries; an outcome with a value would
                   // add nothing to `failures`.
                   outcome.get();
                 } catch (const std::system_error& error) {
                   failures.push_back(error.what());
                 }
               });
  loop.runUntil([&] { return failures.size() == 2; });
  EXPECT_EQ(starts, 1);
  // Compared with the first message instead of a fixed text, because what() of a system_error
  // includes wording that depends on the platform.
  EXPECT_EQ(failures, std::vector<std::string>(2, failures.front()));
}

}  // namespace
}  // namespace qavro::jobs
