#pragma once

// Clipboard fragments: copied or cut blocks in the stored block format, put on
// the clipboard beside HTML and plain text so that a paste into a document
// restores them with their structure, formatting and attributes.
//
// The fragment is a JSON object with, in this order: "formatId"
// ("vardle/clipboard"), "formatVersion" (1), "vaultId", "sourceDocumentId",
// "mode" ("copy" or "cut"), "rootBlockIds" and "blocksById" (the top-level
// blocks and every block of their subtrees, nothing else).
//
// Clipboard text is untrusted: parsing checks the size before decoding,
// decodes with the depth-limited strict reader and walks the block tree
// without recursion, at most 64 levels below the top-level blocks.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"

namespace vardle::clipboard_fragment {

inline constexpr std::size_t kMaxTextUnits = 8'388'608;  // UTF-16 code units
inline constexpr std::size_t kMaxBlocks = 5'000;
inline constexpr std::size_t kMaxLevel = 64;  // top-level blocks are level 0

// The fragment record; the given values are placed in it as they are.
Json buildClipboardFragment(Json blocksById, bool cut, Json rootBlockIds, std::string_view sourceDocumentId,
                            std::string_view vaultId);

// The decoded fragment, or null when the text is absent or not an acceptable
// fragment (malformed, over a limit, failing the block contract, or not one
// tree). Format and type failures become null; any other failure propagates.
Json parseClipboardFragment(std::optional<std::string_view> text);

struct MaterializedFragment {
  Json blocksById;    // the blocks to insert, under their final ids
  bool keptIds;       // true when the blocks kept their fragment ids
  Json rootBlockIds;  // the top-level ids after renaming
};

// Turns a parsed fragment into blocks for the document being pasted into.
// Blocks keep their ids only when they were cut in the same vault and
// `idInUse` is false for all of them; otherwise every block gets a new id and
// references between the pasted blocks follow the copies. From another vault,
// references become plain text, reference embeds become paragraphs and web
// cards lose their captures. `newId` defaults to fresh random ids.
MaterializedFragment materializeClipboardFragment(const Json& fragment,
                                                  const std::function<bool(std::string_view)>& idInUse,
                                                  std::string_view currentVaultId,
                                                  const std::function<std::string()>& newId = {});

}  // namespace vardle::clipboard_fragment
