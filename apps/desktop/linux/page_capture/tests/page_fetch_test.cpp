/*
 * Drives the page capture program through its request client against local HTTP servers, and calls
 * the fetch, limit and address functions directly where a test has to control name lookups or the
 * check at connect time. The fixture's tests share one program and two servers, so the limits and
 * languages go into the environment before the program starts. Replies are mostly compared as
 * whole maps: a page has four fields, a failure only an error name and a status. That status is
 * 200 where a page outgrew its byte limit, and 0 for refusals and timeouts.
 */
#include "page_capture_service/page_fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>

#include "page_capture_harness.h"
#include "page_capture_service/capture_service.h"

namespace qavro::page_capture {
namespace {

using testing::bodyOf;
using testing::CaptureClient;
using testing::failureOf;
using testing::PageServer;

// Comparing key names alone catches a field too many as well as a missing one, without fixing the
// values.
std::set<std::string> keysOf(const CaptureMap& reply) {
  std::set<std::string> keys;
  for (const auto& [key, value] : reply)
    keys.insert(key);
  return keys;
}

const std::set<std::string> kSuccessKeys{"body", "contentType", "finalUrl", "status"};
// A page with an HTTP error status is not a failure in this sense: it has the four keys above and
// no "error".
const std::set<std::string> kFailureKeys{"error", "status"};

// One server that the program admits, one it does not (another loopback
// port), and the test build of the program with short limits.
class PageCaptureProgram : public testing::ProgramWithServers<PageCaptureProgram> {
 protected:
  static void SetUpTestSuite() {
    startServers();
    // A process gets its environment when it starts, so these values must be set before
    // startProgram. The two limits are chosen to be told apart: a byte every 700 ms never leaves a
    // gap of 1200 ms, so such a page runs on until the 2500 ms are over.
    setenv("QAVRO_PAGE_CAPTURE_TEST_TOTAL_MS", "2500", 1);
    setenv("QAVRO_PAGE_CAPTURE_TEST_IDLE_MS", "1200", 1);
    // Four languages, one more than the Accept-Language header takes, so that the header test can
    // see the fourth left out.
    setenv("LANGUAGE", "de_DE:en_US:fr_FR:it_IT", 1);
    startProgram();
  }
};

TEST_F(PageCaptureProgram, AnswersAPageWithExactlyTheSuccessFields) {
  ASSERT_TRUE(client_->started());
  const CaptureMap reply = client_->fetch(server_->url("/page"));
  EXPECT_EQ(keysOf(reply), kSuccessKeys);
  EXPECT_EQ(integerAt(reply, "status"), 200);
  EXPECT_EQ(*textAt(reply, "finalUrl"), server_->url("/page"));
  EXPECT_EQ(*textAt(reply, "contentType"), "text/html; charset=utf-8");
  EXPECT_EQ(bodyOf(reply), "<html><body>Hallo</body></html>");
}

TEST_F(PageCaptureProgram, AnswersHttpErrorsAsPagesWithTheirStatus) {
  for (const int status : {404, 500}) {
    const CaptureMap reply = client_->fetch(server_->url("/status/" + std::to_string(status)));
    EXPECT_EQ(keysOf(reply), kSuccessKeys) << status;
    EXPECT_EQ(integerAt(reply, "status"), status);
    EXPECT_EQ(*textAt(reply, "contentType"), "text/plain");
    EXPECT_EQ(bodyOf(reply), "status page");
  }
  // The contentType field is there but empty; a missing header does not remove the key from the
  // reply.
  EXPECT_EQ(*textAt(client_->fetch(server_->url("/plain")), "contentType"), "");
}

TEST_F(PageCaptureProgram, SendsExactlyItsThreeHeadersAndNoCookieOrReferer) {
  // Five redirects are the longest chain that is followed; the chain ends at /echo, whose body
  // lists the headers of the request it received.
  const CaptureMap reply = client_->fetch(server_->url("/redirect/5"));
  ASSERT_EQ(integerAt(reply, "status"), 200) << failureOf(reply);
  EXPECT_EQ(*textAt(reply, "finalUrl"), server_->url("/echo"));
  const std::string headers = bodyOf(reply);
  EXPECT_NE(headers.find(std::string("[\"User-Agent\", \"") + kUserAgent + "\"]"), std::string::npos)
      << headers;
  EXPECT_NE(headers.find(std::string("[\"Accept\", \"") + kFetchAccept + "\"]"), std::string::npos)
      << headers;
  EXPECT_NE(headers.find("[\"Accept-Language\", \"de-DE,en-US,fr-FR\"]"), std::string::npos) << headers;
  // These are substring searches over the whole echoed list, so "Proxy" also covers names such as
  // Proxy-Connection.
  for (const char* absent : {"Cookie", "Referer", "Authorization", "Proxy"})
    EXPECT_EQ(headers.find(absent), std::string::npos) << absent << " in " << headers;
  // Every request of the chain, the redirects too, went without a cookie.
  for (const std::string& request : server_->requests())
    EXPECT_EQ(request.find("Cookie"), std::string::npos);
}

TEST_F(PageCaptureProgram, RefusesTheSixthRedirect) {
  const CaptureMap reply = client_->fetch(server_->url("/redirect/6"));
  // The whole reply is compared: neither the status of the last redirect nor its address is passed
  // on.
  EXPECT_EQ(reply, failureReply("redirect_refused", 0));
}

TEST_F(PageCaptureProgram, RefusesRedirectsToRefusedAddressesWithoutContactingThem) {
  const std::string other = std::to_string(refused_->port());
  // The targets cover the other loopback port over IPv4 and IPv6, link-local and private
  // addresses, schemes other than http, credentials in the address, the name localhost, and ports
  // below 1024.
  for (const std::string& target : std::vector<std::string>{
           "http://127.0.0.1:" + other + "/page", "http://[::1]:" + other + "/page",
           "http://169.254.169.254/latest", "http://10.0.0.1/", "file:///etc/passwd", "ftp://127.0.0.1/",
           "http://user:pw@127.0.0.1:" + other + "/", "http://localhost:" + other + "/",
           "http://127.0.0.1:22/", "http://127.0.0.1:1023/"}) {
    // The first request goes to the admitted server, which redirects to `u`. The refusal therefore
    // falls on the second hop, and the error is redirect_refused instead of the address_refused
    // that the same kind of address gets at the entry.
    const CaptureMap reply = client_->fetch(server_->url("/to?u=" + target));
    EXPECT_EQ(reply, failureReply("redirect_refused", 0)) << target << " " << failureOf(reply);
  }
}

TEST_F(PageCaptureProgram, RefusesRefusedAddressesAtTheEntry) {
  const std::string other = std::to_string(refused_->port());
  for (const std::string& url : std::vector<std::string>{
           "http://127.0.0.1:" + other + "/page", "http://[::1]:" + other + "/",
           "http://127.0.0.2:" + std::to_string(server_->port()) + "/", "http://10.0.0.1/",
           "http://192.168.0.1/", "http://[fe80::1]/", "http://[::ffff:127.0.0.1]:" + other + "/",
           "http://169.254.169.254/", "ftp://example.com/", "file:///etc/passwd",
           "http://localhost:" + other + "/", "http://user@" + server_->url("/page").substr(7),
           "http://127.0.0.1:22/", "http://127.0.0.1:1023/", "not a url", ""}) {
    const CaptureMap reply = client_->fetch(url);
    EXPECT_EQ(reply, failureReply("address_refused", 0)) << url << " " << failureOf(reply);
  }
}

TEST_F(PageCaptureProgram, StopsAtTheByteLimit) {
  struct Case {
    std::string path;
    std::int64_t maxBytes;
    // Empty when the page must arrive whole; otherwise the error expected beside status 200.
    std::string error;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999. The shifted
  // limits are 8 << 20 = 8,388,608 bytes and 1 << 20 = 1,048,576 bytes.
  const Case cases[] = {
      {"/exact/1000", 1000, ""},
      {"/exact/1000", 999, "too_large"},
      {"/unannounced/1000", 1000, ""},
      {"/unannounced/1000", 999, "too_large"},
      {"/huge-announced", 8 << 20, "too_large"},
      {"/huge-unannounced", 8 << 20, "too_large"},
      {"/gzip-bomb", 1 << 20, "too_large"},
      // Limits below one byte are one byte.
      {"/page", 0, "too_large"},
      {"/page", -5, "too_large"},
      {"/exact/1", 0, ""},
      // Bodies larger than the pieces they travel in.
      {"/exact/3000000", 3000000, ""},
      {"/unannounced/3000000", 3000000, ""},
      {"/unannounced/3000001", 3000000, "too_large"},
  };
  for (const Case& c : cases) {
    const CaptureMap reply = client_->fetch(server_->url(c.path), c.maxBytes);
    EXPECT_EQ(failureOf(reply), c.error) << c.path << " " << c.maxBytes;
    if (c.error.empty()) {
      EXPECT_EQ(keysOf(reply), kSuccessKeys);
      EXPECT_EQ(integerAt(reply, "status"), 200);
      // The successful rows with "000" in their path have bodies exactly as long as their limit.
      // "/exact/1" must be left out: its limit of 0 is raised to 1, so its one byte would not
      // equal maxBytes.
      if (c.path.find("000") != std::string::npos) {
        EXPECT_EQ(bodyOf(reply).size(), static_cast<std::size_t>(c.maxBytes)) << c.path;
      }
    } else {
      // The error comes with status 200 because the response had already begun when the limit
      // ended it.
      EXPECT_EQ(reply, failureReply(c.error, 200)) << c.path;
    }
  }
}

TEST_F(PageCaptureProgram, EndsSlowAndSilentPagesWithTimeout) {
  // One byte every 0.7 s keeps the transfer alive past the idle limit until
  // the whole transfer's limit; a silent page ends at the idle limit.
  for (const char* path : {"/drip/700", "/stall"})
    EXPECT_EQ(client_->fetch(server_->url(path)), failureReply("timeout", 0)) << path;
}

TEST_F(PageCaptureProgram, AnswersRequestsSideBySideEachOnce) {
  // The four requests are sent without waiting for a reply between them. At one byte every 100 ms
  // the ninth byte, the first over this limit, comes after about 0.9 s, inside both time limits,
  // so this request ends as too_large and not as timeout.
  client_->send(
      101,
      {{"method", std::string("fetch")}, {"url", server_->url("/drip/100")}, {"maxBytes", std::int64_t{8}}});
  client_->send(102, {{"method", std::string("fetch")},
                      {"url", server_->url("/page")},
                      {"maxBytes", std::int64_t{1 << 20}}});
  // With a limit of one byte, render ends in the same failure reply as a fetch, so the test does
  // not depend on a rendered result.
  client_->send(103, {{"method", std::string("render")},
                      {"url", server_->url("/page")},
                      {"maxBytes", std::int64_t{1}},
                      {"timeout", 20.0}});
  // The method "print" is answered with an empty payload, not an encoded failure, which is why
  // reply 104 is compared as a raw string below.
  client_->send(
      104, {{"method", std::string("print")}, {"url", server_->url("/page")}, {"maxBytes", std::int64_t{1}}});
  std::map<std::uint64_t, std::string> replies;
  for (int i = 0; i < 4; ++i) {
    const auto reply = client_->receive();
    ASSERT_TRUE(reply.has_value());
    // emplace reports false for an id that is already there, so a second reply to one request
    // fails here even if four replies arrive in total.
    EXPECT_TRUE(replies.emplace(reply->first, reply->second).second);
  }
  // The quick page overtakes the slow one.
  EXPECT_EQ(integerAt(decodeMap(replies[102]).value(), "status"), 200);
  EXPECT_EQ(decodeMap(replies[101]).value(), failureReply("too_large", 200));
  EXPECT_EQ(decodeMap(replies[103]).value(), failureReply("too_large", 200));
  EXPECT_EQ(replies[104], "");
  // All four replies are in by now; a further 200 ms of silence shows that no extra one follows.
  EXPECT_FALSE(client_->receive(std::chrono::milliseconds(200)).has_value());
}

TEST_F(PageCaptureProgram, RunsAtMostEightRequestsAtOnceAndTheRestWait) {
  // Eight silent pages hold every runner until their idle limit; the ninth
  // request waits for one of them although its page is quick.
  for (std::uint64_t id = 201; id <= 208; ++id)
    client_->send(
        id,
        {{"method", std::string("fetch")}, {"url", server_->url("/stall")}, {"maxBytes", std::int64_t{8}}});
  client_->send(209, {{"method", std::string("fetch")},
                      {"url", server_->url("/page")},
                      {"maxBytes", std::int64_t{1 << 20}}});
  std::vector<std::uint64_t> order;
  for (int i = 0; i < 9; ++i) {
    const auto reply = client_->receive();
    ASSERT_TRUE(reply.has_value());
    order.push_back(reply->first);
  }
  // One of the silent pages has to end before 209 can start, so another id must arrive first.
  // Nothing more is asked of its place, because the eight silent pages end at nearly the same
  // time.
  EXPECT_NE(order.front(), 209u);
  EXPECT_EQ(std::count(order.begin(), order.end(), 209u), 1);
}

TEST(PageCaptureLimits, ClampsBytesAndTimeouts) {
  // Bytes are held between 1 and 67,108,864 (64 << 20), timeouts between 2 and 60 seconds: 0.5
  // becomes 2, 90 becomes 60 and 25 stays.
  EXPECT_EQ(clampMaxBytes(0), 1);
  EXPECT_EQ(clampMaxBytes(-3), 1);
  EXPECT_EQ(clampMaxBytes(1'000'000'000), 67'108'864);
  EXPECT_EQ(clampMaxBytes(67'108'864), 67'108'864);
  EXPECT_EQ(clampTimeout(0.5), 2.0);
  EXPECT_EQ(clampTimeout(90), 60.0);
  EXPECT_EQ(clampTimeout(25), 25.0);
  // NaN compares false with both bounds, so a plain clamp would pass it through; it has to become
  // the lower bound.
  EXPECT_EQ(clampTimeout(std::nan("")), 2.0);
  // At most three languages are kept, underscores become hyphens, an encoding suffix is dropped,
  // and "C" names no language.
  EXPECT_EQ(acceptLanguageOf("de_DE:en_US:fr_FR:it_IT"), "de-DE,en-US,fr-FR");
  EXPECT_EQ(acceptLanguageOf("de_DE.UTF-8"), "de-DE");
  EXPECT_EQ(acceptLanguageOf("C"), "");
  EXPECT_EQ(acceptLanguageOf(""), "");
}

sockaddr_storage loopback() {
  sockaddr_storage address{};
  auto* inet = reinterpret_cast<sockaddr_in*>(&address);
  inet->sin_family = AF_INET;
  // The address is stored in network byte order. The port stays 0 from the initialization: a
  // lookup answers for a host only, and the port comes from the URL or the judgement.
  inet->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A name whose first answer is the admitted server and every later one a
// private address: the transfer must go where the checked answer pointed.
TEST(PageCaptureRebinding, ConnectsOnlyToTheAddressesThatWereChecked) {
  PageServer server;
  // The resolver holds its own reference to the counter, so the test and the policy read and raise
  // the same number.
  auto lookups = std::make_shared<std::atomic<int>>(0);
  const AddressPolicy policy({.resolver =
                                  [lookups](const std::string& host) {
                                    if (host != "rebind.example") return systemLookup(host);
                                    HostLookup lookup;
                                    sockaddr_storage address = loopback();
                                    if (lookups->fetch_add(1) > 0)
                                      reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr =
                                          htonl(0x0A000001);
                                    lookup.addresses.push_back(address);
                                    return lookup;
                                  },
                              .admittedLoopbackPort = static_cast<std::uint16_t>(server.port())});
  const std::string url = "http://rebind.example:" + std::to_string(server.port()) + "/page";
  const AddressJudgement judgement = policy.judge(url);
  ASSERT_EQ(judgement.verdict, AddressVerdict::allowed);
  const CaptureMap reply = fetchPage(policy, judgement, url, 1 << 20, {"agent", "*/*", ""}, {});
  EXPECT_EQ(integerAt(reply, "status"), 200) << failureOf(reply);
  EXPECT_EQ(lookups->load(), 1);
  // A redirect to the same name is looked up again, answers 10.0.0.1 and is refused.
  const std::string back = server.url("/to?u=" + url);
  EXPECT_EQ(fetchPage(policy, policy.judge(back), back, 1 << 20, {"agent", "*/*", ""}, {}),
            failureReply("redirect_refused", 0));
  // `back` holds a numeric address, so only the redirect's name raised the counter.
  EXPECT_EQ(lookups->load(), 2);
  // The two requests are /page and /to; the refused redirect added none.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(PageCaptureRebinding, ChecksTheAddressAgainWhenTheSocketOpens) {
  PageServer server;
  // A judgement that let a loopback address through: the connect-time check
  // of a policy that does not admit it refuses the socket.
  AddressJudgement judgement;
  judgement.verdict = AddressVerdict::allowed;
  judgement.url.host = "rebind.example";
  judgement.port = server.port();
  judgement.addresses.push_back(loopback());
  const std::string url = "http://rebind.example:" + std::to_string(server.port()) + "/page";
  EXPECT_EQ(fetchPage(AddressPolicy(), judgement, url, 1 << 20, {"agent", "*/*", ""}, {}),
            failureReply("address_refused", 0));
  // The refusal comes before any request is sent, so the server has logged nothing.
  EXPECT_TRUE(server.requests().empty());
}

// Proxy settings of the environment are never used, even where the
// launcher's scrubbed environment would not have removed them.
TEST(PageCaptureProxies, IgnoresProxiesOfTheEnvironment) {
  PageServer server;
  // A second page server stands in as the proxy: a request sent through it would show up in its
  // log.
  PageServer proxy;
  const AddressPolicy policy({.admittedLoopbackPort = static_cast<std::uint16_t>(server.port())});
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
    setenv(name, proxy.url("/").c_str(), 1);
  const std::string url = server.url("/page");
  const CaptureMap reply = fetchPage(policy, policy.judge(url), url, 1 << 20, {"agent", "*/*", ""}, {});
  // Removed right after the fetch, so that later tests in this process do not inherit them.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);
  EXPECT_EQ(integerAt(reply, "status"), 200) << failureOf(reply);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace qavro::page_capture
