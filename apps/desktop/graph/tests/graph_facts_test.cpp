/*
 * Checks how workspace facts travel and change: cut into a begin, chunks and an end, put together
 * by a collector, held by a store, and altered by full replacements or deltas. The helpers turn
 * built facts into wire messages, so the tests drive the collector and the delta decoder through
 * the form they receive. A store takes a delta when its base equals the generation held, and
 * reports whether nothing, labels or structure changed. The closing random test joins these steps
 * by comparing merged facts, and a model kept beside them, with a fresh full transfer.
 */
#include "desktop_graph/graph_facts.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "desktop_graph/workspace_graph.h"
#include "graph_fixtures.h"
#include "vardle_domain/utf16.h"

namespace qavro::graph {
namespace {

using testing::FactsBuilder;

// Cuts facts into a begin, chunks of at most `limit` nodes (edge sources
// counted within their chunk) and an end, as the producer does.
std::vector<WireList> transferOf(const GraphFacts& facts, std::size_t limit = kFactsChunkNodes) {
  std::vector<WireList> messages{GraphFactsCollector::begin(facts.generation)};
  // The index groups edges by source node, so a chunk carries the outgoing edges of its own nodes.
  // Facts whose edges are not listed in source order would come back with them regrouped.
  const auto index = GraphFactsStore::edgeIndexOf(facts);
  for (std::size_t first = 0; first < facts.nodeCount(); first += limit) {
    const std::size_t last = std::min(facts.nodeCount(), first + limit);
    GraphFacts chunk;
    for (std::size_t i = first; i < last; ++i) {
      chunk.ids.push_back(facts.ids[i]);
      chunk.kinds.push_back(facts.kinds[i]);
      chunk.labels.push_back(facts.labels[i]);
      chunk.details.push_back(facts.details[i]);
      chunk.colors.push_back(facts.colors[i]);
      for (auto k = index.offsets[i]; k < index.offsets[i + 1]; ++k) {
        const auto e = std::size_t(index.order[std::size_t(k)]);
        // Sources are rebased to the chunk: with a limit of 16384, node 16384 has first = 16384
        // and is sent as source 0. Targets are ids and need no shift.
        chunk.edgeSources.push_back(std::int32_t(i - first));
        chunk.edgeTargets.push_back(facts.edgeTargets[e]);
        chunk.edgeKinds.push_back(facts.edgeKinds[e]);
      }
    }
    messages.push_back(GraphFactsCollector::chunk(chunk.ids, chunk.kinds, chunk.labels, chunk.details,
                                                  chunk.colors, chunk.edgeSources, chunk.edgeTargets,
                                                  chunk.edgeKinds));
  }
  messages.push_back(WireList{Wire("end")});
  return messages;
}

// Feeds the messages in order and returns what the last one yielded; a result given by an earlier
// message is overwritten.
std::optional<GraphFacts> collect(GraphFactsCollector& collector, std::vector<WireList> messages) {
  std::optional<GraphFacts> result;
  for (auto& message : messages)
    result = collector.add(std::move(message));
  return result;
}

// Places P, d, e and q at indexes 0 to 3, with two edges from d and one from e. Other tests rely
// on these positions, such as labels[1] for d, and on the edges being in source order.
GraphFacts sample(std::int64_t generation = 8) {
  FactsBuilder b(generation);
  b.project("P").doc("d", "Doc").doc("e", "Other").person("q");
  b.edge("d", "P", 0).edge("d", "q", 5).edge("e", "d", 1);
  return b.take();
}

// One node more than a full chunk forces a second: 16385 nodes give begin, 16384 nodes, 1 node,
// end. Entry 1 of a chunk message holds its ids and entry 6 its edge sources, so the lone node's
// source arrives as 0 and must become 16384 again for the final comparison.
TEST(GraphFactsCollector, ReassemblesChunksAndShiftsTheirEdgeSources) {
  FactsBuilder b(3);
  for (int i = 0; i < 16385; ++i)
    b.doc("d" + std::to_string(i)).edge("d" + std::to_string(i), "d0", 1);
  const GraphFacts facts = b.take();
  auto messages = transferOf(facts);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1][1].as<StringList>()->size(), 16384u);
  EXPECT_EQ(messages[2][1].as<StringList>()->size(), 1u);
  EXPECT_EQ(messages[2][6].as<Int32List>()->front(), 0);
  GraphFactsCollector collector;
  const auto done = collect(collector, std::move(messages));
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, facts);
  EXPECT_FALSE(collector.open());
}

// A large vault with awkward content: 100,000 nodes in seven chunks, long
// labels outside the BMP, a repeated id, edges to unknown ids and to
// themselves.
TEST(GraphFactsCollector, LargeAwkwardVaultsReassembleAndBuild) {
  FactsBuilder b(4);
  std::string longLabel;
  // Each round adds three UTF-16 units, a surrogate pair and an x, so the loop stops after 3334
  // rounds at 10002 units.
  while (vardle::utf16::length(longLabel) < 10000)
    longLabel += "\xF0\x9F\x98\x80x";
  for (int i = 0; i < 100000; ++i) {
    // The last node repeats the id d0. Its index 99999 is no multiple of 50, so it has kind 0,
    // while the first d0 has kind 3.
    const std::string id = i == 99999 ? "d0" : "d" + std::to_string(i);
    b.node(id, i % 50 == 0 ? 3 : 0, i % 1000 == 0 ? longLabel : "Doc " + std::to_string(i));
  }
  GraphFacts facts = b.take();
  // Sources are appended by index, as FactsBuilder::edge would scan the ids from the front for
  // each edge. The step of 3 alternates even and odd e, so the kind 4 edges switch between a
  // self-link and an unknown target. The kind 0 edges name the multiple of 50 at or below e: 51
  // points at d50.
  for (int e = 0; e < 100000; e += 3) {
    facts.edgeSources.push_back(e);
    facts.edgeTargets.push_back(e % 2 ? "unknown" : facts.ids[std::size_t(e)]);
    facts.edgeKinds.push_back(4);
    facts.edgeSources.push_back(e);
    facts.edgeTargets.push_back("d" + std::to_string((e / 50) * 50));
    facts.edgeKinds.push_back(0);
  }
  auto messages = transferOf(facts);
  EXPECT_EQ(messages.size(), 9u);  // begin, seven chunks, end
  GraphFactsCollector collector;
  const auto done = collect(collector, std::move(messages));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->labels[1000], longLabel);
  const auto g = WorkspaceGraph::build(*done, IndexEdges::empty());
  EXPECT_EQ(g.find("d0"), 99999);  // a repeated id keeps the later index
  // The model holds four nodes on top of the 100,000 in the facts.
  EXPECT_EQ(g.nodeCount(), 100004);
  EXPECT_EQ(g.containers()[51], 50);
  // "d0" now names the later document, which is no container.
  EXPECT_EQ(g.containers()[3], g.unfiledGroup());
}

// Without a begin, an end yields nothing; after a begin with no chunk it yields facts of zero
// nodes that still carry their generation.
TEST(GraphFactsCollector, EmptyVaultsSecondBeginsAndStrayEnds) {
  GraphFactsCollector collector;
  EXPECT_FALSE(collector.add({Wire("end")}));
  const auto empty = collect(collector, transferOf(GraphFacts{5}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->nodeCount(), 0u);
  EXPECT_EQ(empty->generation, 5);

  auto first = transferOf(sample(1));
  // Dropping the end leaves sample(1) open with its nodes already collected. The next begin must
  // discard them, or the second result would hold eight nodes instead of four.
  first.pop_back();
  for (auto& message : first)
    collector.add(std::move(message));
  const auto second = collect(collector, transferOf(sample(2)));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, sample(2));
  EXPECT_FALSE(collector.add({Wire("other")}));
}

// The loop starts at 1 to skip the begin. The chunk is taken without an error, yet neither it nor
// the end may yield a result.
TEST(GraphFactsCollector, AChunkWithoutBeginIsKeptButNeverCompletes) {
  GraphFactsCollector collector;
  auto messages = transferOf(sample());
  for (std::size_t i = 1; i < messages.size(); ++i)
    EXPECT_FALSE(collector.add(std::move(messages[i])));
}

// Every message from a port is untrusted: a broken one fails alone.
TEST(GraphFactsCollector, MalformedChunksFailAloneAndChangeNothing) {
  // Each fault gets a new transfer, so mutations do not add up. The sample fits in one chunk,
  // which makes messages[1] that chunk and messages[2] the end.
  const auto broken = [](auto&& mutate) {
    auto messages = transferOf(sample());
    mutate(messages[1]);
    return messages;
  };
  // The faults target the sample's four nodes and three edges, in turn: a missing last entry,
  // kinds in the wrong list type, one label for four nodes, a source past the last node, a
  // negative source, node kind 7, edge kind 9, and details sent as plain instead of optional
  // strings.
  const std::vector<std::function<void(WireList&)>> faults{
      [](WireList& m) { m.pop_back(); },
      [](WireList& m) {
        m[2] = Wire(Int32List{0, 1, 0, 1});
      },
      [](WireList& m) { m[3] = Wire(StringList{"only one"}); },
      [](WireList& m) {
        m[6] = Wire(Int32List{0, 0, 99});
      },
      [](WireList& m) {
        m[6] = Wire(Int32List{0, -1, 2});
      },
      [](WireList& m) {
        m[2] = Wire(Uint8List{0, 0, 7, 1});
      },
      [](WireList& m) {
        m[8] = Wire(Uint8List{0, 9, 1});
      },
      [](WireList& m) {
        m[4] = Wire(StringList{"", "", "", ""});
      },
  };
  for (const auto& fault : faults) {
    GraphFactsCollector collector;
    auto messages = broken(fault);
    collector.add(std::move(messages[0]));
    EXPECT_THROW(collector.add(std::move(messages[1])), GraphWireError);
    // The refused chunk leaves the transfer open and adds none of its lists, so the end still
    // completes it, with no nodes.
    const auto done = collector.add(std::move(messages[2]));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->nodeCount(), 0u);
  }
  EXPECT_THROW(decodeGraphFacts({Wire(1)}), GraphWireError);
  EXPECT_EQ(decodeGraphFacts(encodeGraphFacts(sample())), sample());
}

// Each replace is judged against what the store held just before, so the order of steps matters.
// The first fill counts as structure yet reports no added ids, whereas filling the store again
// after the empty facts of generation 9 lists all four.
TEST(GraphFactsStore, ReplaceClassifiesChanges) {
  GraphFactsStore store;
  EXPECT_EQ(store.replace(sample()), GraphFactsChange::structure);
  EXPECT_TRUE(store.addedIds().empty());
  EXPECT_EQ(store.replace(sample()), GraphFactsChange::none);
  auto renamed = sample();
  renamed.labels[1] = "Renamed";
  EXPECT_EQ(store.replace(renamed), GraphFactsChange::labels);
  EXPECT_EQ(store.labelChanges(), (std::vector<std::int32_t>{1}));
  // Compared with the renamed facts in the store, this differs in a label and in a colour.
  // Structure takes precedence, and the label changes are left empty.
  auto coloured = sample();
  coloured.colors[0] = "red";
  EXPECT_EQ(store.replace(coloured), GraphFactsChange::structure);
  EXPECT_TRUE(store.labelChanges().empty());
  auto reordered = sample();
  std::swap(reordered.ids[1], reordered.ids[2]);
  EXPECT_EQ(store.replace(reordered), GraphFactsChange::structure);
  EXPECT_EQ(store.replace(GraphFacts{9}), GraphFactsChange::structure);
  auto grown = sample();
  FactsBuilder extra;
  EXPECT_EQ(store.replace(grown), GraphFactsChange::structure);
  EXPECT_EQ(store.addedIds(), (StringList{"P", "d", "e", "q"}));
}

// Makes a delta leading from generation `base` to `generation`. The builder's own generation is
// overwritten, so callers can leave it at its default.
GraphFactsDelta deltaOf(std::int64_t base, std::int64_t generation, FactsBuilder changed,
                        StringList removed = {}) {
  GraphFactsDelta delta{base, changed.take(), std::move(removed)};
  delta.facts.generation = generation;
  // Through the wire, as the store gets it.
  auto decoded = GraphFactsDelta::decode(std::move(delta).encode());
  EXPECT_TRUE(decoded);
  return std::move(*decoded);
}

TEST(GraphFactsStore, DeltasTakeTheLabelsPathOrMergeStructure) {
  GraphFactsStore store;
  store.replace(sample(8));
  // The store is at generation 8, so a delta based on 7 yields no value and leaves the facts as
  // they were.
  EXPECT_FALSE(store.apply(deltaOf(7, 9, FactsBuilder())));
  EXPECT_EQ(store.facts()->generation, 8);

  FactsBuilder renamed;
  // A changed node is sent with its complete outgoing edges. Repeating d's two edges as they were
  // is what keeps this a labels change.
  renamed.doc("d", "New title").edge("d", "P", 0).edge("d", "q", 5);
  EXPECT_EQ(store.apply(deltaOf(8, 9, renamed)), GraphFactsChange::labels);
  EXPECT_EQ(store.labelChanges(), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(store.facts()->labels[1], "New title");
  EXPECT_EQ(store.facts()->generation, 9);

  FactsBuilder related;
  related.doc("d", "New title").edge("d", "P", 0).edge("d", "q", 5).edge("d", "e", 4);
  EXPECT_EQ(store.apply(deltaOf(9, 10, related)), GraphFactsChange::structure);
  EXPECT_EQ(store.facts()->ids[1], "d");
  const auto index = GraphFactsStore::edgeIndexOf(*store.facts());
  // Neighbouring offsets bound one node's slice of the edges: for node 1 the difference is 3, the
  // two old edges and the new one to e.
  EXPECT_EQ(index.offsets[2] - index.offsets[1], 3);
  EXPECT_TRUE(store.labelChanges().empty());

  // Removing an unknown id changes nothing, but the generation still advances, so the next delta
  // has to use 11 as its base.
  EXPECT_EQ(store.apply(deltaOf(10, 11, FactsBuilder(), {"nobody"})), GraphFactsChange::none);
  EXPECT_EQ(store.facts()->generation, 11);

  FactsBuilder both;
  // Here e is both changed and removed. The changed entry wins: e stays and is not reported as
  // added, while q goes.
  both.doc("e", "Other").edge("e", "d", 1).doc("n1").doc("n2");
  EXPECT_EQ(store.apply(deltaOf(11, 12, both, {"e", "q"})), GraphFactsChange::structure);
  EXPECT_EQ(store.facts()->ids, (StringList{"P", "d", "e", "n1", "n2"}));
  EXPECT_EQ(store.addedIds(), (StringList{"n1", "n2"}));
  // Node d's edge to the removed q stays as a target the model ignores.
  EXPECT_EQ(store.facts()->edgeCount(), 4u);
}

// A list without the delta tag decodes to no value; one that has the tag but is too short, or
// holds an entry of the wrong type, throws.
TEST(GraphFactsStore, MalformedDeltasAreRefused) {
  EXPECT_FALSE(GraphFactsDelta::decode({}));
  EXPECT_FALSE(GraphFactsDelta::decode({Wire("chunk")}));
  WireList shortDelta{Wire("delta"), Wire(1), Wire(2)};
  EXPECT_THROW(GraphFactsDelta::decode(std::move(shortDelta)), GraphWireError);
  auto encoded = deltaOf(1, 2, FactsBuilder().doc("x")).encode();
  encoded[11] = Wire(3);
  EXPECT_THROW(GraphFactsDelta::decode(std::move(encoded)), GraphWireError);
}

// A vault of ids with labels, colours and links, edited at random; the
// producer keeps creation order, so a full transfer and the store's merged
// facts must agree exactly.
class RandomVault {
 public:
  explicit RandomVault(std::uint32_t seed) : random_(seed) {}

  struct Node {
    std::uint8_t kind;
    std::string label;
    std::optional<std::string> color;
    std::vector<std::pair<std::string, std::uint8_t>> edges;
  };

  void edit(std::set<std::string>& changed) {
    const auto pick = [this]() -> std::string {
      // Callers stop on the empty string, since nodes_[id] would otherwise create an entry that
      // order_ lacks.
      if (order_.empty()) return "";
      return order_[random_() % order_.size()];
    };
    switch (random_() % 6) {
      case 0: {
        // The counter never goes back, so the id of a removed node is not given out again.
        const std::string id = "o" + std::to_string(next_++);
        nodes_[id] = {std::uint8_t(random_() % 5), "label " + id, std::nullopt, {}};
        order_.push_back(id);
        changed.insert(id);
        break;
      }
      case 1: {
        const std::string id = pick();
        if (id.empty()) break;
        // Edges of other nodes to this id stay, so later transfers can contain targets that have
        // no node.
        nodes_.erase(id);
        order_.erase(std::find(order_.begin(), order_.end(), id));
        changed.insert(id);
        break;
      }
      case 2:
      case 3: {
        const std::string id = pick();
        if (id.empty()) break;
        nodes_[id].label = "renamed " + std::to_string(random_() % 1000);
        changed.insert(id);
        break;
      }
      case 4: {
        const std::string id = pick(), target = pick();
        if (id.empty()) break;
        nodes_[id].edges.emplace_back(target, std::uint8_t(random_() % 6));
        changed.insert(id);
        break;
      }
      default: {
        const std::string id = pick();
        if (id.empty()) break;
        nodes_[id].color = random_() % 2 ? std::optional<std::string>("green") : std::nullopt;
        changed.insert(id);
      }
    }
  }

  GraphFacts full(std::int64_t generation) const {
    FactsBuilder b(generation);
    for (const auto& id : order_)
      add(b, id);
    return b.take();
  }

  // A changed id that still exists is sent whole, with all its edges; one that is gone is listed
  // as removed. A node created and deleted within one batch thus becomes a removal of an id the
  // store never held.
  GraphFactsDelta delta(const std::set<std::string>& changed, std::int64_t base,
                        std::int64_t generation) const {
    FactsBuilder b(generation);
    StringList removed;
    for (const auto& id : changed) {
      if (nodes_.contains(id))
        add(b, id);
      else
        removed.push_back(id);
    }
    return GraphFactsDelta{base, b.take(), std::move(removed)};
  }

 private:
  // The node goes in before its edges, because FactsBuilder::edge looks the source up among the
  // nodes added so far and throws if it is missing.
  void add(FactsBuilder& b, const std::string& id) const {
    const Node& node = nodes_.at(id);
    b.node(id, node.kind, node.label, node.color);
    for (const auto& [target, kind] : node.edges)
      b.edge(id, target, kind);
  }

  std::mt19937 random_;
  int next_ = 0;
  // Holds the same ids as order_, which carries the creation order that the sorted map cannot.
  std::map<std::string, Node> nodes_;
  std::vector<std::string> order_;
};

// A failed ASSERT leaves this helper, not the calling test. The first one guards the loop below,
// which compares nodes by index and so needs equal id lists.
void expectSameModel(const WorkspaceGraph& a, const WorkspaceGraph& b) {
  ASSERT_EQ(*a.ids(), *b.ids());
  EXPECT_EQ(a.labels(), b.labels());
  EXPECT_EQ(a.neighbours(), b.neighbours());
  EXPECT_EQ(a.neighbourKinds(), b.neighbourKinds());
  EXPECT_EQ(a.containers(), b.containers());
  EXPECT_EQ(a.tones(), b.tones());
  EXPECT_EQ(a.topGroups(), b.topGroups());
  EXPECT_EQ(a.topMembers(), b.topMembers());
  for (std::int32_t i = 0; i < a.nodeCount(); ++i) {
    ASSERT_EQ(a.memberChildren(i), b.memberChildren(i));
    ASSERT_EQ(a.groupChildren(i), b.groupChildren(i));
  }
}

TEST(GraphFactsStore, RandomEditBatchesMatchAFreshFullTransfer) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    RandomVault vault(seed);
    std::set<std::string> changed;
    // Forty edits fill the vault before the full transfer; the ids they changed are dropped by the
    // clear in the loop.
    for (int i = 0; i < 40; ++i)
      vault.edit(changed);
    GraphFactsStore store;
    store.replace(vault.full(1));
    auto model = WorkspaceGraph::build(*store.facts(), IndexEdges::empty());
    std::mt19937 random(seed);
    for (std::int64_t generation = 2; generation < 40; ++generation) {
      changed.clear();
      const int edits = 1 + int(random() % 4);
      for (int i = 0; i < edits; ++i)
        vault.edit(changed);
      // The base is the previous generation, which the store has reached even if that batch
      // changed nothing, as when a green node is coloured green again.
      const auto change = store.apply(vault.delta(changed, generation - 1, generation));
      ASSERT_TRUE(change);
      const GraphFacts expected = vault.full(generation);
      ASSERT_EQ(*store.facts(), expected) << "seed " << seed << " generation " << generation;
      // The model follows the reported change: rebuilt, patched, or on none left alone. A change
      // reported as too small therefore shows up as a difference from the model built from
      // scratch.
      if (*change == GraphFactsChange::structure)
        model = WorkspaceGraph::build(*store.facts(), IndexEdges::empty());
      else if (*change == GraphFactsChange::labels)
        model.patchLabels(*store.facts(), store.labelChanges());
      expectSameModel(model, WorkspaceGraph::build(expected, IndexEdges::empty()));
    }
  }
}

}  // namespace
}  // namespace qavro::graph
