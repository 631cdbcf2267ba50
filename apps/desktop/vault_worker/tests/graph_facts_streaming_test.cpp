/*
 * Checks how a vault's object facts become graph nodes and edges, travel as wire messages and are
 * kept up to date by deltas. The helpers build a FactsMap, cut it into messages and put these
 * together again as GraphFacts, so most tests compare what comes out with the map that went in. A
 * GraphFactsStore takes one full transfer first and then applies decoded deltas to it. The
 * FactJournal tests cover the record of changed ids that decides whether a delta can bridge two
 * generations or a full transfer is needed. The last two tests send through a port, whose messages
 * are looked at after the event loop has run.
 */
#include "desktop_vault_worker/graph_facts_streaming.h"

#include <gtest/gtest.h>

#include <map>

#include "desktop_graph/graph_facts.h"
#include "desktop_vault_worker/graph_command.h"
#include "projection_fixture.h"
#include "vardle_worker/event_loop.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using qavro::graph::GraphFacts;
using qavro::graph::GraphFactsCollector;
using qavro::graph::GraphFactsDelta;
using qavro::graph::GraphFactsStore;
using qavro::graph::WireList;
using vardle::Json;

namespace {

// Builds facts that have a summary, which an object needs to become a node; a test resets the
// summary to leave the object out. The label goes into the title of a document and into the name
// of any other kind.
ObjectInfo objectOf(std::string kind, std::optional<std::string> label = std::nullopt) {
  ObjectInfo info;
  info.kind = kind;
  info.summary = vardle::ObjectSummary{};
  info.summary->kind = kind;
  if (kind == "document")
    info.title = label;
  else
    info.name = label;
  return info;
}

struct Visited {
  std::vector<std::string> nodes;
  std::vector<std::pair<std::string, int>> edges;
  std::vector<std::optional<std::string>> colors;
};

// Records what visitGraphFacts reports as plain values. An edge is kept without its source, so a
// test can tell which node it belongs to only by its place in the list; colors run parallel to
// nodes.
Visited visit(const FactsMap& facts) {
  Visited out;
  visitGraphFacts(
      orderedEntries(facts),
      [&](const std::string& id, std::uint8_t kind, const std::string& label,
          const std::optional<std::string>&, const std::optional<std::string>& color) {
        out.nodes.push_back(id + ":" + std::to_string(kind) + ":" + label);
        out.colors.push_back(color);
      },
      [&](const std::string& target, std::uint8_t kind) { out.edges.emplace_back(target, kind); });
  return out;
}

std::vector<WireList> transfer(const FactsMap& facts, std::int64_t generation) {
  std::vector<WireList> messages;
  sendGraphFactsInChunks(facts, generation,
                         [&](WireList message) { messages.push_back(std::move(message)); });
  return messages;
}

// Leaves out the first and last message, which are "begin" and "end", and counts the string list
// at index 1 of those between. Writing the bound as i + 1 < size keeps an empty list from wrapping
// below zero.
std::vector<std::size_t> chunkSizes(const std::vector<WireList>& messages) {
  std::vector<std::size_t> sizes;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i)
    sizes.push_back(messages[i][1].as<qavro::graph::StringList>()->size());
  return sizes;
}

// Each document gets exactly one container, so a transfer has as many edges as nodes. The
// containers p0 to p6 are not in the map themselves: edges may point to ids without a node.
FactsMap documents(std::size_t count) {
  FactsMap facts;
  for (std::size_t i = 0; i < count; ++i) {
    ObjectInfo info = objectOf("document", "Doc " + std::to_string(i));
    info.containers = {"p" + std::to_string(i % 7)};
    facts.emplace("d" + std::to_string(i), std::move(info));
  }
  return facts;
}

// Each message overwrites the result, so the last one has to complete the transfer. If it does
// not, the test fails but goes on with empty facts instead of reading an empty optional.
GraphFacts collect(std::vector<WireList> messages) {
  GraphFactsCollector collector;
  std::optional<GraphFacts> facts;
  for (auto& message : messages)
    facts = collector.add(std::move(message));
  EXPECT_TRUE(facts);
  return facts ? std::move(*facts) : GraphFacts{};
}

}  // namespace

TEST(GraphFactsStreaming, NodesAndEdgesInTheirOrder) {
  FactsMap facts;
  ObjectInfo document = objectOf("document", "Minutes");
  document.containers = {"P", "T"};
  document.summary->parent = "D";
  document.summary->relations = {{"relates", "R"}};
  document.summary->type = "meeting-type";
  // Of the three entries only the string "Q" becomes an edge, of kind 5; the number and the null
  // are passed over.
  document.meeting = MeetingInfo{Json("meeting-type"), Json::array({Json("Q"), Json(3), Json()}), "a"};
  facts.emplace("a", document);
  ObjectInfo term = objectOf("term", "Term");
  // The first entry comes out as the node's color, the others as edges of kind 3. The person below
  // has a color only and so adds no edge.
  term.graphLinks =
      std::vector<std::optional<std::string>>{std::string("green"), std::string("P"), std::string("T")};
  facts.emplace("b", term);
  ObjectInfo person = objectOf("person");
  person.graphLinks = std::vector<std::optional<std::string>>{std::string("red")};
  facts.emplace("c", person);
  ObjectInfo topic = objectOf("topic", "Sub");
  topic.summary->parentEntity = "T";
  topic.summary->color = "amber";
  facts.emplace("d", topic);
  // This object and the three after it give no node: one is archived, one deleted, one has no
  // summary, and one is of a kind the graph does not show.
  ObjectInfo archived = objectOf("project", "Old");
  archived.archived = true;
  facts.emplace("e", archived);
  ObjectInfo deleted = objectOf("document", "Gone");
  deleted.deleted = true;
  facts.emplace("f", deleted);
  ObjectInfo conflicted = objectOf("document", "Two heads");
  conflicted.summary.reset();
  facts.emplace("g", conflicted);
  facts.emplace("h", objectOf("workspace_settings"));

  const Visited visited = visit(facts);
  EXPECT_EQ(visited.nodes, (std::vector<std::string>{"a:0:Minutes", "b:4:Term", "c:1:", "d:3:Sub"}));
  EXPECT_EQ(visited.edges,
            (std::vector<std::pair<std::string, int>>{
                {"P", 0}, {"T", 0}, {"D", 1}, {"R", 4}, {"Q", 5}, {"P", 3}, {"T", 3}, {"T", 2}}));
  EXPECT_EQ(visited.colors, (std::vector<std::optional<std::string>>{std::nullopt, "green", "red", "amber"}));
}

TEST(GraphFactsStreaming, FullTransfersComeInChunksOfAtMost16384Nodes) {
  const struct {
    std::size_t objects;
    std::vector<std::size_t> chunks;
  } cases[] = {{0, {}}, {16384, {16384}}, {16385, {16384, 1}}, {40000, {16384, 16384, 7232}}};
  for (const auto& c : cases) {
    const FactsMap facts = documents(c.objects);
    auto messages = transfer(facts, 12);
    EXPECT_EQ(chunkSizes(messages), c.chunks) << c.objects;
    EXPECT_EQ(*messages.front()[0].as<std::string>(), "begin");
    EXPECT_EQ(*messages.back()[0].as<std::string>(), "end");
    const GraphFacts collected = collect(std::move(messages));
    EXPECT_EQ(collected.nodeCount(), c.objects);
    EXPECT_EQ(collected.edgeCount(), c.objects);
    EXPECT_EQ(collected.generation, 12);
    // Every edge stays with its node across chunk borders.
    for (std::size_t e = 0; e < collected.edgeCount(); ++e) {
      // An edge source is an index into the ids of the whole transfer, not of its own chunk, so a
      // source in the second chunk must come out as 16384 or more.
      const std::string& id = collected.ids[std::size_t(collected.edgeSources[e])];
      ASSERT_EQ(collected.edgeTargets[e], facts.at(id).containers.front());
    }
  }
}

TEST(GraphFactsStreaming, DeltasListRemovedIdsAndApplyToTheStore) {
  FactsMap facts = documents(5);
  GraphFactsStore store;
  store.replace(collect(transfer(facts, 1)));
  facts.at("d1").title = "Renamed";
  facts.at("d2").deleted = true;
  facts.emplace("d9", objectOf("person", "New"));
  auto delta = GraphFactsDelta::decode(graphFactsDeltaMessage(facts, {"d1", "d2", "d9", "nothing"}, 1, 2));
  ASSERT_TRUE(delta);
  // An id that the facts do not hold at all counts as removed, just like a deleted object; the
  // renamed d1 and the new d9 do not.
  EXPECT_EQ(delta->removedIds, (qavro::graph::StringList{"d2", "nothing"}));
  EXPECT_EQ(store.apply(std::move(*delta)), qavro::graph::GraphFactsChange::structure);
  GraphFacts expected = collect(transfer(facts, 2));
  // The store keeps surviving nodes in place and puts new ones last; the
  // full transfer orders by id. Both hold the same nodes.
  std::map<std::string, std::string> held, full;
  for (std::size_t i = 0; i < store.facts()->nodeCount(); ++i)
    held[store.facts()->ids[i]] = store.facts()->labels[i];
  for (std::size_t i = 0; i < expected.nodeCount(); ++i)
    full[expected.ids[i]] = expected.labels[i];
  EXPECT_EQ(held, full);
}

TEST(FactJournal, BridgesRunsOfEntriesOnly) {
  FactJournal journal;
  EXPECT_FALSE(journal.changesSince("v", 5, 6));
  // Without a generation to start from there is nothing to bridge, so no entry is made and the ids
  // are dropped.
  journal.note("v", std::nullopt, 5, {"ignored"});
  EXPECT_EQ(journal.entriesOf("v"), 0u);
  journal.note("v", 5, 6, {"a"});
  journal.note("v", 6, 8, {"b"});
  journal.note("v", 8, 8, {});
  // The entries 5 to 6 and 6 to 8 join into one run, and their ids are merged. A run must start
  // and end exactly at entry borders: 7 lies inside an entry and 4 comes before the first, so both
  // get no answer below.
  EXPECT_EQ(journal.changesSince("v", 5, 8), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(journal.changesSince("v", 6, 8), (std::set<std::string>{"b"}));
  EXPECT_FALSE(journal.changesSince("v", 5, 7));
  EXPECT_FALSE(journal.changesSince("v", 4, 8));
  journal.note("v", 9, 10, {"c"});  // a gap: from 5 no run reaches 10
  EXPECT_FALSE(journal.changesSince("v", 5, 10));
  EXPECT_EQ(journal.changesSince("v", 9, 10), (std::set<std::string>{"c"}));
}

TEST(FactJournal, KeepsAtMost64EntriesAnd20000Ids) {
  FactJournal journal;
  journal.note("v", std::nullopt, 0, {});
  for (std::int64_t g = 0; g < 65; ++g)
    journal.note("v", g, g + 1, {"x"});
  EXPECT_EQ(journal.entriesOf("v"), 64u);
  // The 65 notes run from 0 to 65 and the oldest, 0 to 1, has been dropped. A run can therefore
  // start at 1 but no longer at 0.
  EXPECT_FALSE(journal.changesSince("v", 0, 65));
  EXPECT_TRUE(journal.changesSince("v", 1, 65));

  FactJournal big;
  big.note("w", std::nullopt, 0, {});
  // The limit counts ids as they were given, repeats included: 19999 times "a" and two more make
  // 20001.
  big.note("w", 0, 1, std::vector<std::string>(19999, "a"));
  big.note("w", 1, 2, {"b", "c"});  // 20001 ids: the oldest entry goes
  EXPECT_EQ(big.entriesOf("w"), 1u);
  // A single entry above the limit is not kept either, which leaves the journal empty.
  big.note("w", 2, 3, std::vector<std::string>(20001, "d"));
  EXPECT_EQ(big.entriesOf("w"), 0u);
}

TEST(GraphFactsStreaming, TheCommandAnswersAndSendsToThePort) {
  vardle::worker::EventLoop loop;
  vardle::worker::ReceivePort<WireList> receive(loop.executor());
  std::vector<WireList> received;
  receive.listen([&](WireList message) { received.push_back(std::move(message)); });
  const GraphFactsPort port = receive.sendPort();
  FactJournal journal;
  FactsMap facts = documents(3);

  EXPECT_EQ(streamGraphFacts(nullptr, 4, journal, "v", port, std::nullopt), kNoGraphFacts);
  EXPECT_EQ(streamGraphFacts(&facts, std::nullopt, journal, "v", port, std::nullopt), kNoGraphFacts);
  EXPECT_EQ(streamGraphFacts(&facts, 4, journal, "v", port, 4), kGraphFactsCurrent);
  // The loop runs before the check so that a message sent by one of the three calls above would
  // have arrived by now.
  loop.runUntilIdle();
  EXPECT_TRUE(received.empty());

  EXPECT_EQ(streamGraphFacts(&facts, 4, journal, "v", port, std::nullopt), 4);
  loop.runUntilIdle();
  // Three documents fit into one chunk: "begin", the chunk and "end".
  ASSERT_EQ(received.size(), 3u);
  journal.note("v", std::nullopt, 4, {});
  journal.note("v", 4, 5, {"d0"});
  received.clear();
  EXPECT_EQ(streamGraphFacts(&facts, 5, journal, "v", port, 4), 5);
  EXPECT_EQ(streamGraphFacts(&facts, 5, journal, "v", port, 3), 5);  // not bridged: full transfer
  loop.runUntilIdle();
  // One delta for the caller that knows generation 4, then the three messages of a full transfer
  // for the one that knows 3, where no journal entry starts.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(*received[0][0].as<std::string>(), "delta");
  EXPECT_EQ(*received[1][0].as<std::string>(), "begin");
}

// Random edits of a real vault: after each "graph" run the facts a graph
// worker holds through deltas equal a fresh full transfer.
TEST(GraphFactsStreaming, DeltasAfterProjectionRunsMatchAFreshFullTransfer) {
  ProjectionVault vault;
  std::vector<std::string> ids;
  for (std::uint64_t seed = 1; seed <= 4; ++seed)
    ids.push_back(vault.add("document", seed));
  vault.add("person", 5);
  vardle::worker::EventLoop loop;
  VaultWorkerState worker{loop.executor(), {}};
  GraphCommandState state({.projections = realEnvironment()});
  GraphClientCache client;
  vardle::worker::ReceivePort<WireList> receive(loop.executor());
  std::vector<WireList> received;
  receive.listen([&](WireList message) { received.push_back(std::move(message)); });
  // Asks for the facts as a client that knows the given generation, or none. It clears received
  // first, so afterwards the list holds this request's messages alone, and whatever a caller still
  // needs must be moved out before the next call.
  const auto facts = [&](std::optional<std::int64_t> known) {
    received.clear();
    const Arguments arguments{Json(vault.path()), Value::of(GraphFactsPort(receive.sendPort())),
                              known ? Json(*known) : Json()};
    const std::int64_t answer = state.graphFacts(arguments);
    loop.runUntilIdle();
    return answer;
  };
  const auto run = [&] {
    client.apply(vault.path(), state.graph(worker, client.graphArguments(vault.path(), vault.cache)));
  };

  EXPECT_EQ(facts(std::nullopt), kNoGraphFacts);
  run();
  GraphFactsStore store;
  std::int64_t held = facts(std::nullopt);
  ASSERT_GE(held, 0);
  store.replace(collect(std::move(received)));
  for (int round = 0; round < 6; ++round) {
    // Rounds 2 and 5 add a document, the others retitle one. Round 4 picks index 4 % 5 = 4, the
    // document added in round 2, so a node that came in through a delta is changed by a later one.
    if (round % 3 == 2)
      ids.push_back(vault.add("document", 100 + std::uint64_t(round)));
    else
      vault.editData(ids[std::size_t(round) % ids.size()], "title", Json("Title " + std::to_string(round)));
    run();
    const std::int64_t generation = facts(held);
    ASSERT_GE(generation, 0);
    ASSERT_EQ(received.size(), 1u) << "a delta, not a full transfer";
    auto delta = GraphFactsDelta::decode(std::move(received.front()));
    ASSERT_TRUE(delta);
    ASSERT_TRUE(store.apply(std::move(*delta)));
    held = generation;
    EXPECT_EQ(facts(held), kGraphFactsCurrent);
    // Naming no known generation brings a full transfer even though nothing has changed since the
    // delta.
    ASSERT_EQ(facts(std::nullopt), held);
    const GraphFacts full = collect(std::move(received));
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> a, b;
    // The documents, the person and the vault's task inbox document.
    EXPECT_EQ(store.facts()->nodeCount(), ids.size() + 2);
    // Keys labels and edges by node id, because the store and a fresh transfer may number the same
    // nodes differently. The order of edges within one node still counts.
    const auto canonical = [](const GraphFacts& f, auto& out) {
      for (std::size_t i = 0; i < f.nodeCount(); ++i)
        out[f.ids[i]].first = f.labels[i];
      for (std::size_t e = 0; e < f.edgeCount(); ++e)
        out[f.ids[std::size_t(f.edgeSources[e])]].second.push_back(f.edgeTargets[e] +
                                                                   std::to_string(f.edgeKinds[e]));
    };
    canonical(*store.facts(), a);
    canonical(full, b);
    ASSERT_EQ(a, b) << "round " << round;
  }
  // Forgetting a vault must drop its journal as well.
  state.forget(worker, vault.path());
  EXPECT_FALSE(state.factJournal().has(vault.path()));
}
