/*
 * Drives a capture as a chain of callbacks: request, extraction, perhaps a second rendered load,
 * images, storing. The state sits in a `CaptureRun`, and the images have an `ImageRun` of their
 * own; no owner holds either, so the pending callbacks keep them alive. Expected failures turn
 * into `WebCaptureFailure` along the way, while other exceptions travel on to `done` as they are.
 * The functions after the runs read and rebuild card attributes and addresses without any shared
 * state.
 */
#include "desktop_web_cards/web_card_capture.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/text_trim.h"
#include "vardle_editor_core/web_link.h"
#include "vardle_storage/page_capture/page_address.h"
#include "vardle_storage/page_capture/page_capture_store.h"
#include "vardle_storage/page_capture/web_page.h"

namespace qavro::web_cards {

namespace {

using vardle::Json;
using vardle::JsonObject;
using vardle::bridge::Done;
using vardle::bridge::Outcome;
using vardle::bridge::PageCaptureFetcher;
using vardle::bridge::WebFetchException;
using vardle::bridge::WebFetchResult;
using vardle::page_capture::PageAddress;
using vardle::page_capture::WebPageExtract;
using ImageSlots = std::vector<std::optional<std::string>>;

// An empty `done` is allowed; the failure is then dropped.
template <typename T>
void failWith(const Done<T>& done, std::exception_ptr failure) {
  if (done) done(Outcome<T>::failure(std::move(failure)));
}

template <typename T>
void failCapture(const Done<T>& done, const std::string& message) {
  failWith(done, std::make_exception_ptr(WebCaptureFailure(message)));
}

// Changes A to Z alone, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale and the bytes of UTF-8 characters stay whole. The unsigned parameter keeps bytes above
// 127 from turning negative.
std::string asciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
  });
  return lower;
}

// The address with its fragment replaced by `fragment` (none removes it).
std::optional<PageAddress> withFragment(const PageAddress& address,
                                        const std::optional<std::string>& fragment) {
  std::string text = address.text();
  if (const std::size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
  if (fragment) text += "#" + *fragment;
  return PageAddress::parse(text);
}

bool isWebAddress(const PageAddress& address) {
  return (address.scheme() == "http" || address.scheme() == "https") && !address.host().empty();
}

// What one load (plain or rendered) gave.
struct PageLoad {
  // Kept whole because storing needs the raw body, the final address and the status long after the
  // extraction.
  WebFetchResult reply;
  WebPageExtract extract;
  bool rendered = false;
};

// Asked before the budget is charged. The order of the tests matters: bytes must be present before
// they are measured, and the type is looked up just for a size the store takes.
bool storeAccepts(const std::optional<std::string>& bytes) {
  return bytes && !bytes->empty() && bytes->size() <= vardle::page_capture::kLargestWebImage &&
         vardle::page_capture::webImageType(*bytes).has_value();
}

// The shared state of the four image loops.
struct ImageRun : std::enable_shared_from_this<ImageRun> {
  // Not owned: the run outlives the call that started it, so the fetcher has to last until the
  // last reply.
  const PageCaptureFetcher& fetcher;
  std::vector<std::string> sources;
  ImageSlots slots;
  // The next source nobody has taken. It moves on before a request goes out, so two loops cannot
  // take the same source.
  std::size_t cursor = 0;
  std::int64_t total = 0;
  // Loops that have not yet run out of sources; the one that brings it to 0 reports the result.
  int running = 0;
  // Set before `done` is called, on success and on failure alike, so that replies arriving later
  // are dropped and `done` is not called twice.
  bool ended = false;
  Done<ImageSlots> done;

  // `slots` takes its size from the member `sources`, not from the moved parameter. That works
  // because `sources` is declared first and members are initialised in declaration order.
  ImageRun(const PageCaptureFetcher& f, std::vector<std::string> s, Done<ImageSlots> d)
      : fetcher(f), sources(std::move(s)), slots(sources.size()), done(std::move(d)) {}

  // The count is set to four before the first step because a step may finish at once. With one
  // remote source, the first loop takes it, the other three finish and leave 1, and the reply
  // brings it to 0. Counting up loop by loop could report success too early.
  void start() {
    running = kWebImageLoops;
    for (int loop = 0; loop < kWebImageLoops && !ended; ++loop)
      next();
  }

  void keep(std::size_t slot, std::optional<std::string> bytes) {
    if (!storeAccepts(bytes)) return;
    const auto length = static_cast<std::int64_t>(bytes->size());
    // An image over the budget is skipped without ending the run, so a smaller one can still fit:
    // at 41,000,000 bytes kept, 1,000,000 more would exceed 41,943,040 and is dropped, while a
    // later 900,000 is kept.
    if (total + length > kWebImageBudget) return;
    total += length;
    slots[slot] = std::move(bytes);
  }

  // One loop's next step: local "data:" sources at once, then one request.
  void next() {
    // A plain loop rather than a call per source, so a page with many inline images does not
    // deepen the stack. `rfind` at position 0 tests just the prefix and does not search the long
    // data text.
    while (!ended && cursor < sources.size() && sources[cursor].rfind("data:", 0) == 0) {
      const std::size_t slot = cursor++;
      keep(slot, vardle::page_capture::decodeDataImage(sources[slot]));
    }
    if (ended) return;
    if (cursor >= sources.size()) return finishLoop();
    // The callback needs its own copy of the index, since the other loops move `cursor` before the
    // reply arrives.
    const std::size_t slot = cursor++;
    fetcher.fetch(sources[slot], [self = shared_from_this(), slot](Outcome<WebFetchResult> reply) {
      if (self->ended) return;
      if (!reply.ok()) {
        try {
          std::rethrow_exception(reply.error());
        } catch (const WebFetchException&) {
        } catch (...) {
          // Anything but a fetch exception ends all four loops. A fetch exception merely leaves
          // this slot empty, and the loop goes on with the next source.
          self->ended = true;
          return failWith(self->done, std::current_exception());
        }
      } else if (reply.get().status < 400) {
        self->keep(slot, std::move(reply.get().body));
      }
      self->next();
    });
  }

  void finishLoop() {
    if (--running > 0 || ended) return;
    ended = true;
    if (done) done(Outcome<ImageSlots>::success(std::move(slots)));
  }
};

// One capture from its request to its stored reference.
struct CaptureRun : std::enable_shared_from_this<CaptureRun> {
  // A copy, so the caller's setup may go away after the call; the fetcher it points to is not
  // copied.
  WebCaptureSetup setup;
  WebCaptureMode mode;
  std::string url;
  std::string vaultPath;
  Done<WebCapture> done;
  // The address without its fragment, as sent to the fetcher; `url` keeps the text as the card has
  // it.
  PageAddress request;
  // Filled in by `captureWebPage` between construction and `start()`; `extract` needs it to build
  // the page's base address.
  std::optional<std::string> fragment;
  // The load that will be stored. Empty until the first load succeeds, so `tryRendered`,
  // `loadImages` and `store` may run only after that.
  std::optional<PageLoad> kept;

  CaptureRun(WebCaptureSetup s, WebCaptureMode m, std::string u, std::string v, Done<WebCapture> d,
             PageAddress r)
      : setup(std::move(s)),
        mode(m),
        url(std::move(u)),
        vaultPath(std::move(v)),
        done(std::move(d)),
        request(std::move(r)) {}

  void fail(std::exception_ptr failure) { failWith(done, std::move(failure)); }

  void start() {
    load(mode == WebCaptureMode::rendered, [self = shared_from_this()](Outcome<PageLoad> first) {
      if (!first.ok()) return self->fail(first.error());
      self->kept = std::move(first.get());
      // 399 characters lead to a rendered load, 400 do not.
      if (self->mode == WebCaptureMode::automatic && self->kept->extract.textLength < kThinCaptureText)
        return self->tryRendered();
      self->loadImages();
    });
  }

  void tryRendered() {
    load(true, [self = shared_from_this()](Outcome<PageLoad> second) {
      if (!second.ok()) {
        try {
          std::rethrow_exception(second.error());
        } catch (const WebCaptureFailure&) {
          // The first load is still in `kept`, so the capture goes on with it. Other exceptions
          // end the capture even though a usable page is there.
          return self->loadImages();
        } catch (...) {
          return self->fail(std::current_exception());
        }
      }
      // On equal length the first load stays: after 120 characters, a rendered page needs at least
      // 121 to take its place.
      if (second.get().extract.textLength > self->kept->extract.textLength)
        self->kept = std::move(second.get());
      self->loadImages();
    });
  }

  // Fetching and rendering share one answer handler. It makes fetch exceptions into
  // `WebCaptureFailure`, the type by which `tryRendered` recognises a failure it may pass over.
  void load(bool rendered, Done<PageLoad> loaded) {
    auto answer = [self = shared_from_this(), rendered, loaded](Outcome<WebFetchResult> reply) {
      if (!reply.ok()) {
        try {
          std::rethrow_exception(reply.error());
        } catch (const WebFetchException& failure) {
          return failCapture(loaded, failure.status() >= 400 ? webStatusText(failure.status())
                                                             : webFetchFailureText(failure));
        } catch (...) {
          return failWith(loaded, std::current_exception());
        }
      }
      self->extract(std::move(reply.get()), rendered, loaded);
    };
    if (rendered)
      fetcher().render(request.text(), std::move(answer));
    else
      fetcher().fetch(request.text(), std::move(answer));
  }

  void extract(WebFetchResult reply, bool rendered, const Done<PageLoad>& loaded) {
    if (reply.status >= 400) return failCapture(loaded, webStatusText(reply.status));
    const std::string type = asciiLower(reply.contentType);
    // An absent type gets the benefit of the doubt, and rendered pages are not checked.
    // "application/xhtml+xml; charset=utf-8" passes, "application/pdf" does not.
    if (!rendered && !type.empty() && type.find("html") == std::string::npos &&
        type.find("xml") == std::string::npos)
      return failCapture(loaded, l10n::tr("Unter dieser Adresse liegt keine Webseite."));
    std::optional<PageAddress> base;
    if (!reply.finalUrl.empty()) base = PageAddress::parse(reply.finalUrl);
    if (base) base = withFragment(*base, fragment);
    if (!base) base = withFragment(request, fragment);
    if (!base) base = request;
    // Copied up front because the whole reply moves into the callback in the same call, and the
    // order in which arguments are evaluated is not fixed. The reply also keeps its body for
    // storing.
    std::string body = reply.body;
    std::string contentType = reply.contentType;
    try {
      vardle::page_capture::extractWebPageInWorker(
          setup.ui, std::move(body), std::move(contentType), *base,
          [reply = std::move(reply), rendered,
           loaded](vardle::worker::Outcome<WebPageExtract> extracted) mutable {
            if (!extracted.ok()) {
              try {
                std::rethrow_exception(extracted.error());
              } catch (const vardle::FormatError&) {
                return failCapture(loaded, l10n::tr("Die Seite ist zu groß oder zu verschachtelt."));
              } catch (...) {
                return failWith(loaded, std::current_exception());
              }
            }
            if (loaded)
              loaded(Outcome<PageLoad>::success(
                  PageLoad{std::move(reply), std::move(extracted.get()), rendered}));
          });
    } catch (...) {
      // Covers an exception thrown by the call itself rather than delivered as an outcome. The
      // callback captured a copy of `loaded`, so it can still be called here.
      failWith(loaded, std::current_exception());
    }
  }

  void loadImages() {
    // The sources are passed as a copy, since `store` still needs the extract. The slots come back
    // in the same order as `extract.images`.
    loadWebImages(fetcher(), kept->extract.images, [self = shared_from_this()](Outcome<ImageSlots> images) {
      if (!images.ok()) return self->fail(images.error());
      self->store(std::move(images.get()));
    });
  }

  void store(ImageSlots images) {
    const PageLoad& page = *kept;
    vardle::page_capture::CapturedPage captured;
    // Taken when storing begins, after the loads, not when the capture was started.
    captured.capturedAt =
        setup.now ? setup.now()
                  : std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    captured.requestedUrl = std::string(vardle::text::trimmed(url));
    captured.finalUrl = page.reply.finalUrl.empty() ? request.text() : page.reply.finalUrl;
    captured.mode = page.rendered ? "rendered" : "plain";
    captured.status = page.reply.status == 0 ? 200 : page.reply.status;
    captured.pageBytes = page.reply.body;
    captured.extract = page.extract;
    // Counted before the slots move into `captured`.
    std::int64_t failed = 0;
    for (const auto& slot : images)
      if (!slot) ++failed;
    captured.imageBytes = std::move(images);
    const std::string title = page.extract.title;
    const bool thin = page.extract.textLength < kThinCaptureText;
    try {
      vardle::page_capture::storePageCaptureInWorker(
          setup.ui, setup.files, vaultPath, std::move(captured),
          [self = shared_from_this(), title, thin, failed](vardle::worker::Outcome<Json> stored) {
            if (!stored.ok()) {
              try {
                std::rethrow_exception(stored.error());
              } catch (const vardle::FormatError& error) {
                // The exception type alone does not identify the case, so the text is compared, by
                // content; other format errors pass through unchanged.
                if (std::string_view(error.what()) == vardle::page_capture::kCaptureTooLarge)
                  return failCapture(self->done, l10n::tr(vardle::page_capture::kCaptureTooLarge));
                return self->fail(std::current_exception());
              } catch (...) {
                return self->fail(std::current_exception());
              }
            }
            if (self->done)
              self->done(
                  Outcome<WebCapture>::success(WebCapture{std::move(stored.get()), title, thin, failed}));
          });
    } catch (...) {
      fail(std::current_exception());
    }
  }

  const PageCaptureFetcher& fetcher() const {
    return setup.fetcher ? *setup.fetcher : vardle::bridge::pageCaptureFetcher();
  }
};

}  // namespace

std::string toString(WebCaptureMode mode) {
  // Without a default branch, compilers can warn about a new mode that has no case; the return
  // after the switch covers values outside the enumerators.
  switch (mode) {
    case WebCaptureMode::automatic:
      return "WebCaptureMode.auto";
    case WebCaptureMode::plain:
      return "WebCaptureMode.plain";
    case WebCaptureMode::rendered:
      return "WebCaptureMode.rendered";
  }
  return "WebCaptureMode.auto";
}

std::string webFetchFailureText(const WebFetchException& failure) {
  // The German texts double as keys for the translation. A code not listed here falls through to
  // the general message below.
  static const std::pair<const char*, const char*> kTexts[] = {
      {"address_refused", "Diese Adresse ist nicht erlaubt (nur öffentliche http- und https-Adressen)."},
      {"redirect_refused", "Die Seite leitet auf eine nicht erlaubte Adresse weiter."},
      {"too_large", "Die Seite ist zu groß (höchstens 8 MB)."},
      {"timeout", "Die Seite hat nicht rechtzeitig geantwortet."},
      {"offline", "Keine Internetverbindung."},
      {"unknown_host", "Diese Adresse wurde nicht gefunden."},
      {"tls", "Die sichere Verbindung zur Seite ist fehlgeschlagen."},
      {"not_html", "Unter dieser Adresse liegt keine Webseite."},
      {"unavailable", "Das Speichern von Webseiten ist auf diesem System nicht verfügbar."},
      {"render_unavailable", "Das Speichern von Webseiten ist auf diesem System nicht verfügbar."},
  };
  for (const auto& [code, text] : kTexts)
    if (failure.error() == code) return l10n::tr(text);
  return l10n::tr("Die Seite konnte nicht geladen werden.");
}

std::string webStatusText(std::int64_t status) {
  const std::string number = std::to_string(status);
  if (status == 404 || status == 410) return l10n::tr("Die Seite gibt es nicht mehr (HTTP {0}).", {number});
  return l10n::tr("Die Seite hat mit einem Fehler geantwortet (HTTP {0}).", {number});
}

std::optional<std::string> webCardRequestUri(std::string_view url) {
  const std::optional<PageAddress> address = PageAddress::parse(vardle::text::trimmed(url));
  if (!address || !isWebAddress(*address)) return std::nullopt;
  const std::optional<PageAddress> bare = withFragment(*address, std::nullopt);
  return bare ? std::optional<std::string>(bare->text()) : std::nullopt;
}

namespace {

// Whether the authority of `address` ("scheme://authority/...") names a
// user (and perhaps a password) before its host.
bool namesUser(std::string_view address) {
  const std::size_t start = address.find("://");
  if (start == std::string_view::npos) return false;
  const std::string_view rest = address.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> webCardAddress(std::string_view text) {
  std::optional<std::string> address = vardle::web_link::normalizeWebLink(text);
  // The checks run on the normal form, which is also what is returned, so nothing unchecked
  // reaches the card. The request address serves as a test here and is thrown away.
  if (!address || namesUser(*address) || !webCardRequestUri(*address)) return std::nullopt;
  return address;
}

std::string webCardHost(std::string_view url) {
  const std::optional<PageAddress> address = PageAddress::parse(vardle::text::trimmed(url));
  if (!address) return std::string(url);
  return asciiLower(address->host());
}

std::vector<Json> webCardSnapshots(const Json& attrs) {
  std::vector<Json> references;
  const Json* snapshots = attrs.isObject() ? attrs.find("snapshots") : nullptr;
  if (snapshots == nullptr || !snapshots->isArray()) return references;
  for (const Json& reference : snapshots->asArray())
    if (reference.isObject()) references.push_back(reference);
  return references;
}

std::optional<Json> webCardCurrent(const Json& attrs) {
  const Json* current = attrs.isObject() ? attrs.find("current") : nullptr;
  if (current == nullptr || !current->isString()) return std::nullopt;
  // The list holds copies, so moving the match out leaves `attrs` untouched. With duplicate ids
  // the earliest entry wins.
  for (Json& reference : webCardSnapshots(attrs)) {
    const Json* id = reference.find("id");
    if (id != nullptr && *id == *current) return std::move(reference);
  }
  return std::nullopt;
}

JsonObject webCardWithSnapshot(const Json& attrs, const Json& reference,
                               const std::optional<std::string>& title) {
  JsonObject updated = attrs.isObject() ? attrs.asObject() : JsonObject();
  if (title) updated.set("title", Json(*title));
  Json snapshots = Json::array();
  // Rebuilding the list through `webCardSnapshots` drops entries that are not maps and treats a
  // missing or malformed list as empty.
  for (Json& existing : webCardSnapshots(attrs))
    snapshots.mutableArray().push_back(std::move(existing));
  snapshots.mutableArray().push_back(reference);
  updated.set("snapshots", std::move(snapshots));
  const Json* id = reference.isObject() ? reference.find("id") : nullptr;
  // Overwritten even when the reference has no "id", so the card does not go on pointing at an
  // older version.
  updated.set("current", id != nullptr ? *id : Json());
  return updated;
}

void loadWebImages(const PageCaptureFetcher& fetcher, std::vector<std::string> sources,
                   Done<ImageSlots> done) {
  // Starting is a separate step because `shared_from_this` works only once a shared pointer owns
  // the run. After this function returns, the pending request callbacks hold it.
  auto run = std::make_shared<ImageRun>(fetcher, std::move(sources), std::move(done));
  run->start();
}

void captureWebPage(const WebCaptureSetup& setup, WebCaptureMode mode, const std::string& url,
                    const std::string& vaultPath, Done<WebCapture> done) {
  std::optional<PageAddress> request;
  if (const auto address = webCardRequestUri(url)) request = PageAddress::parse(*address);
  if (!request)
    return failCapture(done, l10n::tr("Bitte eine vollständige http- oder https-Adresse angeben."));
  auto run = std::make_shared<CaptureRun>(setup, mode, url, vaultPath, std::move(done), std::move(*request));
  // Must come before `start()`: the request address has already lost the fragment, and the
  // extraction reads it from the run.
  if (const auto whole = PageAddress::parse(vardle::text::trimmed(url))) run->fragment = whole->fragment();
  run->start();
}

}  // namespace qavro::web_cards
