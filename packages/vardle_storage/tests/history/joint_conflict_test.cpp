/*
 * Checks how the competing heads of several documents are grouped into sides that can be resolved
 * together, on small graphs built by hand. A test adds revisions under short labels, binds labels
 * into transactions, builds the graph and asks jointConflictFor about one document. The answer is
 * nothing, a conflict with sides, or a blocking reason with no sides. Shared transactions tie
 * documents together, and a later revision belongs to the side of the ancestor it descends from.
 * Expected sides are written with the same labels, which sideOf turns into hashes.
 */
#include "vardle_storage/history/joint_conflict.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "history_test_support.h"

using namespace vardle;
using namespace vardle::history_test;
using namespace vardle::joint_conflict;

namespace {

// The ids sort as B, C, A, unlike the names, so a result in the order of asking or adding would
// not pass for a sorted one.
const std::string kObjectA = uid(5), kObjectB = uid(3), kObjectC = uid(4);

std::map<std::string, std::string> sideOf(const std::vector<std::pair<std::string, std::string>>& heads) {
  std::map<std::string, std::string> out;
  for (const auto& [objectId, label] : heads)
    out[objectId] = hashOf(label);
  return out;
}

// A and B start in one transaction; each replica then moved a block from A
// into B in one transaction of its own.
GraphBuilder twoReplicasMovingBlocks() {
  GraphBuilder builder;
  builder.add(kObjectA, "a0");
  builder.add(kObjectB, "b0");
  builder.transaction("t0", {"a0", "b0"});
  // a1 and a2 both follow a0, and b1 and b2 both follow b0, so each document has two heads. t1 and
  // t2 say which heads belong together.
  builder.add(kObjectA, "a1", {"a0"});
  builder.add(kObjectB, "b1", {"b0"});
  builder.transaction("t1", {"a1", "b1"});
  builder.add(kObjectA, "a2", {"a0"});
  builder.add(kObjectB, "b2", {"b0"});
  builder.transaction("t2", {"a2", "b2"});
  // Returned unbuilt, so a test can add further revisions first.
  return builder;
}

}  // namespace

// A has two heads, a1 and a2, but neither was written with another document. That gives no joint
// conflict at all, rather than a blocked one.
TEST(JointConflictFor, SingleObjectTransactionsGiveNone) {
  GraphBuilder builder;
  builder.add(kObjectA, "a0");
  builder.add(kObjectA, "a1", {"a0"});
  builder.add(kObjectA, "a2", {"a0"});
  builder.transaction("t1", {"a1"});
  builder.transaction("t2", {"a2"});
  EXPECT_FALSE(jointConflictFor(*builder.build(), kObjectA).has_value());
}

TEST(JointConflictFor, TwoSidesOfBlocksMovedBetweenTwoDocuments) {
  const auto graph = twoReplicasMovingBlocks().build();
  const auto conflict = jointConflictFor(*graph, kObjectA);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_EQ(conflict->documentIds(), (std::vector<std::string>{kObjectB, kObjectA}))
      << "sorted, though A was asked for";
  EXPECT_FALSE(conflict->blockingReason().has_value());
  ASSERT_EQ(conflict->sides().size(), 2u);
  EXPECT_EQ(conflict->sides()[0].sideHeads(), sideOf({{kObjectA, "a1"}, {kObjectB, "b1"}}));
  EXPECT_EQ(conflict->sides()[1].sideHeads(), sideOf({{kObjectA, "a2"}, {kObjectB, "b2"}}));
  EXPECT_TRUE(conflict->resolvable());

  // The group doesn't depend on which of its documents was asked about.
  const auto fromB = jointConflictFor(*graph, kObjectB);
  ASSERT_TRUE(fromB.has_value());
  EXPECT_EQ(fromB->documentIds(), conflict->documentIds());
}

TEST(JointConflictFor, LaterSingleEditsStayOnTheirSide) {
  GraphBuilder builder = twoReplicasMovingBlocks();
  // Replaces a1 as a head. Its own transaction t3 names no other document, so its side can be
  // found only through its parent a1, which t1 ties to b1.
  builder.add(kObjectA, "a1-later", {"a1"});
  builder.transaction("t3", {"a1-later"});
  const auto conflict = jointConflictFor(*builder.build(), kObjectA);
  ASSERT_TRUE(conflict.has_value());
  ASSERT_TRUE(conflict->resolvable());
  EXPECT_EQ(conflict->sides()[0].sideHeads(), sideOf({{kObjectA, "a1-later"}, {kObjectB, "b1"}}))
      << "a1-later descends from the revision written with b1";
  EXPECT_EQ(conflict->sides()[1].sideHeads(), sideOf({{kObjectA, "a2"}, {kObjectB, "b2"}}));
}

TEST(JointConflictFor, ThreeDocumentsInOneTransactionPerSide) {
  GraphBuilder builder;
  for (const std::string side : {"1", "2"}) {
    // No parents are given, so the heads share no base revision. The transactions alone are enough
    // to form the sides.
    builder.add(kObjectA, "a" + side);
    builder.add(kObjectB, "b" + side);
    builder.add(kObjectC, "c" + side);
    builder.transaction("t" + side, {"a" + side, "b" + side, "c" + side});
  }
  const auto conflict = jointConflictFor(*builder.build(), kObjectC);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_EQ(conflict->documentIds(), (std::vector<std::string>{kObjectB, kObjectC, kObjectA}));
  ASSERT_TRUE(conflict->resolvable());
  EXPECT_EQ(conflict->sides()[0].sideHeads(), sideOf({{kObjectA, "a1"}, {kObjectB, "b1"}, {kObjectC, "c1"}}));
  EXPECT_EQ(conflict->sides()[1].sideHeads(), sideOf({{kObjectA, "a2"}, {kObjectB, "b2"}, {kObjectC, "c2"}}));
}

TEST(JointConflictFor, ADocumentChangedOnOneSideBlocks) {
  GraphBuilder builder;
  builder.add(kObjectA, "a0");
  builder.add(kObjectB, "b0");
  builder.add(kObjectA, "a1", {"a0"});
  builder.add(kObjectB, "b1", {"b0"});
  builder.transaction("t1", {"a1", "b1"});
  // A now has the heads a1 and a2, while B has just b1. The side of a2 has no version of B to
  // offer, so the conflict is blocked and only A is listed.
  builder.add(kObjectA, "a2", {"a0"});
  builder.transaction("t2", {"a2"});
  const auto conflict = jointConflictFor(*builder.build(), kObjectA);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_EQ(conflict->documentIds(), (std::vector<std::string>{kObjectA}));
  EXPECT_EQ(conflict->blockingReason(), std::string(kOneSidedReason));
  EXPECT_TRUE(conflict->sides().empty());
  EXPECT_FALSE(conflict->resolvable());
}

TEST(JointConflictFor, TwoHeadsOfOneDocumentFromOneTransactionBlock) {
  // a1 was written with b1; both later heads h1 and h2 of A descend from it,
  // so one group would need two versions of A.
  GraphBuilder builder;
  builder.add(kObjectA, "a0");
  builder.add(kObjectB, "b0");
  builder.add(kObjectA, "a1", {"a0"});
  builder.add(kObjectB, "b1", {"b0"});
  builder.transaction("t1", {"a1", "b1"});
  builder.add(kObjectA, "h1", {"a1"});
  builder.add(kObjectA, "h2", {"a1"});
  // h3 and b2 give B a second head beside b1. Without them B would have changed on one side only,
  // and the test would meet the other blocking reason.
  builder.add(kObjectA, "h3", {"a0"});
  builder.add(kObjectB, "b2", {"b0"});
  builder.transaction("t2", {"h3", "b2"});
  // The heads group as h1, h2 and b1 from t1, and h3 and b2 from t2. The first group holds A
  // twice.
  const auto conflict = jointConflictFor(*builder.build(), kObjectA);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_EQ(conflict->blockingReason(), std::string(kInconsistentReason));
  EXPECT_TRUE(conflict->sides().empty());
  EXPECT_FALSE(conflict->resolvable());
}

TEST(JointConflictFor, LeftoverHeadsFormOneMoreSideOnlyWhenComplete) {
  // Side 1 was written jointly; on side 2 A and B were changed separately.
  GraphBuilder builder;
  builder.add(kObjectA, "a1");
  builder.add(kObjectB, "b1");
  builder.transaction("t1", {"a1", "b1"});
  builder.add(kObjectA, "a2");
  builder.add(kObjectB, "b2");
  builder.transaction("t2", {"a2"});
  builder.transaction("t3", {"b2"});
  // t1 claims a1 and b1. The heads left over, a2 and b2, go into one pool, which counts as a side
  // because it holds each document once.
  const auto conflict = jointConflictFor(*builder.build(), kObjectA);
  ASSERT_TRUE(conflict.has_value());
  ASSERT_TRUE(conflict->resolvable());
  EXPECT_EQ(conflict->sides()[1].sideHeads(), sideOf({{kObjectA, "a2"}, {kObjectB, "b2"}}));

  // The builder keeps its content after build, so this extends the same history. The pool is now
  // a2, b2 and b3.
  builder.add(kObjectB, "b3");
  builder.transaction("t4", {"b3"});
  const auto third = jointConflictFor(*builder.build(), kObjectA);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->blockingReason(), std::string(kInconsistentReason)) << "the pool got B twice";
}

// Builds the results directly: one side is too few, two are enough, and a conflict made from a
// reason has no sides to choose from.
TEST(JointConflict, ResolvableNeedsTwoSidesAndNoReason) {
  const std::vector<std::string> ids = {kObjectA};
  EXPECT_FALSE(JointConflict(ids, std::vector<JointSide>{JointSide(sideOf({{kObjectA, "x"}}))}).resolvable());
  EXPECT_TRUE(JointConflict(ids, std::vector<JointSide>{JointSide(sideOf({{kObjectA, "x"}})),
                                                        JointSide(sideOf({{kObjectA, "y"}}))})
                  .resolvable());
  EXPECT_FALSE(JointConflict(ids, std::string(kOneSidedReason)).resolvable());
}
