/*
 * Answers page requests that arrive as frames on one socket. serveRequests reads the frames and
 * queues them, runner threads take them off, and answerRequest passes each to the fetch or the
 * render path, where the address policy judges the URL first. Replies carry the id of their
 * request, because runners finish in their own order and a fetched body may go out in several
 * frames. The runners share the socket, the policy and one stop flag, all owned by serveRequests,
 * so it joins them before it returns.
 */
#include "page_capture_service/capture_service.h"

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qavro::page_capture {

namespace {

// False on an error and at the end of the stream, even when some of the bytes came. A count of
// zero succeeds without reading, as for an empty payload.
bool readAll(int socket, char* into, std::size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(socket, into, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int socket, const char* from, std::size_t count) {
  while (count > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error here, instead of a SIGPIPE that
    // would by default end the process.
    const ssize_t put = ::send(socket, from, count, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    from += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

struct PendingRequest {
  std::uint64_t id = 0;
  std::string payload;
};

// The requests read but not yet taken by a runner, oldest first.
class RequestQueue {
 public:
  void push(PendingRequest request) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(request));
    }
    changed_.notify_one();
  }
  // Drops what still waits; `take` answers nothing from now on.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiting_.clear();
    }
    changed_.notify_all();
  }
  // Nothing once closed and empty.
  std::optional<PendingRequest> take() {
    std::unique_lock lock(mutex_);
    // The condition is tested under the lock, so a wakeup without work goes back to waiting. As
    // `close` also clears the queue, finding it empty after the wait means closed.
    changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
    if (waiting_.empty()) return std::nullopt;
    PendingRequest request = std::move(waiting_.front());
    waiting_.pop_front();
    return request;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PendingRequest> waiting_;
  bool closed_ = false;
};

// The failure reply of an address the policy did not allow; nothing when it did.
std::optional<CaptureMap> refusal(const AddressJudgement& judgement) {
  switch (judgement.verdict) {
    case AddressVerdict::allowed:
      return std::nullopt;
    case AddressVerdict::unknownHost:
      return failureReply("unknown_host", 0);
    case AddressVerdict::resolverUnreachable:
      return failureReply("offline", 0);
    case AddressVerdict::refused:
      break;
  }
  // Reached for `refused`, and for a verdict the switch does not list.
  return failureReply("address_refused", 0);
}

CaptureMap answerFetch(const std::string& url, std::int64_t maxBytes, const AddressPolicy& policy,
                       const ServiceSettings& settings, const std::atomic<bool>* stop, const BodySink& sink) {
  const AddressJudgement judgement = policy.judge(url);
  if (auto refused = refusal(judgement)) return std::move(*refused);
  const FetchHeaders headers{kUserAgent, kFetchAccept, settings.acceptLanguage};
  // The judgement goes along, so the first request uses the addresses just judged instead of
  // judging the URL again.
  return fetchPage(policy, judgement, url, clampMaxBytes(maxBytes), headers, settings.limits, stop, sink);
}

// The request's "timeout": a real, or an integer; not a number otherwise.
double timeoutOf(const CaptureMap& request) {
  const auto found = request.find("timeout");
  if (found == request.end()) return std::nan("");
  if (const auto* real = std::get_if<double>(&found->second)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&found->second)) return static_cast<double>(*integer);
  return std::nan("");
}

CaptureMap answerRender(const std::string& url, const CaptureMap& request, std::int64_t maxBytes,
                        const AddressPolicy& policy, const ServiceSettings& settings,
                        const std::atomic<bool>* stop) {
  // Asked before looking for a renderer, so a refused address is reported as such even where
  // rendering is unavailable.
  if (auto refused = refusal(policy.judge(url))) return std::move(*refused);
  if (!settings.render) return failureReply("render_unavailable", 0);
  return settings.render(url, clampMaxBytes(maxBytes), clampTimeout(timeoutOf(request)), stop);
}

}  // namespace

std::int64_t clampMaxBytes(std::int64_t maxBytes) {
  return std::clamp<std::int64_t>(maxBytes, 1, kMaxBytesLimit);
}

double clampTimeout(double seconds) {
  // Tested first because std::min(60.0, NaN) gives 60: a request without a timeout would get the
  // longest one, not the shortest. Numbers are held in range, so 0.5 becomes 2 and 90 becomes 60.
  if (std::isnan(seconds)) return 2.0;
  return std::max(2.0, std::min(60.0, seconds));
}

CaptureMap answerRequest(const CaptureMap& request, const AddressPolicy& policy,
                         const ServiceSettings& settings, const std::atomic<bool>* stop,
                         const BodySink& sink) {
  const std::string* method = textAt(request, "method");
  const std::string* url = textAt(request, "url");
  const auto maxBytes = integerAt(request, "maxBytes");
  // An incomplete or unknown request gives an empty map, which serveRequests sends as a frame with
  // an empty payload.
  if (method == nullptr || url == nullptr || !maxBytes) return {};
  if (*method == "fetch") return answerFetch(*url, *maxBytes, policy, settings, stop, sink);
  if (*method == "render") return answerRender(*url, request, *maxBytes, policy, settings, stop);
  return {};
}

void serveRequests(int socket, const ServiceSettings& settings) {
  const AddressPolicy policy(settings.policy);
  RequestQueue queue;
  std::atomic<bool> stop{false};
  // Held for a whole frame: send may take it in parts, and two runners writing at once would mix
  // their frames.
  std::mutex writing;
  const auto runRequests = [&] {
    while (auto request = queue.take()) {
      const auto decoded = decodeMap(request->payload);
      const BodySink sendPiece = [&, id = request->id](std::string_view piece) {
        const std::string part = encodeMapFrame(id, CaptureMap{{"part", CaptureBytes{std::string(piece)}}});
        std::lock_guard lock(writing);
        writeAll(socket, part.data(), part.size());
      };
      const CaptureMap reply =
          decoded ? answerRequest(*decoded, policy, settings, &stop, sendPiece) : CaptureMap{};
      const std::string frame =
          reply.empty() ? encodeFrame(request->id, "") : encodeMapFrame(request->id, reply);
      {
        std::lock_guard lock(writing);
        writeAll(socket, frame.data(), frame.size());
      }
      // What a large page took goes back to the system between requests.
      if (frame.size() > (1u << 20)) malloc_trim(0);
    }
  };
  std::vector<std::thread> runners;
  // Even a setting of zero starts one runner; without it requests would queue up unanswered.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, settings.concurrentRequests); ++i)
    runners.emplace_back(runRequests);

  std::string header(kFrameHeaderBytes, '\0');
  while (readAll(socket, header.data(), header.size())) {
    const auto frame = readFrameHeader(header);
    // Requests are small: a longer frame is no request of the host's.
    if (!frame || frame->length > (1u << 20)) break;
    // The length counts eight bytes that are not read here: a length of 108 leaves 100 bytes of
    // payload.
    PendingRequest request{frame->id, std::string(frame->length - 8, '\0')};
    if (!readAll(socket, request.payload.data(), request.payload.size())) break;
    queue.push(std::move(request));
  }
  // Closing wakes the runners that wait for work, and the flag tells the busy ones to give up.
  // Both come before the joins, which would otherwise wait for runners that have no reason to end.
  queue.close();
  stop = true;
  for (std::thread& runner : runners)
    runner.join();
}

}  // namespace qavro::page_capture
