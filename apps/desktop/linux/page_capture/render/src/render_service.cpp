/*
 * Lets other threads order page renders that must run on the engine's thread, and limits how many
 * run together. render() posts the request to the service's thread and sleeps on a shared slot
 * until the reply is put there. On the service's thread a request passes through a queue into a
 * PageRender, and the end of each render makes room for the next. The queue, the counter and the
 * compiled rules are touched on that thread only and therefore have no lock.
 */
#include "page_capture_render/render_service.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace qavro::page_capture {

namespace {

// The reply of one render handed from the engine's thread to the waiting one.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<CaptureMap> reply;
};

}  // namespace

void prepareRenderEngine(std::uint16_t proxyPort) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxyPort);
  // "<-loopback>" sends loopback addresses through the proxy as well, which
  // the engine would otherwise connect to directly.
  const std::string flags = "--proxy-server=" + proxy +
                            " --proxy-bypass-list=<-loopback> --disable-quic --disable-gpu"
                            " --webrtc-ip-handling-policy=disable_non_proxied_udp"
                            " --force-webrtc-ip-handling-policy --disable-background-networking"
                            " --disable-component-update --disable-domain-reliability"
                            " --no-pings --disable-background-timer-throttling"
                            " --disable-renderer-backgrounding --no-sandbox";
  // The last argument, 1, replaces a value inherited from the environment, so the proxy switches
  // cannot be lost to it.
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The engine describes its graphics set-up at every start; nobody reads it.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
}

RenderService::RenderService(RenderServiceSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

RenderService::~RenderService() = default;

CaptureMap RenderService::render(RenderRequest request, const std::atomic<bool>* stop) {
  // Both sides own the slot: when render() leaves early because of `stop`, a late reply still has
  // a place to go and is discarded with the slot.
  const auto slot = std::make_shared<ReplySlot>();
  QMetaObject::invokeMethod(
      this,
      [this, request = std::move(request), slot]() mutable {
        enqueue(std::move(request), [slot](CaptureMap reply) {
          {
            std::lock_guard lock(slot->mutex);
            slot->reply = std::move(reply);
          }
          slot->filled.notify_all();
        });
      },
      Qt::QueuedConnection);
  std::unique_lock lock(slot->mutex);
  // A reply already in the slot wins over `stop`. The wait is cut into steps of 100 ms because
  // setting `stop` wakes nobody.
  while (!slot->reply) {
    if (stop != nullptr && stop->load()) return failureReply("network", 0);
    slot->filled.wait_for(lock, std::chrono::milliseconds(100));
  }
  return std::move(*slot->reply);
}

void RenderService::enqueue(RenderRequest request, RenderReply reply) {
  waiting_.push_back({std::move(request), std::move(reply)});
  startWaiting();
}

void RenderService::startWaiting() {
  while (running_ < settings_.concurrentRenders && !waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    // Counted before start(), which may end the render within the call and lower the counter
    // again; counting afterwards would take the unsigned value below zero.
    ++running_;
    auto* render = new PageRender(
        std::move(next.request), rules(), settings_.context, std::move(next.reply),
        [this](PageRender& ended) {
          // The render is still inside its finish() here, so it is only marked for deletion.
          ended.deleteLater();
          --running_;
          // After the reply, from the event loop:
          // the next render never starts inside
          // the last one's engine signal.
          QMetaObject::invokeMethod(
              this, [this] { startWaiting(); }, Qt::QueuedConnection);
        },
        this);
    render->start();
  }
}

// Gives null when compiling fails and stores nothing, which is why a later call tries again.
std::shared_ptr<const UrlTextRules> RenderService::rules() {
  if (rules_) return rules_;
  std::vector<std::string> patterns = UrlTextRules::blockedPatterns();
  if (settings_.failingRuleCompilations > 0) {
    --settings_.failingRuleCompilations;
    patterns.emplace_back("(");  // not a regular expression
  }
  if (auto compiled = UrlTextRules::compile(patterns))
    rules_ = std::make_shared<const UrlTextRules>(std::move(*compiled));
  return rules_;
}

}  // namespace qavro::page_capture
