#pragma once

// The one way the application obtains the bytes of a web page: the host's
// channel "vardle/page_capture", which hands each request to the page
// capture program and passes its answer back.
//
//   "fetch"   {"url": the address, "maxBytes": 8388608}
//   "render"  {"url", "maxBytes": 8388608, "timeout": 25.0}
//
// The address goes out unchanged; which addresses are allowed, redirects
// and limits are the other side's and come back as error codes
// ("address_refused", "too_large", "timeout", "not_html", ...). The fetcher
// adds one code of its own, "unavailable": nothing handles the channel, the
// host answered with an error of its own ("BAD_ARGS", "UNAVAILABLE",
// "BAD_REPLY", ...) or with no map at all.
//
// Every reply is untrusted (`readPageCaptureReply`):
//   - "status" must be a number or missing; its integer part is the status
//     (0 when missing). A status that is no finite number within 0 to
//     2,147,483,647 is a malformed answer;
//   - "error" holding text fails with WebFetchException (that code, the
//     status); an "error" that is no text is ignored;
//   - "body" is taken when it is bytes (a text value), else empty; a body
//     longer than maxBytes fails with WebFetchException ("too_large", the
//     status);
//   - "finalUrl" and "contentType" must be text or missing (empty).
// A malformed answer fails with FormatError "Malformed page capture reply"
// (no WebFetchException: callers let it pass as an unexpected failure).
//
// Threads: user-interface thread; `done` runs once, there, perhaps before
// the call returns. Several calls may be outstanding; each answer belongs
// to its own call.

#include <cstdint>
#include <memory>
#include <string>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_platform_bridge/outcome.h"

namespace vardle::bridge {

inline constexpr char kPageCaptureChannelName[] = "vardle/page_capture";
// The byte limit of every request (8 MiB), pages and images alike.
inline constexpr std::int64_t kPageCaptureMaxBytes = 8'388'608;
// The time a rendering may take, in seconds (sent as a real number).
inline constexpr double kPageRenderTimeout = 25.0;
inline constexpr char kMalformedCaptureReply[] = "Malformed page capture reply";

struct WebFetchResult {
  std::int64_t status = 0;  // 0 when the reply carries none
  std::string finalUrl;
  std::string contentType;
  std::string body;  // the raw bytes
};

// A request that failed with an error code, and the HTTP status that came
// with it (0 when none). A recoverable failure, not a programming error.
class WebFetchException : public Error {
 public:
  WebFetchException(std::string error, std::int64_t status)
      : Error("WebFetchException(" + error + ", " + std::to_string(status) + ")"),
        error_(std::move(error)),
        status_(status) {}
  std::string_view typeName() const noexcept override { return "WebFetchException"; }
  const std::string& error() const noexcept { return error_; }
  std::int64_t status() const noexcept { return status_; }
  // "WebFetchException(<error>, <status>)", e.g. WebFetchException(timeout, 0).
  std::string toString() const { return what(); }

 private:
  std::string error_;
  std::int64_t status_;
};

class PageCaptureFetcher {
 public:
  virtual ~PageCaptureFetcher() = default;
  virtual void fetch(const std::string& url, Done<WebFetchResult> done) const = 0;
  virtual void render(const std::string& url, Done<WebFetchResult> done) const = 0;
};

// The fetcher over a transport's "vardle/page_capture" (the process's
// channels unless given). Holds nothing but the channel.
class PlatformPageCaptureFetcher final : public PageCaptureFetcher {
 public:
  explicit PlatformPageCaptureFetcher(std::shared_ptr<HostChannels> channels = processHostChannels());
  void fetch(const std::string& url, Done<WebFetchResult> done) const override;
  void render(const std::string& url, Done<WebFetchResult> done) const override;

 private:
  void call(const std::string& method, Json argument, Done<WebFetchResult> done) const;
  MethodChannel channel_;
};

// The process-wide fetcher, made over the process's channels on first use.
const PageCaptureFetcher& pageCaptureFetcher();

// One channel answer read as described above: the result, or
// WebFetchException, or FormatError "Malformed page capture reply".
WebFetchResult readPageCaptureReply(const Json& answer, std::int64_t maxBytes = kPageCaptureMaxBytes);

}  // namespace vardle::bridge
