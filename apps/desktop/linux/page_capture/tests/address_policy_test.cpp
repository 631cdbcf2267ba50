#include "page_capture_service/address_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <map>
#include <string>
#include <vector>

namespace qavro::page_capture {
namespace {

sockaddr_storage literal(const std::string& text) {
  sockaddr_storage address{};
  auto* inet = reinterpret_cast<sockaddr_in*>(&address);
  auto* inet6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, text.c_str(), &inet->sin_addr) == 1) {
    inet->sin_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &inet6->sin6_addr), 1) << text;
    inet6->sin6_family = AF_INET6;
  }
  return address;
}

// Names come from the table; literals (and names not in it) go to the
// system's resolver, so literals are judged by real lookups.
struct TableResolver {
  std::map<std::string, HostLookup> names;
  std::vector<std::string>* asked = nullptr;
  HostLookup operator()(const std::string& host) const {
    if (asked != nullptr) asked->push_back(host);
    const auto found = names.find(host);
    return found != names.end() ? found->second : systemLookup(host);
  }
};

HostLookup answering(std::initializer_list<const char*> addresses) {
  HostLookup lookup;
  for (const char* text : addresses)
    lookup.addresses.push_back(literal(text));
  return lookup;
}

AddressPolicy tablePolicy(std::vector<std::string>* asked = nullptr) {
  TableResolver resolver;
  resolver.asked = asked;
  resolver.names["example.com"] = answering({"93.184.215.14"});
  resolver.names["localhost.com"] = answering({"93.184.215.15"});
  resolver.names["mixed.example"] = answering({"93.184.215.14", "10.0.0.7"});
  resolver.names["v6.example"] = answering({"2001:db8::5"});
  resolver.names["xn--bcher-kva.example"] = answering({"93.184.215.16"});
  resolver.names["nowhere.example"] = HostLookup{EAI_NONAME, {}};
  resolver.names["empty.example"] = HostLookup{0, {}};
  resolver.names["cut-off.example"] = HostLookup{EAI_AGAIN, {}};
  return AddressPolicy({.resolver = resolver});
}

struct UrlCase {
  const char* url;
  AddressVerdict verdict;
};

TEST(AddressPolicyUrls, JudgesEveryFormAndRange) {
  using V = AddressVerdict;
  const UrlCase cases[] = {
      // Schemes and host case.
      {"https://example.com/", V::allowed},
      {"HTTPS://EXAMPLE.COM/page", V::allowed},
      {"http://Example.Com:8080/", V::allowed},
      {"ftp://example.com/", V::refused},
      {"file:///etc/passwd", V::refused},
      {"data:text/html,hi", V::refused},
      {"", V::refused},
      {"not a url", V::refused},
      // Names that can only be local, single labels, bare numbers.
      {"http://localhost/", V::refused},
      {"http://LOCALHOST/", V::refused},
      {"http://api.localhost/", V::refused},
      {"http://printer.local/", V::refused},
      {"http://build.internal/", V::refused},
      {"http://nas.lan/", V::refused},
      {"http://router.home.arpa/", V::refused},
      {"http://localhost.com/", V::allowed},
      {"http://intranet/", V::refused},
      {"http://127.1/", V::refused},
      // Credentials.
      {"http://user@example.com/", V::refused},
      {"http://user:secret@example.com/", V::refused},
      {"http://:secret@example.com/", V::refused},
      // Ports.
      {"http://example.com:80/", V::allowed},
      {"http://example.com:443/", V::allowed},
      {"http://example.com:1024/", V::allowed},
      {"http://example.com:0/", V::refused},
      {"http://example.com:22/", V::refused},
      {"http://example.com:79/", V::refused},
      {"http://example.com:444/", V::refused},
      {"http://example.com:1023/", V::refused},
      // Literals, through the system's resolver.
      {"http://[::1]/", V::refused},
      {"http://[fe80::1]/", V::refused},
      {"http://[fd00::1]/", V::refused},
      {"http://[2001:db8::1]/", V::allowed},
      {"http://127.0.0.1/", V::refused},
      {"http://10.0.0.1/", V::refused},
      {"http://169.254.169.254/latest/meta-data", V::refused},
      {"http://[::ffff:10.0.0.1]/", V::refused},
      {"http://[::ffff:127.0.0.1]/", V::refused},
      {"http://8.8.8.8/", V::allowed},
      // Names through the table.
      {"http://mixed.example/", V::refused},
      {"http://v6.example/", V::allowed},
      {"http://nowhere.example/", V::unknownHost},
      {"http://empty.example/", V::unknownHost},
      {"http://cut-off.example/", V::resolverUnreachable},
      // Percent-encoded hosts are read decoded.
      {"http://b%C3%BCcher.example/", V::allowed},
      {"http://10.0.0.%31/", V::refused},
      {"http://%31%32%37.0.0.1/", V::refused},
  };
  const AddressPolicy policy = tablePolicy();
  for (const UrlCase& c : cases)
    EXPECT_EQ(policy.judge(c.url).verdict, c.verdict) << c.url;
}

TEST(AddressPolicyUrls, RefusesLocalNamesWithoutALookup) {
  std::vector<std::string> asked;
  const AddressPolicy policy = tablePolicy(&asked);
  for (const char* url : {"http://localhost/", "http://printer.local/", "http://intranet/", "http://12345/",
                          "http://user@example.com/", "http://example.com:22/", "ftp://example.com/"})
    EXPECT_FALSE(policy.allowed(url)) << url;
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(policy.allowed("http://localhost.com/"));
  EXPECT_EQ(asked, std::vector<std::string>{"localhost.com"});
}

// The frame navigations of a render are judged on the engine's thread: by
// form and address literal only, never by a lookup.
TEST(AddressPolicyUrls, JudgesWithoutALookupByFormAndAddressLiteral) {
  std::vector<std::string> asked;
  const AddressPolicy policy = tablePolicy(&asked);
  for (const char* url :
       {"http://localhost/", "http://printer.local/", "http://intranet/", "http://12345/",
        "http://user@example.com/", "http://example.com:22/", "ftp://example.com/", "file:///etc/passwd",
        "http://10.0.0.5/", "http://[::1]/", "http://100.64.0.1/", "http://127.0.0.1:8080/", "about:blank"})
    EXPECT_FALSE(policy.allowedWithoutLookup(url)) << url;
  for (const char* url : {"https://example.com/", "http://private.example/", "http://203.0.113.7/",
                          "https://[2001:4860::8888]/"})
    EXPECT_TRUE(policy.allowedWithoutLookup(url)) << url;
  EXPECT_TRUE(asked.empty());
}

TEST(AddressPolicyUrls, InternationalNamesAreLookedUpAsPunycode) {
  std::vector<std::string> asked;
  TableResolver resolver;
  resolver.asked = &asked;
  resolver.names["xn--bcher-kva.example"] = answering({"93.184.215.14"});
  const AddressPolicy policy({.resolver = resolver});
  EXPECT_TRUE(policy.allowed("http://bücher.example/"));
  EXPECT_EQ(asked, std::vector<std::string>{"xn--bcher-kva.example"});
}

TEST(AddressPolicyUrls, KeepsTheCheckedAddressesWithTheirPort) {
  const AddressJudgement judgement = tablePolicy().judge("https://example.com/a");
  ASSERT_EQ(judgement.verdict, AddressVerdict::allowed);
  EXPECT_EQ(judgement.port, 443);
  ASSERT_EQ(judgement.addresses.size(), 1u);
  EXPECT_EQ(addressText(reinterpret_cast<const sockaddr*>(&judgement.addresses[0])), "93.184.215.14");
}

struct AddressCase {
  const char* address;
  bool isPublic;
};

TEST(AddressPolicyRanges, DrawsEveryBorderOfTheRanges) {
  const AddressCase cases[] = {
      {"0.1.2.3", false},
      {"10.255.0.1", false},
      {"127.0.0.1", false},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"169.254.169.254", false},
      {"169.253.1.1", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"192.168.1.1", false},
      {"192.0.0.255", false},
      {"192.0.1.0", true},
      {"198.17.255.255", true},
      {"198.18.0.0", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"255.255.255.255", false},
      {"192.0.2.1", true},
      {"198.51.100.1", true},
      {"203.0.113.1", true},
      {"::", false},
      {"::1", false},
      {"fc00::1", false},
      {"fdff::1", false},
      {"ff02::1", false},
      {"fe80::", false},
      {"febf:ffff::1", false},
      {"fec0::1", false},
      {"feff::1", false},
      {"2001:db8::1", true},
      {"2606:4700::1111", true},
      // IPv4 inside IPv6.
      {"::ffff:10.0.0.1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", false},
      {"::8.8.8.8", false},
      {"::10.0.0.1", false},
      {"64:ff9b::a00:1", false},
      {"64:ff9b::7f00:1", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b:1::a00:1", false},
      {"64:ff9b:1::808:808", true},
      {"2002:a00:1::1", false},
      {"2002:7f00:1::1", false},
      {"2002:808:808::1", true},
      {"2001:0:4136:e378::1", false},
  };
  for (const AddressCase& c : cases) {
    const sockaddr_storage address = literal(c.address);
    EXPECT_EQ(AddressPolicy::publicAddress(reinterpret_cast<const sockaddr*>(&address)), c.isPublic)
        << c.address;
  }
  sockaddr_storage unix{};
  unix.ss_family = AF_UNIX;
  EXPECT_FALSE(AddressPolicy::publicAddress(reinterpret_cast<const sockaddr*>(&unix)));
}

TEST(AddressPolicyRanges, AdmitsOnlyTheOneLoopbackPortOfATestBuild) {
  const AddressPolicy policy({.admittedLoopbackPort = 4711});
  sockaddr_storage address = literal("127.0.0.1");
  auto* inet = reinterpret_cast<sockaddr_in*>(&address);
  inet->sin_port = htons(4711);
  EXPECT_TRUE(policy.connectable(reinterpret_cast<const sockaddr*>(&address)));
  inet->sin_port = htons(4712);
  EXPECT_FALSE(policy.connectable(reinterpret_cast<const sockaddr*>(&address)));
  EXPECT_FALSE(AddressPolicy().connectable(reinterpret_cast<const sockaddr*>(&address)));
  EXPECT_TRUE(policy.allowed("http://127.0.0.1:4711/"));
  EXPECT_FALSE(policy.allowed("http://127.0.0.1:4712/"));
  EXPECT_FALSE(policy.allowed("http://127.0.0.2:4711/"));
}

TEST(AddressPolicyUrls, ResolvesRedirectTargetsAgainstTheirPage) {
  EXPECT_EQ(resolveReference("http://example.com/a/b", "../c"), "http://example.com/c");
  EXPECT_EQ(resolveReference("http://example.com/a", "https://other.example/x"), "https://other.example/x");
  EXPECT_EQ(resolveReference("http://example.com/a", "//127.0.0.1/x"), "http://127.0.0.1/x");
}

}  // namespace
}  // namespace qavro::page_capture
