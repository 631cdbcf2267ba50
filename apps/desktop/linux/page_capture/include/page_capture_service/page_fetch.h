#pragma once

// One HTTP GET of a public page (libcurl), answered with one reply map
// (capture_frames.h).
//
// The transfer sends exactly the headers "User-Agent", "Accept" and
// "Accept-Language" (besides those HTTP itself needs: host, accepted
// encodings), no cookies, no Referer and no credentials, and uses no proxy,
// no cache and no stored state. It connects only to the addresses the
// policy judged (the name is never looked up again for that connection), and
// checks each address once more when the socket is opened. Redirects are
// followed by hand: at most `maxRedirects`, each target judged by the policy
// first; a refused one ends the fetch with "redirect_refused" before anything
// of it is requested. Compressed bodies are decoded and the decoded bytes
// count against `maxBytes`.
//
// Replies: HTTP statuses of 400 and above are success replies; failures are
// "address_refused" (the first address refused at connect time),
// "redirect_refused", "too_large" (announced length or received bytes above
// `maxBytes`, with the response's status), "timeout" (the whole transfer
// past `total`, or no byte for `idle`), "offline", "unknown_host", "tls" and
// "network" (status 0).
//
// Threads: runs on the calling thread and blocks until the reply; fetches on
// different threads do not interact.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "page_capture_service/address_policy.h"
#include "page_capture_service/capture_frames.h"

namespace qavro::page_capture {

struct FetchLimits {
  std::chrono::milliseconds total{60'000};
  std::chrono::milliseconds idle{20'000};
  int maxRedirects = 5;
};

struct FetchHeaders {
  std::string userAgent;
  std::string accept;
  std::string acceptLanguage;
};

// Takes the pieces of the final response's body while they arrive.
using BodySink = std::function<void(std::string_view piece)>;

// Fetches `url`, whose address `first` judged allowed. Once `stop` is set
// the transfer ends within about a second with "network". With a `sink`, the
// final response's body goes to it in pieces of 512 KiB as it arrives, and
// a success reply's "body" holds only the rest; the pieces count only when
// the reply is a success (a later failure makes them void).
CaptureMap fetchPage(const AddressPolicy& policy, const AddressJudgement& first, std::string url,
                     std::int64_t maxBytes, const FetchHeaders& headers, const FetchLimits& limits,
                     const std::atomic<bool>* stop = nullptr, const BodySink& sink = {});

// The "Accept-Language" value of a language list: "de_DE:en_US:fr" (LANGUAGE
// form) or "de_DE.UTF-8" (LANG form) gives "de-DE,en-US,fr"; at most three;
// "C" and "POSIX" count as none.
std::string acceptLanguageOf(std::string_view languages);

}  // namespace qavro::page_capture
