/*
 * Converts graph requests, scenes, node details, search hits and network records to positional
 * wire lists and back. Slots carry no names, so each encoder and its decoder must agree on order
 * and count. Scene decoders read the id column first and use its length as the expected length of
 * the other node columns; the first edge or link column does the same for its group. Node indexes
 * in the lists are checked against the number of ids before the scene is returned.
 */
#include "desktop_graph/graph_records.h"

namespace qavro::graph {

namespace {

// A std::set iterates in ascending order, so equal sets give equal lists however they were filled.
WireList stringsOf(const std::set<std::string>& set) {
  WireList out;
  for (const auto& value : set)
    out.emplace_back(value);
  return out;
}

WireList integersOf(const std::set<std::int64_t>& set) {
  WireList out;
  for (const auto value : set)
    out.emplace_back(value);
  return out;
}

// A plain list whose elements must all be texts (a typed text column is
// taken too).
std::set<std::string> takeStringSet(const WireReader& reader, std::size_t at) {
  std::set<std::string> out;
  // A slot beyond the end of the list gives an empty set, unlike takeIntegerSet, which reads its
  // slot without this test.
  if (at < reader.size()) {
    WireList& list = reader.nested(at);
    const WireReader items(list, "text list");
    for (std::size_t i = 0; i < list.size(); ++i)
      out.insert(items.takeString(i));
  }
  return out;
}

// Repeated values in the list collapse into one, and their order does not matter.
std::set<std::int64_t> takeIntegerSet(const WireReader& reader, std::size_t at) {
  std::set<std::int64_t> out;
  WireList& list = reader.nested(at);
  const WireReader items(list, "integer list");
  for (std::size_t i = 0; i < list.size(); ++i)
    out.insert(items.takeInt(i));
  return out;
}

// at is the slot reported on failure. Only with allowNone does -1 pass, and the sign is tested
// before the cast so that a negative index cannot turn into a large unsigned one.
void checkNodeIndexes(const WireReader& reader, std::size_t at, const Int32List& indexes, std::size_t n,
                      bool allowNone) {
  for (const std::int32_t i : indexes)
    if ((i < 0 && !(allowNone && i == -1)) || (i >= 0 && std::size_t(i) >= n))
      reader.fail(at, "out of range");
}

}  // namespace

// Four slots: ids, coordinates, then the two means. The hint's constructor guarantees two
// coordinates per id, which the decoder checks again.
WireList encodeLayoutHint(const GraphLayoutHint& hint) {
  return WireList{Wire(hint.ids()), Wire(hint.coordinates()), Wire(hint.meanX()), Wire(hint.meanY())};
}

GraphLayoutHint decodeLayoutHint(WireList list) {
  const WireReader reader(list, "layout hint");
  reader.expectSize(4);
  StringList ids = reader.takeColumn<StringList>(0);
  // Three ids require six coordinates. The length has to be taken here, before ids is moved into
  // the hint below.
  Float64List coordinates = reader.takeColumn<Float64List>(1, 2 * ids.size());
  return GraphLayoutHint(std::move(ids), std::move(coordinates), reader.takeNumber(2), reader.takeNumber(3));
}

// The page map is split into two parallel lists. One loop fills both, so the key and count at the
// same index belong together.
WireList encodeGraphRequest(const GraphRequest& request) {
  WireList keys, counts;
  for (const auto& [key, count] : request.pages) {
    keys.emplace_back(key);
    counts.emplace_back(count);
  }
  // Ten slots, in the order decodeGraphRequest reads them. The first three are all text sets, so
  // swapping two would pass every check and silently change the request.
  return WireList{Wire(stringsOf(request.expanded)),
                  Wire(stringsOf(request.opened)),
                  Wire(stringsOf(request.revealed)),
                  Wire(std::move(keys)),
                  Wire(std::move(counts)),
                  Wire(integersOf(request.hiddenKinds)),
                  Wire(request.maxNodes),
                  Wire(request.maxEdges),
                  Wire(request.edgesPerNode),
                  Wire(encodeLayoutHint(request.hint))};
}

GraphRequest decodeGraphRequest(WireList list) {
  const WireReader reader(list, "graph request");
  reader.expectSize(10);
  GraphRequest request;
  request.expanded = takeStringSet(reader, 0);
  request.opened = takeStringSet(reader, 1);
  request.revealed = takeStringSet(reader, 2);
  WireList& keys = reader.nested(3);
  WireList& counts = reader.nested(4);
  // The loop below walks both lists by the index of keys, so unequal lengths are reported first.
  if (keys.size() != counts.size()) reader.fail(4, "of another length");
  const WireReader keyReader(keys, "page keys"), countReader(counts, "page counts");
  // If a key occurs twice, the last count is kept.
  for (std::size_t i = 0; i < keys.size(); ++i)
    request.pages[keyReader.takeString(i)] = countReader.takeInt(i);
  request.hiddenKinds = takeIntegerSet(reader, 5);
  request.maxNodes = reader.takeInt(6);
  request.maxEdges = reader.takeInt(7);
  request.edgesPerNode = reader.takeInt(8);
  // The nested hint is moved out of the outer list, so slot 9 must not be read again afterwards.
  request.hint = decodeLayoutHint(std::move(reader.nested(9)));
  return request;
}

// Five slots. The hint is nested as its own list, in the same form as in the full graph request,
// so both share one encoder and decoder.
WireList encodeLocalRequest(const LocalGraphRequest& request) {
  return WireList{Wire(request.center), Wire(request.depth), Wire(integersOf(request.hiddenKinds)),
                  Wire(request.maxNodes), Wire(encodeLayoutHint(request.hint))};
}

// Checks the number of slots only; whether the center exists or the depth makes sense is left to
// the code that uses the request.
LocalGraphRequest decodeLocalRequest(WireList list) {
  const WireReader reader(list, "local graph request");
  reader.expectSize(5);
  LocalGraphRequest request;
  request.center = reader.takeString(0);
  request.depth = reader.takeInt(1);
  request.hiddenKinds = takeIntegerSet(reader, 2);
  request.maxNodes = reader.takeInt(3);
  request.hint = decodeLayoutHint(std::move(reader.nested(4)));
  return request;
}

// Scans from the front, so the first of two equal ids wins and each call costs time in proportion
// to the scene. For many lookups, build a map once. The -1 for an unknown id is also the "no node"
// value that the parents column accepts.
std::int32_t GraphScene::indexOf(std::string_view id) const {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) return static_cast<std::int32_t>(i);
  return -1;
}

// Takes the scene by value so that its columns can be moved out instead of copied; a caller that
// is done with the scene can move it in.
WireList encodeGraphScene(GraphScene scene) {
  // Must be read before ids is moved out below.
  const std::size_t n = scene.ids.size();
  // The decoder demands one level per node, so a scene without levels is sent with zeros.
  if (scene.levels.empty()) scene.levels.assign(n, 0);
  WireList out;
  out.reserve(23);
  // The order of these calls sets the slot numbers 0 to 22 that decodeGraphScene uses. A new
  // column means changing both functions, the reserve and the expected size together.
  out.emplace_back(std::move(scene.ids));
  out.emplace_back(std::move(scene.labels));
  out.emplace_back(std::move(scene.kinds));
  out.emplace_back(std::move(scene.documentTypes));
  out.emplace_back(std::move(scene.tones));
  out.emplace_back(std::move(scene.parents));
  out.emplace_back(std::move(scene.counts));
  out.emplace_back(std::move(scene.degrees));
  out.emplace_back(std::move(scene.flags));
  out.emplace_back(std::move(scene.xs));
  out.emplace_back(std::move(scene.ys));
  out.emplace_back(std::move(scene.radii));
  out.emplace_back(std::move(scene.edgeSources));
  out.emplace_back(std::move(scene.edgeTargets));
  out.emplace_back(std::move(scene.edgeWeights));
  out.emplace_back(std::move(scene.edgeKinds));
  out.emplace_back(std::move(scene.expandedIds));
  // Plain numbers fill slots 17 to 20; the levels column and the optional center follow them in
  // slots 21 and 22.
  out.emplace_back(scene.totalNodes);
  out.emplace_back(scene.totalEdges);
  out.emplace_back(scene.omittedEdges);
  out.emplace_back(scene.buildMicros);
  out.emplace_back(std::move(scene.levels));
  out.emplace_back(std::move(scene.center));
  return out;
}

GraphScene decodeGraphScene(WireList list) {
  const WireReader reader(list, "graph scene");
  reader.expectSize(23);
  GraphScene scene;
  scene.ids = reader.takeColumn<StringList>(0);
  // Every per-node column below must have this length, so the same index means the same node in
  // all of them.
  const std::size_t n = scene.ids.size();
  scene.labels = reader.takeColumn<StringList>(1, n);
  scene.kinds = reader.takeColumn<Uint8List>(2, n);
  scene.documentTypes = reader.takeColumn<OptionalStringList>(3, n);
  scene.tones = reader.takeColumn<Uint8List>(4, n);
  scene.parents = reader.takeColumn<Int32List>(5, n);
  // -1 is allowed because a node may have no parent. The edge ends further down must name real
  // nodes.
  checkNodeIndexes(reader, 5, scene.parents, n, true);
  scene.counts = reader.takeColumn<Int32List>(6, n);
  scene.degrees = reader.takeColumn<Int32List>(7, n);
  scene.flags = reader.takeColumn<Uint8List>(8, n);
  scene.xs = reader.takeColumn<Float64List>(9, n);
  scene.ys = reader.takeColumn<Float64List>(10, n);
  scene.radii = reader.takeColumn<Float64List>(11, n);
  scene.edgeSources = reader.takeColumn<Int32List>(12);
  // Sets the length of the other edge columns, so edge k can be read at index k in each.
  const std::size_t m = scene.edgeSources.size();
  checkNodeIndexes(reader, 12, scene.edgeSources, n, false);
  scene.edgeTargets = reader.takeColumn<Int32List>(13, m);
  checkNodeIndexes(reader, 13, scene.edgeTargets, n, false);
  scene.edgeWeights = reader.takeColumn<Int32List>(14, m);
  scene.edgeKinds = reader.takeColumn<Uint8List>(15, m);
  // Read without an expected length, since it is not a per-node column. The ids are not compared
  // with those of the scene.
  scene.expandedIds = reader.takeColumn<StringList>(16);
  scene.totalNodes = reader.takeInt(17);
  scene.totalEdges = reader.takeInt(18);
  scene.omittedEdges = reader.takeInt(19);
  scene.buildMicros = reader.takeInt(20);
  scene.levels = reader.takeColumn<Uint8List>(21, n);
  scene.center = reader.takeOptionalString(22);
  return scene;
}

// Path entries become pairs of id and label, and neighbours become lists of four, so both can have
// any length while the outer list stays at nine slots.
WireList encodeGraphDetails(const GraphNodeDetails& details) {
  WireList path, counts, neighbours;
  for (const auto& [id, label] : details.path)
    path.emplace_back(WireList{Wire(id), Wire(label)});
  for (const auto count : details.edgeKindCounts)
    counts.emplace_back(count);
  for (const auto& neighbour : details.neighbours)
    neighbours.emplace_back(
        WireList{Wire(neighbour.id), Wire(neighbour.label), Wire(neighbour.kind), Wire(neighbour.edgeKind)});
  return WireList{Wire(details.id),           Wire(details.label),         Wire(details.kind),
                  Wire(details.documentType), Wire(std::move(path)),       Wire(details.degree),
                  Wire(std::move(counts)),    Wire(std::move(neighbours)), Wire(details.memberCount)};
}

GraphNodeDetails decodeGraphDetails(WireList list) {
  const WireReader reader(list, "node details");
  reader.expectSize(9);
  GraphNodeDetails details;
  details.id = reader.takeString(0);
  details.label = reader.takeString(1);
  details.kind = reader.takeInt(2);
  details.documentType = reader.takeOptionalString(3);
  WireList& path = reader.nested(4);
  const WireReader pathReader(path, "details path");
  for (std::size_t i = 0; i < path.size(); ++i) {
    WireList& pair = pathReader.nested(i);
    // Each entry gets its own reader and size check, so a malformed pair is caught at that entry
    // and not read as part of the next.
    const WireReader pairReader(pair, "details path entry");
    pairReader.expectSize(2);
    details.path.emplace_back(pairReader.takeString(0), pairReader.takeString(1));
  }
  details.degree = reader.takeInt(5);
  WireList& counts = reader.nested(6);
  const WireReader countReader(counts, "edge kind counts");
  // Counts are stored by position, one slot per edge kind, so a list of any other length is
  // refused before the fixed loop below.
  countReader.expectSize(9);
  for (std::size_t i = 0; i < 9; ++i)
    details.edgeKindCounts[i] = countReader.takeInt(i);
  WireList& neighbours = reader.nested(7);
  const WireReader neighbourReader(neighbours, "details neighbours");
  for (std::size_t i = 0; i < neighbours.size(); ++i) {
    WireList& entry = neighbourReader.nested(i);
    const WireReader entryReader(entry, "details neighbour");
    entryReader.expectSize(4);
    // The wire order of a neighbour matches its member order: id, label, kind, edge kind.
    details.neighbours.push_back({entryReader.takeString(0), entryReader.takeString(1),
                                  entryReader.takeInt(2), entryReader.takeInt(3)});
  }
  details.memberCount = reader.takeInt(8);
  return details;
}

// Each hit is a list of its own in the order id, label, kind, path. An empty result encodes as an
// empty list.
WireList encodeGraphHits(const std::vector<GraphHit>& hits) {
  WireList out;
  out.reserve(hits.size());
  for (const auto& hit : hits)
    out.emplace_back(WireList{Wire(hit.id), Wire(hit.label), Wire(hit.kind), Wire(hit.path)});
  return out;
}

std::vector<GraphHit> decodeGraphHits(WireList list) {
  const WireReader reader(list, "search hits");
  std::vector<GraphHit> hits;
  hits.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    WireList& entry = reader.nested(i);
    const WireReader hit(entry, "search hit");
    hit.expectSize(4);
    // GraphHit holds kind before label, while the wire has label in slot 1 and kind in slot 2,
    // hence the order 0, 2, 1, 3.
    hits.push_back({hit.takeString(0), hit.takeInt(2), hit.takeString(1), hit.takeString(3)});
  }
  return hits;
}

// Writes four slots every time, although the decoder also accepts three.
WireList encodeNetworkRequest(const NetworkRequest& request) {
  return WireList{Wire(integersOf(request.hiddenKinds)), Wire(request.maxNodes), Wire(request.maxLinks),
                  Wire(request.resume)};
}

NetworkRequest decodeNetworkRequest(WireList list) {
  const WireReader reader(list, "network request");
  // The last slot is optional. It is read below even when the list has only three entries, so this
  // relies on takeTrue accepting an absent slot.
  reader.expectSizeBetween(3, 4);
  NetworkRequest request;
  request.hiddenKinds = takeIntegerSet(reader, 0);
  request.maxNodes = reader.takeInt(1);
  request.maxLinks = reader.takeInt(2);
  request.resume = reader.takeTrue(3);
  return request;
}

WireList encodeNetworkScene(NetworkScene scene) {
  // Fills missing subtypes with one empty entry per node, as the decoder expects a full column in
  // slot 15. It has to run before ids is moved out.
  if (scene.subtypes.empty()) scene.subtypes.assign(scene.ids.size(), std::nullopt);
  WireList out;
  out.reserve(16);
  // The order of these calls sets slots 0 to 15. Several columns share a type, so a swap can pass
  // the decoder's checks and only show up as wrong data.
  out.emplace_back(std::move(scene.ids));
  out.emplace_back(std::move(scene.labels));
  out.emplace_back(std::move(scene.kinds));
  out.emplace_back(std::move(scene.tones));
  out.emplace_back(std::move(scene.degrees));
  out.emplace_back(std::move(scene.radii));
  out.emplace_back(std::move(scene.linkSources));
  out.emplace_back(std::move(scene.linkTargets));
  out.emplace_back(std::move(scene.linkKinds));
  out.emplace_back(std::move(scene.positions));
  out.emplace_back(scene.totalNodes);
  out.emplace_back(scene.matchingNodes);
  out.emplace_back(scene.totalEdges);
  out.emplace_back(scene.omittedLinks);
  out.emplace_back(scene.buildMicros);
  out.emplace_back(std::move(scene.subtypes));
  return out;
}

NetworkScene decodeNetworkScene(WireList list) {
  const WireReader reader(list, "network scene");
  // Fifteen slots are enough; the sixteenth, subtypes, may be absent.
  reader.expectSizeBetween(15, 16);
  NetworkScene scene;
  scene.ids = reader.takeColumn<StringList>(0);
  const std::size_t n = scene.ids.size();
  scene.labels = reader.takeColumn<StringList>(1, n);
  scene.kinds = reader.takeColumn<Uint8List>(2, n);
  scene.tones = reader.takeColumn<Uint8List>(3, n);
  scene.degrees = reader.takeColumn<Int32List>(4, n);
  scene.radii = reader.takeColumn<Float32List>(5, n);
  scene.linkSources = reader.takeColumn<Int32List>(6);
  // Link kinds and targets must match this length, and both ends of every link must name one of
  // the n nodes; -1 is refused here.
  const std::size_t m = scene.linkSources.size();
  checkNodeIndexes(reader, 6, scene.linkSources, n, false);
  scene.linkTargets = reader.takeColumn<Int32List>(7, m);
  checkNodeIndexes(reader, 7, scene.linkTargets, n, false);
  scene.linkKinds = reader.takeColumn<Uint8List>(8, m);
  // Two values per node, so a scene of 5 nodes needs 10.
  scene.positions = reader.takeColumn<Float32List>(9, 2 * n);
  scene.totalNodes = reader.takeInt(10);
  scene.matchingNodes = reader.takeInt(11);
  scene.totalEdges = reader.takeInt(12);
  scene.omittedLinks = reader.takeInt(13);
  scene.buildMicros = reader.takeInt(14);
  // Either way subtypes ends up with one entry per node, so readers can index it without checking
  // whether the column was sent.
  if (list.size() == 16)
    scene.subtypes = reader.takeColumn<OptionalStringList>(15, n);
  else
    scene.subtypes.assign(n, std::nullopt);
  return scene;
}

}  // namespace qavro::graph
