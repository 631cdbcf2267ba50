/*
 * Parses HTML text into a tree of HtmlNode objects and lets callers search and change that tree.
 * parseHtml cuts the text where its nesting gets too deep, has gumbo parse the rest into an arena,
 * and copies the result into an HtmlDocument that no longer needs the arena. The document owns its
 * nodes for its whole life; parent, child and sibling links are plain pointers, and taking a node
 * out only unlinks it. Tree walks are loops over those links, so depth costs no call stack.
 * HtmlSelector supplies the small selector language of the query methods.
 */
#include "vardle_storage/page_capture/html_tree.h"

#include <gumbo.h>

#include <cstdlib>
#include <unordered_map>

#include "vardle_domain/errors.h"
#include "vardle_domain/outside_text.h"

namespace vardle::html {
namespace {

// Every block the parser allocates is linked into one list, so that its
// whole output is released by walking the list instead of gumbo's own
// recursive destruction, which a deeply nested page would overflow.
struct alignas(std::max_align_t) GumboBlockHeader {
  // Linked both ways, so that gumboArenaFree can take out a block anywhere in the list without
  // searching for it.
  GumboBlockHeader* previous;
  GumboBlockHeader* next;
};

struct GumboArena {
  GumboBlockHeader* first = nullptr;

  // Not copyable: two arenas with the same list would free each block twice.
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    while (first != nullptr) {
      GumboBlockHeader* next = first->next;
      std::free(first);
      first = next;
    }
  }
};

void* gumboArenaAllocate(void* userdata, std::size_t size) {
  auto* arena = static_cast<GumboArena*>(userdata);
  auto* header = static_cast<GumboBlockHeader*>(std::malloc(sizeof(GumboBlockHeader) + size));
  // The parser does not check its allocations; out of memory ends the
  // process here rather than inside it.
  if (header == nullptr) std::abort();
  header->previous = nullptr;
  header->next = arena->first;
  if (arena->first != nullptr) arena->first->previous = header;
  arena->first = header;
  // The parser gets the address just behind the header. The header's alignment makes its size a
  // multiple of the strictest standard alignment, so this address suits any ordinary type.
  return header + 1;
}

void gumboArenaFree(void* userdata, void* block) {
  if (block == nullptr) return;
  auto* arena = static_cast<GumboArena*>(userdata);
  // Steps back over the header that gumboArenaAllocate put in front; `block` must come from there
  // and from the same arena.
  auto* header = static_cast<GumboBlockHeader*>(block) - 1;
  if (header->previous != nullptr) {
    header->previous->next = header->next;
  } else {
    arena->first = header->next;
  }
  if (header->next != nullptr) header->next->previous = header->previous;
  std::free(header);
}

char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string gumboLocalName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  // A copy, because gumbo_tag_from_original_text narrows the piece in place from the whole tag to
  // its name: <My-Tag a="1"> becomes My-Tag and is returned as "my-tag".
  GumboStringPiece piece = element.original_tag;
  if (piece.data == nullptr || piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  return text::asciiLowerCase(std::string_view(piece.data, piece.length));
}

// Preorder walk below `from` (not `from` itself), calling `visit` for every
// element until it returns false.
template <typename Visit>
void forEachElementBelow(const HtmlNode* from, Visit&& visit) {
  const HtmlNode* node = from->firstChild();
  while (node != nullptr) {
    // `visit` must not unlink the node it is given, since the walk goes on from that node's own
    // links.
    if (node->isElement() && !visit(const_cast<HtmlNode*>(node))) return;
    if (node->firstChild() != nullptr) {
      node = node->firstChild();
      continue;
    }
    // Climbs until an ancestor has a next sibling. Reaching `from` means that the whole subtree is
    // done, and the siblings of `from` are never entered.
    while (node != from && node->nextSibling() == nullptr)
      node = node->parent();
    if (node == from) return;
    node = node->nextSibling();
  }
}

// The parser's tree construction looks through the stack of open elements
// for most start tags, so its cost grows with the square of the nesting
// depth: 80,000 open elements take seconds, a page of 8 MiB of them hours.
// A light scan of the tags estimates the depth (tags that close themselves
// or their like are not counted as nesting, so the estimate errs low), and
// the text is parsed only up to the tag that would open more than this many
// elements. Content that deep is never used by any reader.
constexpr std::size_t kMaxParsedNesting = 1000;

bool isTagNameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':';
}

bool isTagStartChar(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::string_view kVoidTagNames[] = {"area", "base",  "br",     "col",   "embed",    "hr",
                                              "img",  "input", "link",   "meta",  "source",   "track",
                                              "wbr",  "param", "keygen", "frame", "basefont", "bgsound"};
// The scan skips the content of these up to their end tag, so a "<" inside a script does not count
// as an element.
constexpr std::string_view kRawTextTagNames[] = {"script", "style",   "textarea", "title",    "xmp",
                                                 "iframe", "noembed", "noframes", "noscript", "plaintext"};
// A new tag of this kind closes an open one of the same name, so <ul><li>a<li>b counts two open
// elements and not three.
constexpr std::string_view kSelfClosingTagNames[] = {"p",        "li", "dt",    "dd",    "option",
                                                     "optgroup", "tr", "td",    "th",    "rb",
                                                     "rt",       "rp", "tbody", "thead", "tfoot"};

template <std::size_t N>
bool isTagIn(const std::string_view (&names)[N], std::string_view name) noexcept {
  for (const std::string_view known : names)
    if (known == name) return true;
  return false;
}

// `needle` must start with "<" and be in lower case: the search hops from one "<" to the next and
// lowers only the text's side.
std::size_t findIgnoringCase(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + needle.size() > text.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t i = 0; i < needle.size() && same; ++i)
      same = asciiLower(text[at + i]) == needle[i];
    if (same) return at;
  }
  return std::string_view::npos;
}

// The end of the tag that starts at `at` (after its ">"), quotes honoured.
std::size_t endOfTag(std::string_view text, std::size_t at) noexcept {
  // Holds the quote character that is open, or 0. In <a title="x>y"> the first ">" is inside
  // quotes and does not end the tag. A tag that never ends runs to the end of the text.
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return text.size();
}

// Returns how many bytes of `text` to parse. For 1,001 nested <div> tags the last one finds 1,000
// open, so the result is its position, 1000 * 5 = 5000, and the text is cut just before it.
std::size_t boundedNestingLength(std::string_view text) {
  std::vector<std::string> open;
  // Counts the names in `open`, so that asking whether a name is open needs no search through the
  // stack. Every push and pop must update both.
  std::unordered_map<std::string, std::size_t> openByName;
  // Pops up to and including the innermost element called `name`. Callers first check that one is
  // open; otherwise this would empty the stack.
  const auto popThrough = [&](const std::string& name) {
    while (!open.empty()) {
      const std::string top = std::move(open.back());
      open.pop_back();
      --openByName[top];
      if (top == name) return;
    }
  };
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.substr(0, 4) == "<!--") {
      const std::size_t close = text.find("-->", at + 4);
      at = close == std::string_view::npos ? text.size() : close + 3;
      continue;
    }
    if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '?')) {
      at = endOfTag(text, at + 2);
      continue;
    }
    const bool closing = rest.size() >= 2 && rest[1] == '/';
    const std::size_t nameStart = at + (closing ? 2 : 1);
    // A "<" with no letter behind it, as in "a < b", is plain text.
    if (nameStart >= text.size() || !isTagStartChar(text[nameStart])) {
      ++at;
      continue;
    }
    std::size_t nameEnd = nameStart;
    while (nameEnd < text.size() && isTagNameChar(text[nameEnd]))
      ++nameEnd;
    const std::string name = text::asciiLowerCase(text.substr(nameStart, nameEnd - nameStart));
    const std::size_t tagStart = at;
    at = endOfTag(text, nameEnd);
    if (closing) {
      // An end tag also closes whatever is open inside its element: </div> after <div><span> takes
      // the depth from 2 to 0. One that matches nothing open is ignored.
      if (openByName[name] > 0) popThrough(name);
      continue;
    }
    // `at` is just past the ">", so `at` - 2 is the character before it, a slash in "<br/>".
    if (isTagIn(kVoidTagNames, name) || (at >= 2 && text[at - 2] == '/')) continue;
    if (isTagIn(kRawTextTagNames, name)) {
      // Goes on at the end tag itself. Raw text elements are never pushed, so that tag then finds
      // a count of 0 and changes nothing.
      const std::size_t close = findIgnoringCase(text, "</" + name, at);
      at = close == std::string_view::npos ? text.size() : close;
      continue;
    }
    if (isTagIn(kSelfClosingTagNames, name) && openByName[name] > 0) popThrough(name);
    // Tested after the pop above, so a long run of sibling <li> tags does not add up to the limit.
    if (open.size() >= kMaxParsedNesting) return tagStart;
    open.push_back(name);
    ++openByName[name];
  }
  return text.size();
}

}  // namespace

// Copies gumbo's output into a document, iteratively.
class HtmlTreeBuilder {
 public:
  // Uses its own stack of source nodes, each with the copy that is to be its parent. Children are
  // pushed last to first, so they are popped and appended in document order; a parent is always
  // made and linked before its children.
  static void copy(const GumboNode* gumboRoot, HtmlDocument& document) {
    struct Pending {
      const GumboNode* source;
      HtmlNode* parent;
    };
    std::vector<Pending> stack;
    const GumboVector& top = gumboRoot->v.document.children;
    for (unsigned i = top.length; i > 0; --i)
      stack.push_back({static_cast<const GumboNode*>(top.data[i - 1]), document.root()});
    while (!stack.empty()) {
      const Pending pending = stack.back();
      stack.pop_back();
      HtmlNode* made = nullptr;
      const GumboVector* children = nullptr;
      switch (pending.source->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& element = pending.source->v.element;
          made = document.make(HtmlNodeKind::Element);
          made->name_ = gumboLocalName(element);
          made->attributes_.reserve(element.attributes.length);
          for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            // Names and values are copied into strings, as is text below, because gumbo's memory
            // goes when parseHtml returns.
            made->attributes_.emplace_back(text::asciiLowerCase(attribute->name), attribute->value);
          }
          children = &element.children;
          break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
          made = document.make(HtmlNodeKind::Text);
          made->data_ = pending.source->v.text.text;
          break;
        // Comments and other kinds keep their place among the siblings, but their content is not
        // copied.
        default:
          made = document.make(HtmlNodeKind::Other);
          break;
      }
      pending.parent->appendChild(made);
      if (children != nullptr) {
        for (unsigned i = children->length; i > 0; --i)
          stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), made});
      }
    }
  }
};

// A snapshot: the caller may unlink or move the children while going through it.
std::vector<HtmlNode*> HtmlNode::childNodes() const {
  std::vector<HtmlNode*> out;
  for (HtmlNode* child = firstChild_; child != nullptr; child = child->next_)
    out.push_back(child);
  return out;
}

std::vector<HtmlNode*> HtmlNode::elementChildren() const {
  std::vector<HtmlNode*> out;
  for (HtmlNode* child = firstChild_; child != nullptr; child = child->next_)
    if (child->isElement()) out.push_back(child);
  return out;
}

// Names are compared exactly. The parser's copy stores them in lower case, so a lookup in a parsed
// page must use lower case. The view points into the stored value and does not outlast a change to
// it.
std::optional<std::string_view> HtmlNode::attribute(std::string_view name) const noexcept {
  for (const auto& [key, value] : attributes_)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

void HtmlNode::setAttribute(std::string_view name, std::string_view value) {
  for (auto& [key, existing] : attributes_) {
    if (key == name) {
      existing = std::string(value);
      return;
    }
  }
  attributes_.emplace_back(std::string(name), std::string(value));
}

// Joins all text below this node in document order with nothing in between: <p>a<b>b</b>c</p>
// gives "abc".
std::string HtmlNode::text() const {
  if (isText()) return data_;
  std::string out;
  const HtmlNode* node = firstChild_;
  while (node != nullptr) {
    if (node->isText()) out += node->data_;
    if (node->firstChild_ != nullptr) {
      node = node->firstChild_;
      continue;
    }
    while (node != this && node->next_ == nullptr)
      node = node->parent_;
    if (node == this) break;
    node = node->next_;
  }
  return out;
}

// Climbs from `node` to the root, so a node contains itself, and null is contained in nothing.
bool HtmlNode::contains(const HtmlNode* node) const noexcept {
  for (; node != nullptr; node = node->parent_)
    if (node == this) return true;
  return false;
}

// Returns the first match in document order, or null. This node itself is never a candidate. An
// unsupported selector throws before the walk starts.
HtmlNode* HtmlNode::querySelector(std::string_view selector) const {
  const HtmlSelector parsed(selector);
  HtmlNode* found = nullptr;
  forEachElementBelow(this, [&](HtmlNode* element) {
    if (!parsed.matches(*element)) return true;
    found = element;
    return false;
  });
  return found;
}

std::vector<HtmlNode*> HtmlNode::querySelectorAll(std::string_view selector) const {
  const HtmlSelector parsed(selector);
  std::vector<HtmlNode*> found;
  forEachElementBelow(this, [&](HtmlNode* element) {
    if (parsed.matches(*element)) found.push_back(element);
    return true;
  });
  return found;
}

// Only unlinks: the node keeps its children, stays owned by the document and can be inserted
// again.
void HtmlNode::remove() noexcept {
  if (parent_ == nullptr) return;
  if (previous_ != nullptr) {
    previous_->next_ = next_;
  } else {
    parent_->firstChild_ = next_;
  }
  if (next_ != nullptr) {
    next_->previous_ = previous_;
  } else {
    parent_->lastChild_ = previous_;
  }
  // With the parent cleared, a second call returns at once, and the insert methods start from a
  // node without links.
  parent_ = nullptr;
  previous_ = nullptr;
  next_ = nullptr;
}

void HtmlNode::insertFirstChild(HtmlNode* child) noexcept {
  // Must come before firstChild_ is read: if `child` is already the first child, the line after
  // next would otherwise link it to itself. `child` must not be this node or one of its ancestors,
  // or the links would form a ring.
  child->remove();
  child->parent_ = this;
  child->next_ = firstChild_;
  if (firstChild_ != nullptr) {
    firstChild_->previous_ = child;
  } else {
    lastChild_ = child;
  }
  firstChild_ = child;
}

void HtmlNode::appendChild(HtmlNode* child) noexcept {
  child->remove();
  child->parent_ = this;
  child->previous_ = lastChild_;
  if (lastChild_ != nullptr) {
    lastChild_->next_ = child;
  } else {
    firstChild_ = child;
  }
  lastChild_ = child;
}

// The old children are unlinked but not freed, so `text` may even be a view into one of them.
// Empty text leaves the node without children.
void HtmlNode::setText(std::string_view text) {
  while (firstChild_ != nullptr)
    firstChild_->remove();
  if (!text.empty()) appendChild(owner_->createText(text));
}

HtmlDocument::HtmlDocument() {
  nodes_.emplace_back(HtmlNode::MadeByDocument{}, this, HtmlNodeKind::Document);
}

// Nodes are linked by address, so the container must never move those it already holds.
HtmlNode* HtmlDocument::make(HtmlNodeKind kind) {
  return &nodes_.emplace_back(HtmlNode::MadeByDocument{}, this, kind);
}

// Looks only at direct children of the first html element; if that has no body, the result is
// null.
HtmlNode* HtmlDocument::body() const noexcept {
  for (HtmlNode* top = root()->firstChild(); top != nullptr; top = top->nextSibling()) {
    if (!top->is("html")) continue;
    for (HtmlNode* child = top->firstChild(); child != nullptr; child = child->nextSibling())
      if (child->is("body")) return child;
    return nullptr;
  }
  return nullptr;
}

HtmlNode* HtmlDocument::createElement(std::string_view localName) {
  HtmlNode* node = make(HtmlNodeKind::Element);
  node->name_ = text::asciiLowerCase(localName);
  return node;
}

HtmlNode* HtmlDocument::createText(std::string_view text) {
  HtmlNode* node = make(HtmlNodeKind::Text);
  node->data_ = std::string(text);
  return node;
}

std::unique_ptr<HtmlDocument> parseHtml(std::string_view text) {
  GumboArena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = gumboArenaAllocate;
  options.deallocator = gumboArenaFree;
  options.userdata = &arena;
  // Keeps gumbo from recording parse errors, which nothing here reads.
  options.max_errors = 0;
  // The output lives in the arena and goes with it.
  const std::size_t parsed = boundedNestingLength(text);
  const GumboOutput* output = gumbo_parse_with_options(&options, text.data(), parsed);
  auto document = std::make_unique<HtmlDocument>();
  HtmlTreeBuilder::copy(output->document, *document);
  return document;
}

// Reads a comma-separated list of alternatives, each a tag, [name=value] or both, such as
// meta[property="og:title"], title. Combinators, classes and a bare [name] throw ArgumentError.
// Tag and attribute names are lowered; values keep their case.
HtmlSelector::HtmlSelector(std::string_view text) {
  const auto fail = [] { throw ArgumentError("Unsupported selector"); };
  const auto isNameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  std::size_t at = 0;
  const auto skipSpace = [&] {
    while (at < text.size() && isSpace(text[at]))
      ++at;
  };
  const auto readName = [&] {
    const std::size_t start = at;
    while (at < text.size() && isNameChar(text[at]))
      ++at;
    return text::asciiLowerCase(text.substr(start, at - start));
  };
  while (true) {
    skipSpace();
    Simple simple;
    simple.tag = readName();
    if (at < text.size() && text[at] == '[') {
      ++at;
      skipSpace();
      std::string name = readName();
      skipSpace();
      if (name.empty() || at >= text.size() || text[at] != '=') fail();
      ++at;
      skipSpace();
      std::string value;
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const char quote = text[at++];
        while (true) {
          if (at >= text.size()) fail();
          const char c = text[at++];
          if (c == quote) break;
          // A backslash makes the next character literal, which undoes the escaping of cssString.
          if (c == '\\') {
            if (at >= text.size()) fail();
            value.push_back(text[at++]);
            continue;
          }
          value.push_back(c);
        }
      } else {
        // An unquoted value takes name characters only, so [property=og:title] stops at the colon
        // and fails at the missing "]".
        const std::size_t start = at;
        while (at < text.size() && isNameChar(text[at]))
          ++at;
        value = std::string(text.substr(start, at - start));
        if (value.empty()) fail();
      }
      skipSpace();
      if (at >= text.size() || text[at] != ']') fail();
      ++at;
      simple.attribute.emplace(std::move(name), std::move(value));
    }
    // Rejects an empty selector, and also a trailing comma, after which the loop reads one more
    // alternative and finds nothing.
    if (simple.tag.empty() && !simple.attribute) fail();
    alternatives_.push_back(std::move(simple));
    skipSpace();
    if (at == text.size()) break;
    // Spaces have been skipped, so "div p" arrives here at the "p" and fails.
    if (text[at] != ',') fail();
    ++at;
  }
}

// One alternative is enough, but within it the tag and the attribute must both fit, the value
// exactly and with its case.
bool HtmlSelector::matches(const HtmlNode& node) const noexcept {
  if (!node.isElement()) return false;
  for (const Simple& simple : alternatives_) {
    if (!simple.tag.empty() && node.localName() != simple.tag) continue;
    if (simple.attribute) {
      const auto value = node.attribute(simple.attribute->first);
      if (!value || *value != simple.attribute->second) continue;
    }
    return true;
  }
  return false;
}

// Escapes text for use between double quotes in a selector; the caller adds the quotes. The text
// a"b becomes a\"b, which HtmlSelector reads back as a"b. Single quotes are left alone, so the
// result does not suit a single-quoted value.
std::string cssString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vardle::html
