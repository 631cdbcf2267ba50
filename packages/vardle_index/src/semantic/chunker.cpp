#include "vardle_index/semantic/chunker.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace vardle::semantic::chunker {
namespace {

constexpr char kNotADocumentState[] = "Not a document state";
constexpr char kMalformedTitle[] = "Malformed document title";
constexpr char kMalformedBlock[] = "Malformed block";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

struct TextPiece {
  std::string_view text;
  std::size_t units = 0;
};

// Bytes and UTF-16 units of the UTF-8 sequence that `lead` begins (a stray
// continuation byte counts as one byte of one unit, as in utf16.h).
struct SequenceWidth {
  std::size_t bytes = 1;
  std::size_t units = 1;
};

SequenceWidth sequenceWidthOf(unsigned char lead) noexcept {
  if (lead < 0x80) return {1, 1};
  if (lead >= 0xF0) return {4, 2};
  if (lead >= 0xE0) return {3, 1};
  if (lead >= 0xC0) return {2, 1};
  return {1, 1};
}

bool isSpaceAt(std::string_view text, std::size_t at) noexcept {
  return text::leadingSpace(text.substr(at)) > 0;
}

// Where the first piece of `text` ends: its byte offset, or npos when the
// whole text fits into one piece.
std::size_t firstCutOf(std::string_view text) noexcept {
  std::size_t units = 0;
  std::size_t lastSpace = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const SequenceWidth width = sequenceWidthOf(static_cast<unsigned char>(text[at]));
    const bool inWindow = units >= kCutSearchStart;
    if (units + width.units > kPieceLimit) {
      // More than the limit is left. White space at index 1400 itself still
      // counts; otherwise the cut falls here, at 1400 or, where a pair
      // straddles 1400, before the pair.
      if (inWindow && isSpaceAt(text, at)) return at;
      return lastSpace != std::string_view::npos ? lastSpace : at;
    }
    if (inWindow && isSpaceAt(text, at)) lastSpace = at;
    units += width.units;
    at += width.bytes;
  }
  return std::string_view::npos;
}

// Appends the pieces of a trimmed, non-empty text.
void appendPiecesOf(std::string_view text, std::vector<TextPiece>& pieces) {
  while (!text.empty()) {
    // No more bytes than the limit: no more units either.
    const std::size_t cut = text.size() <= kPieceLimit ? std::string_view::npos : firstCutOf(text);
    if (cut == std::string_view::npos) {
      pieces.push_back({text, utf16::length(text)});
      return;
    }
    const std::string_view part = text::trimmed(text.substr(0, cut));
    pieces.push_back({part, utf16::length(part)});
    text = text::trimmed(text.substr(cut));
  }
}

std::string shortDigest(const std::string& key) { return digest::sha256Hex(key).substr(0, kChunkIdLength); }

std::string previewOf(std::string_view passage) {
  const std::size_t cut = utf16::byteOffset(passage, kPreviewLength);
  if (cut >= passage.size()) return std::string(passage);
  std::string preview(passage.substr(0, cut));
  preview += kEllipsis;
  return preview;
}

// The open passage and the chunks closed so far. The open chunk's text is
// built in place: the title and a line feed, then the passage.
class PassageBuilder {
 public:
  PassageBuilder(std::string_view documentId, std::string_view title)
      : documentId_(documentId), title_(title), prefix_(title.empty() ? 0 : title.size() + 1) {}

  void add(std::string_view blockId, const TextPiece& piece) {
    if (counted_ > 0 && counted_ + piece.units > kPieceLimit) close();
    if (!open_) {
      open_ = true;
      firstBlockId_ = blockId;
      begunHere_ = begunAt_[blockId]++;
      text_.clear();
      // Room for a full passage of ASCII text; the chunks live only as long
      // as their sync needs them.
      text_.reserve(prefix_ + kPieceLimit);
      if (!title_.empty()) {
        text_ += title_;
        text_ += '\n';
      }
    }
    if (counted_ > 0) text_ += '\n';
    text_ += piece.text;
    counted_ += piece.units + 1;
    if (counted_ >= kClosingThreshold) close();
  }

  void close() {
    if (open_ && text_.size() > prefix_) {
      // Pieces are trimmed and not empty, so the passage needs no trimming.
      SemanticChunk chunk;
      chunk.id = shortDigest(std::string(documentId_) + '|' + std::string(firstBlockId_) + '|' +
                             std::to_string(begunHere_));
      chunk.firstBlockId = std::string(firstBlockId_);
      chunk.ordinal = static_cast<int>(chunks_.size());
      chunk.preview = previewOf(std::string_view(text_).substr(prefix_));
      chunk.sourceHash = digest::sha256Hex(text_);
      chunk.text = std::move(text_);
      chunks_.push_back(std::move(chunk));
    }
    text_.clear();
    counted_ = 0;
    open_ = false;
  }

  std::vector<SemanticChunk> finish(std::string_view firstRootBlockId) {
    close();
    if (chunks_.empty() && !title_.empty()) {
      SemanticChunk chunk;
      chunk.id = shortDigest(std::string(documentId_) + "|title|0");
      chunk.firstBlockId = std::string(firstRootBlockId);
      chunk.text = std::string(title_);
      chunk.preview = chunk.text;
      chunk.sourceHash = digest::sha256Hex(chunk.text);
      chunks_.push_back(std::move(chunk));
    }
    return std::move(chunks_);
  }

 private:
  std::string_view documentId_;
  std::string_view title_;
  std::size_t prefix_;
  std::vector<SemanticChunk> chunks_;
  std::string text_;
  std::size_t counted_ = 0;
  bool open_ = false;
  std::string_view firstBlockId_;
  int begunHere_ = 0;
  // Chunks begun per block id over the whole document.
  std::unordered_map<std::string_view, int> begunAt_;
};

std::string_view titleOf(const Json& data) {
  const Json* title = data.find("title");
  if (title == nullptr || title->isNull()) return {};
  if (!title->isString()) throw FormatError(kMalformedTitle);
  return text::trimmed(title->asString());
}

// The blocks visited so far, by their place in `blocksById` (one per id):
// an open-addressing table of at least twice as many slots as there are
// blocks, so that a walk allocates once.
class VisitedBlocks {
 public:
  explicit VisitedBlocks(std::size_t blocks) {
    std::size_t slots = 16;
    while (slots < 2 * blocks)
      slots *= 2;
    slots_.assign(slots, nullptr);
  }

  // True when `block` was not visited before.
  bool insert(const Json* block) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<const Json*>{}(block)*kSpread & mask;; at = (at + 1) & mask) {
      if (slots_[at] == block) return false;
      if (slots_[at] == nullptr) {
        slots_[at] = block;
        return true;
      }
    }
  }

 private:
  static constexpr std::size_t kSpread = 0x9E3779B97F4A7C15ull;
  std::vector<const Json*> slots_;
};

// Pushes the ids of a list in reverse order, so that the first is taken
// next; `failure` when it is no list of ids.
void pushBlockIds(const Json* ids, const char* failure, std::vector<std::string_view>& pending) {
  if (ids == nullptr || !ids->isArray()) throw FormatError(failure);
  const JsonArray& list = ids->asArray();
  for (auto id = list.rbegin(); id != list.rend(); ++id) {
    if (!id->isString()) throw FormatError(failure);
    pending.push_back(id->asString());
  }
}

}  // namespace

std::vector<std::string_view> _split(std::string_view text) {
  std::vector<TextPiece> pieces;
  appendPiecesOf(text::trimmed(text), pieces);
  std::vector<std::string_view> out;
  out.reserve(pieces.size());
  for (const TextPiece& piece : pieces)
    out.push_back(piece.text);
  return out;
}

std::vector<SemanticChunk> chunkDocument(std::string_view documentId, const Json& documentState) {
  if (!documentState.isObject()) throw FormatError(kNotADocumentState);
  const Json* data = documentState.find("data");
  if (data == nullptr || !data->isObject()) throw FormatError(kNotADocumentState);
  const std::string_view title = titleOf(*data);
  // Depth first, each block before its children: the ids still to visit,
  // the next one last.
  std::vector<std::string_view> pending;
  pushBlockIds(data->find("rootBlockIds"), kNotADocumentState, pending);
  const std::string_view firstRoot = pending.empty() ? std::string_view() : pending.back();
  const Json* blocks = data->find("blocksById");
  if (blocks == nullptr || !blocks->isObject()) throw FormatError(kNotADocumentState);

  PassageBuilder passages(documentId, title);
  std::vector<TextPiece> pieces;
  VisitedBlocks visited(blocks->size());
  while (!pending.empty()) {
    const std::string_view blockId = pending.back();
    pending.pop_back();
    const Json* block = blocks->find(blockId);
    if (block == nullptr) throw FormatError(term_annotations::kUnknownBlock);
    if (!visited.insert(block)) continue;
    if (!block->isObject()) throw FormatError(kMalformedBlock);
    const Json* children = block->find("children");
    const Json* runs = block->find("runs");
    if (children == nullptr || !children->isArray() || runs == nullptr || !runs->isArray())
      throw FormatError(kMalformedBlock);

    const std::string visible = term_annotations::visibleBlockText(*block);
    pieces.clear();
    appendPiecesOf(text::trimmed(visible), pieces);
    for (const TextPiece& piece : pieces)
      passages.add(blockId, piece);
    pushBlockIds(children, kMalformedBlock, pending);
  }
  return passages.finish(firstRoot);
}

}  // namespace vardle::semantic::chunker
