/*
 * Turns the bytes of a stored page capture into a checked PageCapture and answers questions about
 * its blocks. decodePageCapture parses the JSON, then checks shape, blocks and anchors in that
 * order, because the later checks use members whose types the first has established.
 * readPageCapture comes before it and compares the file with the length and hash of its reference.
 * Reading order, plain text and the search for a fragment's target share one walk over the block
 * tree, walkBlocks, and headings are matched through _slug.
 */
#include <unicode/uchar.h>

#include <unordered_set>

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/white_space.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/page_capture/page_address.h"
#include "vardle_storage/page_capture/page_capture.h"

namespace vardle::page_capture {
namespace {

// Gives null for a value that is no object, so callers can test the result's type without testing
// the holder first.
const Json& recordMember(const Json& data, std::string_view key) {
  return data.isObject() ? data[key] : Json::null();
}

// True only if `id` is a string and the member it names is itself an object; a key with another
// kind of value does not count.
bool namesBlockObject(const Json& blocks, const Json& id) {
  if (!id.isString()) return false;
  const Json* block = blocks.find(id.asString());
  return block != nullptr && block->isObject();
}

void requireCaptureShape(const Json& value) {
  auto isString = [&](std::string_view key) { return value[key].isString(); };
  // The order of the tests matters: the type tests come before the reads that need them, such as
  // isString("capturedAt") before asString().
  const bool shaped =
      value.isObject() && value["format"] == Json(kCaptureFormat) && value["version"].isNumber() &&
      value["version"].asNumber() == double(kCaptureVersion) && isString("title") && isString("url") &&
      isString("finalUrl") && isString("siteName") && isString("mode") && isString("capturedAt") &&
      iso8601::readLenient(value["capturedAt"].asString()).has_value() && value["rootBlockIds"].isArray() &&
      value["blocksById"].isObject() && value["anchors"].isObject();
  if (!shaped) throw FormatError(kNotAPageCapture);
}

// Needs requireCaptureShape to have passed, since it reads the members as array and object
// untested. Each block must carry its own key as "id", and each root and child must name a block.
// Cycles and children shared by two parents are not refused here; walkBlocks copes with them
// through its `seen` set.
void requireCompleteBlocks(const Json& value) {
  const Json& blocks = value["blocksById"];
  for (const Json& root : value["rootBlockIds"].asArray())
    if (!namesBlockObject(blocks, root)) throw FormatError(kBlocksIncomplete);
  for (const auto& [key, block] : blocks.asObject()) {
    const bool complete = block.isObject() && block["id"].isString() && block["id"].asString() == key &&
                          block["type"].isString() && block["runs"].isArray() && block["children"].isArray();
    if (!complete) throw FormatError(kBlocksIncomplete);
    for (const Json& child : block["children"].asArray())
      if (!namesBlockObject(blocks, child)) throw FormatError(kBlocksIncomplete);
  }
}

void requireLiveAnchors(const Json& value) {
  const Json& blocks = value["blocksById"];
  for (const auto& [fragment, blockId] : value["anchors"].asObject()) {
    (void)fragment;
    if (!namesBlockObject(blocks, blockId)) throw FormatError(kDanglingAnchor);
  }
}

// The texts of a block's runs put together.
std::string blockText(const Json& block) {
  // Run texts are joined without a separator, so a word split by a change of marks stays whole:
  // "Vor" and "wort" give "Vorwort".
  std::string text;
  const Json& runs = recordMember(block, "runs");
  if (!runs.isArray()) return text;
  for (const Json& run : runs.asArray()) {
    if (!run.isObject()) continue;
    const Json& runText = run["text"];
    if (runText.isString()) text += runText.asString();
  }
  return text;
}

// Calls `visit` with each block reachable from the roots, in reading order,
// each once, until it answers false. The stack holds the children still to
// visit, last first, so a deep chain costs heap, not call depth.
template <typename Visit>
void walkBlocks(const Json& data, Visit&& visit) {
  const Json& blocks = recordMember(data, "blocksById");
  const Json& roots = recordMember(data, "rootBlockIds");
  if (!blocks.isObject() || !roots.isArray()) return;
  // The views point into the strings of `data`, which must stay unchanged during the walk.
  std::unordered_set<std::string_view> seen;
  std::vector<const Json*> pending;
  // With roots [a, b], b is pushed first and a popped first. The children of a then lie above b,
  // so all below a is visited before b.
  for (auto root = roots.asArray().rbegin(); root != roots.asArray().rend(); ++root)
    pending.push_back(&*root);
  while (!pending.empty()) {
    const Json& id = *pending.back();
    pending.pop_back();
    if (!id.isString()) continue;
    const Json* block = blocks.find(id.asString());
    // The insert comes last, so only ids that name a block are recorded. A second meeting with an
    // id ends here, which keeps a cycle finite.
    if (block == nullptr || !block->isObject() || !seen.insert(id.asString()).second) continue;
    if (!visit(id.asString(), *block)) return;
    const Json& children = (*block)["children"];
    if (!children.isArray()) continue;
    for (auto child = children.asArray().rbegin(); child != children.asArray().rend(); ++child)
      pending.push_back(&*child);
  }
}

// Text that does not decode is used unchanged, so a stray "%" does not lose the search term.
std::string decodedOrAsIs(std::string_view text) {
  if (std::optional<std::string> decoded = text::percentDecodeUtf8(text)) return std::move(*decoded);
  return std::string(text);
}

// The start term of the fragment's first text directive, or none.
std::optional<std::string> textDirectiveTerm(std::string_view fragment) {
  static constexpr std::string_view kDirective = ":~:text=";
  const std::size_t at = fragment.find(kDirective);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view captured = fragment.substr(at + kDirective.size());
  // Without a "&" find gives npos and the whole rest is kept.
  // "top:~:text=Hello%20World,end&text=x" leaves "Hello%20World,end", whose term becomes "hello
  // world".
  captured = captured.substr(0, captured.find('&'));
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t comma = captured.find(',', start);
    // Splitting happens before decoding, so a "%2C" stays part of its term. At least one piece is
    // always pushed, even for an empty directive, so pieces[0] exists.
    pieces.push_back(captured.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string term = decodedOrAsIs(pieces[0]);
  // A first piece ending in "-" is the context before the match, and the start term follows it:
  // "see-,chapter" gives "chapter". A context alone gives no term.
  if (term.ends_with('-')) {
    if (pieces.size() < 2) return std::nullopt;
    term = decodedOrAsIs(pieces[1]);
  }
  return std::string(text::trimmed(text::lowerCase(term)));
}

// Tests the Unicode general category, so letters and digits of all scripts count, not just ASCII.
bool isLetterOrNumber(char32_t codePoint) noexcept {
  return (U_GET_GC_MASK(UChar32(codePoint)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

// These three read without a type test; requireCaptureShape has made sure that the members of a
// decoded record are strings.
const std::string& PageCapture::title() const { return data_["title"].asString(); }
const std::string& PageCapture::siteName() const { return data_["siteName"].asString(); }
const std::string& PageCapture::mode() const { return data_["mode"].asString(); }

std::vector<std::string> PageCapture::rootBlockIds() const {
  std::vector<std::string> ids;
  const Json& roots = recordMember(data_, "rootBlockIds");
  if (!roots.isArray()) return ids;
  for (const Json& id : roots.asArray())
    if (id.isString()) ids.push_back(id.asString());
  return ids;
}

std::map<std::string, std::string> PageCapture::anchors() const {
  std::map<std::string, std::string> anchors;
  const Json& members = recordMember(data_, "anchors");
  if (!members.isObject()) return anchors;
  for (const auto& [fragment, blockId] : members.asObject())
    if (blockId.isString()) anchors.emplace(fragment, blockId.asString());
  return anchors;
}

// Blocks that no root leads to are left out, even though they are in "blocksById".
std::vector<std::string> PageCapture::blockOrder() const {
  std::vector<std::string> order;
  walkBlocks(data_, [&](std::string_view id, const Json&) {
    order.emplace_back(id);
    return true;
  });
  return order;
}

std::string PageCapture::plainText() const {
  std::string joined;
  bool first = true;
  walkBlocks(data_, [&](std::string_view, const Json& block) {
    const std::string text = blockText(block);
    // Blocks without text add no empty line: "A", "" and "B" give "A\nB".
    if (text.empty()) return true;
    if (!first) joined += '\n';
    joined += text;
    first = false;
    return true;
  });
  return joined;
}

std::optional<std::string> PageCapture::headingNamed(const std::string& identifier) const {
  std::string_view name = identifier;
  if (name.starts_with("user-content-")) name.remove_prefix(std::string_view("user-content-").size());
  const std::string wanted = _slug(name);
  // A heading of punctuation alone also has an empty slug, so an empty `wanted` would match it by
  // accident.
  if (wanted.empty()) return std::nullopt;
  std::optional<std::string> found;
  walkBlocks(data_, [&](std::string_view id, const Json& block) {
    // The type is compared first, so the slug is computed for headings only. The first match in
    // reading order wins: "user-content-Getting_Started" finds the heading "Getting started".
    if (block["type"] != Json("heading") || _slug(blockText(block)) != wanted) return true;
    found = std::string(id);
    return false;
  });
  return found;
}

std::optional<std::string> PageCapture::blockForFragment(std::string_view fragment) const {
  if (fragment.empty()) return std::nullopt;
  // A recorded anchor goes before a heading of that name. If neither is found, the text directive
  // still gets its turn.
  if (const std::optional<std::string> identifier = fragmentIdentifier(fragment)) {
    const Json& anchors = recordMember(data_, "anchors");
    const Json* anchored = anchors.isObject() ? anchors.find(*identifier) : nullptr;
    if (anchored != nullptr && anchored->isString()) return anchored->asString();
    if (std::optional<std::string> heading = headingNamed(*identifier)) return heading;
  }
  const std::optional<std::string> term = textDirectiveTerm(fragment);
  // An empty term would be found in every text and so name the first block.
  if (!term || term->empty()) return std::nullopt;
  std::optional<std::string> found;
  walkBlocks(data_, [&](std::string_view id, const Json& block) {
    // Both sides are lower case. The term must lie within one block's text; a phrase that runs
    // across two blocks is not found.
    if (text::lowerCase(blockText(block)).find(*term) == std::string::npos) return true;
    found = std::string(id);
    return false;
  });
  return found;
}

std::string _slug(std::string_view text) {
  // Works on UTF-16 units. "Hello,  World_2!" becomes "hello-world-2": the comma and "!" vanish,
  // while the spaces and "_" each leave one "-".
  const std::u16string lowered = utf16::fromUtf8(text::lowerCase(text));
  std::u16string slug;
  bool inGap = false;
  for (std::size_t at = 0; at < lowered.size();) {
    char32_t point = lowered[at];
    std::size_t units = 1;
    if (utf16::isHighSurrogate(lowered[at]) && at + 1 < lowered.size() &&
        utf16::isLowSurrogate(lowered[at + 1])) {
      // Joins a surrogate pair so that its category can be looked up: D835 DC00 gives 0x10000 +
      // (0x35 << 10) + 0 = 0x1D400, a letter, and both units are kept.
      point = 0x10000 + ((char32_t(lowered[at]) - 0xD800) << 10) + (char32_t(lowered[at + 1]) - 0xDC00);
      units = 2;
    }
    const std::u16string_view unitsOf(lowered.data() + at, units);
    at += units;
    if (text::isWhiteSpace(point) || point == U'_' || point == U'-') {
      inGap = true;
      continue;
    }
    // A dropped character leaves `inGap` as it is, so "a & b" becomes "a-b" with a single "-".
    if (!isLetterOrNumber(point)) continue;
    if (inGap && !slug.empty()) slug += u'-';
    inGap = false;
    slug += unitsOf;
  }
  // A gap becomes one "-" only between two kept characters, so the slug
  // never starts or ends with one.
  return utf16::toUtf8(slug);
}

PageCapture decodePageCapture(std::string_view bytes) {
  json_reader::ReaderOptions options;
  options.maxBytes = static_cast<std::size_t>(kLargestCaptureRecord);
  // A top-level array or number passes the parser and is refused by requireCaptureShape, with the
  // message for a file that is no page capture.
  options.requireObject = false;
  Json value = json_reader::parse(bytes, options);
  requireCaptureShape(value);
  requireCompleteBlocks(value);
  requireLiveAnchors(value);
  return PageCapture(std::move(value));
}

PageCapture readPageCapture(FileSystem& files, const std::string& vaultDirectory, const Json& reference) {
  const Json& hash = recordMember(reference, "hash");
  const Json& length = recordMember(reference, "length");
  // The length is limited before any file is read, to the same size that decodePageCapture
  // accepts.
  if (!hash.isString() || !length.isInt() || length.asInt() > kLargestCaptureRecord)
    throw FormatError(kInvalidSnapshotReference);
  const std::string path = vault_asset::assetFile(vaultDirectory, hash.asString());
  // Must precede the cast below, which would turn a negative length into a huge read limit.
  if (length.asInt() < 0) throw FileSystemError(kSnapshotMissing);
  const CappedFileRead read = files.readCappedRegularFile(path, static_cast<std::size_t>(length.asInt()));
  // The cheap size test runs before the hash. A file that is shorter or altered is reported just
  // like one that could not be read.
  if (read.outcome != CappedFileRead::Outcome::read ||
      static_cast<std::int64_t>(read.bytes.size()) != length.asInt() ||
      digest::sha256Hex(read.bytes) != hash.asString())
    throw FileSystemError(kSnapshotMissing);
  return decodePageCapture(read.bytes);
}

}  // namespace vardle::page_capture
