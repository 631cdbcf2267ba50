/*
 * Drives one page load from the request to a single reply. start() builds the engine objects,
 * begins the load and arms two deadline timers; the engine's load signals then lead through
 * loadingChanged() into a polling loop, and from there to a snapshot script whose result
 * captured() turns into a reply. Success, failure, crash, download and deadline race towards
 * finish(), where answered_ lets the first one through and turns the later ones away. Requests and
 * navigations are judged by two separate guards, which are in place before the load begins.
 */
#include "page_capture_render/page_render.h"

#include <QVariant>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <cmath>

#include "page_capture_service/address_policy.h"

namespace qavro::page_capture {

namespace {

constexpr int kRenderWidth = 1280;
constexpr int kRenderHeight = 1600;
constexpr int kQuietPollMs = 250;
// The capture comes at the first poll past this limit: a poll that finds 600 ms of quiet waits,
// the next one finds about 850 ms and goes on.
constexpr double kQuietMs = 800;
constexpr double kEarliestCaptureSeconds = 1.0;
// How long past the deadline a document that cannot be read is waited for.
constexpr int kUnreadableGraceMs = 1500;
// How long a failed load waits for the download that may explain it.
constexpr int kDownloadWaitMs = 300;

// Chromium's network error codes that have replies of their own.
constexpr int kErrTimedOut = -7;
constexpr int kErrConnectionTimedOut = -118;
constexpr int kErrInternetDisconnected = -106;
constexpr int kErrNameNotResolved = -105;
constexpr int kErrNameResolutionFailed = -137;

// Sets the stamp at once, so a document that never changes afterwards counts its quiet time from
// its creation. The observer watches the document itself, because its root element need not exist
// yet at that moment.
const char* const kChangeStamp =
    "window.__qavroLastChange = Date.now();\n"
    "new MutationObserver(() => { window.__qavroLastChange = Date.now(); })\n"
    "  .observe(document, {subtree: true, childList: true, characterData: true, attributes: true});";
// Has to run in the same script world as the stamp to see it. Without a stamp the 0 makes the
// result the whole time since 1970, which counts as quiet.
const char* const kQuietProbe = "Date.now() - (window.__qavroLastChange || 0)";

// The capture; a document whose markup has more UTF-16 units than the
// limit (so more UTF-8 bytes, too) answers its length instead of its text.
QString snapshotScript(std::int64_t maxBytes) {
  // The type of the second element tells the outcomes apart: a number is a length above the limit,
  // a string is the markup. This is only a first sieve: with a limit of 100, a text of 100 units
  // with one "ü" passes here but makes 101 bytes, which captured() refuses.
  return QStringLiteral(
             "(() => { const html = '<!DOCTYPE html>' + document.documentElement.outerHTML;"
             " return html.length > %1 ? [location.href, html.length] : [location.href, html]; })()")
      .arg(maxBytes);
}

// The page's own scripts run in the main world; ours in the application's,
// where the page cannot see or change them.
constexpr quint32 kOwnWorld = QWebEngineScript::ApplicationWorld;

// The URL text rules in front of every request of one render's profile.
class RenderRequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  RenderRequestFilter(std::shared_ptr<const UrlTextRules> rules, std::uint16_t admittedPort, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), rules_(std::move(rules)) {
    // The closing slash ends the port, so an admitted port 4000 does not admit 40001 as well.
    if (admittedPort != 0) admittedPrefix_ = "http://127.0.0.1:" + std::to_string(admittedPort) + "/";
  }

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
        scheme == QLatin1String("about"))
      return;
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    if (!admittedPrefix_.empty() && text.rfind(admittedPrefix_, 0) == 0) return;
    const bool network = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                         scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
    // Another scheme, file: for example, is blocked without asking the rules. rules_ needs no null
    // check here, because start() builds no engine without rules.
    if (!network || rules_->blocks(text)) info.block(true);
  }

 private:
  std::shared_ptr<const UrlTextRules> rules_;
  std::string admittedPrefix_;
};

// The page: navigations judged by their address, no windows, no dialogs.
class GuardedPage : public QWebEnginePage {
 public:
  // The policy is borrowed and must outlive the page; navigationPolicy() hands out objects that
  // live as long as the program.
  GuardedPage(QWebEngineProfile* profile, const AddressPolicy* policy, QObject* parent)
      : QWebEnginePage(profile, parent), policy_(policy) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (url.isEmpty()) return false;
    // The exception holds for sub-frames only; an about: address in the main frame goes to the
    // policy like other addresses.
    if (!isMainFrame && url.scheme() == QLatin1String("about")) return true;
    return policy_->allowedWithoutLookup(url.toString(QUrl::FullyEncoded).toStdString());
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {
  }

 private:
  const AddressPolicy* policy_;
};

// The policy the navigations are judged by: its form checks read no settings
// but the test build's admitted port, which `RenderContext` carries.
const AddressPolicy& navigationPolicy(std::uint16_t admittedPort) {
  // Both policies are built on the first call, and the port of that call stays in force for the
  // life of the process, so the renders of one process have to share one admitted port.
  static const AddressPolicy plain;
  static const AddressPolicy admitting = [admittedPort] {
    AddressPolicySettings settings;
    settings.admittedLoopbackPort = admittedPort;
    return AddressPolicy(settings);
  }();
  return admittedPort != 0 ? admitting : plain;
}

void applyRenderSettings(QWebEngineSettings* settings) {
  using S = QWebEngineSettings;
  settings->setAttribute(S::JavascriptEnabled, true);
  settings->setAttribute(S::JavascriptCanOpenWindows, false);
  settings->setAttribute(S::JavascriptCanAccessClipboard, false);
  settings->setAttribute(S::JavascriptCanPaste, false);
  settings->setAttribute(S::LocalStorageEnabled, true);  // in memory, with the profile
  settings->setAttribute(S::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(S::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(S::PluginsEnabled, false);
  // Without the viewer a PDF becomes a download, and as a main document it then ends in
  // "not_html".
  settings->setAttribute(S::PdfViewerEnabled, false);
  settings->setAttribute(S::PlaybackRequiresUserGesture, true);
  settings->setAttribute(S::WebRTCPublicInterfacesOnly, true);
  settings->setAttribute(S::ScreenCaptureEnabled, false);
  settings->setAttribute(S::AllowGeolocationOnInsecureOrigins, false);
  settings->setAttribute(S::AllowWindowActivationFromJavaScript, false);
  settings->setAttribute(S::AutoLoadIconsForPage, false);
  settings->setAttribute(S::DnsPrefetchEnabled, false);
  settings->setAttribute(S::NavigateOnDropEnabled, false);
  settings->setAttribute(S::FullScreenSupportEnabled, false);
  settings->setAttribute(S::HyperlinkAuditingEnabled, false);
  // Keeps the engine from showing an error page of its own, which could otherwise be taken for the
  // site's document.
  settings->setAttribute(S::ErrorPageEnabled, false);
}

}  // namespace

PageRender::PageRender(RenderRequest request, std::shared_ptr<const UrlTextRules> rules,
                       RenderContext context, RenderReply reply, std::function<void(PageRender&)> onEnded,
                       QObject* parent)
    : QObject(parent),
      request_(std::move(request)),
      rules_(std::move(rules)),
      context_(std::move(context)),
      reply_(std::move(reply)),
      onEnded_(std::move(onEnded)) {}

// After finish() both pointers are null and the deletes do nothing, since the event loop does that
// work then. Neither reply_ nor onEnded_ is called from here.
PageRender::~PageRender() {
  // A render dropped before its answer (the program ends) answers nothing
  // more; its engine objects go with it, the page before its profile.
  delete view_;
  delete profile_;
}

void PageRender::start() {
  started_ = std::chrono::steady_clock::now();
  // No engine object exists yet, so finish() skips the teardown, and the reply and onEnded_ both
  // run inside this call. The caller's bookkeeping has to be ready for that before it calls
  // start().
  if (!rules_) return finish(failureReply("render_unavailable", 0));
  buildEngine();
  page_->load(QUrl(QString::fromStdString(request_.url), QUrl::StrictMode));
  // A timeout of 20 s gives timers at 20000 ms and 21500 ms. An early answer cancels neither:
  // capture() and finish() return at once when answered_ is set, and Qt drops the timers when the
  // render is deleted.
  const int deadlineMs = static_cast<int>(std::lround(request_.timeout * 1000));
  // Precise: a coarse timer of seconds may fire a twentieth early.
  QTimer::singleShot(deadlineMs, Qt::PreciseTimer, this, [this] { capture(true); });
  QTimer::singleShot(deadlineMs + kUnreadableGraceMs, Qt::PreciseTimer, this,
                     [this] { finishWithError("timeout"); });
}

void PageRender::buildEngine() {
  // No storage name: an off-the-record profile, held in memory only.
  profile_ = new QWebEngineProfile();
  profile_->setHttpUserAgent(QString::fromStdString(context_.userAgent));
  profile_->setHttpAcceptLanguage(QString::fromStdString(context_.acceptLanguage));
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  // The filter is a child of the profile and is deleted with it.
  profile_->setUrlRequestInterceptor(
      new RenderRequestFilter(rules_, context_.admittedLoopbackPort, profile_));
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, this,
                   [this](QWebEngineDownloadRequest* download) {
                     download->cancel();
                     // A download that begins after a document has loaded is cancelled too, but
                     // does not end the render; the document is still captured.
                     if (committed_ || answered_) return;
                     downloaded_ = true;
                     finishWithError("not_html");
                   });

  view_ = new QWebEngineView();
  view_->setAttribute(Qt::WA_DontShowOnScreen);
  view_->resize(kRenderWidth, kRenderHeight);
  // The page is a child of the view, so deleting view_ takes it along; page_ must not be deleted
  // by itself.
  page_ = new GuardedPage(profile_, &navigationPolicy(context_.admittedLoopbackPort), view_);
  applyRenderSettings(page_->settings());
  QWebEngineScript stamp;
  stamp.setName(QStringLiteral("qavro-change-stamp"));
  stamp.setSourceCode(QString::fromUtf8(kChangeStamp));
  stamp.setInjectionPoint(QWebEngineScript::DocumentCreation);
  stamp.setRunsOnSubFrames(false);
  stamp.setWorldId(kOwnWorld);
  // Has to be inserted before the load starts, or the first document would be created without its
  // stamp.
  page_->scripts().insert(stamp);
  view_->setPage(page_);

  // The context object is the page, not the render: finish() cuts only the connections to the
  // render, so requests are still refused until the page itself is deleted.
  QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                   [page = page_](const QUrl& origin, QWebEnginePage::Feature feature) {
                     page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                   });
  QObject::connect(page_, &QWebEnginePage::fullScreenRequested, page_,
                   [](QWebEngineFullScreenRequest request) { request.reject(); });
  QObject::connect(page_, &QWebEnginePage::loadingChanged, this,
                   [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
  QObject::connect(
      page_, &QWebEnginePage::renderProcessTerminated, this,
      [this](QWebEnginePage::RenderProcessTerminationStatus, int) { finishWithError("render_crashed"); });
  // The view has to count as shown although nothing appears on a screen; a hidden page would have
  // its timers slowed down and would report itself as hidden to its scripts.
  view_->show();
}

void PageRender::loadingChanged(const QWebEngineLoadingInfo& info) {
  if (answered_ || info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
  // An HTTP error is not a failed load: a 404 sets status_ to 404, leaves `failed` false, and the
  // site's error page is settled and captured like any other.
  const bool httpStatus = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
  if (httpStatus) status_ = info.errorCode();
  const bool failed = info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !httpStatus;
  // A stopped load neither begins the settling nor fails the render; a later load or the deadline
  // decides.
  if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) return;
  loadFinished(!failed);
  if (!failed) return;
  // A document has already loaded, so a later navigation that fails does not cost the reply; what
  // stands now is captured without waiting for quiet.
  if (committed_) return capture(false);
  switch (info.errorCode()) {
    case kErrTimedOut:
    case kErrConnectionTimedOut:
      return finishWithError("timeout");
    case kErrInternetDisconnected:
      return finishWithError("offline");
    case kErrNameNotResolved:
    case kErrNameResolutionFailed:
      return finishWithError("unknown_host");
    default:
      // A document that turns into a download fails its load, too; the
      // download says why.
      QTimer::singleShot(kDownloadWaitMs, this, [this] { finishWithError("network"); });
  }
}

void PageRender::loadFinished(bool ok) {
  if (!ok) return;
  // Stays set for the rest of the render. A page that loads again starts a second chain of polls
  // beside the first; both end once answered_ is set.
  committed_ = true;
  waitForQuiet();
}

void PageRender::waitForQuiet() {
  if (answered_ || page_ == nullptr) return;
  // The engine may call back after the render has been deleted, so the callback holds a guarded
  // pointer and tests it before touching a member.
  QPointer<PageRender> self(this);
  page_->runJavaScript(QString::fromUtf8(kQuietProbe), kOwnWorld, [self](const QVariant& result) {
    if (!self || self->answered_) return;
    bool number = false;
    const double quietMs = result.toDouble(&number);
    // QVariant would also turn a string or a bool into a number, so those types are excluded. A
    // result that is no number cannot show that the page is still changing and counts as quiet;
    // only NaN or a value below the limit polls again.
    const bool numeric =
        number && result.typeId() != QMetaType::QString && result.typeId() != QMetaType::Bool;
    if (numeric && (std::isnan(quietMs) || quietMs < kQuietMs)) return self->pollLater();
    // A page quiet for 850 ms at 0.9 s after the start is polled once more and captured at about
    // 1.15 s.
    if (self->secondsSinceStart() >= kEarliestCaptureSeconds) return self->capture(false);
    self->pollLater();
  });
}

void PageRender::pollLater() {
  QTimer::singleShot(kQuietPollMs, this, [this] { waitForQuiet(); });
}

void PageRender::capture(bool timedOut) {
  if (answered_ || page_ == nullptr) return;
  QPointer<PageRender> self(this);
  // The result comes later, through the callback. When a busy script keeps it from coming, nothing
  // is answered here, and the second timer of start() ends the render.
  page_->runJavaScript(snapshotScript(request_.maxBytes), kOwnWorld,
                       [self, timedOut](const QVariant& result) {
                         if (self && !self->answered_) self->captured(result, timedOut);
                       });
}

void PageRender::captured(const QVariant& result, bool timedOut) {
  const QVariantList parts = result.toList();
  const bool pair = result.typeId() == QMetaType::QVariantList && parts.size() == 2 &&
                    parts[0].typeId() == QMetaType::QString;
  // A script that threw or could not run gives no such pair. The same bad result means "timeout"
  // at the deadline and "render_failed" before it.
  if (!pair) return finishWithError(timedOut ? "timeout" : "render_failed");
  if (parts[1].typeId() != QMetaType::QString) return finishWithError("too_large");
  std::string body = parts[1].toString().toStdString();
  if (static_cast<std::int64_t>(body.size()) > request_.maxBytes) return finishWithError("too_large");
  finish(successReply(status_ != 0 ? status_ : 200, parts[0].toString().toStdString(),
                      "text/html; charset=utf-8", std::move(body)));
}

// Carries the status recorded so far: a 404 page above the limit answers "too_large" with 404.
void PageRender::finishWithError(const char* code) { finish(failureReply(code, status_)); }

void PageRender::finish(CaptureMap reply) {
  if (answered_) return;
  // Set before anything else, so that a signal or callback arriving during the teardown or the
  // reply cannot answer a second time.
  answered_ = true;
  if (view_ != nullptr) {
    // Disconnected before the stop, so that the signals it causes no longer reach this render.
    page_->disconnect(this);
    profile_->disconnect(this);
    page_->triggerAction(QWebEnginePage::Stop);
    // Deleted from the event loop (this may run inside one of the page's
    // own signals), the view and its page before the profile.
    view_->hide();
    view_->deleteLater();
    profile_->deleteLater();
    view_ = nullptr;
    page_ = nullptr;
    profile_ = nullptr;
  }
  // The reply goes first and onEnded_ last, as the latter may give the render up. It must not
  // delete the render directly, because this method and the engine signal below it are still
  // running; deleteLater() is the way.
  const RenderReply answer = std::move(reply_);
  answer(std::move(reply));
  if (onEnded_) onEnded_(*this);
}

double PageRender::secondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

}  // namespace qavro::page_capture
