#pragma once

// The renders of the page capture program: at most `concurrentRenders` at
// once (3), the rest wait in order; a waiting render's deadline starts when
// it starts. The URL text rules are compiled by the first render and kept;
// when compiling fails, that render answers "render_unavailable" and the
// next one compiles again.
//
// `prepareRenderEngine` must run before the QApplication is made: it sets
// the engine's switches (the filtering proxy for every request, no QUIC, no
// WebRTC traffic outside the proxy, no GPU, the off-screen platform). The
// engine's own sandbox is off: it cannot start inside the program's
// sandbox (namespace sandbox, seccomp filter, no new privileges), which
// stays the wall around the engine's processes as well.
//
// Threads: the service lives on the engine's thread (the main thread, with
// the event loop). `render` may be called from any other thread and blocks
// until the reply; once `stop` is set it answers "network" within about
// 0.1 s and the render, if it still runs, is dropped unanswered.

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "page_capture_render/page_render.h"
#include "page_capture_service/url_text_rules.h"

namespace qavro::page_capture {

// Sets the engine's switches for a proxy at 127.0.0.1:`proxyPort`; before
// the QApplication.
void prepareRenderEngine(std::uint16_t proxyPort);

struct RenderServiceSettings {
  RenderContext context;
  std::size_t concurrentRenders = 3;
  // Only the test build sets it: this many rule compilations fail first.
  int failingRuleCompilations = 0;
};

class RenderService : public QObject {
 public:
  explicit RenderService(RenderServiceSettings settings, QObject* parent = nullptr);
  ~RenderService() override;

  // Any thread but the service's; blocks until the reply.
  CaptureMap render(RenderRequest request, const std::atomic<bool>* stop);

  // The service's thread: queues a render; `reply` runs there, once.
  void enqueue(RenderRequest request, RenderReply reply);

 private:
  struct Waiting {
    RenderRequest request;
    RenderReply reply;
  };
  void startWaiting();
  std::shared_ptr<const UrlTextRules> rules();

  RenderServiceSettings settings_;
  std::shared_ptr<const UrlTextRules> rules_;
  std::deque<Waiting> waiting_;
  std::size_t running_ = 0;
};

}  // namespace qavro::page_capture
