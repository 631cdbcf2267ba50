#pragma once

// The one HTML tree of the code: web pages for page captures and HTML files
// for the note import are read through it.
//
// `parseHtml` builds the document the way browsers do (HTML5 tree
// construction by gumbo: implied `html`, `head` and `body`, paragraphs closed
// automatically, misnested markup repaired) and copies it into a small
// mutable tree of our own: nodes with parent links, elements with their
// lower-case local name and their attributes in the parser's order
// (duplicates dropped as the parser drops them), text nodes, and "other"
// nodes (comments). Text and attribute values are UTF-8 as the parser gave
// them; nothing is ever interpreted as markup again after the parse.
//
// Walks over the tree (copying it in, `text`, the selector queries) use
// explicit stacks, so a page of any nesting depth costs no call depth; the
// parser's own output is released in one go without walking it.
//
// A `HtmlDocument` owns all its nodes, also the removed and the created
// ones, until it is destroyed; `HtmlNode` pointers stay valid that long.
// Not thread-safe: one document belongs to one thread at a time. Nothing
// fails except selector parsing (ArgumentError "Unsupported selector").

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vardle::html {

enum class HtmlNodeKind { Document, Element, Text, Other };

class HtmlDocument;

class HtmlNode {
  struct MadeByDocument {};

 public:
  // Nodes are made only by their document (createElement, parseHtml).
  HtmlNode(MadeByDocument, HtmlDocument* owner, HtmlNodeKind kind) noexcept : owner_(owner), kind_(kind) {}
  HtmlNode(const HtmlNode&) = delete;
  HtmlNode& operator=(const HtmlNode&) = delete;

  HtmlNodeKind kind() const noexcept { return kind_; }
  bool isElement() const noexcept { return kind_ == HtmlNodeKind::Element; }
  bool isText() const noexcept { return kind_ == HtmlNodeKind::Text; }

  // Null for the document and for removed or not yet inserted nodes.
  HtmlNode* parent() const noexcept { return parent_; }
  HtmlNode* firstChild() const noexcept { return firstChild_; }
  HtmlNode* lastChild() const noexcept { return lastChild_; }
  HtmlNode* nextSibling() const noexcept { return next_; }
  HtmlNode* previousSibling() const noexcept { return previous_; }

  // The child nodes, and the element children, in order (a copy, so the
  // tree may change while the caller walks it).
  std::vector<HtmlNode*> childNodes() const;
  std::vector<HtmlNode*> elementChildren() const;

  // An element's lower-case local name (empty for other kinds).
  const std::string& localName() const noexcept { return name_; }
  bool is(std::string_view localName) const noexcept { return isElement() && name_ == localName; }
  // An attribute's value, none when the element has no such attribute.
  std::optional<std::string_view> attribute(std::string_view name) const noexcept;
  const std::vector<std::pair<std::string, std::string>>& attributes() const noexcept { return attributes_; }
  void setAttribute(std::string_view name, std::string_view value);

  // A text node's own text (empty for other kinds).
  const std::string& data() const noexcept { return data_; }
  // The concatenated text of all text nodes below (a text node's own text).
  std::string text() const;

  // True when `node` is this node or lies below it.
  bool contains(const HtmlNode* node) const noexcept;

  // The first element below this node (never the node itself) that matches
  // the selector, in document order, or null; and all of them.
  HtmlNode* querySelector(std::string_view selector) const;
  std::vector<HtmlNode*> querySelectorAll(std::string_view selector) const;

  // Detaches the node (with everything below it) from its parent; a node
  // without parent stays as it is.
  void remove() noexcept;
  // Inserts `child` (detached first when it has a parent) as the first,
  // or the last, child of this node.
  void insertFirstChild(HtmlNode* child) noexcept;
  void appendChild(HtmlNode* child) noexcept;
  // Replaces the children of this node by one text node of `text` (none when
  // the text is empty).
  void setText(std::string_view text);

 private:
  friend class HtmlDocument;
  friend class HtmlTreeBuilder;

  HtmlDocument* owner_;
  HtmlNodeKind kind_;
  HtmlNode* parent_ = nullptr;
  HtmlNode* firstChild_ = nullptr;
  HtmlNode* lastChild_ = nullptr;
  HtmlNode* next_ = nullptr;
  HtmlNode* previous_ = nullptr;
  std::string name_;
  std::string data_;
  std::vector<std::pair<std::string, std::string>> attributes_;
};

class HtmlDocument {
 public:
  HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The document node: its children are the top-level nodes (the `html`
  // element, comments around it).
  HtmlNode* root() noexcept { return &nodes_.front(); }
  const HtmlNode* root() const noexcept { return &nodes_.front(); }
  // The `body` element (the first `body` child of the `html` element), or
  // null; a document parsed from a `frameset` page has none.
  HtmlNode* body() const noexcept;
  HtmlNode* querySelector(std::string_view selector) const { return root()->querySelector(selector); }
  std::vector<HtmlNode*> querySelectorAll(std::string_view selector) const {
    return root()->querySelectorAll(selector);
  }

  // New detached nodes owned by this document.
  HtmlNode* createElement(std::string_view localName);
  HtmlNode* createText(std::string_view text);

  // Number of nodes made (parsed and created), for tests and limits.
  std::size_t nodeCount() const noexcept { return nodes_.size(); }

 private:
  friend class HtmlNode;
  friend class HtmlTreeBuilder;
  HtmlNode* make(HtmlNodeKind kind);

  std::deque<HtmlNode> nodes_;
};

// Parses HTML text (UTF-8; ill-formed bytes are read as U+FFFD) into a
// document. Never fails. The parser's cost grows with the square of the
// nesting depth, so a text is read only up to the tag that would open more
// than 1,000 elements at once (as a light scan of the tags estimates it,
// erring low); what follows is left out.
std::unique_ptr<HtmlDocument> parseHtml(std::string_view text);

// The selector subset the readers use: a group of one or more selectors
// separated by commas, each a tag name, an attribute test `[name="value"]`
// (the value quoted with double or single quotes or bare, backslash escapes
// in quoted values), or a tag name followed by one attribute test. Names
// compare after ASCII lower-casing, values exactly.
class HtmlSelector {
 public:
  // ArgumentError "Unsupported selector" for anything else.
  explicit HtmlSelector(std::string_view text);
  bool matches(const HtmlNode& node) const noexcept;

 private:
  struct Simple {
    std::string tag;  // empty: any element
    std::optional<std::pair<std::string, std::string>> attribute;
  };
  std::vector<Simple> alternatives_;
};

// The text as a double-quoted CSS string's content: backslashes doubled,
// then double quotes escaped, so `[id="` + cssString(x) + `"]` selects x.
std::string cssString(std::string_view text);

}  // namespace vardle::html
