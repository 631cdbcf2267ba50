/*
 * Exercises moving and copying blocks out of a source document into a new or existing target, with
 * a reference paragraph left behind in the source. The success tests build a small block tree, run
 * the extraction functions on it and inspect both returned states, which must also pass aggregate
 * validation. Selections come in three forms: roots, children of one parent, and blocks from
 * anywhere in the tree. Ids and clock are passed in, so results repeat from run to run; the last
 * test uses the defaults instead. One table of failing calls pins the exact error messages.
 */
#include "vardle_domain/block_extraction.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "block_fixtures.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"
#include "vardle_testkit/small_documents.h"

using namespace vardle;
using namespace vardle::block_extraction;
using namespace vardle::block_fixtures;

namespace {

const std::string kSource = uid(1);
const std::string kTarget = uid(2);
const std::string kProject = uid(3);
const std::string kTopic = uid(4);
const std::string kBlockA = uid(11), kBlockB = uid(12), kBlockC = uid(13), kBlockD = uid(14);
const std::string kTask = uid(20), kChild = uid(21), kGrandchild = uid(22);

// Ids drawn from 900 upwards, and a fixed clock.
Sources counting() {
  // The clock stands at 2026-12-16 04:00 UTC, which the first test expects back as the stamp
  // "2026-12-16T04:00:00.000Z". Each call of this helper starts a new id sequence, so steps that
  // build on one another have to share one Sources value.
  return Sources{countingIds(),
                 std::make_shared<worker::ManualClock>(worker::Instant(
                     std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + std::chrono::hours(4)))};
}

Json taskAttrs(const std::string& status, Json recurrence = nullptr, Json reminders = Json::array()) {
  return testkit::taskAttrs(
      {.status = status,
       .priority = "normal",
       .due = Json::object({{"kind", "date"}, {"date", "2026-12-20"}, {"timeZone", "Europe/Berlin"}}),
       .reminders = std::move(reminders),
       .recurrence = std::move(recurrence)});
}

// A meeting document of the blocks.
Json meetingDocument(const std::string& id, const std::vector<std::string>& roots,
                     const std::vector<Json>& blocks, const std::string& title = "Source") {
  return testkit::withDataMember(testkit::smallDocument(id, roots, blocks, title), "documentType", "meeting");
}

// Roots A, B, C, D; A has one child task whose own child is a paragraph.
Json flatSource() {
  return meetingDocument(kSource, {kBlockA, kBlockB, kBlockC, kBlockD},
                         {block(kBlockA, "paragraph"), block(kBlockB, "paragraph"),
                          block(kBlockC, "paragraph"), block(kBlockD, "paragraph")});
}

// A task with result notes A, B, C below it; A has a child D.
Json taskSource(const std::string& parentType = "task") {
  // With another parent type the attributes stay empty, which gives the same tree under a block
  // that is not a task. The tests pass "paragraph" to tell the task-only functions from the
  // general ones.
  Json attrs = parentType == "task" ? taskAttrs("todo") : Json::object();
  return meetingDocument(kSource, {kTask},
                         {block(kTask, parentType, {kBlockA, kBlockB, kBlockC}, Json::array(), attrs),
                          block(kBlockA, "paragraph", {kBlockD}), block(kBlockB, "paragraph"),
                          block(kBlockC, "paragraph"), block(kBlockD, "bullet_item")});
}

// Returns a reference into `doc`, so the document must outlive it; a temporary argument would
// leave it dangling.
const Json& blocksOf(const Json& doc) { return doc["data"]["blocksById"]; }
std::vector<std::string> rootIdsOf(const Json& doc) { return strings(doc["data"]["rootBlockIds"]); }

void expectReferenceParagraph(const Json& paragraph, const std::string& targetId, const std::string& label) {
  EXPECT_EQ(paragraph["type"].asString(), "paragraph");
  // A fatal assertion leaves only this helper and the calling test goes on. It guards the read of
  // runs[0] below.
  ASSERT_EQ(paragraph["runs"].size(), 1u);
  const Json& run = paragraph["runs"][0];
  EXPECT_EQ(run["kind"].asString(), "reference");
  EXPECT_EQ(run["targetId"].asString(), targetId);
  EXPECT_EQ(run["targetKind"].asString(), "document");
  EXPECT_TRUE(run["vaultId"].isNull());
  EXPECT_EQ(run["labelMode"].asString(), "automatic");
  EXPECT_TRUE(run["label"].isNull());
  EXPECT_EQ(run["fallbackLabel"].asString(), label);
  EXPECT_EQ(paragraph["children"].size(), 0u);
}

// Kinds come back in stored order with repeats kept, so a comparison with a one-element vector
// also proves that the relation was not added twice.
std::vector<std::string> relationKinds(const Json& doc, const std::string& targetId) {
  std::vector<std::string> kinds;
  for (const Json& relation : doc["data"]["relations"].asArray()) {
    if (relation["targetId"].asString() == targetId) kinds.push_back(relation["kind"].asString());
  }
  return kinds;
}

// Both states of a result are ready to be committed.
void expectValid(const ExtractionResult& result) {
  EXPECT_NO_THROW(validation::validateAggregate(result.source)) << "source";
  EXPECT_NO_THROW(validation::validateAggregate(result.target)) << "target";
}

const Filing kNoFiling{};

}  // namespace

TEST(BlockExtraction, MovingRootsCollapsesAChoiceIntoOneReferenceParagraph) {
  const Json source = flatSource();
  const Filing filing{kProject, {kProject}, {kTopic}};
  // Chosen in reverse order: the target still receives them in document order.
  const auto result =
      extractRootBlocks(source, {kBlockC, kBlockA}, kTarget, "  Results \t", filing, nullptr, counting());
  expectValid(result);

  const auto sourceRoots = rootIdsOf(result.source);
  // Four roots lose A and C and gain one paragraph: 4 - 2 + 1 = 3. The paragraph stands where A,
  // the first chosen root, stood, which gives reference, B, D.
  ASSERT_EQ(sourceRoots.size(), 3u);
  EXPECT_EQ(sourceRoots[1], kBlockB);
  EXPECT_EQ(sourceRoots[2], kBlockD);
  // A null from find shows that the moved blocks are gone from the map itself and not merely from
  // the list of roots.
  EXPECT_EQ(blocksOf(result.source).find(kBlockA), nullptr);
  EXPECT_EQ(blocksOf(result.source).find(kBlockC), nullptr);
  expectReferenceParagraph(blocksOf(result.source)[sourceRoots[0]], kTarget, "Results");
  EXPECT_EQ(relationKinds(result.source, kTarget), std::vector<std::string>{"relates_to"});
  // Nothing else of the source changes, its time stamp included.
  EXPECT_EQ(result.source["updatedAt"], source["updatedAt"]);
  EXPECT_EQ(blocksOf(result.source)[kBlockB], blocksOf(source)[kBlockB]);

  const Json& target = result.target;
  EXPECT_EQ(target["id"].asString(), kTarget);
  EXPECT_EQ(target["kind"].asString(), "document");
  EXPECT_EQ(target["schemaVersion"].asInt(), 1);
  EXPECT_EQ(target["createdAt"].asString(), "2026-12-16T04:00:00.000Z");
  EXPECT_EQ(target["updatedAt"], target["createdAt"]);
  EXPECT_TRUE(target["deletedAt"].isNull());
  const Json& data = target["data"];
  EXPECT_EQ(data["title"].asString(), "Results");
  // The source is a meeting, so "note" shows that a new target does not take over the source's
  // type.
  EXPECT_EQ(data["documentType"].asString(), "note");
  EXPECT_EQ(data["primaryProjectId"].asString(), kProject);
  EXPECT_EQ(strings(data["projectIds"]), std::vector<std::string>{kProject});
  EXPECT_EQ(strings(data["topicIds"]), std::vector<std::string>{kTopic});
  // The new target is tied to the source twice, as its child document and by a "derived_from"
  // relation, while the source points back with "relates_to".
  EXPECT_EQ(data["parentDocumentId"].asString(), kSource);
  EXPECT_TRUE(data["meeting"].isNull());
  EXPECT_EQ(relationKinds(target, kSource), std::vector<std::string>{"derived_from"});
  EXPECT_EQ(rootIdsOf(target), (std::vector<std::string>{kBlockA, kBlockC}));
  // Moved blocks keep their ids and content.
  EXPECT_EQ(blocksOf(target)[kBlockA], blocksOf(source)[kBlockA]);
  EXPECT_EQ(blocksOf(target)[kBlockC], blocksOf(source)[kBlockC]);
  EXPECT_EQ(blocksOf(target).size(), 2u);
  // The input is untouched.
  EXPECT_EQ(rootIdsOf(source), (std::vector<std::string>{kBlockA, kBlockB, kBlockC, kBlockD}));
}

TEST(BlockExtraction, CopyingRootsKeepsThemAndInsertsTheReferenceAfterTheLastChosen) {
  const Json source = flatSource();
  const auto result =
      copyRootBlocks(source, {kBlockA, kBlockC}, kTarget, "Copies", kNoFiling, nullptr, counting());
  expectValid(result);

  const auto sourceRoots = rootIdsOf(result.source);
  // One paragraph is added and nothing is removed: 4 + 1 = 5. It follows C, the last chosen root
  // at index 2, so it sits at index 3 and pushes D to index 4. A move puts it at the first chosen
  // place instead.
  ASSERT_EQ(sourceRoots.size(), 5u);
  EXPECT_EQ((std::vector<std::string>{sourceRoots[0], sourceRoots[1], sourceRoots[2], sourceRoots[4]}),
            (std::vector<std::string>{kBlockA, kBlockB, kBlockC, kBlockD}));
  expectReferenceParagraph(blocksOf(result.source)[sourceRoots[3]], kTarget, "Copies");
  EXPECT_EQ(blocksOf(result.source).size(), 5u);  // no copies left behind

  const auto targetRoots = rootIdsOf(result.target);
  ASSERT_EQ(targetRoots.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string& original = i == 0 ? kBlockA : kBlockC;
    EXPECT_NE(targetRoots[i], original);
    const Json& copy = blocksOf(result.target)[targetRoots[i]];
    EXPECT_EQ(copy["id"].asString(), targetRoots[i]);
    // The runs here are plain text and compare equal as a whole. Reference runs get new ids in a
    // copy, as the test of task identities shows.
    EXPECT_EQ(copy["runs"], blocksOf(source)[original]["runs"]);
  }
}

TEST(BlockExtraction, MovingTheOnlyChildOfATaskTakesItsSubtree) {
  Json source = meetingDocument(kSource, {kTask},
                                {block(kTask, "task", {kBlockA}, Json::array(), taskAttrs("todo")),
                                 block(kBlockA, "paragraph", {kBlockD}), block(kBlockD, "bullet_item")});
  const auto result =
      extractTaskResults(source, kTask, {kBlockA}, kTarget, "Notes", kNoFiling, nullptr, counting());
  expectValid(result);
  const auto children = strings(blocksOf(result.source)[kTask]["children"]);
  ASSERT_EQ(children.size(), 1u);
  expectReferenceParagraph(blocksOf(result.source)[children[0]], kTarget, "Notes");
  EXPECT_EQ(rootIdsOf(result.target), std::vector<std::string>{kBlockA});
  EXPECT_EQ(strings(blocksOf(result.target)[kBlockA]["children"]), std::vector<std::string>{kBlockD});
  // D was not chosen by name; it travels as part of A's subtree. It must also vanish from the
  // source, or two documents would own the same block.
  EXPECT_EQ(blocksOf(result.target)[kBlockD], blocksOf(source)[kBlockD]);
  EXPECT_EQ(blocksOf(result.source).find(kBlockD), nullptr);
}

TEST(BlockExtraction, ExtractingIntoAnExistingTargetAppendsAndAddsRelationsOnce) {
  const std::string kOld = uid(30);
  Json target = meetingDocument(kTarget, {kOld}, {block(kOld, "paragraph")}, "Stored title ");
  // The second step works on the first step's source, which already holds a paragraph with a drawn
  // id. A fresh counting() would start again at the same number and draw that id a second time.
  const Sources sources = counting();  // one id sequence for both steps
  const auto first =
      extractRootBlocks(flatSource(), {kBlockA}, kTarget, "ignored", kNoFiling, target, sources);
  expectValid(first);
  EXPECT_EQ(rootIdsOf(first.target), (std::vector<std::string>{kOld, kBlockA}));
  EXPECT_EQ(relationKinds(first.target, kSource), std::vector<std::string>{"derived_from"});
  const auto paragraphId = rootIdsOf(first.source)[0];
  // The label is the stored title with its trailing space. Neither the title argument "ignored"
  // nor the trimming applies when a target is given.
  expectReferenceParagraph(blocksOf(first.source)[paragraphId], kTarget, "Stored title ");
  // The existing target keeps its own envelope.
  EXPECT_EQ(first.target["createdAt"], target["createdAt"]);

  // The empty title is accepted because the target already has one; without a target a blank title
  // is refused.
  const auto second =
      extractRootBlocks(first.source, {kBlockB}, kTarget, "", kNoFiling, first.target, sources);
  expectValid(second);
  EXPECT_EQ(rootIdsOf(second.target), (std::vector<std::string>{kOld, kBlockA, kBlockB}));
  // Both documents got their relation in the first step, so the second step must find it and leave
  // one entry on each side.
  EXPECT_EQ(relationKinds(second.target, kSource), std::vector<std::string>{"derived_from"});
  EXPECT_EQ(relationKinds(second.source, kTarget), std::vector<std::string>{"relates_to"});
}

TEST(BlockExtraction, CopyingRenewsTaskIdentitiesAndRetargetsReferencesWithinTheCopy) {
  const std::string kSeries = uid(40), kOtherSeries = uid(41), kOutside = uid(42);
  auto recurrence = [](const std::string& series) {
    return Json::object({{"seriesId", series},
                         {"occurrenceIndex", 0},
                         {"frequency", "weekly"},
                         {"interval", 1},
                         {"anchorDate", "2026-12-01"},
                         {"timeZone", "Europe/Berlin"},
                         {"enabled", true}});
  };
  // T1 and T2 are given the same reminder, id included, and their copies must still end up with
  // two different reminder ids.
  const Json reminders =
      Json::array({Json::object({{"id", uid(50)}, {"at", "2026-12-19T08:00:00.000Z"}, {"enabled", true}})});
  const std::string kT1 = uid(60), kT2 = uid(61), kT3 = uid(62), kEmbed = uid(63);
  // T1 refers to its sibling T2, which is copied along, and to a root outside the choice. The
  // embed points at T1 through its attributes and not through a run, so both kinds of link are
  // covered.
  Json source = meetingDocument(
      kSource, {kTask, kOutside},
      {block(kTask, "task", {kT1, kT2, kT3, kEmbed}, Json::array(), taskAttrs("todo")),
       block(kT1, "task", {}, Json::array({referenceRun(uid(70), kT2), referenceRun(uid(71), kOutside)}),
             taskAttrs("done", recurrence(kSeries), reminders)),
       block(kT2, "task", {}, Json::array(), taskAttrs("blocked", recurrence(kSeries), reminders)),
       block(kT3, "task", {}, Json::array(), taskAttrs("todo", recurrence(kOtherSeries))),
       block(kEmbed, "reference_embed", {}, Json::array(), Json::object({{"targetId", kT1}})),
       block(kOutside, "paragraph")});

  const auto result = copyTaskResults(source, kTask, {kT1, kT2, kT3, kEmbed}, kTarget, "Copies", kNoFiling,
                                      nullptr, counting());
  expectValid(result);
  const auto roots = rootIdsOf(result.target);
  ASSERT_EQ(roots.size(), 4u);
  const Json& c1 = blocksOf(result.target)[roots[0]];
  const Json& c2 = blocksOf(result.target)[roots[1]];
  const Json& c3 = blocksOf(result.target)[roots[2]];
  const Json& embed = blocksOf(result.target)[roots[3]];

  // References into the copy follow it; others keep their target. Runs get new ids.
  EXPECT_EQ(c1["runs"][0]["targetId"].asString(), roots[1]);
  EXPECT_EQ(c1["runs"][1]["targetId"].asString(), kOutside);
  EXPECT_NE(c1["runs"][0]["id"].asString(), uid(70));
  EXPECT_NE(c1["runs"][1]["id"].asString(), uid(71));
  EXPECT_EQ(embed["attrs"]["targetId"].asString(), roots[0]);

  // One series stays one series under a new id; another series gets its own.
  const Json& s1 = c1["attrs"]["task"]["recurrence"]["seriesId"];
  // Three recurring tasks give two new series ids: one shared by the copies of T1 and T2, another
  // for T3. A new id per task would split the first series, and a kept id would join copies and
  // originals in one.
  EXPECT_NE(s1.asString(), kSeries);
  EXPECT_EQ(c2["attrs"]["task"]["recurrence"]["seriesId"], s1);
  EXPECT_NE(c3["attrs"]["task"]["recurrence"]["seriesId"].asString(), kOtherSeries);
  EXPECT_NE(c3["attrs"]["task"]["recurrence"]["seriesId"], s1);
  // Reminders get new ids; status and dates stay.
  const std::string r1 = c1["attrs"]["task"]["reminders"][0]["id"].asString();
  const std::string r2 = c2["attrs"]["task"]["reminders"][0]["id"].asString();
  EXPECT_NE(r1, uid(50));
  EXPECT_NE(r1, r2);
  EXPECT_EQ(c1["attrs"]["task"]["status"].asString(), "done");
  EXPECT_EQ(c2["attrs"]["task"]["status"].asString(), "blocked");
  EXPECT_EQ(c1["attrs"]["task"]["due"], source["data"]["blocksById"][kT1]["attrs"]["task"]["due"]);
  // The originals are unchanged in the source.
  EXPECT_EQ(blocksOf(result.source)[kT1], blocksOf(source)[kT1]);
}

TEST(BlockExtraction, CopyingATableGivesEveryRowAndCellANewId) {
  const std::string kTable = uid(80), kRow = uid(81), kCell1 = uid(82), kCell2 = uid(83);
  Json source = meetingDocument(kSource, {kTable},
                                {block(kTable, "table", {kRow}), block(kRow, "table_row", {kCell1, kCell2}),
                                 block(kCell1, "table_cell"), block(kCell2, "table_cell")});
  const auto result = copyRootBlocks(source, {kTable}, kTarget, "Table", kNoFiling, nullptr, counting());
  expectValid(result);
  const Json& blocks = blocksOf(result.target);
  // One table, one row and two cells make 4 blocks; a block left behind under an old id would
  // raise the count.
  ASSERT_EQ(blocks.size(), 4u);
  const std::string table = rootIdsOf(result.target)[0];
  const auto rows = strings(blocks[table]["children"]);
  ASSERT_EQ(rows.size(), 1u);
  const auto cells = strings(blocks[rows[0]]["children"]);
  ASSERT_EQ(cells.size(), 2u);
  for (const auto& id : {table, rows[0], cells[0], cells[1]}) {
    EXPECT_EQ(blocks.find(kTable), nullptr);
    // Each new id must serve both as the key in the map and as the block's own `id` member, so
    // renewing just one of the two would fail here.
    EXPECT_EQ(blocks[id]["id"].asString(), id);
    for (const auto& old : {kTable, kRow, kCell1, kCell2})
      EXPECT_NE(id, old);
  }
  EXPECT_EQ(blocks[cells[1]]["type"].asString(), "table_cell");
}

TEST(BlockExtraction, ChildBlocksOfAnyParentButTaskResultsOnlyUnderTasks) {
  const Json source = taskSource("paragraph");
  // EXPECT_THROW checks the type but not the text, so the inner handler compares the message and
  // rethrows for the outer check.
  EXPECT_THROW(
      {
        try {
          extractTaskResults(source, kTask, {kBlockB}, kTarget, "T", kNoFiling, nullptr, counting());
        } catch (const FormatError& error) {
          EXPECT_STREQ(error.what(), "Invalid task result extraction");
          throw;
        }
      },
      FormatError);
  const auto moved =
      extractChildBlocks(source, kTask, {kBlockB}, kTarget, "T", kNoFiling, nullptr, counting());
  expectValid(moved);
  EXPECT_EQ(rootIdsOf(moved.target), std::vector<std::string>{kBlockB});
  const auto copied = copyChildBlocks(source, kTask, {kBlockB}, kTarget, "T", kNoFiling, nullptr, counting());
  expectValid(copied);
  EXPECT_EQ(strings(blocksOf(copied.source)[kTask]["children"]).size(), 4u);
}

TEST(BlockExtraction, ArbitrarySelectionLeavesOneReferenceUnderEachParent) {
  // Roots: task (children A, B, C; A has child D), plus root E.
  const std::string kE = uid(15);
  // E is added after the task, which makes the roots {task, E} and lets the selection span two
  // parents.
  Json source = taskSource();
  {
    JsonObject& data = source.mutableObject().findMutable("data")->mutableObject();
    data.findMutable("rootBlockIds")->mutableArray().emplace_back(kE);
    data.findMutable("blocksById")->mutableObject().set(kE, block(kE, "paragraph"));
  }
  // Chosen out of document order: E (a root) and B (a task child).
  const auto moved =
      extractArbitraryBlocks(source, {kE, kBlockB}, kTarget, "Picked", kNoFiling, false, nullptr, counting());
  expectValid(moved);
  // Document order follows a walk down the tree: B lies below the first root, so it comes before
  // the root E although E was named first.
  EXPECT_EQ(rootIdsOf(moved.target), (std::vector<std::string>{kBlockB, kE}));
  const auto taskChildren = strings(blocksOf(moved.source)[kTask]["children"]);
  ASSERT_EQ(taskChildren.size(), 3u);
  expectReferenceParagraph(blocksOf(moved.source)[taskChildren[1]], kTarget, "Picked");
  const auto roots = rootIdsOf(moved.source);
  // E was the second root, so its paragraph stands at index 1, just as the other one took B's
  // place between A and C.
  ASSERT_EQ(roots.size(), 2u);
  expectReferenceParagraph(blocksOf(moved.source)[roots[1]], kTarget, "Picked");
  EXPECT_NE(taskChildren[1], roots[1]);
  EXPECT_EQ(relationKinds(moved.target, kSource), std::vector<std::string>{"derived_from"});
  EXPECT_EQ(relationKinds(moved.source, kTarget), std::vector<std::string>{"relates_to"});
}

TEST(BlockExtraction, ArbitraryCopyRetargetsReferencesBetweenChosenSubtrees) {
  const std::string kE = uid(15);
  Json source = taskSource();
  {
    JsonObject& data = source.mutableObject().findMutable("data")->mutableObject();
    data.findMutable("rootBlockIds")->mutableArray().emplace_back(kE);
    // E refers to D, which lies inside the chosen subtree of A.
    data.findMutable("blocksById")
        ->mutableObject()
        .set(kE, block(kE, "paragraph", {}, Json::array({referenceRun(uid(70), kBlockD)})));
  }
  const auto copied =
      extractArbitraryBlocks(source, {kE, kBlockA}, kTarget, "Copied", kNoFiling, true, nullptr, counting());
  expectValid(copied);
  const auto roots = rootIdsOf(copied.target);
  // A lies below the first root and so precedes E: roots[0] is the copy of A and roots[1] the copy
  // of E.
  ASSERT_EQ(roots.size(), 2u);
  const Json& copyOfA = blocksOf(copied.target)[roots[0]];
  const std::string copyOfD = copyOfA["children"][0].asString();
  EXPECT_NE(copyOfD, kBlockD);
  // The link from E to D must become a link between their copies. That needs one id mapping over
  // all chosen subtrees, since a mapping for E's subtree alone would not know D.
  EXPECT_EQ(blocksOf(copied.target)[roots[1]]["runs"][0]["targetId"].asString(), copyOfD);
  // The originals stay, each followed by its reference paragraph.
  EXPECT_EQ(strings(blocksOf(copied.source)[kTask]["children"]).size(), 4u);
  EXPECT_EQ(rootIdsOf(copied.source).size(), 3u);
  EXPECT_EQ(blocksOf(copied.source)[kE], blocksOf(source)[kE]);
}

TEST(BlockExtraction, FailuresCarryTheirMessages) {
  // Each document prepared below departs from a usable one in a single point, so that a case can
  // aim at one check.
  Json deletedTarget = meetingDocument(kTarget, {}, {});
  deletedTarget.mutableObject().set("deletedAt", "2026-01-03T00:00:00.000Z");
  const Json wrongTarget = meetingDocument(uid(99), {}, {});
  Json person = meetingDocument(kTarget, {}, {});
  person.mutableObject().set("kind", "person");
  const Json ownsA = meetingDocument(kTarget, {kBlockA}, {block(kBlockA, "paragraph")});
  Json cyclic = taskSource();
  // A already has the child D, so giving D the child A closes the loop A, D, A.
  cyclic.mutableObject()
      .findMutable("data")
      ->mutableObject()
      .findMutable("blocksById")
      ->mutableObject()
      .set(kBlockD, block(kBlockD, "bullet_item", {kBlockA}));
  Json missing = taskSource();
  // D is erased from the map while A still lists it as a child, so a walk through A's subtree
  // meets an id without a block.
  missing.mutableObject()
      .findMutable("data")
      ->mutableObject()
      .findMutable("blocksById")
      ->mutableObject()
      .erase(kBlockD);
  Json missingRoot = flatSource();
  // B stays in the root list without a block. The case that uses this document chooses only A, so
  // the arbitrary form has to check the whole tree and not just the choice.
  missingRoot.mutableObject()
      .findMutable("data")
      ->mutableObject()
      .findMutable("blocksById")
      ->mutableObject()
      .erase(kBlockB);
  Json twiceOwned = flatSource();
  // B is now a root and also a child of A. The case chooses C, which has no part in this, and
  // still expects the failure.
  twiceOwned.mutableObject()
      .findMutable("data")
      ->mutableObject()
      .findMutable("blocksById")
      ->mutableObject()
      .set(kBlockA, block(kBlockA, "paragraph", {kBlockB}));
  Json notDocument = flatSource();
  notDocument.mutableObject().set("kind", "person");
  const Filing badFiling{kProject, {}, {}};

  using Call = std::function<void()>;
  const Sources ids = counting();
  // The calls are wrapped in lambdas so that they run inside the loop's try block and not while
  // the table is built. They capture by reference, which holds because the table and the documents
  // live in the same test body.
  const struct {
    const char* name;
    Call call;
    const char* message;
  } cases[] = {
      {"not a document",
       [&] { extractRootBlocks(notDocument, {kBlockA}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Invalid task result extraction"},
      {"missing parent",
       [&] { extractTaskResults(taskSource(), uid(98), {kBlockA}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Invalid task result extraction"},
      {"empty selection", [&] { extractRootBlocks(flatSource(), {}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Invalid task result extraction"},
      {"duplicate selection",
       [&] {
         extractRootBlocks(flatSource(), {kBlockA, kBlockA}, kTarget, "T", kNoFiling, nullptr, ids);
       },
       "Invalid task result extraction"},
      {"not a sibling",
       [&] { extractTaskResults(taskSource(), kTask, {kBlockD}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Invalid task result extraction"},
      {"blank title without target",
       [&] { extractRootBlocks(flatSource(), {kBlockA}, kTarget, " \n ", kNoFiling, nullptr, ids); },
       "Invalid task result extraction"},
      {"target is the source",
       [&] { extractRootBlocks(flatSource(), {kBlockA}, kSource, "T", kNoFiling, nullptr, ids); },
       "Invalid task result extraction"},
      {"copy: not a sibling",
       [&] { copyRootBlocks(flatSource(), {kTask}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Invalid task result copy"},
      {"copy: non-task parent",
       [&] {
         // Copying reports its own message for a bad choice or parent. A blank title gets past
         // that check and fails later with the message of the extraction, as the next case shows.
         copyTaskResults(taskSource("paragraph"), kTask, {kBlockA}, kTarget, "T", kNoFiling, nullptr, ids);
       },
       "Invalid task result copy"},
      {"copy: blank title fails in the moving step",
       [&] { copyRootBlocks(flatSource(), {kBlockA}, kTarget, "  ", kNoFiling, nullptr, ids); },
       "Invalid task result extraction"},
      {"deleted target",
       [&] { extractRootBlocks(flatSource(), {kBlockA}, kTarget, "", kNoFiling, deletedTarget, ids); },
       "Invalid target document"},
      {"target with another id",
       [&] { extractRootBlocks(flatSource(), {kBlockA}, kTarget, "", kNoFiling, wrongTarget, ids); },
       "Invalid target document"},
      {"target not a document",
       [&] { extractRootBlocks(flatSource(), {kBlockA}, kTarget, "", kNoFiling, person, ids); },
       "Invalid target document"},
      {"primary project not selected",
       [&] { extractRootBlocks(flatSource(), {kBlockA}, kTarget, "T", badFiling, nullptr, ids); },
       "Primary project is not selected"},
      {"primary project checked with a target too",
       [&] { extractRootBlocks(flatSource(), {kBlockB}, kTarget, "", badFiling, ownsA, ids); },
       "Primary project is not selected"},
      {"block cycle",
       [&] { extractTaskResults(cyclic, kTask, {kBlockA}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Block cycle"},
      {"copy: block cycle",
       [&] { copyTaskResults(cyclic, kTask, {kBlockA}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Block cycle"},
      {"missing result block",
       [&] { extractTaskResults(missing, kTask, {kBlockA}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Missing result block"},
      {"copy: missing result block",
       [&] { copyTaskResults(missing, kTask, {kBlockA}, kTarget, "T", kNoFiling, nullptr, ids); },
       "Missing result block"},
      {"target owns a moved block",
       [&] { extractRootBlocks(flatSource(), {kBlockA}, kTarget, "", kNoFiling, ownsA, ids); },
       "Target already owns a result block"},
      {"arbitrary: block owned twice",
       [&] { extractArbitraryBlocks(twiceOwned, {kBlockC}, kTarget, "T", kNoFiling, false, nullptr, ids); },
       "Duplicate or cyclic block ownership"},
      {"arbitrary: missing block",
       [&] { extractArbitraryBlocks(missingRoot, {kBlockA}, kTarget, "T", kNoFiling, false, nullptr, ids); },
       "Missing source block"},
      {"arbitrary: empty",
       [&] { extractArbitraryBlocks(flatSource(), {}, kTarget, "T", kNoFiling, true, nullptr, ids); },
       "Invalid selected blocks"},
      {"arbitrary: duplicate",
       [&] {
         extractArbitraryBlocks(flatSource(), {kBlockA, kBlockA}, kTarget, "T", kNoFiling, false, nullptr,
                                ids);
       },
       "Invalid selected blocks"},
      {"arbitrary: outside the tree",
       [&] { extractArbitraryBlocks(flatSource(), {uid(97)}, kTarget, "T", kNoFiling, false, nullptr, ids); },
       "Invalid selected blocks"},
      {"arbitrary: block and descendant",
       [&] {
         // D sits under A, which sits under the task, so the overlap spans two levels. The
         // descendant is named first, so the check cannot rely on ancestors coming first.
         extractArbitraryBlocks(taskSource(), {kBlockD, kTask}, kTarget, "T", kNoFiling, false, nullptr, ids);
       },
       "Overlapping selected block subtrees"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // Reached only if the call returned. The failure is recorded and the loop goes on to the
      // next case, whereas an exception of an unrelated type would leave the loop and end the
      // test.
      ADD_FAILURE() << "no failure";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(BlockExtraction, TitleTrimmingCoversUnicodeWhiteSpace) {
  // No-break space and ideographic space around the title are trimmed.
  const auto result = extractRootBlocks(flatSource(), {kBlockA}, kTarget, "\xC2\xA0 Title\xE3\x80\x80",
                                        kNoFiling, nullptr, counting());
  expectValid(result);
  EXPECT_EQ(result.target["data"]["title"].asString(), "Title");
  // This title is nothing but a narrow no-break space and U+FEFF. Trimmed, it is empty, and an
  // empty title without a target is refused.
  EXPECT_THROW(extractRootBlocks(flatSource(), {kBlockA}, kTarget, "\xE2\x80\xAF\xEF\xBB\xBF", kNoFiling,
                                 nullptr, counting()),
               FormatError);
}

TEST(BlockExtraction, DefaultSourcesDrawRandomIdsAndStampTheTime) {
  // Without a Sources argument neither ids nor time can be compared with fixed values, so only
  // their shape is checked below.
  const auto result = extractRootBlocks(flatSource(), {kBlockA}, kTarget, "T", kNoFiling, nullptr);
  expectValid(result);
  const std::string stamp = result.target["createdAt"].asString();
  // A stamp with milliseconds, such as "2026-12-16T04:00:00.000Z", has 24 characters, and more
  // fraction digits are allowed. The check is fatal because fixed positions are read next.
  ASSERT_GE(stamp.size(), 24u);
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(stamp[19], '.');
  const std::string paragraph = rootIdsOf(result.source)[0];
  EXPECT_EQ(paragraph.size(), 36u);
  // In a UUID text, index 14 (8 + 1 + 4 + 1) holds the version digit, which is 4 for random ids.
  EXPECT_EQ(paragraph[14], '4');
}
