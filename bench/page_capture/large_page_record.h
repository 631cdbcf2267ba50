/*
 * Builds one JSON record in memory from fixed values and returns it as compact text, so a
 * benchmark can parse it directly or store it in a vault first. A single loop fills the block map
 * and the list of root ids together, which gives each listed id its block. Both are moved into the
 * record once the loop has ended.
 */
#pragma once

// The page capture record of the benchmarks that read captures.

#include <string>

#include "vardle_domain/json.h"
#include "vardle_domain/json_text.h"

namespace vardle::bench {

// A record of 20,000 blocks as the extraction makes them: paragraphs of
// a sentence with a bold and a link run, a heading every tenth block.
inline std::string largePageRecord() {
  vardle::Json blocks = vardle::Json::object();
  vardle::JsonArray roots;
  for (int i = 0; i < 20'000; ++i) {
    // The offset keeps the last group at twelve digits for every `i`, so ids all have the 36
    // characters of a UUID: 7 gives 100000000007.
    const std::string id = "00000000-0000-4000-8000-" + std::to_string(100'000'000'000 + i);
    // True for 0, 10, 20 and so on: 2,000 headings and 18,000 paragraphs.
    const bool heading = i % 10 == 0;
    auto run = [](const char* text, Json marks) {
      return Json::object({{"kind", Json("text")}, {"text", Json(text)}, {"marks", std::move(marks)}});
    };
    // Built anew in each pass, because the block below takes `runs` by move.
    Json runs = Json::array({run("Ein Satz mit etwas Text, ", Json::object()),
                             run("fett", Json::object({{"bold", Json(true)}})),
                             Json::object({{"kind", Json("external_link")},
                                           {"text", Json(" und ein Verweis.")},
                                           {"url", Json("https://example.org/seite")},
                                           {"marks", Json::object()}})});
    blocks.mutableObject().set(
        id, Json::object({{"id", Json(id)},
                          {"type", Json(heading ? "heading" : "paragraph")},
                          {"attrs", heading ? Json::object({{"level", Json(2)}}) : Json::object()},
                          {"runs", std::move(runs)},
                          {"children", Json::array()},
                          {"extensions", Json::object()}}));
    // Root order follows the loop; the blocks are all roots, with empty `children`.
    roots.emplace_back(id);
  }
  return vardle::json_text::compact(Json::object({{"format", Json("qavro-page-capture")},
                                                  {"version", Json(1)},
                                                  {"url", Json("https://example.org/")},
                                                  {"finalUrl", Json("https://example.org/")},
                                                  {"title", Json("Lang")},
                                                  {"siteName", Json("example.org")},
                                                  {"language", Json(nullptr)},
                                                  {"capturedAt", Json("2026-01-01T00:00:00.000Z")},
                                                  {"mode", Json("plain")},
                                                  {"anchors", Json::object()},
                                                  {"rootBlockIds", Json(std::move(roots))},
                                                  {"blocksById", std::move(blocks)}}));
}

}  // namespace vardle::bench
