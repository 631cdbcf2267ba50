#include "desktop_web_cards/web_card_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "desktop_i18n/l10n.h"
#include "vardle_testkit/image_headers.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_worker/event_loop.h"

namespace qavro::web_cards {
namespace {

using vardle::Json;
using vardle::bridge::Done;
using vardle::bridge::Outcome;
using vardle::bridge::WebFetchException;
using vardle::bridge::WebFetchResult;

// A page whose text is `characters` letters long.
std::string pageOf(std::size_t characters, const std::string& images = "") {
  return "<html><head><title>Seite</title></head><body><article><p>" + std::string(characters, 'a') + "</p>" +
         images + "</article></body></html>";
}

WebFetchResult htmlReply(std::string body, std::string type = "text/html") {
  return WebFetchResult{200, "", std::move(type), std::move(body)};
}

// Answers each address from a table (fetch and render apart); with
// `deferred` the answers wait until `release` and the most outstanding at
// once is counted.
class FakeFetcher final : public vardle::bridge::PageCaptureFetcher {
 public:
  using Answer = std::function<WebFetchResult()>;
  std::map<std::string, Answer> fetched, rendered;
  mutable std::vector<std::string> requests;
  bool deferred = false;
  mutable std::deque<std::function<void()>> pending;
  mutable std::size_t mostOutstanding = 0;

  void fetch(const std::string& url, Done<WebFetchResult> done) const override {
    answer(fetched, "fetch " + url, url, done);
  }
  void render(const std::string& url, Done<WebFetchResult> done) const override {
    answer(rendered, "render " + url, url, done);
  }
  bool release() const {
    if (pending.empty()) return false;
    auto next = std::move(pending.front());
    pending.pop_front();
    next();
    return true;
  }

 private:
  void answer(const std::map<std::string, Answer>& table, std::string request, const std::string& url,
              const Done<WebFetchResult>& done) const {
    requests.push_back(std::move(request));
    auto reply = [&table, url, done] {
      const auto it = table.find(url);
      try {
        if (it == table.end()) throw WebFetchException("network", 0);
        done(Outcome<WebFetchResult>::success(it->second()));
      } catch (...) {
        done(Outcome<WebFetchResult>::failure(std::current_exception()));
      }
    };
    if (!deferred) return reply();
    pending.push_back(reply);
    mostOutstanding = std::max(mostOutstanding, pending.size());
  }
};

struct CaptureBench {
  vardle::worker::EventLoop loop;
  vardle::testkit::ScratchDirectory scratch;
  FakeFetcher fetcher;

  CaptureBench() { std::filesystem::create_directory(vault()); }
  std::string vault() const { return scratch / "vault"; }

  // The capture's outcome: the capture, or the failure's message.
  std::variant<WebCapture, std::string> capture(WebCaptureMode mode, const std::string& url) {
    std::optional<std::variant<WebCapture, std::string>> result;
    WebCaptureSetup setup{loop.executor(), vardle::FileSystem::posix(), &fetcher, {}};
    captureWebPage(setup, mode, url, vault(), [&](Outcome<WebCapture> outcome) {
      try {
        result = outcome.get();
      } catch (const WebCaptureFailure& failure) {
        result = failure.message();
      } catch (const std::exception& failure) {
        result = std::string("unexpected: ") + failure.what();
      }
    });
    loop.runUntil([&] {
      while (fetcher.release()) {
      }
      return result.has_value();
    });
    return *result;
  }
};

WebCapture captured(const std::variant<WebCapture, std::string>& outcome) {
  if (const auto* failure = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *failure;
  const auto* capture = std::get_if<WebCapture>(&outcome);
  return capture ? *capture : WebCapture{};
}

TEST(WebCardAddress, RequestAddressHostAndRefusedAddresses) {
  EXPECT_EQ(webCardRequestUri("  HTTPS://Example.org/a?b=1#teil "), "https://example.org/a?b=1");
  EXPECT_EQ(webCardRequestUri("http://example.org"), "http://example.org");
  for (const char* refused : {"ftp://example.org/", "mailto:a@example.org", "https:///pfad",
                              "javascript:alert(1)", "file:///etc/passwd", "example.org", ""})
    EXPECT_EQ(webCardRequestUri(refused), std::nullopt) << refused;
  EXPECT_EQ(webCardHost("https://WWW.Example.org/x"), "www.example.org");
  EXPECT_EQ(webCardHost("kein link"), "kein link");
  EXPECT_EQ(webCardHost("mailto:a@example.org"), "");
}

// What the address dialog starts with (from the clipboard) and accepts.
TEST(WebCardAddress, TypedOrPastedTextsBecomeCardAddressesOrNothing) {
  const std::string longPath(2000 - std::string("https://example.org/").size(), 'a');
  const struct {
    std::string text;
    std::optional<std::string> address;
  } cases[] = {
      {"example.org/pfad#teil", "https://example.org/pfad#teil"},
      {"  https://Example.org/a?b=1#abschnitt  ", "https://Example.org/a?b=1#abschnitt"},
      {"http://localhost:8080/x", "http://localhost:8080/x"},
      {"https://xn--bcher-kva.example/seite", "https://xn--bcher-kva.example/seite"},
      {"https://example.org/a@b", "https://example.org/a@b"},
      {"https://nutzer:geheim@example.org/", std::nullopt},
      {"nutzer@example.org/seite", std::nullopt},
      // Not requested: an international name not in its ASCII form, and an
      // IPv6 literal (a web address's host needs a dot).
      {"https://bücher.example/seite", std::nullopt},
      {"https://[2001:db8::1]/x", std::nullopt},
      {"https://example.org/" + longPath, "https://example.org/" + longPath},
      {"https://example.org/" + longPath + "a", std::nullopt},
      {"mailto:a@example.org", std::nullopt},
      {"ftp://example.org/datei", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ein paar Wörter", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webCardAddress(c.text), c.address) << c.text;
}

TEST(WebCardCapture, RefusedAddressesAskForAWholeAddressAndRequestNothing) {
  CaptureBench bench;
  for (const char* url : {"ftp://example.org/", "mailto:a@example.org", "https:///x"})
    EXPECT_EQ(std::get<std::string>(bench.capture(WebCaptureMode::automatic, url)),
              l10n::tr("Bitte eine vollständige http- oder https-Adresse angeben."));
  EXPECT_TRUE(bench.fetcher.requests.empty());
}

// The automatic mode around the 400 characters of a thin page.
TEST(WebCardCapture, AutomaticModeRendersThinPagesAndKeepsTheRicherLoad) {
  const struct {
    const char* name;
    std::size_t plain;
    std::optional<std::size_t> rendered;  // none: the rendering fails
    const char* mode;
    bool thin;
  } cases[] = {
      {"thin, rendering fails", 399, std::nullopt, "plain", true},
      {"thin, rendering no richer", 399, 399, "plain", true},
      {"thin, rendering richer", 399, 400, "rendered", false},
      {"rich enough", 400, 5000, "plain", false},
  };
  for (const auto& c : cases) {
    CaptureBench bench;
    const std::string url = "https://example.org/artikel";
    bench.fetcher.fetched[url] = [&] { return htmlReply(pageOf(c.plain)); };
    if (c.rendered)
      bench.fetcher.rendered[url] = [&] {
        return htmlReply(pageOf(*c.rendered), "application/octet-stream");
      };
    const WebCapture capture =
        captured(bench.capture(WebCaptureMode::automatic, "HTTPS://example.org/artikel#x"));
    EXPECT_EQ(capture.reference["mode"], Json(c.mode)) << c.name;
    EXPECT_EQ(capture.thin, c.thin) << c.name;
    EXPECT_EQ(capture.title, "Seite") << c.name;
    EXPECT_EQ(capture.reference["status"], Json(200)) << c.name;
    EXPECT_EQ(capture.reference["finalUrl"], Json(url)) << "an empty final address is the request";
    EXPECT_EQ(bench.fetcher.requests.size(), c.plain < 400 ? 2u : 1u) << c.name;
  }
}

TEST(WebCardCapture, PlainModeNeverRendersAndAFailedPlainLoadEndsAutomatic) {
  CaptureBench bench;
  bench.fetcher.fetched["https://example.org/"] = [] { return htmlReply(pageOf(10)); };
  EXPECT_TRUE(captured(bench.capture(WebCaptureMode::plain, "https://example.org/")).thin);
  EXPECT_EQ(bench.fetcher.requests, std::vector<std::string>{"fetch https://example.org/"});
  bench.fetcher.requests.clear();
  bench.fetcher.rendered["https://example.org/x"] = [] { return htmlReply(pageOf(900)); };
  EXPECT_EQ(std::get<std::string>(bench.capture(WebCaptureMode::automatic, "https://example.org/x")),
            l10n::tr("Die Seite konnte nicht geladen werden."));
  EXPECT_EQ(bench.fetcher.requests, std::vector<std::string>{"fetch https://example.org/x"});
}

TEST(WebCardCapture, FailuresOfTheHostAndThePageBecomeTheirMessages) {
  const std::string notAPage = l10n::tr("Unter dieser Adresse liegt keine Webseite.");
  const struct {
    std::function<WebFetchResult()> reply;
    std::string message;
  } cases[] = {
      {[] {
         return WebFetchResult{404, "", "text/html", ""};
       },
       l10n::tr("Die Seite gibt es nicht mehr (HTTP {0}).", {"404"})},
      {[] {
         return WebFetchResult{410, "", "text/html", ""};
       },
       l10n::tr("Die Seite gibt es nicht mehr (HTTP {0}).", {"410"})},
      {[]() -> WebFetchResult { throw WebFetchException("too_large", 0); },
       l10n::tr("Die Seite ist zu groß (höchstens 8 MB).")},
      {[]() -> WebFetchResult { throw WebFetchException("too_large", 503); },
       l10n::tr("Die Seite hat mit einem Fehler geantwortet (HTTP {0}).", {"503"})},
      {[]() -> WebFetchResult { throw WebFetchException("network", 0); },
       l10n::tr("Die Seite konnte nicht geladen werden.")},
      {[]() -> WebFetchResult { throw WebFetchException("address_refused", 0); },
       l10n::tr("Diese Adresse ist nicht erlaubt (nur öffentliche http- und https-Adressen).")},
      {[]() -> WebFetchResult { throw WebFetchException("redirect_refused", 0); },
       l10n::tr("Die Seite leitet auf eine nicht erlaubte Adresse weiter.")},
      {[]() -> WebFetchResult { throw WebFetchException("timeout", 0); },
       l10n::tr("Die Seite hat nicht rechtzeitig geantwortet.")},
      {[]() -> WebFetchResult { throw WebFetchException("offline", 0); },
       l10n::tr("Keine Internetverbindung.")},
      {[]() -> WebFetchResult { throw WebFetchException("unknown_host", 0); },
       l10n::tr("Diese Adresse wurde nicht gefunden.")},
      {[]() -> WebFetchResult { throw WebFetchException("tls", 0); },
       l10n::tr("Die sichere Verbindung zur Seite ist fehlgeschlagen.")},
      {[]() -> WebFetchResult { throw WebFetchException("not_html", 0); }, notAPage},
      {[]() -> WebFetchResult { throw WebFetchException("unavailable", 0); },
       l10n::tr("Das Speichern von Webseiten ist auf diesem System nicht verfügbar.")},
      {[]() -> WebFetchResult { throw WebFetchException("render_crashed", 0); },
       l10n::tr("Die Seite konnte nicht geladen werden.")},
      {[] { return htmlReply(std::string(8 << 20, 'x'), "application/pdf"); }, notAPage},
  };
  for (const auto& c : cases) {
    CaptureBench bench;
    bench.fetcher.fetched["https://example.org/"] = c.reply;
    EXPECT_EQ(std::get<std::string>(bench.capture(WebCaptureMode::plain, "https://example.org/")), c.message);
  }
  for (const char* type : {"", "application/xhtml+xml", "Text/HTML; charset=utf-8"}) {
    CaptureBench bench;
    bench.fetcher.fetched["https://example.org/"] = [type] { return htmlReply(pageOf(500), type); };
    EXPECT_FALSE(captured(bench.capture(WebCaptureMode::plain, "https://example.org/")).thin) << type;
  }
}

std::string imageOf(std::size_t length) {
  std::string bytes = vardle::testkit::pngHeader(4, 4);
  bytes.resize(length, '\0');
  return bytes;
}

std::string imagesHtml(int count, const std::string& prefix = "https://bilder.example/") {
  std::string html;
  for (int i = 0; i < count; ++i)
    html += "<p><img src=\"" + prefix + std::to_string(i) + ".png\" alt=\"b\"></p>";
  return html;
}

// Ten images of 5 MiB: eight fit the 40 MiB, four requests at most run at
// once, and images the store would refuse are counted as not saved.
TEST(WebCardCapture, ImagesShareFortyMebibytesFourRequestsAtATime) {
  CaptureBench bench;
  bench.fetcher.deferred = true;
  bench.fetcher.fetched["https://example.org/"] = [] { return htmlReply(pageOf(500, imagesHtml(10))); };
  for (int i = 0; i < 10; ++i)
    bench.fetcher.fetched["https://bilder.example/" + std::to_string(i) + ".png"] = [] {
      return WebFetchResult{200, "", "image/png", imageOf(5 << 20)};
    };
  const WebCapture capture = captured(bench.capture(WebCaptureMode::plain, "https://example.org/"));
  EXPECT_EQ(capture.failedImages, 2);
  EXPECT_EQ(bench.fetcher.mostOutstanding, 4u);
  EXPECT_EQ(bench.fetcher.requests.size(), 11u);
}

TEST(WebCardCapture, RefusedAndDataImagesCountAndCostNoRequest) {
  CaptureBench bench;
  const std::string png = imageOf(400);  // data images under 401 characters are not taken
  std::string base64;
  {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < png.size(); i += 3) {
      const std::uint32_t n = (static_cast<unsigned char>(png[i]) << 16) |
                              (i + 1 < png.size() ? static_cast<unsigned char>(png[i + 1]) << 8 : 0) |
                              (i + 2 < png.size() ? static_cast<unsigned char>(png[i + 2]) : 0);
      base64 += alphabet[(n >> 18) & 63];
      base64 += alphabet[(n >> 12) & 63];
      base64 += i + 1 < png.size() ? alphabet[(n >> 6) & 63] : '=';
      base64 += i + 2 < png.size() ? alphabet[n & 63] : '=';
    }
  }
  const std::string images = "<p><img src=\"data:image/png;base64," + base64 + "\" alt=\"d\"></p>" +
                             "<p><img src=\"data:image/png;base64," + std::string(500, '@') +
                             "\" alt=\"kaputt\"></p>" +
                             "<p><img src=\"https://bilder.example/text.png\" alt=\"t\"></p>" +
                             "<p><img src=\"https://bilder.example/gross.png\" alt=\"g\"></p>" +
                             "<p><img src=\"https://bilder.example/weg.png\" alt=\"w\"></p>";
  bench.fetcher.fetched["https://example.org/"] = [&] { return htmlReply(pageOf(500, images)); };
  bench.fetcher.fetched["https://bilder.example/text.png"] = [] {
    return WebFetchResult{200, "", "image/png", "kein Bild"};
  };
  bench.fetcher.fetched["https://bilder.example/gross.png"] = [] {
    return WebFetchResult{200, "", "image/png", vardle::testkit::pngHeader(20000, 20000)};
  };
  bench.fetcher.fetched["https://bilder.example/weg.png"] = [] {
    return WebFetchResult{404, "", "text/html", imageOf(64)};
  };
  const WebCapture capture = captured(bench.capture(WebCaptureMode::plain, "https://example.org/"));
  EXPECT_EQ(capture.failedImages, 4)
      << "bad Base64, text, too many pixels and 404; the good data image is kept";
  EXPECT_EQ(bench.fetcher.requests.size(), 4u) << "data images cost no request";
}

TEST(WebCardAttributes, SnapshotsCurrentAndANewSnapshot) {
  Json attrs = Json::object({{"url", Json("https://example.org/")},
                             {"title", Json("example.org")},
                             {"snapshots", Json::array({Json::object({{"id", Json("a")}}), Json(3),
                                                        Json::object({{"id", Json("b")}})})},
                             {"current", Json("b")}});
  EXPECT_EQ(webCardSnapshots(attrs).size(), 2u);
  EXPECT_EQ((*webCardCurrent(attrs))["id"], Json("b"));
  const Json added(webCardWithSnapshot(attrs, Json::object({{"id", Json("c")}}), std::nullopt));
  EXPECT_EQ(added["title"], Json("example.org"));
  EXPECT_EQ(added["snapshots"].asArray().size(), 3u);
  EXPECT_EQ(added["snapshots"][2]["id"], Json("c"));
  EXPECT_EQ(added["current"], Json("c"));
  EXPECT_EQ(Json(webCardWithSnapshot(attrs, Json::object({{"id", Json("c")}}), "Neu"))["title"], Json("Neu"));
  EXPECT_EQ(webCardCurrent(Json::object({{"current", Json("zz")}, {"snapshots", attrs["snapshots"]}})),
            std::nullopt);
  EXPECT_EQ(webCardCurrent(Json::object()), std::nullopt);
}

}  // namespace
}  // namespace qavro::web_cards
