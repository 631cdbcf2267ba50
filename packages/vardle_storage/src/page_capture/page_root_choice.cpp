/*
 * Chooses the element to extract from, trying the strongest hints first and falling back to a
 * score built from text lengths. The lengths are measured once, before any candidate is tried, so
 * the tree must not change in between. The winner then has to pass a share-of-text test and a
 * fragment test, and failing either gives the body.
 */
#include "page_capture/page_root_choice.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "page_capture/page_text_lengths.h"

namespace vardle::page_capture {
namespace {

using html::HtmlNode;

// A text must be longer than this to score; one of exactly 24 does not.
constexpr std::size_t kMinScoredText = 24;

HtmlNode* dominantArticle(const HtmlNode& body, const PageTextLengths& lengths) {
  std::vector<HtmlNode*> articles = body.querySelectorAll("article");
  if (articles.empty()) return nullptr;
  // A lone article is taken without comparison; only the quarter test in the caller can still
  // reject it.
  if (articles.size() == 1) return articles.front();
  std::stable_sort(articles.begin(), articles.end(),
                   [&](const HtmlNode* a, const HtmlNode* b) { return lengths.of(a) > lengths.of(b); });
  // Floating point keeps the thirds exact enough to matter: 899 against 299 passes (299.67 > 299),
  // while whole-number division would give 299 and fail. 900 against 300 fails, as the longest
  // must be more than three times the second.
  const double longest = static_cast<double>(lengths.of(articles[0]));
  return longest / 3 > static_cast<double>(lengths.of(articles[1])) ? articles[0] : nullptr;
}

HtmlNode* bestScored(const HtmlNode& body, const PageTextLengths& lengths) {
  // Records the order in which elements first score, since the map has no dependable order. Ties
  // then go to the earliest.
  std::vector<HtmlNode*> order;
  std::unordered_map<HtmlNode*, double> scores;
  const auto add = [&](HtmlNode* element, double score) {
    const auto [at, inserted] = scores.emplace(element, score);
    if (inserted) {
      order.push_back(element);
    } else {
      at->second += score;
    }
  };
  for (HtmlNode* scored : body.querySelectorAll("p, pre, blockquote, li, td, h2, h3")) {
    const std::size_t length = lengths.of(scored);
    HtmlNode* parent = scored->parent();
    if (length <= kMinScoredText || parent == nullptr || !parent->isElement()) continue;
    // The parent gets the full length and the grandparent half. With paragraphs of 100 in three
    // sibling `div`s of one `section`, each `div` has 100 and the `section` 150, so the `section`
    // wins.
    add(parent, static_cast<double>(length));
    HtmlNode* grandparent = parent->parent();
    if (grandparent != nullptr && grandparent->isElement()) add(grandparent, static_cast<double>(length) / 2);
  }
  HtmlNode* best = nullptr;
  double bestScore = 0;
  for (HtmlNode* element : order) {
    const double score = scores[element];
    if (best == nullptr || score > bestScore) {
      best = element;
      bestScore = score;
    }
  }
  return best;
}

}  // namespace

HtmlNode& pickContentRoot(HtmlNode& body, const std::optional<std::string>& fragmentId) {
  const PageTextLengths lengths(body);
  const std::size_t total = lengths.of(&body);
  if (total == 0) return body;
  HtmlNode* candidate = dominantArticle(body, lengths);
  if (candidate == nullptr) candidate = body.querySelector("main");
  if (candidate == nullptr) candidate = body.querySelector("[role=\"main\"]");
  if (candidate == nullptr) candidate = bestScored(body, lengths);
  // At 1000 in total, a candidate of 250 passes and one of 249 gives the body; no weaker hint is
  // tried instead. If the body's own parent won the scoring, its length here is 0, being outside
  // the measured subtree, so the body is returned.
  if (candidate == nullptr || static_cast<double>(total) * 0.25 > static_cast<double>(lengths.of(candidate)))
    return body;
  if (!fragmentId) return *candidate;
  const std::string escaped = html::cssString(*fragmentId);
  HtmlNode* target = body.querySelector("[id=\"" + escaped + "\"]");
  if (target == nullptr) target = body.querySelector("a[name=\"" + escaped + "\"]");
  // A fragment that matches nothing leaves the choice alone; only a target found outside the
  // candidate widens it to the body.
  if (target != nullptr && !candidate->contains(target)) return body;
  return *candidate;
}

}  // namespace vardle::page_capture
