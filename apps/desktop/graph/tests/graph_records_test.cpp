/*
 * Sends graph records through their wire lists and back, comparing the result with the original,
 * and feeds damaged lists to the decoders. The malformed cases start from a correctly encoded
 * record and overwrite one slot by position, so they depend on the slot order the encoders use. A
 * change to that order has to be matched here, or a case may fail for another reason than the one
 * intended.
 */
#include "desktop_graph/graph_records.h"

#include <gtest/gtest.h>

namespace qavro::graph {
namespace {

// The node columns hold two entries and the edge columns one. Values sit at edge cases: an empty
// label, a missing document type, and parent -1 for a node without one beside parent 0, an index
// into ids.
GraphScene twoNodeScene() {
  GraphScene scene;
  scene.ids = {"a", "more:"};
  scene.labels = {"A", ""};
  scene.kinds = {0, 6};
  scene.documentTypes = {std::string("meeting"), std::nullopt};
  scene.tones = {3, 0};
  scene.parents = {-1, 0};
  scene.counts = {0, 12};
  scene.degrees = {4, 0};
  scene.flags = {scene_flag::revealed, 0};
  scene.xs = {1.5, -2};
  scene.ys = {0, 9};
  scene.radii = {10, 14};
  scene.edgeSources = {0};
  scene.edgeTargets = {1};
  scene.edgeWeights = {2};
  scene.edgeKinds = {4};
  scene.expandedIds = {"P"};
  scene.totalNodes = 40;
  scene.totalEdges = 70;
  scene.omittedEdges = 1;
  scene.buildMicros = 1234;
  scene.levels = {0, 1};
  scene.center = "a";
  return scene;
}

TEST(GraphRecords, LayoutHintsAndOverviewRequests) {
  // Coordinates are x, y pairs in the order of the ids, so "b" owns the third and fourth numbers,
  // 3 and 4. The mean y is (2 + 4 + 6) / 3 = 4.
  const GraphLayoutHint hint({"a", "b", "c"}, {1, 2, 3, 4, 5, 6}, 3, 4);
  auto encoded = encodeLayoutHint(hint);
  EXPECT_EQ(encoded[1].as<Float64List>()->size(), 6u);
  const auto back = decodeLayoutHint(std::move(encoded));
  EXPECT_EQ(back.find("b"), (LayoutPoint{3, 4}));
  EXPECT_EQ(back.meanY(), 4);

  const WireList overview = encodeGraphRequest(GraphRequest{});
  // Pins the defaults and their slots: six empty lists, the three numbers, then an empty hint,
  // which is still encoded rather than left out.
  const WireList expected{Wire(WireList{}), Wire(WireList{}),
                          Wire(WireList{}), Wire(WireList{}),
                          Wire(WireList{}), Wire(WireList{}),
                          Wire(1500),       Wire(4000),
                          Wire(3),          Wire(encodeLayoutHint(GraphLayoutHint()))};
  EXPECT_EQ(overview, expected);

  GraphRequest request;
  request.expanded = {"P", "T"};
  request.pages = {{"P", 2}};
  request.hiddenKinds = {1, 7};
  request.hint = hint;
  const auto decoded = decodeGraphRequest(encodeGraphRequest(request));
  EXPECT_EQ(decoded.expanded, request.expanded);
  EXPECT_EQ(decoded.pages, request.pages);
  EXPECT_EQ(decoded.hiddenKinds, request.hiddenKinds);
  EXPECT_EQ(decoded.hint.size(), 3u);

  LocalGraphRequest local{"d", 2, {4}, 120, GraphLayoutHint()};
  const auto localBack = decodeLocalRequest(encodeLocalRequest(local));
  EXPECT_EQ(localBack.center, "d");
  EXPECT_EQ(localBack.depth, 2);
}

TEST(GraphRecords, ScenesRoundTripAndTheEmptySceneStaysEmpty) {
  EXPECT_EQ(decodeGraphScene(encodeGraphScene(twoNodeScene())), twoNodeScene());
  const GraphScene empty = decodeGraphScene(encodeGraphScene(GraphScene::empty()));
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(empty.indexOf("x"), -1);
  EXPECT_FALSE(empty.center);
  // A scene without levels decodes to one zero per node, so the round trip deliberately does not
  // give back the empty list.
  auto withoutLevels = twoNodeScene();
  withoutLevels.levels.clear();
  EXPECT_EQ(decodeGraphScene(encodeGraphScene(withoutLevels)).levels, (Uint8List{0, 0}));
  EXPECT_EQ(twoNodeScene().indexOf("more:"), 1);
}

TEST(GraphRecords, MalformedScenesFailTheirMessage) {
  // Each pair is a slot and its bad value. With two nodes the valid indices are 0 and 1, so parent
  // 2 and edge end 5 point past the end, and -2 is refused although -1 is allowed. The list for
  // slot 9 has two entries, but as 32-bit floats.
  const std::vector<std::pair<std::size_t, Wire>> faults{
      {1, Wire(StringList{"only one"})},
      {2, Wire(Int32List{0, 6})},
      {5, Wire(Int32List{-1, 2})},
      {5, Wire(Int32List{-2, 0})},
      {13, Wire(Int32List{5})},
      {14, Wire(Int32List{})},
      {17, Wire("forty")},
      {22, Wire(3)},
      {9, Wire(Float32List{1, 2})},
  };
  for (const auto& [at, value] : faults) {
    // A fresh encoding for each case keeps the faults from adding up.
    auto list = encodeGraphScene(twoNodeScene());
    list[at] = value;
    EXPECT_THROW(decodeGraphScene(std::move(list)), GraphWireError) << at;
  }
  auto shortList = encodeGraphScene(twoNodeScene());
  shortList.pop_back();
  EXPECT_THROW(decodeGraphScene(std::move(shortList)), GraphWireError);
}

TEST(GraphRecords, DetailsAndHits) {
  GraphNodeDetails details;
  details.id = "d";
  details.label = "Doc";
  details.documentType = "note";
  details.path = {{"P", "Project"}, {"T", "Topic"}};
  details.degree = 2;
  details.edgeKindCounts[0] = 1;
  details.edgeKindCounts[6] = 1;
  details.neighbours = {{"T", "Topic", 3, 0}, {"web:x", "x", 7, 6}};
  EXPECT_EQ(decodeGraphDetails(encodeGraphDetails(details)), details);
  auto broken = encodeGraphDetails(details);
  broken[6] = Wire(WireList{Wire(1)});
  EXPECT_THROW(decodeGraphDetails(std::move(broken)), GraphWireError);

  // The wire puts the label before the kind, while GraphHit takes the kind second.
  const WireList wire{Wire(WireList{Wire("id"), Wire("label"), Wire(2), Wire("A / B")})};
  const auto hits = decodeGraphHits(wire);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (GraphHit{"id", 2, "label", "A / B"}));
  EXPECT_EQ(encodeGraphHits(hits), wire);
  EXPECT_TRUE(decodeGraphHits({}).empty());
}

TEST(GraphRecords, NetworkRequestsAndScenes) {
  // The resume slot is optional: a list of three means false, and so does a fourth slot holding
  // the number 1. Only a real boolean true resumes.
  const WireList three{Wire(WireList{Wire(1)}), Wire(10), Wire(20)};
  EXPECT_FALSE(decodeNetworkRequest(three).resume);
  WireList four = three;
  four.emplace_back(1);
  EXPECT_FALSE(decodeNetworkRequest(four).resume);
  four.back() = Wire(true);
  EXPECT_TRUE(decodeNetworkRequest(four).resume);

  NetworkScene scene;
  scene.ids = {"a", "b"};
  scene.labels = {"A", "B"};
  scene.kinds = {0, 1};
  scene.tones = {0, 0};
  scene.degrees = {1, 1};
  scene.radii = {4, 4};
  scene.linkSources = {0};
  scene.linkTargets = {1};
  scene.linkKinds = {7};
  scene.positions = {0, 0, 10, 10};
  scene.totalNodes = 5;
  scene.matchingNodes = 2;
  auto encoded = encodeNetworkScene(scene);
  EXPECT_EQ(encoded[9].as<Float32List>()->size(), 4u);
  // Dropping the last slot leaves a list without subtypes, which decodes to one empty subtype per
  // node.
  encoded.pop_back();
  const auto decoded = decodeNetworkScene(std::move(encoded));
  EXPECT_EQ(decoded.subtypes, (OptionalStringList{std::nullopt, std::nullopt}));
  EXPECT_FALSE(decoded.truncated());
  // Truncation compares the ids with matchingNodes, not totalNodes: two ids of two matches is
  // complete although totalNodes is 5, and one id of two is truncated.
  scene.ids.pop_back();
  EXPECT_TRUE(scene.truncated());
  // Built from decoded because scene has just lost an id. Link target 2 is one past the last node.
  auto badLink = encodeNetworkScene(decoded);
  badLink[7] = Wire(Int32List{2});
  EXPECT_THROW(decodeNetworkScene(std::move(badLink)), GraphWireError);
}

}  // namespace
}  // namespace qavro::graph
