#pragma once

// One off-screen render of a web page (Qt WebEngine): loads the address in
// a 1280 x 1600 view that is never shown, lets the page's scripts run, waits
// until the main document has stopped changing and answers exactly once
// with the reply map of capture_frames.h.
//
// Each render has a profile of its own, kept in memory only and deleted
// with the render: no cookie, cache entry or storage survives it or is seen
// by another render. Scripts run; they open no window or pop-up; downloads
// are cancelled; media plays only after a user action; notifications,
// geolocation and the other permissions are refused; file: and other local
// contents are out of reach. Every request of the engine is first matched
// against the URL text rules (url_text_rules.h; blocked at once) and then
// goes through the filtering proxy the engine was started with
// (render_engine.h), which checks the address it connects to. Every frame
// navigation is judged by the form of its address (scheme http or https, no
// user information, no local-only name, no private address literal; a
// sub-frame may also show "about:" pages) without a lookup; the lookup and
// the address check happen in the proxy, off this thread.
//
// Settling: a script at document start in the main frame stamps every
// change of the document; once a load has finished the stamp is read every
// 0.25 s, and the document is captured when it has not changed for 800 ms
// and 1 s has passed since the load began. At `timeout` seconds after the
// start the document is captured as it stands (a soft deadline); a page
// that cannot be read then (a script that never yields) answers "timeout"
// 1.5 s later at the latest. The capture is "<!DOCTYPE html>" directly
// followed by the outer markup of the document element, in UTF-8.
//
// Replies: success {"status" (the main document's HTTP status, 200 when
// none was recorded), "finalUrl", "contentType": "text/html;
// charset=utf-8", "body"}; failures (with the recorded status) "too_large"
// (the capture above `maxBytes`; a document too large is not copied out of
// the engine at all), "not_html" (a main document the view does not show:
// it turned into a download; the engine tells no status for it, so it
// carries 0), "timeout", "offline", "unknown_host",
// "network" (the load failed before anything was shown), "render_crashed"
// (the engine's content process ended), "render_failed" (the document could
// not be read), "render_unavailable" (no URL text rules).
//
// Threads: the engine's thread (the program's main thread) only. The reply
// runs there, once; `onEnded` runs right after it. The render's engine
// objects are deleted later on that thread's event loop.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "page_capture_service/capture_frames.h"
#include "page_capture_service/url_text_rules.h"

class QWebEngineProfile;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineLoadingInfo;

namespace qavro::page_capture {

struct RenderRequest {
  std::string url;
  std::int64_t maxBytes = 0;  // already limited to 1..64 MiB
  double timeout = 20.0;      // already limited to 2..60 s
};

struct RenderContext {
  std::string userAgent;
  std::string acceptLanguage;
  // Only the test build sets it: requests to 127.0.0.1 at this port skip
  // the URL text rules (the proxy still checks them).
  std::uint16_t admittedLoopbackPort = 0;
};

using RenderReply = std::function<void(CaptureMap reply)>;

class PageRender : public QObject {
 public:
  // Without `rules` the render answers "render_unavailable" when started.
  PageRender(RenderRequest request, std::shared_ptr<const UrlTextRules> rules, RenderContext context,
             RenderReply reply, std::function<void(PageRender&)> onEnded, QObject* parent = nullptr);
  ~PageRender() override;
  PageRender(const PageRender&) = delete;
  PageRender& operator=(const PageRender&) = delete;

  // Builds the profile and the view and starts the load; the deadline runs
  // from here.
  void start();
  bool answered() const { return answered_; }

 private:
  void buildEngine();
  void loadingChanged(const QWebEngineLoadingInfo& info);
  void loadFinished(bool ok);
  void waitForQuiet();
  void pollLater();
  void capture(bool timedOut);
  void captured(const QVariant& result, bool timedOut);
  void finish(CaptureMap reply);
  void finishWithError(const char* code);
  double secondsSinceStart() const;

  RenderRequest request_;
  std::shared_ptr<const UrlTextRules> rules_;
  RenderContext context_;
  RenderReply reply_;
  std::function<void(PageRender&)> onEnded_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  bool answered_ = false;
  bool committed_ = false;   // a main-frame load has finished
  bool downloaded_ = false;  // the main document turned into a download
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::int64_t status_ = 0;
};

}  // namespace qavro::page_capture
