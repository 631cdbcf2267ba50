/*
 * Runs the whole path from page text to extract: parse, read the metadata, remove junk, choose the
 * content root, then feed that root to the block builder. The steps share one mutable tree, so
 * their order matters. A second entry point does the decoding and the extraction on a worker, and
 * the result can be turned into JSON.
 */
#include <optional>
#include <string>

#include "page_capture/page_block_builder.h"
#include "page_capture/page_junk_removal.h"
#include "page_capture/page_root_choice.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/page_capture/html_tree.h"
#include "vardle_storage/page_capture/web_page.h"
#include "vardle_worker/one_shot.h"

namespace vardle::page_capture {
namespace {

constexpr std::size_t kMaxPageTitle = 300;
constexpr std::size_t kMaxSiteName = 200;

// The cleaned `content` of the first `meta` whose `property` (else `name`)
// is `name` and whose content is not empty.
std::optional<std::string> metaContent(const html::HtmlDocument& document, std::string_view name) {
  for (const html::HtmlNode* meta : document.querySelectorAll("meta")) {
    // `name` is read only when `property` is absent; a `property` with another value hides a
    // matching `name`.
    std::string_view key = meta->attribute("property").value_or(meta->attribute("name").value_or(""));
    // Only the page's key is lower-cased, so callers must pass `name` in lower case.
    if (text::asciiLowerCase(key) != name) continue;
    std::string content = cleanPageText(meta->attribute("content").value_or(""));
    // Blank content does not end the search; a later tag with the same key may still supply the
    // value.
    if (!content.empty()) return content;
  }
  return std::nullopt;
}

// A missing element and a blank one both give an empty string, so callers can chain fallbacks on
// `empty()`.
std::string cleanTextOfFirst(const html::HtmlDocument& document, std::string_view selector) {
  const html::HtmlNode* found = document.querySelector(selector);
  return found == nullptr ? std::string() : cleanPageText(found->text());
}

std::optional<std::string> pageLanguage(const html::HtmlDocument& document) {
  const html::HtmlNode* root = document.querySelector("html");
  if (root == nullptr) return std::nullopt;
  const std::optional<std::string_view> lang = root->attribute("lang");
  if (!lang) return std::nullopt;
  // A `lang` of only white space counts as no language.
  const std::string_view trimmed = text::trimEcmaSpace(*lang);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string pageTitle(const html::HtmlDocument& document) {
  // The sources are tried in turn until one is not empty: `og:title`, the `title` element, then
  // the first `h1`.
  std::string title = metaContent(document, "og:title").value_or("");
  if (title.empty()) title = cleanTextOfFirst(document, "title");
  if (title.empty()) title = cleanTextOfFirst(document, "h1");
  return utf16::clip(title, kMaxPageTitle);
}

}  // namespace

WebPageExtract extractWebPage(std::string_view html, const PageAddress& address, const BlockIdSource& newId) {
  const std::unique_ptr<html::HtmlDocument> document = html::parseHtml(html);
  // Metadata is read before the junk goes, because removal may take the `h1` with it, for instance
  // one in a page-level `header`.
  std::optional<std::string> language = pageLanguage(*document);
  std::string title = pageTitle(*document);
  std::string siteName =
      utf16::clip(metaContent(*document, "og:site_name").value_or(address.host()), kMaxSiteName);
  PageBlockBuilder builder(address, newId);
  if (html::HtmlNode* body = document->body()) {
    // Has to come before the root is chosen: text lengths are measured on the tree as it then is,
    // and junk would count towards them. A fragment target inside removed junk is not found
    // either.
    removePageJunk(*document, *body);
    const std::optional<std::string> fragment =
        address.fragment() ? fragmentIdentifier(*address.fragment()) : std::nullopt;
    builder.visitContainer(pickContentRoot(*body, fragment), "paragraph", 0);
    builder.flush("paragraph");
  }
  // Also runs for a document without a body, which still yields an extract with its title, site
  // name and language.
  builder.finishAnchors();
  // The host is the last resort, applied after clipping, so the title limit does not touch it.
  if (title.empty()) title = address.host();
  return builder.finish(std::move(title), std::move(siteName), std::move(language));
}

void extractWebPageInWorker(worker::Executor caller, std::string bytes, std::string contentType,
                            PageAddress address, std::function<void(worker::Outcome<WebPageExtract>)> done) {
  // The closure owns the bytes, content type and address, since the caller's arguments are gone by
  // the time the work runs. The decoded text is a temporary that lives until `extractWebPage`
  // returns, which covers the view passed to it.
  worker::runOneShot(
      std::move(caller),
      [bytes = std::move(bytes), contentType = std::move(contentType), address = std::move(address)] {
        return extractWebPage(decodeWebPage(bytes, contentType), address);
      },
      std::move(done));
}

Json WebPageExtract::toJson() const {
  JsonArray roots;
  for (const std::string& id : rootBlockIds)
    roots.emplace_back(id);
  JsonArray sources;
  for (const std::string& source : images)
    sources.emplace_back(source);
  JsonObject out;
  out.set("title", title);
  out.set("siteName", siteName);
  // The key is set even without a language, with an empty `Json()` as its value, so the object has
  // the same keys either way.
  out.set("language", language ? Json(*language) : Json());
  out.set("rootBlockIds", std::move(roots));
  out.set("blocksById", blocksById);
  out.set("anchors", anchors);
  out.set("images", std::move(sources));
  out.set("textLength", textLength);
  out.set("truncated", truncated);
  return Json(std::move(out));
}

}  // namespace vardle::page_capture
