/*
 * Asks the host to fetch or render a web page and turns its reply map into a WebFetchResult or an
 * exception. Both requests go through one helper, which reports a missing handler and a host error
 * alike as "unavailable" with status 0. Successful answers are then checked field by field, where
 * some wrong kinds fail and others are ignored.
 */
#include "vardle_platform_bridge/page_capture_fetcher.h"

#include <cmath>

namespace vardle::bridge {

namespace {

// Equals 2^31 - 1, which a double holds exactly, so the one constant bounds both integer and
// floating-point replies.
constexpr double kLargestHttpStatus = 2'147'483'647.0;

[[noreturn]] void malformedCaptureReply() { throw FormatError(kMalformedCaptureReply); }

std::int64_t replyStatus(const JsonObject& reply) {
  const Json* status = reply.find("status");
  if (status == nullptr) return 0;
  if (status->isInt()) {
    if (status->asInt() < 0 || status->asInt() > static_cast<std::int64_t>(kLargestHttpStatus))
      malformedCaptureReply();
    return status->asInt();
  }
  if (!status->isDouble()) malformedCaptureReply();
  const double value = std::trunc(status->asDouble());
  // Must come before the cast, since converting NaN, an infinity or a value out of range to an
  // integer is undefined.
  if (!std::isfinite(value) || value < 0 || value > kLargestHttpStatus) malformedCaptureReply();
  return static_cast<std::int64_t>(value);
}

// An absent key gives empty text; any other kind, null included, is a malformed reply.
std::string replyText(const JsonObject& reply, const char* key) {
  const Json* value = reply.find(key);
  if (value == nullptr) return {};
  if (!value->isString()) malformedCaptureReply();
  return value->asString();
}

}  // namespace

WebFetchResult readPageCaptureReply(const Json& answer, std::int64_t maxBytes) {
  if (!answer.isObject()) throw WebFetchException("unavailable", 0);
  const JsonObject& reply = answer.asObject();
  // Read before the error so that the exception can carry it; a malformed status therefore wins
  // over a reported error.
  const std::int64_t status = replyStatus(reply);
  // An `error` that is not text is ignored and the rest of the reply is read as a success.
  if (const Json* error = reply.find("error"); error != nullptr && error->isString())
    throw WebFetchException(error->asString(), status);
  WebFetchResult result;
  result.status = status;
  if (const Json* body = reply.find("body"); body != nullptr && body->isString()) {
    // The limit is inclusive: a body of exactly maxBytes passes. A body that is absent or not text
    // leaves the result's body empty, unlike the stricter text fields below.
    if (static_cast<std::int64_t>(body->asString().size()) > maxBytes)
      throw WebFetchException("too_large", status);
    result.body = body->asString();
  }
  result.finalUrl = replyText(reply, "finalUrl");
  result.contentType = replyText(reply, "contentType");
  return result;
}

PlatformPageCaptureFetcher::PlatformPageCaptureFetcher(std::shared_ptr<HostChannels> channels)
    : channel_(std::move(channels), kPageCaptureChannelName) {}

void PlatformPageCaptureFetcher::fetch(const std::string& url, Done<WebFetchResult> done) const {
  JsonObject argument;
  argument.set("url", Json(url));
  // The host is told the limit, and readPageCaptureReply still measures the body that comes back.
  argument.set("maxBytes", Json(kPageCaptureMaxBytes));
  call("fetch", Json(std::move(argument)), std::move(done));
}

void PlatformPageCaptureFetcher::render(const std::string& url, Done<WebFetchResult> done) const {
  JsonObject argument;
  argument.set("url", Json(url));
  argument.set("maxBytes", Json(kPageCaptureMaxBytes));
  argument.set("timeout", Json(kPageRenderTimeout));
  call("render", Json(std::move(argument)), std::move(done));
}

void PlatformPageCaptureFetcher::call(const std::string& method, Json argument,
                                      Done<WebFetchResult> done) const {
  channel_.invoke(method, std::move(argument), [done = std::move(done)](Outcome<Json> reply) {
    if (!reply.ok()) {
      // Rethrown to choose by type; anything but the two channel errors is passed on unchanged.
      try {
        std::rethrow_exception(reply.error());
      } catch (const MissingHandlerError&) {
        if (done)
          done(
              Outcome<WebFetchResult>::failure(std::make_exception_ptr(WebFetchException("unavailable", 0))));
        return;
      } catch (const HostCallError&) {
        if (done)
          done(
              Outcome<WebFetchResult>::failure(std::make_exception_ptr(WebFetchException("unavailable", 0))));
        return;
      } catch (...) {
        if (done) done(Outcome<WebFetchResult>::failure(std::current_exception()));
        return;
      }
    }
    // Reading the reply can throw, so it runs inside completeWith and not directly in the
    // channel's callback.
    completeWith<WebFetchResult>(done, [&] { return readPageCaptureReply(reply.get()); });
  });
}

const PageCaptureFetcher& pageCaptureFetcher() {
  // Built at the first call and shared by all later ones; the language guarantees a single
  // initialisation even when threads race.
  static const PlatformPageCaptureFetcher fetcher;
  return fetcher;
}

}  // namespace vardle::bridge
