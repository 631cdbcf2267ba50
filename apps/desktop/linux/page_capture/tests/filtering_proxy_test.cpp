#include "page_capture_service/filtering_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "page_capture_service/url_text_rules.h"
#include "page_server_process.h"

namespace qavro::page_capture {
namespace {

using testing::PageServer;

// Sends `request` to the proxy and answers everything it sends back until it
// closes (or 10 s pass).
std::string throughProxy(std::uint16_t port, const std::string& request) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(socket, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, 10'000) != 1) break;
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(socket);
  return answer;
}

// The names of the tests resolve to loopback; the policy admits one port.
HostResolver loopbackNames() {
  return [](const std::string& host) {
    return host.size() > 5 && host.substr(host.size() - 5) == ".test" ? systemLookup("127.0.0.1")
                                                                      : systemLookup(host);
  };
}

class FilteringProxyTest : public ::testing::Test {
 protected:
  FilteringProxyTest() : policy_(AddressPolicySettings{loopbackNames(), admitted_.port()}), proxy_(policy_) {}
  void TearDown() override { EXPECT_EQ(refused_.requests(), std::vector<std::string>{}); }

  PageServer admitted_, refused_;
  AddressPolicy policy_;
  FilteringProxy proxy_;
};

TEST_F(FilteringProxyTest, ForwardsAnAllowedRequestInOriginFormAndClosesAfterIt) {
  ASSERT_NE(proxy_.port(), 0);
  const std::string target = "http://site.test:" + std::to_string(admitted_.port());
  const std::string answer =
      throughProxy(proxy_.port(),
                   "GET " + target + "/page HTTP/1.1\r\nHost: site.test:" + std::to_string(admitted_.port()) +
                       "\r\nProxy-Connection: keep-alive\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("<html><body>Hallo</body></html>"), std::string::npos);
  const auto requests = admitted_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"path\": \"/page\""), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("[\"Connection\", \"close\"]"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Proxy-Connection"), std::string::npos) << requests[0];
}

TEST_F(FilteringProxyTest, TunnelsAnAllowedConnect) {
  const std::string port = std::to_string(admitted_.port());
  const std::string answer = throughProxy(
      proxy_.port(), "CONNECT site.test:" + port + " HTTP/1.1\r\nHost: site.test:" + port +
                         "\r\n\r\nGET /page HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 Connection Established\r\n\r\nHTTP/1.0 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("Hallo"), std::string::npos);
}

// Names that pass every text rule but resolve to a refused address, forms
// the policy refuses, and what is no HTTP: nothing reaches the refused
// server (checked after the case); a tunnel hears why.
TEST_F(FilteringProxyTest, RefusesWhatThePolicyRefusesAtConnectTime) {
  const std::string port = std::to_string(refused_.port());
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"GET http://rebound.test:" + port + "/x HTTP/1.1\r\nHost: rebound.test\r\n\r\n", ""},
      {"GET http://user@site.test:" + port + "/x HTTP/1.1\r\n\r\n", ""},
      {"GET http://127.0.0.1:" + port + "/x HTTP/1.1\r\n\r\n", ""},
      {"GET http://localhost.:" + port + "/x HTTP/1.1\r\n\r\n", ""},
      {"GET ftp://site.test:" + port + "/x HTTP/1.1\r\n\r\n", ""},
      {"GET /x HTTP/1.1\r\nHost: site.test:" + port + "\r\n\r\n", ""},
      {"CONNECT rebound.test:" + port + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
      {"CONNECT 100.64.0.1:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
      {"CONNECT [::1]:" + port + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
      {"no request at all\r\n\r\n", ""},
  };
  for (const auto& refused : cases)
    EXPECT_EQ(throughProxy(proxy_.port(), refused.request), refused.answer) << refused.request;
}

TEST(UrlTextRules, BlockLocalAddressesAsWrittenAndLeaveTheRest) {
  const auto rules = UrlTextRules::compile();
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(UrlTextRules::blockedPatterns().size(), 16u);
  for (const char* blocked : {"http://localhost/",
                              "http://localhost:8080/",
                              "https://127.0.0.1/",
                              "http://10.1.2.3/",
                              "http://0.0.0.0/",
                              "http://192.168.1.1/a.png",
                              "http://169.254.169.254/latest",
                              "http://172.16.0.1/",
                              "http://172.19.9.9/",
                              "http://172.20.0.1/",
                              "http://172.29.0.1/",
                              "http://172.30.0.1/",
                              "http://172.31.255.255/",
                              "http://[::1]/",
                              "http://[fe80::1]:80/",
                              "http://printer.local/",
                              "http://a.localhost:1/",
                              "http://db.internal/",
                              "http://nas.lan/",
                              "file:///etc/passwd",
                              "ftp://example.com/",
                              "ws://127.0.0.1:9/"})
    EXPECT_TRUE(rules->blocks(blocked)) << blocked;
  // The text rules do not resolve names and know no other ranges: the
  // proxy's connect-time check is what refuses these.
  for (const char* passed :
       {"https://example.com/", "http://172.15.0.1/", "http://172.32.0.1/", "http://100.64.0.1/",
        "http://rebound.test:8080/", "http://localhost.:80/", "http://user@127.0.0.1/", "http://192.169.0.1/",
        "http://local/", "data:text/html,x"})
    EXPECT_FALSE(rules->blocks(passed)) << passed;
  EXPECT_FALSE(UrlTextRules::compile({"("}).has_value());
}

}  // namespace
}  // namespace qavro::page_capture
