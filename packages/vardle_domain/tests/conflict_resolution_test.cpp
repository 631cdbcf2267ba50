/*
 * Exercises the merging of several variants of one object into a single result. The difference
 * functions list what the variants disagree on; the compose functions start from one variant and
 * apply a choice per block or field. A choice is the index of a variant or one of the constants
 * kLeaveOut, kBothVersions and kOwnText, and typed texts are looked up under "block:" or "field:"
 * plus the name. Small hand-made documents pin down the exact order of blocks and the error
 * messages. A seeded random test at the end checks that no block disappears unless it was left
 * out.
 */
#include "vardle_domain/conflict_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "block_fixtures.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/validation.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"

using namespace vardle;
using namespace vardle::conflict_resolution;
using namespace vardle::block_fixtures;

namespace {

const std::string kDoc = uid(1);
const std::string kA = uid(11), kB = uid(12), kC = uid(13), kD = uid(14), kE = uid(15), kX = uid(16);

Json document(const std::vector<std::string>& roots, const std::vector<Json>& blocks,
              const std::string& title = "T") {
  return testkit::smallDocument(kDoc, roots, blocks, title);
}

using testkit::withDataMember;

Json paragraph(const std::string& id, const std::string& text,
               const std::vector<std::string>& children = {}) {
  return testkit::paragraphBlock(id, text, children);
}

std::vector<std::string> rootsOf(const Json& state) { return strings(state["data"]["rootBlockIds"]); }
std::vector<std::string> childrenOf(const Json& state, const std::string& id) {
  return strings(state["data"]["blocksById"][id]["children"]);
}
// Reads only the first run, and gives "" for a block without runs. A block with no runs and one
// whose first run is empty therefore look alike, so a test that cares has to check the size of
// `runs`.
std::string textOf(const Json& state, const std::string& id) {
  const Json& runs = state["data"]["blocksById"][id]["runs"];
  return runs.size() == 0 ? "" : runs[0]["text"].asString();
}

// Turns a thrown Error into its message, so a test can compare the exact text. A call that
// succeeds gives "no failure", which makes the comparison fail readably. Exceptions not derived
// from Error pass through.
template <typename Call>
std::string failureText(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "no failure";
}

// Variant 0: A, B[C, D], E.   Variant 1: A', B[C, D], X (new, after A'... at the end), E removed.
struct Pair {
  Json v0 = document({kA, kB, kE}, {paragraph(kA, "alpha"), paragraph(kB, "beta", {kC, kD}),
                                    paragraph(kC, "gamma"), paragraph(kD, "delta"), paragraph(kE, "eps")});
  // The root order here is A, X, B, so the block before X is A. B's text differs too ("beta!"), as
  // does the title, while C and D are identical in both variants and so are no differences.
  Json v1 = document({kA, kX, kB},
                     {paragraph(kA, "alpha two"), paragraph(kX, "new"), paragraph(kB, "beta!", {kC, kD}),
                      paragraph(kC, "gamma"), paragraph(kD, "delta")},
                     "T2");
  std::vector<Json> variants() const { return {v0, v1}; }
};

}  // namespace

TEST(FieldDifferences, MissingEqualsNullAndTextsDiffer) {
  // `a` holds "note" as null and `b` lacks it. Only "summary" may be reported, which shows that
  // null and missing count as the same value.
  const Json a = withDataMember(withDataMember(document({}, {}), "note", Json()), "summary", Json("one"));
  Json b = withDataMember(document({}, {}), "summary", Json("two"));
  const auto differences = fieldDifferences({a, b});
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].fieldName(), "summary");
  // Values are listed in the order of the variants.
  EXPECT_EQ(differences[0].fieldValues(), (std::vector<Json>{Json("one"), Json("two")}));
}

TEST(BlockDifferences, ChildrenAloneAreNoDifferenceAndOrderIsCombined) {
  const Pair pair;
  Json v1 = pair.v1;
  // The blocks of variant 0 come first in document order (A, B, E), followed by X, which only
  // variant 1 has. C and D are equal in both and do not appear.
  const auto differences = blockDifferences(pair.variants());
  std::vector<std::string> ids;
  for (const auto& difference : differences)
    ids.push_back(difference.blockId());
  EXPECT_EQ(ids, (std::vector<std::string>{kA, kB, kE, kX}));
  EXPECT_TRUE(differences[0].inEveryVariant());
  EXPECT_FALSE(differences[2].inEveryVariant());
  // The compared entries leave out "children". That is why a block whose child list alone differs
  // is not reported.
  EXPECT_FALSE(differences[0].blockVariants()[0].asObject().contains("children"));

  // The only change is that B lists D before C.
  const Json reordered =
      document({kA, kB, kE}, {paragraph(kA, "alpha"), paragraph(kB, "beta", {kD, kC}), paragraph(kC, "gamma"),
                              paragraph(kD, "delta"), paragraph(kE, "eps")});
  EXPECT_TRUE(blockDifferences({pair.v0, reordered}).empty());
}

TEST(BlockDifferences, BlocksBelowSixtyFourLevelsAreNeverDifferences) {
  // A chain of 70 nested blocks; the deepest ones differ between variants.
  std::vector<Json> blocks0, blocks1;
  // Block i sits at level i, counting the top as 0. The changed texts start at i = 65, so all five
  // of them (65 to 69) lie below level 64.
  for (int i = 0; i < 70; ++i) {
    std::vector<std::string> children;
    if (i + 1 < 70) children.push_back(uid(100 + i + 1));
    blocks0.push_back(paragraph(uid(100 + i), "same", children));
    blocks1.push_back(paragraph(uid(100 + i), i >= 65 ? "changed" : "same", children));
  }
  const Json v0 = document({uid(100)}, blocks0);
  const Json v1 = document({uid(100)}, blocks1);
  EXPECT_TRUE(blockDifferences({v0, v1}).empty());
  std::vector<Json> shallower = blocks1;
  // Index 64 is the deepest level still compared. Its child list names uid(165) so that the chain
  // stays whole, and the result is exactly one difference: the changes further down remain unseen.
  shallower[64] = paragraph(uid(164), "changed at 64", {uid(165)});
  EXPECT_EQ(blockDifferences({v0, document({uid(100)}, shallower)}).size(), 1u);
}

TEST(ComposeBlockResolution, DefaultsKeepTheStartAndAddNewBlocksAfterTheirPredecessor) {
  const Pair pair;
  // With no choices, each block of the start keeps its content, and blocks found only in another
  // variant are added. X goes after A, its predecessor in variant 1, and E stays although variant
  // 1 lacks it.
  const Json result = composeBlockResolution(pair.variants(), {}, {}, {}, 0);
  EXPECT_EQ(rootsOf(result), (std::vector<std::string>{kA, kX, kB, kE})) << "X follows A as in variant 1";
  EXPECT_EQ(textOf(result, kA), "alpha");
  EXPECT_EQ(textOf(result, kE), "eps") << "a block variant 1 deleted stays";
  EXPECT_EQ(result["data"]["title"], Json("T"));
  // Compared with a freshly made Pair, since a changed input could not be noticed by comparing it
  // with itself.
  EXPECT_EQ(pair.v0, Pair().v0) << "inputs are unchanged";
}

TEST(ComposeBlockResolution, NewBlockWhosePredecessorIsMissingGoesFirst) {
  const Pair pair;
  // In variant 1 X follows A, but A is left out here, so there is no block to place X after and it
  // goes to the front of the list.
  const Json result = composeBlockResolution(pair.variants(), {{kA, kLeaveOut}}, {}, {}, 0);
  EXPECT_EQ(rootsOf(result), (std::vector<std::string>{kX, kB, kE}));
}

TEST(ComposeBlockResolution, EveryBlockChoice) {
  const Pair pair;
  const auto ids = countingIds();
  // One call takes A from variant 1, keeps both versions of B, gives E a typed text, leaves X out
  // and takes the title from variant 1. Each kind of block choice is thus shown beside the others.
  const Json result =
      composeBlockResolution(pair.variants(), {{kA, 1}, {kB, kBothVersions}, {kE, kOwnText}, {kX, kLeaveOut}},
                             {{"block:" + kE, "typed"}}, {{"title", 1}}, 0, ids);
  EXPECT_EQ(textOf(result, kA), "alpha two");
  // The second version of B stands directly after the original, under uid(900), the first id that
  // countingIds() hands out.
  EXPECT_EQ(rootsOf(result), (std::vector<std::string>{kA, kB, uid(900), kE}));
  EXPECT_EQ(textOf(result, uid(900)), "beta!");
  EXPECT_EQ(childrenOf(result, kB), (std::vector<std::string>{kC, kD})) << "the original keeps its children";
  // The copy gets no children. Giving it C and D as well would list them under two blocks, which
  // the final check refuses.
  EXPECT_TRUE(childrenOf(result, uid(900)).empty());
  EXPECT_EQ(textOf(result, kE), "typed");
  EXPECT_FALSE(result["data"]["blocksById"].asObject().contains(kX));
  EXPECT_EQ(result["data"]["title"], Json("T2"));
}

TEST(ComposeBlockResolution, StartingFromTheOtherVariant) {
  const Pair pair;
  // Variant 1 has the roots A, X, B. E exists only in variant 0, where it follows B, so it is
  // added after B. The order equals that of starting from variant 0, but texts and title now come
  // from variant 1.
  const Json result = composeBlockResolution(pair.variants(), {}, {}, {}, 1);
  EXPECT_EQ(rootsOf(result), (std::vector<std::string>{kA, kX, kB, kE}));
  EXPECT_EQ(textOf(result, kA), "alpha two");
  EXPECT_EQ(result["data"]["title"], Json("T2"));
}

TEST(ComposeBlockResolution, LeavingOutHoistsChildrenToTheEndOfTheHoldingList) {
  const Pair pair;
  // The roots A, B, E gain X after A. B then goes, and its children are appended to the list that
  // held it, giving A, X, E, C, D.
  const Json result = composeBlockResolution(pair.variants(), {{kB, kLeaveOut}}, {}, {}, 0);
  EXPECT_EQ(rootsOf(result), (std::vector<std::string>{kA, kX, kE, kC, kD}))
      << "C and D land after E, not where B stood";
  EXPECT_FALSE(result["data"]["blocksById"].asObject().contains(kB));
}

TEST(ComposeBlockResolution, LeavingOutANestedBlockHoistsIntoItsParent) {
  // B[C[D]] with C changed in variant 1; leaving C out puts D at the end of B.
  const Json v0 = document({kA, kB}, {paragraph(kA, "a"), paragraph(kB, "b", {kC, kE}),
                                      paragraph(kC, "c", {kD}), paragraph(kD, "d"), paragraph(kE, "e")});
  const Json v1 = document({kA, kB}, {paragraph(kA, "a"), paragraph(kB, "b", {kC, kE}),
                                      paragraph(kC, "c!", {kD}), paragraph(kD, "d"), paragraph(kE, "e")});
  // B starts with the children C and E. When C goes, its child D is appended behind E, so the list
  // becomes E, D.
  const Json result = composeBlockResolution({v0, v1}, {{kC, kLeaveOut}}, {}, {}, 0);
  EXPECT_EQ(childrenOf(result, kB), (std::vector<std::string>{kE, kD}));
}

TEST(ComposeBlockResolution, ChildOfALeftOutNewParentFallsBackToTheRoots) {
  // Variant 1 adds P with a new child Q; P is left out, so Q has no parent.
  const std::string kP = uid(30), kQ = uid(31);
  const Json v0 = document({kA}, {paragraph(kA, "a")});
  const Json v1 = document({kA, kP}, {paragraph(kA, "a"), paragraph(kP, "p", {kQ}), paragraph(kQ, "q")});
  // Q would belong under P, which is not in the result. It falls back to the root list, and with
  // no predecessor to follow it goes in front of A.
  const Json result = composeBlockResolution({v0, v1}, {{kP, kLeaveOut}}, {}, {}, 0);
  EXPECT_EQ(rootsOf(result), (std::vector<std::string>{kQ, kA})) << "Q had no predecessor under P";
  // The same input without a choice shows the normal case, where P is added after A and keeps Q
  // below it.
  const Json kept = composeBlockResolution({v0, v1}, {}, {}, {}, 0);
  EXPECT_EQ(rootsOf(kept), (std::vector<std::string>{kA, kP}));
  EXPECT_EQ(childrenOf(kept, kP), (std::vector<std::string>{kQ}));
}

TEST(ComposeBlockResolution, BothVersionsRenewReferenceRunIds) {
  // Both variants hold the reference run under the same id, uid(40). If both versions were kept
  // without renewing it, that id would appear twice in the document.
  const Json v0 = document({kA}, {block(kA, "paragraph", {}, Json::array({referenceRun(uid(40), kC)}))});
  const Json v1 =
      document({kA}, {block(kA, "paragraph", {}, Json::array({textRun("x "), referenceRun(uid(40), kC)}))});
  const Json result = composeBlockResolution({v0, v1}, {{kA, kBothVersions}}, {}, {}, 0, countingIds());
  EXPECT_EQ(rootsOf(result), (std::vector<std::string>{kA, uid(900)}));
  // The copied block takes uid(900) and its reference run the next id, uid(901). The run has index
  // 1 because variant 1 puts a text run before it.
  EXPECT_EQ(result["data"]["blocksById"][uid(900)]["runs"][1]["id"], Json(uid(901)));
  EXPECT_EQ(result["data"]["blocksById"][kA]["runs"][0]["id"], Json(uid(40)));
}

// X is absent from variant 0, so there is no original for a second version to stand beside. X is
// simply added once, as it would be without a choice.
TEST(ComposeBlockResolution, BothVersionsWithoutTheBlockInTheStartIsLikeNoChoice) {
  const Pair pair;
  EXPECT_EQ(composeBlockResolution(pair.variants(), {{kX, kBothVersions}}, {}, {}, 0),
            composeBlockResolution(pair.variants(), {}, {}, {}, 0));
}

TEST(ComposeBlockResolution, OwnTextRules) {
  const Pair pair;
  // An empty typed text is valid and leaves the block with no runs at all, not with one empty run.
  // The next call shows that a missing entry is refused instead.
  const Json empty = composeBlockResolution(pair.variants(), {{kA, kOwnText}}, {{"block:" + kA, ""}}, {}, 0);
  EXPECT_EQ(empty["data"]["blocksById"][kA]["runs"].size(), 0u);
  EXPECT_EQ(failureText([&] {
              composeBlockResolution(pair.variants(), {{kA, kOwnText}}, {}, {}, 0);
            }),
            "Invalid manual block text");

  // An image block cannot take a typed text.
  const Json image = Json::object({{"id", kA},
                                   {"type", "image"},
                                   {"attrs", Json::object()},
                                   {"runs", Json::array()},
                                   {"children", Json::array()},
                                   {"extensions", Json::object()}});
  const Json v0 = document({kA}, {image});
  // The extensions are changed so that the two variants differ in this block. A text is supplied
  // in the call, so its absence cannot be the reason for the refusal.
  Json changed = image;
  changed.mutableObject().set("extensions", Json::object({{"x", 1}}));
  EXPECT_EQ(failureText([&] {
              composeBlockResolution({v0, document({kA}, {changed})}, {{kA, kOwnText}},
                                     {{"block:" + kA, "t"}}, {}, 0);
            }),
            "Invalid manual block text");
}

TEST(ComposeBlockResolution, FieldChoices) {
  const Pair pair;
  // The tags field is a list, so a typed text cannot replace it, even when one is supplied.
  const Json v0 = withDataMember(pair.v0, "tags", Json::array({"a"}));
  const Json typed =
      composeBlockResolution({v0, pair.v1}, {}, {{"field:title", "Mine"}}, {{"title", kOwnText}}, 0);
  EXPECT_EQ(typed["data"]["title"], Json("Mine"));
  EXPECT_EQ(failureText([&] {
              composeBlockResolution({v0, pair.v1}, {}, {}, {{"title", kOwnText}}, 0);
            }),
            "Invalid manual field text");
  EXPECT_EQ(failureText([&] {
              composeBlockResolution({v0, pair.v1}, {}, {{"field:tags", "x"}}, {{"tags", kOwnText}}, 0);
            }),
            "Invalid manual field text");
  // With two variants the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(failureText([&] {
              composeBlockResolution({v0, pair.v1}, {}, {}, {{"title", 2}}, 0);
            }),
            "Invalid field choice");
  // Of the negative values, a field takes kOwnText. Another one such as -2 is refused.
  EXPECT_EQ(failureText([&] {
              composeBlockResolution({v0, pair.v1}, {}, {}, {{"title", -2}}, 0);
            }),
            "Invalid field choice");
}

TEST(ComposeBlockResolution, RefusedInputs) {
  const Pair pair;
  // Merging needs at least two variants.
  EXPECT_EQ(failureText([&] { composeBlockResolution({pair.v0}, {}, {}, {}, 0); }),
            "Invalid conflict resolution input");
  // The start index has to name one of the variants; with two of them, 2 is out of range.
  EXPECT_EQ(failureText([&] { composeBlockResolution(pair.variants(), {}, {}, {}, 2); }),
            "Invalid conflict resolution input");
  // E exists only in variant 0, so variant 1 has no content to take. The index itself is in range,
  // unlike the 5 in the next check.
  EXPECT_EQ(failureText([&] {
              composeBlockResolution(pair.variants(), {{kE, 1}}, {}, {}, 0);
            }),
            "Chosen variant has no such block");
  EXPECT_THROW(composeBlockResolution(pair.variants(), {{kE, 5}}, {}, {}, 0), ArgumentError);
  // A block table of the wrong JSON type raises TypeError, whereas a bad index raises
  // ArgumentError.
  EXPECT_THROW(
      composeBlockResolution({withDataMember(pair.v0, "blocksById", Json::array()), pair.v1}, {}, {}, {}, 0),
      TypeError);
}

TEST(ComposeBlockResolution, AResultTheRulesRefuseIsNotReturned) {
  // Variant 1 lists C under both A and B; taking it from variant 1 makes C
  // listed twice once B is left out and its children hoisted beside A's.
  const Json v0 = document({kA, kB}, {paragraph(kA, "a", {kC}), paragraph(kB, "b"), paragraph(kC, "c")});
  const Json v1 =
      document({kA, kB}, {paragraph(kA, "a", {kC}), paragraph(kB, "b!", {kC}), paragraph(kC, "c")});
  // Like v1, this start lists C under both A and B, and only B's text differs between them.
  const Json removed =
      document({kA, kB}, {paragraph(kA, "a", {kC}), paragraph(kB, "b", {kC}), paragraph(kC, "c")});
  // B goes and its child C is moved up to the roots, while A still lists C. The finished document
  // then names C twice, and the final check refuses it.
  EXPECT_EQ(failureText([&] {
              composeBlockResolution({removed, v1}, {{kB, kLeaveOut}}, {}, {}, 0);
            }),
            "Duplicate or cyclic block owner");
  // Taking B from variant 1 brings over its content but not its child list. In v0 B has no
  // children, so C stays listed once, under A.
  EXPECT_NO_THROW(composeBlockResolution({v0, v1}, {{kB, 1}}, {}, {}, 0));

  // Two valid variants: variant 1 turned A into a code block and moved C out.
  // Taking A's content from variant 1 keeps the start's children under it.
  const Json leaf = document({kA, kC, kB}, {block(kA, "code", {}, Json::array({textRun("x")})),
                                            paragraph(kB, "b"), paragraph(kC, "c")});
  // The start has C under A. With A's content from variant 1 it becomes a code block that still
  // holds a child, which is not allowed.
  EXPECT_EQ(failureText([&] {
              composeBlockResolution({v0, leaf}, {{kA, 1}}, {}, {}, 0);
            }),
            "Leaf block cannot have children");
  // The same choice passes when starting from variant 1, because there A has no children and C is
  // a root.
  EXPECT_NO_THROW(composeBlockResolution({v0, leaf}, {{kA, 1}}, {}, {}, 1));
}

TEST(ComposeFieldResolution, ChoosesFieldsAndRefusesMixedObjects) {
  Json person0 = testkit::aggregate("person", 3);
  Json person1 = person0;
  // The reference points into person1, so setting the name edits that variant in place and leaves
  // person0 alone.
  JsonObject& data1 = person1.mutableObject().findMutable("data")->mutableObject();
  data1.set("name", Json("Other name"));
  const Json chosen = composeFieldResolution({person0, person1}, {{"name", 1}});
  EXPECT_EQ(chosen["data"]["name"], Json("Other name"));
  // Without choices the first variant comes back unchanged.
  EXPECT_EQ(composeFieldResolution({person0, person1}, {}), person0);
  EXPECT_EQ(failureText([&] {
              composeFieldResolution({person0, person1}, {{"name", 2}});
            }),
            "Invalid field choice");
  // Typed text is not available here: the call has no argument to carry it, so kOwnText counts as
  // an invalid choice.
  EXPECT_EQ(failureText([&] {
              composeFieldResolution({person0, person1}, {{"name", kOwnText}});
            }),
            "Invalid field choice");

  Json project = testkit::aggregate("project", 3);
  // Giving the project the person's id leaves the kind of object as the reason for the refusal.
  project.mutableObject().set("id", person0["id"]);
  EXPECT_EQ(failureText([&] {
              composeFieldResolution({person0, project}, {});
            }),
            "Invalid conflict resolution input");
  EXPECT_EQ(failureText([&] { composeFieldResolution({person0}, {}); }), "Invalid conflict resolution input");
}

TEST(ComposeFieldResolution, FieldMissingInTheChosenVariantIsRemoved) {
  Json person0 = testkit::aggregate("person", 4);
  // The copy has to be made before "extraNote" is set, so that only person0 has the field.
  Json person1 = person0;
  JsonObject& data0 = person0.mutableObject().findMutable("data")->mutableObject();
  data0.set("extraNote", Json("kept?"));
  // Choosing a variant that lacks the field removes it from the result. It does not stay as in
  // variant 0.
  const Json chosen = composeFieldResolution({person0, person1}, {{"extraNote", 1}});
  EXPECT_FALSE(chosen["data"].asObject().contains("extraNote"));
}

namespace {

// A random tree of paragraphs and the edits one replica might make to it,
// each leaving a valid document: new text, a new leaf, a removed leaf, a
// leaf moved elsewhere.
class RandomEdits {
 public:
  // std::mt19937 gives the same sequence for the same seed on each platform, so a failure can be
  // repeated.
  explicit RandomEdits(unsigned seed) : random_(seed) {}

  // Builds a document with `blocks` paragraphs under the ids uid(1000) onwards. Block 0 is a root;
  // each later one is a root with a chance of about one in three and otherwise goes under an
  // earlier block.
  Json base(int blocks) {
    std::vector<std::string> roots;
    std::map<std::string, std::vector<std::string>> children;
    std::vector<std::string> ids;
    for (int i = 0; i < blocks; ++i) {
      ids.push_back(uid(1000 + i));
      if (i == 0 || pick(3) == 0) {
        roots.push_back(ids.back());
      } else {
        // pick(i) is below i, so the parent is a block made before this one. That rules out cycles
        // and leaves each block with one place in the tree.
        children[ids[static_cast<std::size_t>(pick(i))]].push_back(ids.back());
      }
    }
    std::vector<Json> all;
    for (const std::string& id : ids)
      all.push_back(paragraph(id, "text " + id.substr(30), children[id]));
    return document(roots, all);
  }

  Json edited(Json state, int edits) {
    for (int i = 0; i < edits; ++i)
      state = editOnce(std::move(state));
    return state;
  }

  // Gives a number from 0 to n - 1. n has to be above 0, since a remainder by zero is undefined,
  // so callers must not pass the size of an empty list.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

 private:
  // Works on copies of the block table and the root list, and writes both back at the end. An edit
  // that changed only the copies would be lost.
  Json editOnce(Json state) {
    Json data = state["data"];
    Json table = data["blocksById"];
    Json roots = data["rootBlockIds"];
    // The ids are collected before the edit, so a block added below cannot be picked as its own
    // parent.
    const std::vector<std::string> ids = [&] {
      std::vector<std::string> out;
      for (const auto& [id, block] : table.asObject())
        out.push_back(id);
      return out;
    }();
    const std::string target = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
    const bool isLeaf = table[target]["children"].size() == 0;
    // One draw in four changes a text and one adds a leaf. The other two go to the default branch,
    // which removes or moves the target if it is a leaf and otherwise does nothing.
    switch (pick(4)) {
      case 0: {
        Json block = table[target];
        // The counter goes up with each use, so two replicas do not write the same "edited" text
        // by chance.
        block.mutableObject().set("runs", Json::array({textRun("edited " + std::to_string(next_++))}));
        table.mutableObject().set(target, block);
        break;
      }
      case 1: {
        const std::string id = uid(5000 + next_++);
        table.mutableObject().set(id, paragraph(id, "new " + id.substr(30)));
        insertSomewhere(table, roots, id, ids);
        break;
      }
      default:
        // With a single root nothing is removed or moved. This keeps the root list and the block
        // table from running empty, which the picks by size depend on.
        if (!isLeaf || roots.size() == 1) break;
        detach(table, roots, target);
        table.mutableObject().erase(target);
        if (pick(2) == 0) {  // a move rather than a removal
          table.mutableObject().set(target, paragraph(target, "moved " + target.substr(30)));
          // The target is still in `ids`, so it is filtered out here; otherwise it could be placed
          // inside itself. At least one other block remains, because there were two roots or more.
          std::vector<std::string> others;
          for (const std::string& id : ids) {
            if (id != target) others.push_back(id);
          }
          insertSomewhere(table, roots, target, others);
        }
    }
    data.mutableObject().set("blocksById", table);
    data.mutableObject().set("rootBlockIds", roots);
    state.mutableObject().set("data", data);
    return state;
  }

  // Puts the id into the root list or, about half the time, into the children of a random parent.
  // If that parent is not in the table, the root list is used. The parent list must not be empty.
  void insertSomewhere(Json& table, Json& roots, const std::string& id,
                       const std::vector<std::string>& parents) {
    JsonArray* list = &roots.mutableArray();
    if (pick(2) == 0) {
      const std::string& parent = parents[static_cast<std::size_t>(pick(static_cast<int>(parents.size())))];
      if (table.asObject().contains(parent))
        list = &table.mutableObject()
                    .findMutable(parent)
                    ->mutableObject()
                    .findMutable("children")
                    ->mutableArray();
    }
    // Adding one to the size makes the end of the list a possible position too. It also keeps
    // pick() valid for an empty list, where the only answer is 0.
    list->insert(list->begin() + pick(static_cast<int>(list->size()) + 1), Json(id));
  }

  // Removes each mention of the id from the root list and the child lists, but leaves the block
  // itself in the table. The owners are gathered first, so the table is not changed while it is
  // being searched.
  void detach(Json& table, Json& roots, const std::string& id) {
    std::erase(roots.mutableArray(), Json(id));
    for (const std::string& owner :
         table.asObject().contains(id) ? ownersOf(table, id) : std::vector<std::string>{})
      std::erase(
          table.mutableObject().findMutable(owner)->mutableObject().findMutable("children")->mutableArray(),
          Json(id));
  }

  static std::vector<std::string> ownersOf(const Json& table, const std::string& id) {
    std::vector<std::string> owners;
    for (const auto& [ownerId, block] : table.asObject()) {
      const JsonArray& list = block["children"].asArray();
      if (std::find(list.begin(), list.end(), Json(id)) != list.end()) owners.push_back(ownerId);
    }
    return owners;
  }

  std::mt19937 random_;
  // Shared by texts and new block ids, and not reset between documents. Blocks added in two
  // variants therefore get different ids and are not taken for the same block.
  int next_ = 0;
};

}  // namespace

TEST(ComposeBlockResolution, RandomChoicesOverRandomEditsValidateAndLoseNothingUnchosen) {
  // One generator runs through all 60 rounds, so each round depends on the draws before it. To
  // repeat a failing round, the earlier ones have to run as well.
  RandomEdits edits(109);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const Json base = edits.base(12);
    // Both variants grow from the same base, like two replicas edited apart. Values in a braced
    // list are evaluated from left to right, so the order of the draws is fixed.
    const std::vector<Json> variants = {edits.edited(base, 4), edits.edited(base, 4)};
    Choices choices;
    std::set<std::string> leftOut;
    std::size_t copies = 0;
    for (const BlockDifference& difference : blockDifferences(variants)) {
      const int k = edits.pick(6) - 3;  // -3 .. 2, where 2 means no choice
      // Skips the "no choice" value, and also an index whose variant lacks the block, because
      // composing would refuse that choice.
      if (k >= 0 && (k == 2 || difference.blockVariants()[static_cast<std::size_t>(k)].isNull())) continue;
      choices[difference.blockId()] = k;
      if (k == kLeaveOut) leftOut.insert(difference.blockId());
      // A second copy is expected only if the start has the block and some other variant has it
      // with different content. A block that is merely missing elsewhere is also a difference, but
      // gives no second version to keep.
      if (k == kBothVersions && !difference.blockVariants()[0].isNull()) {
        const bool differs = std::any_of(
            difference.blockVariants().begin(), difference.blockVariants().end(), [&](const Json& entry) {
              return !entry.isNull() && canonical::canonicalJson(entry) !=
                                            canonical::canonicalJson(difference.blockVariants()[0]);
            });
        copies += differs ? 1 : 0;
      }
    }
    // Each chosen block gets a text, because kOwnText without one is refused. Entries for other
    // choices do no harm.
    OwnTexts texts;
    for (const auto& [id, choice] : choices)
      texts["block:" + id] = "own";
    const Json result = composeBlockResolution(variants, choices, texts, {}, 0, countingIds());
    // The expected ids are those of both variants together, minus the ones left out. A block
    // deleted in only one variant therefore has to survive.
    std::set<std::string> expected;
    for (const Json& variant : variants) {
      for (const auto& [id, block] : variant["data"]["blocksById"].asObject()) {
        if (!leftOut.contains(id)) expected.insert(id);
      }
    }
    std::set<std::string> actual;
    for (const auto& [id, block] : result["data"]["blocksById"].asObject())
      actual.insert(id);
    // Copies get ids from uid(900) onwards, apart from the ranges starting at 1000 and 5000, so
    // each adds exactly one to the count. The count catches surplus blocks, and the next check
    // catches lost ones.
    EXPECT_EQ(actual.size(), expected.size() + copies);
    // std::includes needs sorted ranges, which std::set provides.
    EXPECT_TRUE(std::includes(actual.begin(), actual.end(), expected.begin(), expected.end()));
  }
}
