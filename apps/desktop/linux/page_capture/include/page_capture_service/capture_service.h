#pragma once

// The page capture program's request loop: reads request frames from its
// socket (capture_frames.h), runs each request and writes its one reply
// frame with the request's id.
//
// A request: "fetch" with "url" (text) and "maxBytes" (integer, limited to
// 1..64 MiB); "render" with "timeout" too (a real, limited to 2..60 s, 2 when
// not a number). The URL is judged by the address policy before anything is
// contacted: refused "address_refused", a name that does not resolve
// "unknown_host", an unreachable resolver "offline" (status 0). A "render"
// whose address passes goes to `ServiceSettings::render` (blocking the
// request's thread until its reply); without one it answers
// "render_unavailable". A request that is no map or names no known method
// gets an empty reply.
//
// At most `concurrentRequests` requests run at once (the rest wait, in
// order); look-ups and transfers run on those threads, never on the reading
// one. A page's body goes out while it arrives, in frames {"part": bytes}
// with the request's id, before the reply frame (whose "body" is the rest);
// the parts of a request that ends in a failure reply are void. Frames go
// out whole, one at a time.
//
// `serveRequests` returns when the socket is closed or sends a frame that is
// not one (too long, too short): requests still waiting are dropped, running
// transfers are stopped (within about a second) and their threads joined.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "page_capture_service/address_policy.h"
#include "page_capture_service/capture_frames.h"
#include "page_capture_service/page_fetch.h"

namespace qavro::page_capture {

inline constexpr std::int64_t kMaxBytesLimit = 64LL << 20;

// The fixed user agent and the Accept value of every fetch.
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15";
inline constexpr const char* kFetchAccept = "text/html,application/xhtml+xml,image/*;q=0.9,*/*;q=0.5";

// Renders one page whose address the policy allowed and answers its reply;
// called on a request's thread, blocks until the reply. Once `stop` is set
// it answers soon ("network").
using PageRenderer = std::function<CaptureMap(const std::string& url, std::int64_t maxBytes, double timeout,
                                              const std::atomic<bool>* stop)>;

struct ServiceSettings {
  AddressPolicySettings policy;
  PageRenderer render;
  FetchLimits limits;
  std::string acceptLanguage;
  std::size_t concurrentRequests = 8;
};

std::int64_t clampMaxBytes(std::int64_t maxBytes);
// Not a number gives 2.
double clampTimeout(double seconds);

// Answers one request map (the whole work of a request).
CaptureMap answerRequest(const CaptureMap& request, const AddressPolicy& policy,
                         const ServiceSettings& settings, const std::atomic<bool>* stop = nullptr);

// Serves `socket` until it closes; the socket stays open.
void serveRequests(int socket, const ServiceSettings& settings);

}  // namespace qavro::page_capture
