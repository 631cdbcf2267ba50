#pragma once

// The element that holds a page's main content: a dominant `article`, else
// `main` or role="main", else the element whose paragraphs score highest,
// provided it holds a quarter of the body's text; the body when none does or
// when the address's fragment names an element outside the choice.
//
// Text lengths come from one pass over the body (page_text_lengths.h).

#include <optional>
#include <string>

#include "vardle_storage/page_capture/html_tree.h"

namespace vardle::page_capture {

html::HtmlNode& pickContentRoot(html::HtmlNode& body, const std::optional<std::string>& fragmentId);

}  // namespace vardle::page_capture
