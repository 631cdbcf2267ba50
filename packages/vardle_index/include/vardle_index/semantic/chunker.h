#pragma once

// Passages: the units of a document that the semantic index embeds, stores
// and returns as matches.
//
// `chunkDocument` cuts a document's stored state into passages of bounded
// size, in reading order. It is a pure function of its input: no files, no
// clock, no randomness; the same state always gives the same passages.
//
// Lengths are counted in UTF-16 code units; white space is the set of
// vardle_domain/text_trim.h. A cut never falls between the two halves of a
// surrogate pair: where a limit would split one, the cut moves back before
// the pair, so every passage, preview and hashed text is whole characters
// (a text that already holds a lone surrogate keeps it).
//
// The walk: the blocks depth first from `rootBlockIds`, each block before
// its `children`, every block id at most once (a block reached again, also
// through a cycle of children, is not visited again). Each block's visible
// text (term_annotations::visibleBlockText), trimmed, is split into pieces
// of at most 1400 units (`_split`); pieces gather in an open passage joined
// by "\n" while a counter L adds each piece's length plus one. A piece that
// would take a non-empty passage's L beyond 1400 closes the passage first;
// a passage closes as soon as L reaches 600, and at the end.
//
// Each passage becomes a `SemanticChunk`:
// - `id`: the first 32 hex digits of SHA-256 of "<documentId>|<firstBlockId>|<n>",
//   n counting the earlier chunks of this document that began at the same
//   block; ids depend on where chunks begin, not on their text;
// - `text`: the trimmed title, "\n" and the passage (the passage alone for
//   an empty title), which is what is embedded;
// - `preview`: the passage without the title, cut to 200 units and "…"
//   (U+2026) when longer;
// - `sourceHash`: SHA-256 of `text` (64 hex digits), which tells whether a
//   stored vector still fits.
// A document without any passage but with a title yields one chunk of the
// title alone ("<documentId>|title|0" for the id, the title as text and
// preview, not shortened, the first root block id or "" as its block).
//
// Failures: the input is read strictly and the call fails as a whole.
// FormatError "Not a document state" when the state or its `data` is no
// object, `rootBlockIds` no list of ids or `blocksById` no object;
// "Malformed document title" for a title that is neither text nor null;
// term_annotations::kUnknownBlock ("Unknown block") for a block id that
// `blocksById` does not hold; "Malformed block" for a block that is no
// object or lacks a `children` list of ids or a `runs` list; and the
// failures of visibleBlockText (FormatError "Unsupported rich-text run" for
// a run kind without visible text, TypeError for a run that is no object or
// a piece that is no text).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::semantic {

struct SemanticChunk {
  std::string id;            // 32 lower-case hex digits
  std::string firstBlockId;  // "" only for the title chunk of a document without root blocks
  int ordinal = 0;           // position in the returned list
  std::string text;          // what is embedded
  std::string preview;       // for result lists
  std::string sourceHash;    // 64 lower-case hex digits of SHA-256 of `text`

  friend bool operator==(const SemanticChunk&, const SemanticChunk&) = default;
};

namespace chunker {

inline constexpr std::size_t kPieceLimit = 1400;
// A cut looks for white space from this index up to the piece limit.
inline constexpr std::size_t kCutSearchStart = 700;
inline constexpr std::size_t kClosingThreshold = 600;
inline constexpr std::size_t kPreviewLength = 200;
inline constexpr std::size_t kChunkIdLength = 32;

// The passages of one document, ordinals 0, 1, 2, ... in reading order.
std::vector<SemanticChunk> chunkDocument(std::string_view documentId, const Json& documentState);

// The pieces of one block's text (trimmed and not empty), each at most 1400
// units, none empty, as views into `text`: while more than 1400 units are
// left, the cut falls at the last white space at an index of at most 1400
// when that index is at least 700, else at 1400 (before a pair that 1400
// would split); the part before the cut and the rest are trimmed.
std::vector<std::string_view> _split(std::string_view text);

}  // namespace chunker
}  // namespace vardle::semantic
