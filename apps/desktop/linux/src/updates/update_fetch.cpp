/*
 * Downloads one address into memory with libcurl, blocking the caller until the transfer ends or
 * fails. fetchUpdateBytes sets up a fresh handle, and curl hands each received piece to collect,
 * which appends it to the result's body through the Sink. A size cap and a time limit bound the
 * transfer, and the outcome is settled from the overflow flag, the curl result and the HTTP
 * status, in that order.
 */
#include "desktop_host/update_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace qavro::host::updates {
namespace {

struct Sink {
  std::string* body;
  std::size_t maxBytes;
  bool overflow = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // A piece that fills the body exactly is still taken: with a cap of 100 and 90 bytes held, 10
  // more pass and 11 set the flag.
  if (sink->body->size() + bytes > sink->maxBytes) {
    sink->overflow = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Fetched fetchUpdateBytes(const std::string& address, const FetchLimits& limits) {
  initialiseCurlOnce();
  Fetched fetched;
  const bool loopback = address.starts_with("http://127.0.0.1:");
  if (!address.starts_with("https://") && !loopback) return fetched;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return fetched;
  Sink sink{&fetched.body, limits.maxBytes};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
  // An https address cannot be redirected down to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Qavro updater");
  if (loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.httpStatus);
  // Returning 0 from collect makes curl report a write error, so the size check has to come before
  // the general failure check.
  if (sink.overflow || result == CURLE_FILESIZE_EXCEEDED) {
    fetched.outcome = Fetched::Outcome::tooLarge;
  } else if (result != CURLE_OK) {
    fetched.outcome = Fetched::Outcome::failed;
  } else if (fetched.httpStatus != 200) {
    fetched.outcome = Fetched::Outcome::status;
  } else {
    fetched.outcome = Fetched::Outcome::ok;
  }
  // Partial data and error pages are dropped; httpStatus and outcome still tell what happened.
  if (!fetched.ok()) fetched.body.clear();
  return fetched;
}

}  // namespace qavro::host::updates
