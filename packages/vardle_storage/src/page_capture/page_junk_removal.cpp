/*
 * Strips a parsed page's body in place, in two passes. The first turns tab rows into bold headings
 * inside their panels and hands back the set of panels; the second walks the tree from the body
 * and tests each child it reaches against that set, so the tab pass has to run first. A child that
 * fails a test leaves with its whole subtree, which is then not visited. The name and style tests
 * are small hand-written scanners that try a match from successive positions in the attribute
 * text.
 */
#include "page_capture/page_junk_removal.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "page_capture/page_block_builder.h"
#include "vardle_domain/outside_text.h"

namespace vardle::page_capture {
namespace {

using html::HtmlNode;

constexpr auto kRemovedLandmarkRoles = std::to_array<std::string_view>(
    {"navigation", "banner", "contentinfo", "complementary", "search", "dialog", "alertdialog"});

// These tags skip the class and id test, so `<article class="share">` stays, but they can still go
// for being hidden or for their role, which are tested earlier.
constexpr auto kJunkNameExempt = std::to_array<std::string_view>({"article", "main", "body", "html"});

// Entries must be lower case, because they are compared with lower-cased text. A hyphen inside an
// entry is matched literally: "skip-link" is found, "skip_link" is not.
constexpr auto kJunkWords = std::to_array<std::string_view>(
    {"cookie",     "consent",     "gdpr",      "banner",      "newsletter",  "subscribe", "share",
     "sharing",    "social",      "related",   "recommend",   "comment",     "comments",  "advert",
     "ad",         "ads",         "promo",     "sponsor",     "sidebar",     "popup",     "modal",
     "breadcrumb", "breadcrumbs", "skip-link", "site-header", "site-footer", "masthead",  "menu",
     "navbar",     "toolbar",     "paywall",   "editsection"});

bool isJunkSeparator(char c) noexcept { return c == ' ' || c == '_' || c == '-'; }

// `\s*` of the hidden style pattern, on the attribute's text.
std::size_t skipStyleSpace(std::string_view text, std::size_t at) noexcept {
  // The helper returns how much of the text its leading space takes up, so the loop steps by that
  // amount and not by one byte. The result never passes the end of the text.
  while (at < text.size()) {
    const std::size_t space = text::leadingEcmaSpace(text.substr(at));
    if (space == 0) break;
    at += space;
  }
  return at;
}

// Matches only at `at` itself; the caller supplies the other positions. The value is compared as a
// prefix, so "display:none!important" counts as "display:none".
bool styleDeclares(std::string_view style, std::size_t at, std::string_view property,
                   std::string_view value) {
  if (style.compare(at, property.size(), property) != 0) return false;
  std::size_t i = skipStyleSpace(style, at + property.size());
  if (i >= style.size() || style[i] != ':') return false;
  // Here `i` is below the size, so `i + 1` is at most the size and the compare below cannot throw
  // for its position. That matters because the caller is noexcept.
  i = skipStyleSpace(style, i + 1);
  return style.compare(i, value.size(), value) == 0;
}

bool insideArticle(const HtmlNode& element) noexcept {
  for (const HtmlNode* up = element.parent(); up != nullptr; up = up->parent())
    if (up->is("article") || up->is("main")) return true;
  return false;
}

// Each tab list whose every tab names a panel gives way to bold headings in
// its panels; returns the panels, which the hidden rule keeps.
std::unordered_set<const HtmlNode*> unfoldTabs(html::HtmlDocument& document, HtmlNode& body) {
  // Holds panels without an id too: no tab can name them, yet they are still spared the hidden
  // tests.
  std::unordered_set<const HtmlNode*> panels;
  std::unordered_map<std::string, HtmlNode*> panelsById;
  for (HtmlNode* panel : body.querySelectorAll("[role=\"tabpanel\"]")) {
    panels.insert(panel);
    const std::string_view id = panel->attribute("id").value_or("");
    // When two panels share an id, the later one in the query result takes the entry.
    if (!id.empty()) panelsById[std::string(id)] = panel;
  }
  if (panels.empty()) return panels;
  std::unordered_set<const HtmlNode*> labelled;
  for (HtmlNode* tabList : body.querySelectorAll("[role=\"tablist\"]")) {
    bool complete = true;
    for (HtmlNode* tab : tabList->querySelectorAll("[role=\"tab\"]")) {
      // `aria-controls` wins whenever it is present, even if it names nothing; the `href` is read
      // only without it, so "#p1" gives "p1".
      std::optional<std::string_view> target = tab->attribute("aria-controls");
      if (!target) {
        const std::string_view href = tab->attribute("href").value_or("");
        if (!href.empty() && href.front() == '#') target = href.substr(1);
      }
      HtmlNode* panel = nullptr;
      if (target) {
        const auto found = panelsById.find(std::string(*target));
        if (found != panelsById.end()) panel = found->second;
      }
      const std::string label = cleanPageText(tab->text());
      if (panel == nullptr || label.empty()) {
        // One unresolved tab keeps the whole row, but the loop goes on, so the other tabs still
        // put headings in their panels.
        complete = false;
        continue;
      }
      // A panel gets a single heading, from the first tab that resolves to it, even across several
      // tab lists. A later tab for the same panel still counts as resolved.
      if (!labelled.insert(panel).second) continue;
      HtmlNode* heading = document.createElement("p");
      HtmlNode* strong = document.createElement("strong");
      strong->setText(label);
      heading->appendChild(strong);
      panel->insertFirstChild(heading);
    }
    if (complete) tabList->remove();
  }
  return panels;
}

bool isRemovedChild(const HtmlNode& child, const std::unordered_set<const HtmlNode*>& panels) {
  const std::string& tag = child.localName();
  if (isSkippedPageElement(tag)) return true;
  // Panels escape only the three hidden tests. Their role, tag and name are judged like those of
  // other elements.
  if (panels.count(&child) == 0) {
    if (child.attribute("hidden")) return true;
    if (child.attribute("aria-hidden") == std::optional<std::string_view>("true")) return true;
    if (const auto style = child.attribute("style"); style && isHiddenStyle(*style)) return true;
  }
  if (const auto role = child.attribute("role")) {
    // The whole attribute is compared, so a value listing two roles matches none of the entries.
    const std::string lowered = text::asciiLowerCase(*role);
    if (std::find(kRemovedLandmarkRoles.begin(), kRemovedLandmarkRoles.end(), lowered) !=
        kRemovedLandmarkRoles.end())
      return true;
  }
  // Looks up through the parents, so it needs the child still attached to the tree. A `header`
  // below an `article` or `main` goes on to the name test.
  if (tag == "header" && !insideArticle(child)) return true;
  if (std::find(kJunkNameExempt.begin(), kJunkNameExempt.end(), tag) != kJunkNameExempt.end()) return false;
  std::string nameText(child.attribute("class").value_or(""));
  // The space keeps the last class and the id apart: class "side" with id "bar" does not read as
  // "sidebar".
  nameText += ' ';
  nameText += child.attribute("id").value_or("");
  return isJunkName(nameText);
}

}  // namespace

bool isJunkName(std::string_view nameText) {
  // The pattern's `[\s_-]` and its ends, on the lower-cased text with every
  // white space run as one space.
  const std::string text = text::asciiLowerCase(text::collapseEcmaSpace(nameText));
  for (std::size_t start = 0; start < text.size(); ++start) {
    // A word may start only at the beginning or after a separator. In "top-ads" position 4
    // qualifies: "ad" fails because an "s" follows, then "ads" reaches the end of the text and
    // matches.
    if (start > 0 && !isJunkSeparator(text[start - 1])) continue;
    for (const std::string_view word : kJunkWords) {
      if (text.compare(start, word.size(), word) != 0) continue;
      const std::size_t end = start + word.size();
      if (end == text.size() || isJunkSeparator(text[end])) return true;
    }
  }
  return false;
}

bool isHiddenStyle(std::string_view style) noexcept {
  // Tries each position, so a declaration is found wherever it stands: in "color:red; display :
  // none" the match starts at 11.
  for (std::size_t at = 0; at < style.size(); ++at) {
    if (styleDeclares(style, at, "display", "none") || styleDeclares(style, at, "visibility", "hidden"))
      return true;
  }
  return false;
}

void removePageJunk(html::HtmlDocument& document, HtmlNode& body) {
  const std::unordered_set<const HtmlNode*> panels = unfoldTabs(document, body);
  struct Visit {
    HtmlNode* element;
    std::size_t depth;
  };
  // The body enters at depth 0 without being tested itself; only children are judged.
  std::vector<Visit> stack{{&body, 0}};
  std::size_t visits = 0;
  while (!stack.empty()) {
    const Visit visit = stack.back();
    stack.pop_back();
    ++visits;
    // Past the visit limit the loop keeps popping but pushes nothing more, so what is left on the
    // stack is removed and the walk ends.
    if (visits > kMaxJunkVisits || visit.depth > kMaxJunkDepth) {
      visit.element->remove();
      continue;
    }
    // Marks where this element's children begin on the stack, so that only they are reversed. With
    // document order kept, running out of visits costs the later part of the page, not the start.
    const std::size_t firstPushed = stack.size();
    for (HtmlNode* child : visit.element->elementChildren()) {
      if (isRemovedChild(*child, panels)) {
        child->remove();
      } else {
        stack.push_back({child, visit.depth + 1});
      }
    }
    // Children are visited in document order.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(firstPushed), stack.end());
  }
}

}  // namespace vardle::page_capture
