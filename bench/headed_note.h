#pragma once

// The long note of the benchmarks of a document's statistics: `blocks`
// blocks of seven words each, every `headingEvery`-th a heading (levels 1
// to 3 in turn), every `taskEvery`-th of the others a task with
// `taskAttributes`; and the floor they share, every block's text reached
// in reading order.

#include <cstddef>
#include <string>

#include "vardle_domain/json_reader.h"
#include "vardle_editor_core/document.h"

namespace qavro::bench {

inline vardle::editor::EditorDocument headedNote(int blocks, int headingEvery, int taskEvery,
                                                 const std::string& taskAttributes) {
  std::string roots;
  std::string byId;
  for (int i = 0; i < blocks; ++i) {
    const std::string id = "b" + std::to_string(i);
    if (i > 0) {
      roots += ",";
      byId += ",";
    }
    roots += "\"" + id + "\"";
    const bool heading = i % headingEvery == 0;
    const bool task = !heading && i % taskEvery == 0;
    const char* type = heading ? "heading" : task ? "task" : "paragraph";
    const std::string attrs = heading ? "{\"level\":" + std::to_string(1 + (i / headingEvery) % 3) + "}"
                              : task  ? taskAttributes
                                      : "{}";
    byId += "\"" + id + "\":{\"id\":\"" + id + "\",\"type\":\"" + type + "\",\"attrs\":" + attrs +
            R"(,"runs":[{"kind":"text","text":"Ein Satz mit sieben Wörtern, Nummer )" + std::to_string(i) +
            R"(","marks":{}}],"children":[]})";
  }
  return vardle::editor::EditorDocument::fromStateData(
      vardle::json_reader::parse("{\"rootBlockIds\":[" + roots + "],\"blocksById\":{" + byId + "}}"));
}

// Every block's text reached in reading order: the sum of their lengths.
inline std::size_t reachEveryText(const vardle::editor::EditorDocument& document) {
  std::size_t units = 0;
  for (const std::string& id : document.order())
    units += document.block(id).text().size();
  return units;
}

}  // namespace qavro::bench
