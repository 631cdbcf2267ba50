/*
 * Checks how the nearest common ancestor of several revisions is found, and how a short name is
 * read from a revision's author. The ancestor tests add labelled revisions of one object to a
 * `GraphBuilder`, build the graph and compare hashes derived from the labels. They cover plain
 * branches, merges, separate histories, thinned history, unknown hashes and a long chain. No base
 * is expected when fewer than two revisions are given or when several ancestors are equally near.
 */
#include "vardle_storage/history/conflict_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history_test_support.h"
#include "vardle_domain/json.h"

using namespace vardle;
using namespace vardle::history_test;
using vardle::conflict_context::commonBaseRevision;
using vardle::conflict_context::replicaLabel;

namespace {

const std::string kConflictDoc = uid(1);

// Keeps order and duplicates, so `{"gone", "gone"}` becomes two equal hashes.
std::vector<std::string> hashes(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const std::string& label : labels)
    out.push_back(hashOf(label));
  return out;
}

}  // namespace

TEST(CommonBaseRevision, BaseSeveralLevelsUp) {
  // root - base - x1 - x2 - x3 (head X)
  //            \- y1 - y2      (head Y)
  GraphBuilder builder;
  builder.add(kConflictDoc, "root");
  builder.add(kConflictDoc, "base", {"root"});
  builder.add(kConflictDoc, "x1", {"base"});
  builder.add(kConflictDoc, "x2", {"x1"});
  builder.add(kConflictDoc, "x3", {"x2"});
  builder.add(kConflictDoc, "y1", {"base"});
  builder.add(kConflictDoc, "y2", {"y1"});
  const auto graph = builder.build();
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"x3", "y2"})), hashOf("base"));
  // `x1` is an ancestor of `x3` but not of `y2`, so the third hash does not move the base up from
  // `base`.
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"x3", "y2", "x1"})), hashOf("base"));
  // A revision counts among its own ancestors: `x1` is reached from `x3` through `x2`, and from
  // itself in no steps.
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"x3", "x1"})), hashOf("x1")) << "a head can be the base";
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"x3"})), std::nullopt);
  EXPECT_EQ(commonBaseRevision(*graph, {}), std::nullopt);
}

TEST(CommonBaseRevision, CrissCrossMergesHaveNoUniqueBase) {
  //      a   b        (two roots of one history)
  //      |\ /|
  //      | X |
  //      |/ \|
  //      m1  m2       (each merges both)
  //      |   |
  //      h1  h2
  GraphBuilder builder;
  builder.add(kConflictDoc, "a");
  builder.add(kConflictDoc, "b");
  // `m1` and `m2` have the same two parents, so both `a` and `b` are common to the heads and
  // neither is an ancestor of the other.
  builder.add(kConflictDoc, "m1", {"a", "b"});
  builder.add(kConflictDoc, "m2", {"a", "b"});
  builder.add(kConflictDoc, "h1", {"m1"});
  builder.add(kConflictDoc, "h2", {"m2"});
  const auto graph = builder.build();
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"h1", "h2"})), std::nullopt);

  GraphBuilder rooted;
  // `r` is common to both heads too, but it lies below `a` and `b`, which still leaves two nearest
  // candidates.
  rooted.add(kConflictDoc, "r");
  rooted.add(kConflictDoc, "a", {"r"});
  rooted.add(kConflictDoc, "b", {"r"});
  rooted.add(kConflictDoc, "m1", {"a", "b"});
  rooted.add(kConflictDoc, "m2", {"a", "b"});
  rooted.add(kConflictDoc, "h1", {"m1"});
  rooted.add(kConflictDoc, "h2", {"m2"});
  EXPECT_EQ(commonBaseRevision(*rooted.build(), hashes({"h1", "h2"})), std::nullopt)
      << "a shared root below the crossing does not make the base unique";
}

TEST(CommonBaseRevision, DisjointHistoriesHaveNone) {
  GraphBuilder builder;
  builder.add(kConflictDoc, "a");
  builder.add(kConflictDoc, "b");
  EXPECT_EQ(commonBaseRevision(*builder.build(), hashes({"a", "b"})), std::nullopt);
}

TEST(CommonBaseRevision, FollowsKeptAncestorsOverThinnedHistory) {
  // base - (removed r1) - x ;  base - (removed r2) - y
  GraphBuilder builder;
  builder.add(kConflictDoc, "base");
  // `r1` and `r2` are never added, so these parent links lead to no revision in the graph. Only
  // the index below connects them to `base`.
  builder.add(kConflictDoc, "x", {"r1"});
  builder.add(kConflictDoc, "y", {"r2"});
  auto thinning = std::make_shared<ThinningIndex>();
  thinning->removedRevisions = {hashOf("r1"), hashOf("r2")};
  thinning->keptAncestors[hashOf("r1")].insert(hashOf("base"));
  thinning->keptAncestors[hashOf("r2")].insert(hashOf("base"));
  const auto graph = builder.build(thinning);
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"x", "y"})), hashOf("base"));
  EXPECT_EQ(commonBaseRevision(*builder.build(), hashes({"x", "y"})), std::nullopt)
      << "without the thinning index the histories end at the missing parents";
}

TEST(CommonBaseRevision, AHashTheGraphDoesNotHoldEndsItsBranch) {
  GraphBuilder builder;
  builder.add(kConflictDoc, "a");
  const auto graph = builder.build();
  // An unknown hash still stands for itself: given twice, it is common to both branches, while
  // beside `a` nothing is shared.
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"gone", "gone"})), hashOf("gone"));
  EXPECT_EQ(commonBaseRevision(*graph, hashes({"gone", "a"})), std::nullopt);
}

TEST(CommonBaseRevision, LongHistoriesNeedNoDeepCallStack) {
  GraphBuilder builder;
  builder.add(kConflictDoc, "0");
  // The chain runs from `0` to `1999`, so the walk from its head to the base follows 1999 parent
  // links.
  for (int i = 1; i < 2000; ++i)
    builder.add(kConflictDoc, std::to_string(i), {std::to_string(i - 1)});
  builder.add(kConflictDoc, "side", {"0"});
  EXPECT_EQ(commonBaseRevision(*builder.build(), hashes({"1999", "side"})), hashOf("0"));
}

TEST(ReplicaLabel, ReplicaAlgorithmOrUnknown) {
  // A replica id is cut to its first eight characters, here the part before the first hyphen.
  EXPECT_EQ(replicaLabel(Json::object({{"author", replicaAuthor("abcdef12-3456-4789-8abc-def012345678")}})),
            "abcdef12");
  EXPECT_EQ(replicaLabel(
                Json::object({{"author", Json::object({{"kind", "algorithm"}, {"algorithmId", "merge"}})}})),
            "merge");
  // A replica id that is not a string gives the same placeholder as an author that is no object or
  // is missing.
  EXPECT_EQ(replicaLabel(Json::object({{"author", Json::object({{"replicaId", 5}})}})), "?");
  EXPECT_EQ(replicaLabel(Json::object({{"author", "someone"}})), "?");
  EXPECT_EQ(replicaLabel(Json::object()), "?");
  // An id shorter than eight characters is used whole.
  EXPECT_EQ(replicaLabel(Json::object({{"author", replicaAuthor("abc")}})), "abc");
}
