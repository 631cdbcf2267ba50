/*
 * Fetches one page with libcurl and follows redirects itself, so that the policy judges every new
 * target before a connection is made. Each round of fetchPage builds a new Hop and a new curl
 * handle, runs the transfer and reads from the Hop's flags why it ended. The curl callbacks fill
 * that Hop and stop the transfer on a redirect, an oversized body, silence or a refused address.
 * All rounds share one deadline, and a body is handed on in pieces when the caller gives a sink.
 */
#include "page_capture_service/page_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace qavro::page_capture {

namespace {

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// Folds ASCII letters only, so the result does not depend on the locale.
bool startsWithIgnoringCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(head[i])) return false;
  }
  return true;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool redirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The size of the pieces a body is handed on in while it arrives.
constexpr curl_off_t kPiece = 512 << 10;

// One request of the chain: the state its callbacks share.
struct Hop {
  const AddressPolicy* policy = nullptr;
  std::int64_t maxBytes = 0;
  CURL* easy = nullptr;
  std::string body;  // received and not yet handed to `sink`
  // Counts the whole body, including pieces already handed on, so clearing `body` does not reset
  // the size limit.
  std::int64_t received = 0;
  const BodySink* sink = nullptr;
  long status = 0;
  bool headersDone = false;
  std::string contentType;
  std::string location;
  bool redirect = false;
  bool tooLarge = false;
  bool refusedAtConnect = false;
  bool idleTooLong = false;
  const std::atomic<bool>* stop = nullptr;
  std::chrono::steady_clock::duration idleLimit{};
  std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();
  curl_off_t bytesSeen = 0;

  // A new header block (after 1xx or at the start) forgets the last one's.
  void headerLine(std::string_view line) {
    // A status line starts a block. Without the reset, a Location from an interim reply could turn
    // the final one into a redirect.
    if (startsWithIgnoringCase(line, "HTTP/")) {
      contentType.clear();
      location.clear();
      return;
    }
    // 13 is the length of "content-type:", as 9 is that of "location:" below. Of a repeated header
    // the last one counts.
    if (startsWithIgnoringCase(line, "content-type:")) contentType = trimmed(line.substr(13));
    if (startsWithIgnoringCase(line, "location:")) location = trimmed(line.substr(9));
  }

  // The end of one header block; false stops the transfer.
  bool headersEnded() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim reply such as 103 is not the answer; the transfer goes on to the next block.
    if (code >= 100 && code < 200) return true;
    status = code;
    headersDone = true;
    // A redirect status without a Location is treated as an ordinary page, body included. With
    // one, the transfer stops here, so the body of a redirect never reaches the sink.
    if (redirectStatus(code) && !location.empty()) {
      redirect = true;
      return false;
    }
    // Stays negative when the server announces no length; then only the count in `onBody` enforces
    // the limit.
    curl_off_t announced = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > maxBytes) {
      tooLarge = true;
      return false;
    }
    // A body of announced length grows in place, without copies.
    if (announced > 0)
      body.reserve(static_cast<std::size_t>(sink != nullptr ? std::min(announced, kPiece) : announced));
    return true;
  }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::string_view line(data, size * count);
  // The empty line ends the block. Returning fewer bytes than were given makes curl abort, and the
  // flags in the Hop tell fetchPage why.
  if (line == "\r\n" || line == "\n") return hop->headersEnded() ? size * count : 0;
  hop->headerLine(line);
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t bytes = size * count;
  // Tested before the bytes are kept: with a limit of 1000 and 900 received, a block of 200 is
  // dropped whole. Pieces handed on earlier stay with the sink, so a receiver may see parts and
  // then "too_large".
  if (hop->received + static_cast<std::int64_t>(bytes) > hop->maxBytes) {
    hop->tooLarge = true;
    return 0;
  }
  hop->received += static_cast<std::int64_t>(bytes);
  hop->body.append(data, bytes);
  // A piece has at least 524288 bytes. What remains at the end stays in `body` and goes out with
  // the final reply.
  if (hop->sink != nullptr && static_cast<curl_off_t>(hop->body.size()) >= kPiece) {
    (*hop->sink)(hop->body);
    hop->body.clear();
  }
  return bytes;
}

// Ends a transfer that has received nothing for the idle limit.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* hop = static_cast<Hop*>(user);
  // Sets no flag, so a stopped fetch ends as "network" through `transportCode`.
  if (hop->stop != nullptr && hop->stop->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  // Bytes in either direction count as progress. The clock starts with the Hop, so time spent
  // connecting counts as silence too.
  if (received + sent != hop->bytesSeen) {
    hop->bytesSeen = received + sent;
    hop->lastProgress = now;
    return 0;
  }
  if (now - hop->lastProgress < hop->idleLimit) return 0;
  hop->idleTooLong = true;
  return 1;
}

// curl calls this before it opens a socket, with the address it is about to use. It is the last
// check before connecting and also covers address literals, which are not pinned.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* hop = static_cast<Hop*>(user);
  if (!hop->policy->connectable(&address->addr)) {
    hop->refusedAtConnect = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool addressLiteral(const std::string& host) {
  in_addr inet{};
  return (!host.empty() && host.front() == '[') || inet_pton(AF_INET, host.c_str(), &inet) == 1;
}

// "name:port:addr,addr": the connection goes to the judged addresses only.
// Address literals are not looked up at all.
std::string pinnedAddresses(const AddressJudgement& judgement) {
  const std::string& host = judgement.url.host;
  std::string entry = host + ":" + std::to_string(judgement.port) + ":";
  bool first = true;
  for (const sockaddr_storage& address : judgement.addresses) {
    const std::string text = addressText(reinterpret_cast<const sockaddr*>(&address));
    // The flag and not the position decides about the comma, so a skipped first address leaves no
    // comma in front. One address of each family on port 443 gives "name:443:v4,[v6]".
    if (text.empty()) continue;
    if (!first) entry += ",";
    entry += address.ss_family == AF_INET6 ? "[" + text + "]" : text;
    first = false;
  }
  return entry;
}

std::string transportCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return "offline";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "unknown_host";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "tls";
    default:
      // Also takes failed connections and transfers aborted by a callback without a flag.
      return "network";
  }
}

// curl does not copy the two lists, so they are kept together with the handle that uses them.
struct Transfer {
  Easy easy;
  HeaderList headers;
  HeaderList pinned;
};

// Sets up one request of the chain; nothing when curl cannot.
std::optional<Transfer> prepare(Hop& hop, const std::string& url, const AddressJudgement& judgement,
                                const FetchHeaders& fetchHeaders, const FetchLimits& limits,
                                std::chrono::milliseconds remaining) {
  Transfer transfer{Easy(curl_easy_init()), nullptr, nullptr};
  CURL* easy = transfer.easy.get();
  if (easy == nullptr) return std::nullopt;
  hop.easy = easy;
  curl_slist* list = nullptr;
  // curl_slist_append copies the text, so the temporary strings may go at the end of the line.
  list = curl_slist_append(list, ("User-Agent: " + fetchHeaders.userAgent).c_str());
  list = curl_slist_append(list, ("Accept: " + fetchHeaders.accept).c_str());
  // "Name;" sends the header with an empty value.
  list = curl_slist_append(list, fetchHeaders.acceptLanguage.empty()
                                     ? "Accept-Language;"
                                     : ("Accept-Language: " + fetchHeaders.acceptLanguage).c_str());
  transfer.headers.reset(list);
  if (!addressLiteral(judgement.url.host)) {
    transfer.pinned.reset(curl_slist_append(nullptr, pinnedAddresses(judgement).c_str()));
    if (!transfer.pinned) return std::nullopt;
  }
  if (!transfer.headers) return std::nullopt;

  // At least 1, because curl reads 0 as no limit of ours: no total timeout at all, and its own
  // default for connecting.
  const long idleMs = static_cast<long>(std::max<std::int64_t>(1, limits.idle.count()));
  const long remainingMs = static_cast<long>(std::max<std::int64_t>(1, remaining.count()));
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl must not follow redirects itself; it would go to the next host without asking the policy.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Matches every host, so no proxy is used and `onOpenSocket` sees the address of the page's host
  // and not that of a proxy.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
  if (transfer.pinned) curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.pinned.get());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps curl from using signals for its timeouts, which does not work when several threads fetch
  // at once.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remainingMs);
  // The shorter of the two: with 15000 ms of idle time and 4000 ms left in total, connecting may
  // take 4000 ms.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min(remainingMs, idleMs));
  hop.idleLimit = limits.idle;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &hop);
  return transfer;
}

}  // namespace

CaptureMap fetchPage(const AddressPolicy& policy, const AddressJudgement& first, std::string url,
                     std::int64_t maxBytes, const FetchHeaders& headers, const FetchLimits& limits,
                     const std::atomic<bool>* stop, const BodySink& sink) {
  // Fixed once for the whole chain: redirects use up the same time and do not renew it.
  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  AddressJudgement judgement = first;
  for (int redirects = 0;; ++redirects) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return failureReply("timeout", 0);
    // Declared before the transfer, so it outlives the curl handle that points to it.
    Hop hop;
    hop.policy = &policy;
    hop.maxBytes = maxBytes;
    hop.stop = stop;
    hop.sink = sink ? &sink : nullptr;
    auto transfer = prepare(hop, url, judgement, headers, limits, remaining);
    if (!transfer) return failureReply("network", 0);
    const CURLcode code = curl_easy_perform(transfer->easy.get());

    // The flags come before curl's own code: a transfer stopped by a callback also returns an
    // error, and reading that first would report a redirect or an oversized page as "network".
    if (hop.refusedAtConnect) return failureReply(redirects == 0 ? "address_refused" : "redirect_refused", 0);
    if (hop.tooLarge) return failureReply("too_large", hop.status);
    if (hop.idleTooLong) return failureReply("timeout", 0);
    if (hop.redirect) {
      // With a limit of 3, the redirects seen in rounds 0, 1 and 2 are followed and a fourth is
      // refused.
      if (redirects + 1 > limits.maxRedirects) return failureReply("redirect_refused", 0);
      auto next = resolveReference(url, hop.location);
      if (!next) return failureReply("redirect_refused", 0);
      // Replaces the judgement together with the URL below, so the next round pins the addresses
      // of the new host and not those of the last one.
      judgement = policy.judge(*next);
      if (judgement.verdict != AddressVerdict::allowed) return failureReply("redirect_refused", 0);
      url = std::move(*next);
      continue;
    }
    if (code != CURLE_OK) return failureReply(transportCode(code), 0);
    if (!hop.headersDone) return failureReply("network", 0);
    char* effective = nullptr;
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
    // With a sink, this body is only the rest after the last piece; without one it is the whole
    // page.
    return successReply(hop.status, effective != nullptr ? effective : "", std::move(hop.contentType),
                        std::move(hop.body));
  }
}

// Turns a colon-separated locale list into header form: "de_DE.UTF-8:C:en_US" gives "de-DE,en-US".
// Encoding and modifier are cut off, and an empty result is possible.
std::string acceptLanguageOf(std::string_view languages) {
  std::string value;
  int taken = 0;
  while (!languages.empty() && taken < 3) {
    const auto colon = languages.find(':');
    std::string_view entry = languages.substr(0, colon);
    languages = colon == std::string_view::npos ? std::string_view() : languages.substr(colon + 1);
    entry = entry.substr(0, entry.find_first_of(".@"));
    // Skipped entries do not count towards the three that are taken.
    if (entry.empty() || entry == "C" || entry == "POSIX") continue;
    std::string tag(entry);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (!value.empty()) value += ",";
    value += tag;
    ++taken;
  }
  return value;
}

}  // namespace qavro::page_capture
