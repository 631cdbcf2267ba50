#include "desktop_host/page_capture_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <vector>

#include "page_capture_service/capture_frames.h"
#include "page_capture_service/capture_service.h"

namespace qavro::host {

using vardle::Json;
using vardle::bridge::Answer;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
namespace service = page_capture;

namespace {

constexpr std::chrono::milliseconds kFetchTime{60'000};

ChannelReply failure(const char* code) { return ChannelReply::error(code, ""); }

// How long a program whose socket was closed may take to end by itself.
constexpr std::chrono::milliseconds kEndingTime{300};

// Whether `pid` ended (and was reaped) within `wait`.
bool endedWithin(pid_t pid, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    ::usleep(5'000);
  }
}

// A piece of a page's body that comes before its reply; nothing when the
// frame is none.
std::optional<std::string> bodyPart(std::optional<service::CaptureMap>& decoded) {
  if (!decoded || decoded->size() != 1) return std::nullopt;
  auto* part = std::get_if<service::CaptureBytes>(&decoded->begin()->second);
  if (decoded->begin()->first != "part" || part == nullptr) return std::nullopt;
  return std::move(part->data);
}

// The program's reply as the application reads it, the body after the
// pieces that came before it; nothing when it is none.
std::optional<Json> replyMap(std::optional<service::CaptureMap> decoded, std::string pieces) {
  if (!decoded) return std::nullopt;
  const bool success = decoded->size() == 4 && service::integerAt(*decoded, "status") &&
                       service::textAt(*decoded, "finalUrl") && service::textAt(*decoded, "contentType") &&
                       decoded->count("body") == 1 &&
                       std::holds_alternative<service::CaptureBytes>(decoded->find("body")->second);
  const bool failed =
      decoded->size() == 2 && service::integerAt(*decoded, "status") && service::textAt(*decoded, "error");
  if (!success && !failed) return std::nullopt;
  vardle::JsonObject map;
  for (const auto& [key, value] : *decoded) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) map.set(key, Json(*integer));
    if (const auto* text = std::get_if<std::string>(&value)) map.set(key, Json(*text));
    if (const auto* bytes = std::get_if<service::CaptureBytes>(&value)) {
      pieces += bytes->data;
      map.set(key, Json(std::move(pieces)));
    }
  }
  return Json(std::move(map));
}

double renderSeconds(const MethodCall& call);

// How long the program may take for a request before the host gives up.
std::chrono::milliseconds requestTime(const MethodCall& call) {
  if (call.method != "render") return kFetchTime;
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(service::clampTimeout(renderSeconds(call)) * 1000));
}

// The render time the application asked for: 20 s when absent or not a number.
double renderSeconds(const MethodCall& call) {
  const Json* timeout = call.argument.find("timeout");
  if (timeout == nullptr || !timeout->isNumber()) return 20.0;
  return timeout->isInt() ? static_cast<double>(timeout->asInt()) : timeout->asDouble();
}

}  // namespace

PageCaptureChannel::PageCaptureChannel(PageCaptureSetup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)) {
  if (!setup_.launch)
    setup_.launch = [](const std::string& program) { return service::launchCaptureProgram(program); };
}

PageCaptureChannel::~PageCaptureChannel() {
  calls_.clear();
  lose();
}

void PageCaptureChannel::handle(const MethodCall& call, Answer answer) {
  const Json* url = call.argument.isObject() ? call.argument.find("url") : nullptr;
  const Json* maxBytes = call.argument.isObject() ? call.argument.find("maxBytes") : nullptr;
  if (url == nullptr || !url->isString() || maxBytes == nullptr || !maxBytes->isInt())
    return answer(failure("BAD_ARGS"));
  if (!ensureProgram()) return answer(failure("UNAVAILABLE"));
  if (call.method != "fetch" && call.method != "render") return answer(ChannelReply::noHandler());

  service::CaptureMap request{
      {"method", call.method}, {"url", url->asString()}, {"maxBytes", maxBytes->asInt()}};
  if (call.method == "render") request.emplace("timeout", renderSeconds(call));
  const std::uint64_t id = ++nextId_;
  auto* deadline = new QTimer(this);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, this, [this, id] { this->answer(id, failure("UNAVAILABLE")); });
  deadline->start(requestTime(call) + setup_.grace);
  calls_.emplace(id, Call{std::move(answer), deadline});
  send(service::encodeFrame(id, service::encodeMap(request)));
}

bool PageCaptureChannel::ensureProgram() {
  if (program_) return true;
  if (setup_.program.empty()) return false;
  program_ = setup_.launch(setup_.program);
  if (!program_) return false;
  fcntl(program_->socket, F_SETFL, fcntl(program_->socket, F_GETFL) | O_NONBLOCK);
  readable_ = new QSocketNotifier(program_->socket, QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &PageCaptureChannel::readReplies);
  writable_ = new QSocketNotifier(program_->socket, QSocketNotifier::Write, this);
  writable_->setEnabled(false);
  connect(writable_, &QSocketNotifier::activated, this, &PageCaptureChannel::writePending);
  return true;
}

void PageCaptureChannel::send(const std::string& frame) {
  outbound_ += frame;
  writePending();
}

void PageCaptureChannel::writePending() {
  while (program_ && !outbound_.empty()) {
    const ssize_t put = ::send(program_->socket, outbound_.data(), outbound_.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (put <= 0) return lose();
    outbound_.erase(0, static_cast<std::size_t>(put));
  }
  if (writable_) writable_->setEnabled(!outbound_.empty());
}

// Reads in large pieces; the inbound buffer is sized for the whole frame
// once its header is in, so a page is not moved again while it arrives.
void PageCaptureChannel::readReplies() {
  std::vector<char> chunk(1 << 20);
  while (program_) {
    const ssize_t got = ::read(program_->socket, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) return lose();
    const std::size_t held = inbound_.size() - inboundStart_;
    if (held < service::kFrameHeaderBytes &&
        held + static_cast<std::size_t>(got) >= service::kFrameHeaderBytes) {
      std::string start =
          inbound_.substr(inboundStart_) + std::string(chunk.data(), service::kFrameHeaderBytes - held);
      if (const auto header = service::readFrameHeader(start))
        inbound_.reserve(inbound_.size() + 4 + header->length);
    }
    inbound_.append(chunk.data(), static_cast<std::size_t>(got));
    if (!takeFrames()) return lose();
  }
}

// Answers every whole frame received; false when the stream is broken.
bool PageCaptureChannel::takeFrames() {
  while (inbound_.size() - inboundStart_ >= service::kFrameHeaderBytes) {
    const std::string_view rest = std::string_view(inbound_).substr(inboundStart_);
    const auto header = service::readFrameHeader(rest);
    if (!header) return false;
    if (rest.size() < 4 + static_cast<std::size_t>(header->length)) break;
    const std::string_view payload = rest.substr(service::kFrameHeaderBytes, header->length - 8);
    auto decoded = payload.empty() ? std::nullopt : service::decodeMap(payload);
    inboundStart_ += 4 + header->length;
    const auto call = calls_.find(header->id);
    if (auto part = bodyPart(decoded)) {
      if (call == calls_.end()) continue;  // a late piece of a call given up
      call->second.pieces += *part;
      if (call->second.pieces.size() > service::kMaxFrameBytes) return false;
      continue;
    }
    std::string pieces = call != calls_.end() ? std::move(call->second.pieces) : std::string();
    std::optional<Json> reply = replyMap(std::move(decoded), std::move(pieces));
    answer(header->id, reply ? ChannelReply::answer(std::move(*reply)) : failure("BAD_REPLY"));
  }
  if (inboundStart_ > 0 && inboundStart_ * 2 >= inbound_.size()) {
    inbound_.erase(0, inboundStart_);
    inboundStart_ = 0;
  }
  return true;
}

void PageCaptureChannel::answer(std::uint64_t id, ChannelReply reply) {
  const auto found = calls_.find(id);
  if (found == calls_.end()) return;  // answered already (a late reply after the deadline)
  Call call = std::move(found->second);
  calls_.erase(found);
  if (call.deadline) call.deadline->deleteLater();
  call.answer(std::move(reply));
}

// The program is gone or broken: it ends, and everything in flight is
// answered "UNAVAILABLE"; the next call starts a new one.
void PageCaptureChannel::lose() {
  if (readable_) readable_->deleteLater();
  if (writable_) writable_->deleteLater();
  readable_ = nullptr;
  writable_ = nullptr;
  if (program_) {
    ::close(program_->socket);
    // The program ends when its socket closes. A sandbox killed while it is
    // still being set up leaves its inner half waiting for ever (holding
    // the window's standard error), so the program gets a moment first.
    if (!endedWithin(program_->pid, kEndingTime)) {
      ::kill(program_->pid, SIGKILL);
      ::waitpid(program_->pid, nullptr, 0);
    }
    program_.reset();
  }
  inbound_.clear();
  inboundStart_ = 0;
  outbound_.clear();
  std::map<std::uint64_t, Call> lost = std::exchange(calls_, {});
  for (auto& [id, call] : lost) {
    if (call.deadline) call.deadline->deleteLater();
    call.answer(failure("UNAVAILABLE"));
  }
}

void registerPageCapture(vardle::bridge::InProcessHost& channels, PageCaptureChannel* channel) {
  QPointer<PageCaptureChannel> weak(channel);
  channels.setHostHandler(kPageCaptureChannel, [weak](const MethodCall& call, Answer answer) {
    if (!weak) return answer(failure("UNAVAILABLE"));
    weak->handle(call, std::move(answer));
  });
}

}  // namespace qavro::host
