/*
 * Runs an HTTP proxy on the loopback interface that connects only where the address policy allows.
 * One thread accepts clients and starts a thread for each one within the connection limit. That
 * thread reads the request head, has the target judged, connects to a judged address and then
 * copies bytes both ways until the connection ends. Finished threads leave their id under the
 * shared mutex, and the accepting thread joins them on its next round. The waiting loops wake at
 * short intervals to look at the stop flag, which is how the destructor gets the threads to end.
 */
#include "page_capture_service/filtering_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qavro::page_capture {

namespace {

constexpr std::size_t kMaxHeadBytes = 64 << 10;
// How long one poll may wait, and so about how late a waiting loop notices `stop`.
constexpr int kTickMs = 250;
constexpr std::chrono::seconds kHeadTime{20};
constexpr std::chrono::seconds kIdleTime{60};
constexpr std::chrono::seconds kConnectTime{10};

// Closes its descriptor when it goes.
class OwnedSocket {
 public:
  explicit OwnedSocket(int fd = -1) : fd_(fd) {}
  ~OwnedSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedSocket(OwnedSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    // The descriptor held before moves into `other` and is closed when that one goes.
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Needs a blocking socket: a full send buffer on a non-blocking one would count as a failure.
// False means that part of the bytes may already have gone out.
bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool lowerEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::string> headerLines;  // without their line ends
};

std::optional<RequestHead> parseHead(std::string_view head) {
  RequestHead parsed;
  std::size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) break;
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    if (first) {
      const auto space = line.find(' ');
      const auto second = space == std::string_view::npos ? space : line.find(' ', space + 1);
      if (second == std::string_view::npos) return std::nullopt;
      parsed.method = std::string(line.substr(0, space));
      parsed.target = std::string(line.substr(space + 1, second - space - 1));
      parsed.version = std::string(line.substr(second + 1));
      first = false;
      continue;
    }
    parsed.headerLines.emplace_back(line);
  }
  if (first || parsed.target.empty()) return std::nullopt;
  return parsed;
}

// The headers a proxy consumes or that would keep the connection open.
bool droppedHeader(std::string_view line) {
  // A line without a colon is compared whole, as find gives npos and substr then takes everything.
  const std::string_view name = line.substr(0, line.find(':'));
  for (const std::string_view dropped :
       {"proxy-connection", "proxy-authorization", "connection", "keep-alive"})
    if (lowerEquals(name, dropped)) return true;
  return false;
}

// The origin form of an absolute "http://" target ("/" when it has no path).
std::string originForm(std::string_view target) {
  const auto authority = target.find("//");
  const auto path = authority == std::string_view::npos ? authority : target.find('/', authority + 2);
  if (path == std::string_view::npos) {
    const auto query = authority == std::string_view::npos ? authority : target.find('?', authority + 2);
    return query == std::string_view::npos ? "/" : "/" + std::string(target.substr(query));
  }
  return std::string(target.substr(path));
}

// Connects to one of the judged addresses (each checked again first); -1
// when none answers.
int connectChecked(const AddressPolicy& policy, const AddressJudgement& judgement,
                   const std::atomic<bool>& stop) {
  // A copy of each address, since the port is written into it and the judgement is const.
  for (sockaddr_storage address : judgement.addresses) {
    socklen_t length = 0;
    if (address.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<std::uint16_t>(judgement.port));
      length = sizeof(sockaddr_in);
    } else if (address.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port =
          htons(static_cast<std::uint16_t>(judgement.port));
      length = sizeof(sockaddr_in6);
    } else {
      continue;
    }
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    if (!policy.connectable(target)) continue;
    // Non-blocking, so that connect returns at once and the wait below can watch `stop` and the
    // time limit. The limit holds for one address; the next one starts with a new ten seconds.
    OwnedSocket socket(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) continue;
    if (::connect(socket.get(), target, length) != 0 && errno != EINPROGRESS) continue;
    const auto until = std::chrono::steady_clock::now() + kConnectTime;
    bool connected = false;
    while (!stop && std::chrono::steady_clock::now() < until) {
      pollfd ready{socket.get(), POLLOUT, 0};
      const int got = poll(&ready, 1, kTickMs);
      if (got < 0 && errno != EINTR) break;
      if (got <= 0) continue;
      int failure = 0;
      socklen_t size = sizeof failure;
      // Being writable only says that the attempt is over; SO_ERROR tells whether it succeeded.
      getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &size);
      connected = failure == 0;
      break;
    }
    if (!connected) continue;
    // Back to blocking mode, which `sendAll` relies on during the relay.
    fcntl(socket.get(), F_SETFL, fcntl(socket.get(), F_GETFL) & ~O_NONBLOCK);
    // Ownership passes to the caller; the sockets of failed attempts are closed by their
    // OwnedSocket.
    return socket.release();
  }
  return -1;
}

// Copies bytes both ways until a side closes, the idle limit or `stop`.
void relay(int client, int origin, const std::atomic<bool>& stop) {
  char buffer[64 << 10];
  auto last = std::chrono::steady_clock::now();
  while (!stop && std::chrono::steady_clock::now() - last < kIdleTime) {
    pollfd ready[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
    const int got = poll(ready, 2, kTickMs);
    if (got < 0 && errno != EINTR) return;
    if (got <= 0) continue;
    for (int side = 0; side < 2; ++side) {
      // A hangup or an error is read as well: recv then returns what is left, or the end that
      // stops the relay. Ignoring them would make poll return at once, over and over, until the
      // idle limit.
      if ((ready[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t read = ::recv(ready[side].fd, buffer, sizeof buffer, 0);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return;
      if (!sendAll(ready[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(read)))) return;
      // Traffic in either direction restarts the idle time for both, so a long download with a
      // silent client goes on.
      last = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace

struct FilteringProxy::State {
  // Held by reference: the policy must outlive the proxy and its threads.
  const AddressPolicy& policy;
  std::size_t maxConnections;
  OwnedSocket listener;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  // Guards `connections`, `ended` and `running`, which the accepting thread and the connection
  // threads both change.
  std::mutex mutex;
  std::list<std::thread> connections;
  std::list<std::thread::id> ended;
  std::size_t running = 0;
  std::thread accepting;

  State(const AddressPolicy& policy, std::size_t maxConnections)
      : policy(policy), maxConnections(maxConnections) {}

  // Reads the request head; nothing on a closed, slow or oversized one.
  std::optional<std::string> readHead(int client) const {
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + kHeadTime;
    char buffer[4096];
    // The time limit covers the whole head, so a client that sends one byte now and then cannot
    // stretch it. The result may hold bytes beyond the head, which `serve` passes on.
    while (!stop && std::chrono::steady_clock::now() < until) {
      if (bytes.find("\r\n\r\n") != std::string::npos) return bytes;
      if (bytes.size() > kMaxHeadBytes) return std::nullopt;
      pollfd ready{client, POLLIN, 0};
      const int got = poll(&ready, 1, kTickMs);
      if (got < 0 && errno != EINTR) return std::nullopt;
      if (got <= 0) continue;
      const ssize_t read = ::recv(client, buffer, sizeof buffer, 0);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return std::nullopt;
      bytes.append(buffer, static_cast<std::size_t>(read));
    }
    return std::nullopt;
  }

  // Owns the client for the whole exchange, so each return closes it. Where the target is not
  // allowed or not reachable, a tunnel gets a status line first and a plain request just sees the
  // connection close.
  void serve(OwnedSocket client) {
    const auto bytes = readHead(client.get());
    if (!bytes) return;
    const std::size_t headEnd = bytes->find("\r\n\r\n") + 4;
    const auto head = parseHead(std::string_view(*bytes).substr(0, headEnd));
    if (!head) return;
    const bool tunnel = head->method == "CONNECT";
    // A tunnel's target is "host:port"; its scheme only names the default port.
    const std::string url = tunnel ? "https://" + head->target + "/" : head->target;
    if (!tunnel && url.rfind("http://", 0) != 0) return;
    const AddressJudgement judgement = policy.judge(url);
    if (judgement.verdict != AddressVerdict::allowed) {
      if (tunnel) sendAll(client.get(), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // Connects to the addresses in the judgement and not to the name, so a lookup that changes in
    // between cannot lead elsewhere.
    const OwnedSocket origin(connectChecked(policy, judgement, stop));
    if (origin.get() < 0) {
      if (tunnel) sendAll(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    // What the client sent right behind its head is already out of the socket. It has to go to the
    // origin before the relay starts, or the start of a request body or of a TLS handshake would
    // be missing.
    const std::string_view rest = std::string_view(*bytes).substr(headEnd);
    if (tunnel) {
      if (!sendAll(client.get(), "HTTP/1.1 200 Connection Established\r\n\r\n")) return;
    } else {
      std::string forwarded = head->method + " " + originForm(head->target) + " " + head->version + "\r\n";
      for (const std::string& line : head->headerLines)
        if (!droppedHeader(line)) forwarded += line + "\r\n";
      // Asks the origin to close after its reply, which ends the relay. A connection kept open
      // would hold its thread and its place under the limit until the idle time is over.
      forwarded += "Connection: close\r\n\r\n";
      if (!sendAll(origin.get(), forwarded)) return;
    }
    if (!rest.empty() && !sendAll(origin.get(), rest)) return;
    relay(client.get(), origin.get(), stop);
  }

  // Joins the threads of connections that have ended.
  void reap() {
    std::list<std::thread> done;
    {
      std::lock_guard lock(mutex);
      for (const std::thread::id id : ended)
        for (auto it = connections.begin(); it != connections.end(); ++it)
          if (it->get_id() == id) {
            // Splicing moves the list node without touching the thread object. The joins then
            // happen outside the lock, so other connections can finish meanwhile.
            done.splice(done.end(), connections, it);
            break;
          }
      ended.clear();
    }
    for (std::thread& thread : done)
      thread.join();
  }

  void accept() {
    while (!stop) {
      reap();
      pollfd ready{listener.get(), POLLIN, 0};
      const int got = poll(&ready, 1, kTickMs);
      if (got <= 0) continue;
      OwnedSocket client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      std::lock_guard lock(mutex);
      // Over the limit the client is closed without an answer, as its OwnedSocket goes at the end
      // of this round.
      if (running >= maxConnections) continue;
      ++running;
      // Started with the mutex held: even a very short connection cannot report its end before its
      // thread is in the list.
      connections.emplace_back([this, owned = std::move(client)]() mutable {
        serve(std::move(owned));
        std::lock_guard finished(mutex);
        --running;
        ended.push_back(std::this_thread::get_id());
      });
    }
  }
};

FilteringProxy::FilteringProxy(const AddressPolicy& policy, std::size_t maxConnections)
    : state_(std::make_unique<State>(policy, maxConnections)) {
  OwnedSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads which it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  state_->listener = std::move(listener);
  state_->port = ntohs(address.sin_port);
  // Started last, as the thread reads the listener without a lock. It points to the State on the
  // heap, which stays until the destructor has joined the threads.
  state_->accepting = std::thread([state = state_.get()] { state->accept(); });
}

FilteringProxy::~FilteringProxy() {
  state_->stop = true;
  // The accepting thread goes first, so no connection can be added after the list is taken. It was
  // never started if the constructor could not listen.
  if (state_->accepting.joinable()) state_->accepting.join();
  std::list<std::thread> remaining;
  {
    std::lock_guard lock(state_->mutex);
    // Taken out under the lock but joined without it: a connection thread needs the mutex for its
    // last step, and joining while holding it would never end.
    remaining.swap(state_->connections);
  }
  for (std::thread& thread : remaining)
    thread.join();
}

// 0 when the constructor could not set up the listener.
std::uint16_t FilteringProxy::port() const { return state_->port; }

}  // namespace qavro::page_capture
