#pragma once

// Turning a fetched web page into its main content.
//
// `decodeWebPage` makes text of the page's bytes; `extractWebPage` parses
// the text (html_tree.h), reads the title, site name and language, removes
// what is not content (scripts, navigation, cookie banners, sharing bars,
// hidden parts; tabbed panels are unfolded, each headed by its tab's name),
// chooses the element that holds the main content and turns it into blocks
// (web_page_extract.h).
//
// Both are pure: no file, no state between calls; the only outside input is
// the source of new block ids. Both run in the capture's one-shot worker
// (the caller, the web card capture, comes with it); the walks are bounded
// (200,000 elements and depth 200 for the removal, 200,000 node visits and
// depth 200 for the blocks), so a page of 8 MiB costs bounded time and
// memory and no call depth beyond the block limit.

#include <functional>
#include <string>
#include <string_view>

#include "vardle_storage/page_capture/page_address.h"
#include "vardle_storage/page_capture/web_page_extract.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/outcome.h"

namespace vardle::page_capture {

// The page's text (UTF-8) from its bytes and the content type the server
// sent (or empty): a UTF-8 byte-order mark wins; else the content type's
// charset, else a `<meta … charset=…>` in the first 4,096 bytes; the
// Latin-1 family ("iso-8859-1", "latin1", "windows-1252", "cp1252",
// "us-ascii") decodes byte for byte, everything else as lenient UTF-8
// (malformed bytes become U+FFFD). Never fails.
std::string decodeWebPage(std::string_view bytes, std::string_view contentType);

// Source of the ids of new blocks; the default makes random UUIDs.
using BlockIdSource = std::function<std::string()>;

// The main content of the page text read from `address` (carrying the
// fragment of the address the user gave, which steers the content choice).
// FormatError "Webseite ist zu groß oder zu tief" when the content takes
// more than 200,000 node visits or is nested deeper than 200; nothing
// partial is returned. Nothing else fails.
WebPageExtract extractWebPage(std::string_view html, const PageAddress& address,
                              const BlockIdSource& newId = {});

// Both steps in a fresh one-shot worker (vardle_worker/one_shot.h), as the
// web card capture runs them: the bytes, content type and address are moved
// in, and `done` runs on the caller's loop with the extract or the failure
// (FormatError "Webseite ist zu groß oder zu tief"). Throws std::system_error
// when no thread can be started.
void extractWebPageInWorker(worker::Executor caller, std::string bytes, std::string contentType,
                            PageAddress address, std::function<void(worker::Outcome<WebPageExtract>)> done);

}  // namespace vardle::page_capture
