#pragma once

// One document of a readable site as an HTML page and a plain-text page,
// both from one walk over its block tree.
//
// Every title, name, label, type, date, URL and run text placed in HTML is
// escaped, and so are ids, hashes and link-table entries in attributes (for
// valid data, UUIDs, hex hashes and "<id>.html#<id>" links, that changes
// nothing). External links become links only for the schemes http, https and
// mailto, with rel="noopener noreferrer"; any other address is shown as text
// followed by " (externer Link nicht geöffnet)".
//
// Pure: reads only its arguments; may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"

namespace vardle::readable_export {

// Object id to display name (a document's title, an entity's name).
using NameTable = std::map<std::string, std::string, std::less<>>;
// Target id to the relative link used from a document page:
// "<id>.html" for a document, "<documentId>.html#<blockId>" for a block.
using LinkTable = std::map<std::string, std::string, std::less<>>;
// Makes sure the asset of `hash` with `length` bytes is in the site; called
// for every image and attachment block in document order. Its failures pass
// through the rendering unchanged.
using AssetHook = std::function<void(const std::string& hash, std::int64_t length)>;

struct ReadablePage {
  std::string html;  // lines, each ended by "\n"
  std::string text;  // the same
};

// Deepest block level rendered; root blocks have level 0.
inline constexpr int kMaxBlockDepth = 64;
// FormatError for a block reached twice in one document or deeper than
// kMaxBlockDepth.
inline constexpr char kInvalidBlockTree[] = "Invalid block tree in export";

// The page of the document `documentId` whose state's `data` is `data`.
// FormatError kInvalidBlockTree; TypeError for malformed stored data (a
// title or document type that is not text, a block that is not a map, an
// image without an asset map, a member of another type than it must have).
ReadablePage renderReadablePage(const std::string& documentId, const Json& data, const NameTable& names,
                                const LinkTable& links, const AssetHook& asset);

// HTML escaping: "&", "<", ">", '"' and "'" as entities.
std::string escapeHtml(std::string_view text);

}  // namespace vardle::readable_export
