#pragma once

// The walk that turns the chosen content element of a web page into blocks
// (web_page_extract.h), with the anchors of its fragment identifiers, the
// image sources to download and the text length.
//
// One builder per extraction, fed by one walk, then read out with `finish`.
// Every node visit is counted: more than 200,000 visits or a depth above
// 200 fail with FormatError "Webseite ist zu groß oder zu tief" (the walk's
// call depth is bounded by that limit). Everything else a page does is
// absorbed: unusable links lose their address, unusable images become their
// alternative text or nothing, content beyond the limits is dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/page_capture/html_tree.h"
#include "vardle_storage/page_capture/page_address.h"
#include "vardle_storage/page_capture/web_page.h"
#include "vardle_storage/page_capture/web_page_extract.h"

namespace vardle::page_capture {

inline constexpr std::string_view kPageTooLargeMessage = "Webseite ist zu groß oder zu tief";

// The limits of one extraction.
inline constexpr std::size_t kMaxPageBlocks = 20000;
inline constexpr std::size_t kMaxPageVisits = 200000;
inline constexpr std::size_t kMaxPageDepth = 200;
inline constexpr std::size_t kMaxBlockText = 100000;
inline constexpr std::size_t kMaxPageImages = 40;
inline constexpr std::size_t kMaxPageAnchors = 5000;

// The elements that hold no content (scripts, forms, navigation, …): the
// junk removal drops them, the builder ignores them.
bool isSkippedPageElement(std::string_view localName) noexcept;

// A text of a page cleaned: white space runs become one space, none at
// either end.
std::string cleanPageText(std::string_view text);

class PageBlockBuilder {
 public:
  PageBlockBuilder(const PageAddress& base, BlockIdSource newId);

  // The entry: the node's children become blocks; text between block
  // elements collects as runs of a block of `textType`.
  void visitContainer(const html::HtmlNode& node, std::string_view textType, std::size_t depth);
  // Makes the collected runs one block of `textType` (nothing when empty).
  void flush(std::string_view textType);
  // Anchors met after the last block name the last block.
  void finishAnchors();
  bool full() const noexcept { return blocks_.size() >= kMaxPageBlocks; }

  WebPageExtract finish(std::string title, std::string siteName, std::optional<std::string> language);

 private:
  enum Mark : std::uint8_t {
    kBold = 1,
    kItalic = 2,
    kUnderline = 4,
    kStrike = 8,
    kInlineCode = 16,
    kHighlight = 32,
  };
  struct Run {
    std::string text;
    std::optional<std::string> url;
    std::uint8_t marks = 0;
  };
  struct Block {
    std::string id;
    std::string type;
    Json attrs = Json::object();
    std::vector<Run> runs;
    std::vector<std::string> children;
  };

  void count(std::size_t depth);
  std::size_t put(std::string_view type, std::vector<Run> runs = {}, Json attrs = Json::object(),
                  std::optional<std::size_t> parent = std::nullopt);
  void noteAnchor(const html::HtmlNode& element);

  void block(const html::HtmlNode& element, std::string_view textType, std::size_t depth);
  void heading(const html::HtmlNode& element, std::size_t depth);
  void code(const html::HtmlNode& element);
  void figure(const html::HtmlNode& element, std::string_view textType, std::size_t depth);
  void definitions(const html::HtmlNode& element, std::string_view textType, std::size_t depth);
  void list(const html::HtmlNode& element, std::string_view itemType, std::optional<std::size_t> parent,
            std::size_t depth);
  void table(const html::HtmlNode& element, std::string_view textType, std::size_t depth);
  void collectInline(const html::HtmlNode& node, std::size_t depth, std::uint8_t marks = 0);
  void inlineNode(const html::HtmlNode& node, std::uint8_t marks, const std::optional<std::string>& link,
                  std::size_t depth);
  void append(std::string_view text, std::uint8_t marks, const std::optional<std::string>& link);
  std::vector<Run> takeTrimmedRuns();
  void image(const html::HtmlNode& element, std::string_view textType);
  std::optional<std::string> imageSource(const html::HtmlNode& image, const html::HtmlNode& met) const;
  std::optional<std::string> linkTarget(std::optional<std::string_view> text) const;
  bool hasBlockChild(const html::HtmlNode& element);

  const PageAddress& base_;
  BlockIdSource newId_;
  std::vector<std::string> roots_;
  std::vector<Block> blocks_;
  std::vector<std::pair<std::string, std::size_t>> anchors_;
  std::unordered_set<std::string> anchorNames_;
  std::vector<std::string> pendingAnchors_;
  std::unordered_set<std::string> pendingNames_;
  std::vector<std::string> images_;
  std::int64_t textLength_ = 0;
  bool truncated_ = false;
  std::size_t visits_ = 0;
  std::vector<Run> pendingRuns_;
  std::unordered_map<const html::HtmlNode*, bool> blockChildMemo_;
};

// The texts of one block's runs from the collected run texts: white space
// runs as single spaces, none at either end, at most 100,000 code units in
// all (a cut never splits a surrogate pair). Each kept text with the
// position of the run it came from; empty runs are dropped.
std::vector<std::pair<std::size_t, std::string>> trimPageRunTexts(const std::vector<std::string_view>& texts);

}  // namespace vardle::page_capture
