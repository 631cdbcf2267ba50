#pragma once

// Fetching the update feed and its signature over HTTPS with libcurl (or
// plain HTTP to 127.0.0.1, the loopback form tests use). At most
// `maxBytes` are taken (a larger body fails), the whole transfer ends after
// `timeout`, at most five redirects are followed and only to https (or to
// the same loopback form), no cookies, no proxy from the environment for
// the loopback form. Blocks the calling thread: the updater runs it in a
// one-shot job.

#include <chrono>
#include <cstddef>
#include <string>

namespace qavro::host::updates {

struct FetchLimits {
  std::size_t maxBytes = 1024 * 1024;
  std::chrono::milliseconds timeout{20000};
};

struct Fetched {
  enum class Outcome { ok, failed, tooLarge, status };
  Outcome outcome = Outcome::failed;
  long httpStatus = 0;
  std::string body;
  bool ok() const { return outcome == Outcome::ok; }
};

Fetched fetchUpdateBytes(const std::string& address, const FetchLimits& limits = {});

}  // namespace qavro::host::updates
