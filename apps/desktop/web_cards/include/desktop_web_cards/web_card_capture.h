#pragma once

// Saving a web page into a web card: `captureWebPage` fetches (or renders)
// the card's address through the page capture fetcher, checks the reply,
// extracts the page's main content in a one-shot worker, loads its images
// and stores everything as vault assets (page_capture_store.h) in another
// one-shot worker. What comes back is the snapshot reference the caller
// adds to the card with `webCardWithSnapshot` and the editor core's web
// card update. The card itself is never touched here.
//
// Capture, in order:
//   1. the request address (`webCardRequestUri`); none: failure "Bitte eine
//      vollständige http- oder https-Adresse angeben." and no request;
//   2. the first load, rendered in mode `rendered`, plain otherwise; its
//      failures end the capture in every mode;
//   3. mode `automatic` only, when the first extract has fewer than 400
//      characters of text: a rendered load; a WebCaptureFailure of it keeps
//      the first silently; it replaces the first only with strictly more
//      text;
//   4. the images (`loadWebImages`);
//   5. storing: the final address (the request address when the reply has
//      none), the status (200 when the reply has none), the capture time,
//      "plain" or "rendered", the extract, the page bytes, the url trimmed.
// One load: fetch or render; a WebFetchException becomes a failure with
// `webStatusText` when its status is 400 or more, else `webFetchFailureText`;
// a reply of 400 or more fails with `webStatusText`; a plain reply whose
// content type (lower case) is neither empty nor names "html" or "xml"
// fails with "Unter dieser Adresse liegt keine Webseite."; the extraction
// sees the final address (else the request address) with the fragment of
// the card's url; its FormatError becomes "Die Seite ist zu groß oder zu
// verschachtelt.". Storing's FormatError "Webseite ist zu groß oder zu
// tief" becomes a failure with that text translated.
//
// Every expected failure reaches `done` as WebCaptureFailure with a
// translated message; anything else (a malformed host answer, a disk error
// while storing) passes through unchanged. A capture that fails before
// storing leaves the vault unchanged.
//
// Threads: started and completed on the user-interface thread (the loop of
// `WebCaptureSetup::ui`); `done` runs once, there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_platform_bridge/outcome.h"
#include "vardle_platform_bridge/page_capture_fetcher.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/event_loop.h"

namespace qavro::web_cards {

enum class WebCaptureMode { automatic, plain, rendered };
// "WebCaptureMode.auto", "WebCaptureMode.plain", "WebCaptureMode.rendered".
std::string toString(WebCaptureMode mode);

// An extract with fewer characters of text than this is thin.
inline constexpr std::int64_t kThinCaptureText = 400;
// The images of one capture together, at most (40 MiB).
inline constexpr std::int64_t kWebImageBudget = 41'943'040;
// Image requests outstanding at once.
inline constexpr int kWebImageLoops = 4;

struct WebCapture {
  vardle::Json reference;  // the snapshot reference of the stored capture
  std::string title;       // the extract's page title
  bool thin = false;       // fewer than 400 characters of text
  // Image sources of the page that were not saved: nothing loaded, over the
  // 40 MiB budget, or refused by the store (no supported type, over the
  // pixel or size limit).
  std::int64_t failedImages = 0;
};

// An expected failure of a capture, its message translated for the user.
class WebCaptureFailure : public vardle::Error {
 public:
  explicit WebCaptureFailure(const std::string& message) : Error(message) {}
  std::string_view typeName() const noexcept override { return "WebCaptureFailure"; }
  std::string message() const { return what(); }
};

struct WebCaptureSetup {
  vardle::worker::Executor ui;
  vardle::SharedFileSystem files;
  // The fetcher (the process-wide one unless a test gives its own); it must
  // outlive every capture.
  const vardle::bridge::PageCaptureFetcher* fetcher = nullptr;
  // The capture time; the system clock unless given.
  std::function<std::chrono::sys_time<std::chrono::microseconds>()> now;
};

void captureWebPage(const WebCaptureSetup& setup, WebCaptureMode mode, const std::string& url,
                    const std::string& vaultPath, vardle::bridge::Done<WebCapture> done);

// The bytes of each image source, one slot each, empty where nothing was
// kept. "data:" sources decode locally; others are fetched like a page
// (a status of 400 or more or a WebFetchException gives nothing; any other
// failure ends the load). Four requests run at once over a shared cursor; a
// slot is filled while the total of kept bytes stays within 40 MiB, in the
// order the bytes arrive. Bytes the store would refuse (`acceptable` false)
// are not kept and cost no budget.
void loadWebImages(const vardle::bridge::PageCaptureFetcher& fetcher, std::vector<std::string> sources,
                   vardle::bridge::Done<std::vector<std::optional<std::string>>> done);

// The messages of a failed request, translated.
std::string webFetchFailureText(const vardle::bridge::WebFetchException& failure);
std::string webStatusText(std::int64_t status);

// The address to request for a card's url: trimmed, an absolute http or
// https URI with a host, its fragment removed; none otherwise.
std::optional<std::string> webCardRequestUri(std::string_view url);
// The card address a typed or pasted text names: its normal form
// (web_link::normalizeWebLink, fragment kept) when that has a request
// address; none otherwise (mail links, other schemes, plain words, and an
// address with a user name or password, which the card would keep in the
// vault in the clear and the capture service refuses anyway).
std::optional<std::string> webCardAddress(std::string_view text);
// The host of an address in lower case; the url unchanged when it does not
// parse; empty for an address without host.
std::string webCardHost(std::string_view url);

// A web card's attributes ("url", "title", "snapshots", "current").
// The references under "snapshots" that are maps, in stored order.
std::vector<vardle::Json> webCardSnapshots(const vardle::Json& attrs);
// The first reference whose "id" is "current"; none when none matches.
std::optional<vardle::Json> webCardCurrent(const vardle::Json& attrs);
// A copy of the attributes with `reference` appended to "snapshots" and
// made "current", and "title" set when given.
vardle::JsonObject webCardWithSnapshot(const vardle::Json& attrs, const vardle::Json& reference,
                                       const std::optional<std::string>& title);

}  // namespace qavro::web_cards
