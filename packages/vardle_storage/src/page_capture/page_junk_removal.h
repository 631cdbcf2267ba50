#pragma once

// What is not content on a page: removed from the tree before the content
// root is chosen. Tabbed panels are unfolded first (each headed by its tab's
// name in bold, the row of tabs removed when every tab resolved), so that
// their hidden tabs are kept.
//
// The walk uses an explicit stack. It visits at most 200,000 elements and
// depth 200 (children of the body at depth 1): every element beyond either
// limit is removed with everything below it, unvisited.

#include <string_view>

#include "vardle_storage/page_capture/html_tree.h"

namespace vardle::page_capture {

inline constexpr std::size_t kMaxJunkVisits = 200000;
inline constexpr std::size_t kMaxJunkDepth = 200;

void removePageJunk(html::HtmlDocument& document, html::HtmlNode& body);

// Whether the text of an element's `class`, one space and its `id` names a
// junk part ("cookie-banner", "share_bar", "main-menu"; not "shared").
bool isJunkName(std::string_view nameText);

// Whether a `style` attribute hides its element ("display:none",
// "visibility: hidden"; compared case-sensitively).
bool isHiddenStyle(std::string_view style) noexcept;

}  // namespace vardle::page_capture
