// Messages from the facts port and the graph worker's ports, built from
// fuzz bytes, through every decoder, the collector and the store: a
// malformed message may only throw GraphWireError.

#include <cstddef>
#include <cstdint>

#include "desktop_graph/graph_facts.h"
#include "desktop_graph/graph_records.h"
#include "desktop_graph/workspace_graph.h"

namespace {

using namespace qavro::graph;

// Turns one fuzz input into a run of messages and hands each to one of ten targets. The collector
// and the store live for the whole input, so a transfer can span several messages and a delta can
// meet facts stored earlier. GraphWireError and ArgumentError count as a normal refusal; another
// exception escapes and ends the run as a finding.
class ByteSource {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  // Past the end this yields 0 without moving, so a value begun near the end still completes and
  // counts read from here become 0.
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  std::string text() {
    std::string out;
    for (std::size_t n = byte() % 8; n > 0; --n)
      out.push_back(static_cast<char>(byte()));
    return out;
  }

  // One value, nested at most `depth` lists deep.
  Wire value(int depth) {
    // Read before the kind, even for kinds that ignore it. Bytes 8, 5, 1, 65, 0 give count 2 and
    // kind 5: the list "A", "".
    const std::size_t count = byte() % 6;
    switch (byte() % 13) {
      case 0:
        return Wire(nullptr);
      case 1:
        return Wire(byte() % 2 == 1);
      case 2:
        // The signed cast makes negatives reachable: byte 255 becomes -1.
        return Wire(std::int64_t(static_cast<std::int8_t>(byte())));
      case 3:
        return Wire(double(byte()) / 3);
      case 4:
        return Wire(text());
      case 5: {
        StringList list;
        for (std::size_t i = 0; i < count; ++i)
          list.push_back(text());
        return Wire(std::move(list));
      }
      case 6: {
        OptionalStringList list;
        for (std::size_t i = 0; i < count; ++i)
          list.push_back(byte() % 2 ? std::optional(text()) : std::nullopt);
        return Wire(std::move(list));
      }
      case 7: {
        Uint8List list;
        for (std::size_t i = 0; i < count; ++i)
          list.push_back(byte() % 10);
        return Wire(std::move(list));
      }
      case 8: {
        // The remainder keeps the sign, so entries span -7 to 7: byte 247 is -9 and gives -1.
        // Small values hit valid indices as well as ones just outside.
        Int32List list;
        for (std::size_t i = 0; i < count; ++i)
          list.push_back(static_cast<std::int8_t>(byte()) % 8);
        return Wire(std::move(list));
      }
      case 9: {
        Float32List list;
        for (std::size_t i = 0; i < count; ++i)
          list.push_back(float(byte()));
        return Wire(std::move(list));
      }
      case 10: {
        Float64List list;
        for (std::size_t i = 0; i < count; ++i)
          list.push_back(double(byte()));
        return Wire(std::move(list));
      }
      // Kinds 11 and 12 both land here. At depth 0 the list stays empty, which ends the recursion.
      default: {
        WireList list;
        if (depth > 0)
          for (std::size_t i = 0; i < count; ++i)
            list.push_back(value(depth - 1));
        return Wire(std::move(list));
      }
    }
  }

  WireList message() {
    WireList out;
    static const char* const kTags[] = {"begin", "chunk", "end", "delta"};
    // An odd byte puts a tag first, since transfers and deltas are recognised by their first text;
    // whole facts and requests have none.
    if (byte() % 2) out.emplace_back(kTags[byte() % 4]);
    for (std::size_t n = byte() % 24; n > 0; --n)
      out.push_back(value(3));
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

template <typename F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const GraphWireError&) {
  } catch (const vardle::ArgumentError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSource source(data, size);
  GraphFactsCollector collector;
  GraphFactsStore store;
  // Ends because message() takes at least one byte each round.
  while (!source.empty()) {
    WireList message = source.message();
    switch (source.byte() % 10) {
      case 0:
        tolerate([&] {
          // Facts come back only on the "end" of an open transfer, so the store and the graph
          // build run only then.
          if (auto facts = collector.add(std::move(message))) {
            store.replace(std::move(*facts));
            (void)WorkspaceGraph::build(*store.facts(), IndexEdges::empty());
          }
        });
        break;
      case 1:
        tolerate([&] {
          // The delta changes the store only if an earlier transfer filled it and the base
          // generation matches.
          if (auto delta = GraphFactsDelta::decode(std::move(message))) (void)store.apply(std::move(*delta));
        });
        break;
      case 2:
        tolerate([&] { (void)decodeGraphFacts(std::move(message)); });
        break;
      case 3:
        tolerate([&] { (void)decodeGraphScene(std::move(message)); });
        break;
      case 4:
        tolerate([&] { (void)decodeGraphRequest(std::move(message)); });
        break;
      case 5:
        tolerate([&] { (void)decodeLocalRequest(std::move(message)); });
        break;
      case 6:
        tolerate([&] { (void)decodeGraphDetails(std::move(message)); });
        break;
      case 7:
        tolerate([&] { (void)decodeGraphHits(std::move(message)); });
        break;
      case 8:
        tolerate([&] { (void)decodeNetworkRequest(std::move(message)); });
        break;
      default:
        tolerate([&] { (void)decodeNetworkScene(std::move(message)); });
        break;
    }
  }
  return 0;
}
