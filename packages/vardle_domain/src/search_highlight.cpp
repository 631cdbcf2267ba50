/*
 * Splits an excerpt at its match markers into ordered parts flagged as matched or plain, with the
 * markers removed; empty stretches give no part.
 */
#include "vardle_domain/search_highlight.h"

namespace vardle::search_highlight {

std::vector<ExcerptPart> excerptParts(std::string_view excerpt) {
  std::vector<ExcerptPart> parts;
  std::string_view rest = excerpt;
  while (!rest.empty()) {
    const std::size_t open = rest.find(kMatchOpen);
    if (open == std::string_view::npos) {
      parts.push_back({false, std::string(rest)});
      break;
    }
    if (open > 0) parts.push_back({false, std::string(rest.substr(0, open))});
    // sizeof counts the terminating zero, hence the minus one.
    const std::size_t matchBegin = open + (sizeof(kMatchOpen) - 1);
    const std::size_t close = rest.find(kMatchClose, matchBegin);
    // A match without a closing marker runs to the end of the excerpt, and the empty rest then
    // ends the loop.
    const std::string_view matched = close == std::string_view::npos
                                         ? rest.substr(matchBegin)
                                         : rest.substr(matchBegin, close - matchBegin);
    if (!matched.empty()) parts.push_back({true, std::string(matched)});
    rest =
        close == std::string_view::npos ? std::string_view() : rest.substr(close + (sizeof(kMatchClose) - 1));
  }
  return parts;
}

}  // namespace vardle::search_highlight
