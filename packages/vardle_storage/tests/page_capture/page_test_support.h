#pragma once

// Shared helpers of the page capture tests: extraction with numbered block
// ids, and a readable outline of an extract's blocks.

#include <string>
#include <string_view>

#include "vardle_storage/page_capture/html_tree.h"
#include "vardle_storage/page_capture/web_page.h"

namespace vardle::page_capture::page_test {

inline constexpr std::string_view kPageTestAddress = "https://example.org/docs/page.html";

// `extractWebPage` of the text at the address, with block ids "b1", "b2", ….
WebPageExtract extractNumbered(std::string_view html, std::string_view address = kPageTestAddress);

// One line per block, children indented by two spaces, in document order:
// the type (with the heading level, the image's source position and alt),
// then the runs separated by "|", each its text, its marks in braces
// ("{bold,italic}") and its link address in angle brackets.
std::string outline(const WebPageExtract& extract);

// The element structure of a document: one line per element, indented by
// depth, "name" only (text and attributes left out).
std::string elementStructure(const html::HtmlDocument& document);

}  // namespace vardle::page_capture::page_test
