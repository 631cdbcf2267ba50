// The renders of the test build of the page capture program, against the
// local page server: one server whose port the test build admits, and one on
// another loopback port that nothing may ever reach (its request log stays
// empty).

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "page_capture_harness.h"

namespace qavro::page_capture {
namespace {

using testing::bodyOf;
using testing::CaptureClient;
using testing::failureOf;
using testing::PageServer;
using Clock = std::chrono::steady_clock;

CaptureMap renderRequest(const std::string& url, std::int64_t maxBytes = 8 << 20, double timeout = 20.0) {
  return {{"method", std::string("render")}, {"url", url}, {"maxBytes", maxBytes}, {"timeout", timeout}};
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The processes of the web engine below `root` (by parent links); with
// `contentOnly`, only the content processes (forked by the engine's zygote,
// so children of another engine process, with its command line).
std::set<pid_t> engineProcessesBelow(pid_t root, bool contentOnly = false) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> commands;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      if (state == "Z") continue;
      parents[pid] = parent;
      std::string command = readText("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      commands[pid] = command;
    }
    closedir(proc);
  }
  std::set<pid_t> found;
  for (const auto& [pid, command] : commands) {
    if (command.find("QtWebEngineProcess") == std::string::npos) continue;
    if (contentOnly && commands[parents[pid]].find("QtWebEngineProcess") == std::string::npos) continue;
    for (pid_t up = parents[pid]; up > 1; up = parents.count(up) ? parents[up] : 0)
      if (up == root) {
        found.insert(pid);
        break;
      }
  }
  return found;
}

bool allGone(const std::set<pid_t>& pids) {
  for (const pid_t pid : pids)
    if (kill(pid, 0) == 0) {
      const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
      if (stat.find(") Z") == std::string::npos) return false;
    }
  return true;
}

class PageRenderProgram : public testing::ProgramWithServers<PageRenderProgram> {
 protected:
  static void SetUpTestSuite() {
    startServers();
    setenv("QAVRO_PAGE_CAPTURE_TEST_HOSTS",
           "private.test=10.0.0.5,rebind.test=127.0.0.1,named.test=127.0.0.1,slow.test=127.0.0.1@3000", 1);
    startProgram();
  }
  static void TearDownTestSuite() {
    const std::set<pid_t> engine = engineProcessesBelow(client_->pid());
    ProgramWithServers::TearDownTestSuite();
    // Ending the program leaves none of the engine's processes behind.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!allGone(engine) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(allGone(engine));
  }
  // The server's request log lines whose path starts with `path`.
  static std::vector<std::string> requestsFor(const std::string& path) {
    std::vector<std::string> found;
    for (const std::string& line : server_->requests())
      if (line.find("\"path\": \"" + path) != std::string::npos) found.push_back(line);
    return found;
  }
};

TEST_F(PageRenderProgram, CapturesAStaticPageNoEarlierThanASecondAsSettledHtml) {
  ASSERT_TRUE(client_->started());
  const auto start = Clock::now();
  const CaptureMap reply = client_->call(renderRequest(server_->url("/render/static")));
  const auto took = Clock::now() - start;
  ASSERT_EQ(failureOf(reply), "");
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(integerAt(reply, "status"), 200);
  EXPECT_EQ(*textAt(reply, "finalUrl"), server_->url("/render/static"));
  EXPECT_EQ(*textAt(reply, "contentType"), "text/html; charset=utf-8");
  const std::string body = bodyOf(reply);
  EXPECT_EQ(body.rfind("<!DOCTYPE html><html>", 0), 0u) << body;
  EXPECT_NE(body.find("<title>Ruhig</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("Stilles Dokument"), std::string::npos);
  // Every request of the engine went through the proxy.
  for (const std::string& line : requestsFor("/render/static"))
    EXPECT_NE(line.find("[\"Connection\", \"close\"]"), std::string::npos) << line;
}

TEST_F(PageRenderProgram, CapturesWhatTheScriptsBuilt) {
  const CaptureMap reply = client_->call(renderRequest(server_->url("/render/scripted")));
  ASSERT_EQ(failureOf(reply), "");
  // The view counts as shown, so the page's timers run at their pace.
  EXPECT_NE(bodyOf(reply).find("Vom Skript gebaut, visible"), std::string::npos) << bodyOf(reply);
}

TEST_F(PageRenderProgram, CapturesAPageThatNeverSettlesAtTheDeadlineAsASuccess) {
  // A change every 500 ms never leaves the page quiet for 800 ms; the timed
  // case changes it every 150 ms, so that a loaded machine's late timers
  // cannot make it look quiet.
  const CaptureMap slow = client_->call(renderRequest(server_->url("/render/ticking"), 8 << 20, 2.0));
  ASSERT_EQ(failureOf(slow), "");
  const auto start = Clock::now();
  const CaptureMap reply =
      client_->call(renderRequest(server_->url("/render/ticking?every=150"), 8 << 20, 3.0));
  const auto took = Clock::now() - start;
  ASSERT_EQ(failureOf(reply), "");
  EXPECT_GE(took, std::chrono::milliseconds(3000));
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  EXPECT_NE(bodyOf(reply).find("<div id=\"n\">"), std::string::npos);
}

TEST_F(PageRenderProgram, AnswersTimeoutForAPageWhoseScriptNeverYields) {
  const auto start = Clock::now();
  const CaptureMap reply = client_->call(renderRequest(server_->url("/render/busy"), 8 << 20, 2.0));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
  // Read before the script took the thread, or not at all.
  if (failureOf(reply) != "") EXPECT_EQ(failureOf(reply), "timeout");
  // The program goes on serving.
  EXPECT_EQ(failureOf(client_->call(renderRequest(server_->url("/render/static")))), "");
}

TEST_F(PageRenderProgram, RefusesACaptureOneByteAboveTheLimitWithItsStatus) {
  const CaptureMap whole = client_->call(renderRequest(server_->url("/render/static")));
  const auto size = static_cast<std::int64_t>(bodyOf(whole).size());
  ASSERT_GT(size, 0);
  EXPECT_EQ(client_->call(renderRequest(server_->url("/render/static"), size - 1)),
            failureReply("too_large", 200));
  EXPECT_EQ(bodyOf(client_->call(renderRequest(server_->url("/render/static"), size))), bodyOf(whole));
}

// Pages that keep the engine busy past their deadline: each answers once,
// soon after it, with the document of that moment or "timeout" when the
// document cannot be read then, and the next render is served.
TEST_F(PageRenderProgram, AnswersPagesThatOutlastTheirDeadlineOnceSoonAfterIt) {
  const struct {
    const char* path;
    const char* failure;  // the one failure allowed beside "timeout"
  } pages[] = {{"/render/big?mb=200", "too_large"}, {"/render/frames?count=10000", ""}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    const auto start = Clock::now();
    const CaptureMap reply = client_->call(renderRequest(server_->url(page.path), 8 << 20, 2.0));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5500));
    const std::string failure = failureOf(reply);
    EXPECT_TRUE(failure == "timeout" || failure == page.failure) << failure;
  }
  EXPECT_EQ(failureOf(client_->call(renderRequest(server_->url("/render/static")))), "");
}

TEST_F(PageRenderProgram, AnswersNotHtmlForAnArchive) {
  // The engine turns the response into a download without telling its
  // status, so none is recorded.
  EXPECT_EQ(client_->call(renderRequest(server_->url("/zip"))), failureReply("not_html", 0));
}

TEST_F(PageRenderProgram, KeepsTheStatusOfAnErrorPage) {
  const CaptureMap reply = client_->call(renderRequest(server_->url("/status/404")));
  ASSERT_EQ(failureOf(reply), "");
  EXPECT_EQ(integerAt(reply, "status"), 404);
  EXPECT_NE(bodyOf(reply).find("status page"), std::string::npos);
}

TEST_F(PageRenderProgram, ReachesNoRefusedAddressFromFramesImagesScriptsOrSockets) {
  const std::string url =
      server_->url("/render/refusals?port=" + std::to_string(refused_->port()) + "&host=rebind.test");
  const CaptureMap reply = client_->call(renderRequest(url));
  ASSERT_EQ(failureOf(reply), "");
  const std::string body = bodyOf(reply);
  for (const char* outcome :
       {"lan verweigert", "named verweigert", "rebound verweigert", "loopback verweigert",
        "socket verweigert", "fetch verweigert", "blank geladen"})
    EXPECT_NE(body.find(outcome), std::string::npos) << outcome << "\n" << body;
  EXPECT_EQ(body.find("geladen</li><li>lan"), std::string::npos);
  // The refused server's log (checked after every case) stays empty.
}

TEST_F(PageRenderProgram, OpensNoWindowAndFollowsNoLocalFile) {
  const CaptureMap popups = client_->call(renderRequest(server_->url("/render/popups")));
  ASSERT_EQ(failureOf(popups), "");
  EXPECT_NE(bodyOf(popups).find("geoeffnet 0"), std::string::npos) << bodyOf(popups);
  EXPECT_TRUE(requestsFor("/page").empty());
  const CaptureMap local = client_->call(renderRequest(server_->url("/render/meta-file"), 8 << 20, 3.0));
  ASSERT_EQ(failureOf(local), "");
  EXPECT_EQ(*textAt(local, "finalUrl"), server_->url("/render/meta-file"));
  EXPECT_EQ(bodyOf(local).find("root:"), std::string::npos);
}

TEST_F(PageRenderProgram, AnswersARedirectLoopOnceAsANetworkFailure) {
  const CaptureMap reply = client_->call(renderRequest(server_->url("/loop"), 8 << 20, 5.0));
  EXPECT_EQ(failureOf(reply), "network");
}

TEST_F(PageRenderProgram, KeepsNoCookieFromOneRenderToTheNext) {
  ASSERT_EQ(failureOf(client_->call(renderRequest(server_->url("/render/cookie")))), "");
  ASSERT_EQ(failureOf(client_->call(renderRequest(server_->url("/render/static")))), "");
  const auto after = requestsFor("/render/static");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().find("Cookie"), std::string::npos) << after.back();
  EXPECT_EQ(after.back().find("geheim"), std::string::npos) << after.back();
}

TEST_F(PageRenderProgram, AnswersACrashedContentProcessOnceAndServesTheNextRender) {
  client_->send(900, renderRequest(server_->url("/render/ticking"), 8 << 20, 20.0));
  std::set<pid_t> renderers;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (renderers.empty() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    renderers = engineProcessesBelow(client_->pid(), true);
  }
  ASSERT_FALSE(renderers.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const pid_t pid : renderers)
    kill(pid, SIGKILL);
  const auto reply = client_->receive(std::chrono::seconds(10));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->first, 900u);
  EXPECT_EQ(failureOf(decodeMap(reply->second).value_or(CaptureMap{})), "render_crashed");
  // Answered once: the next reply is the next request's.
  const CaptureMap next = client_->call(renderRequest(server_->url("/render/static")));
  EXPECT_EQ(failureOf(next), "");
}

TEST_F(PageRenderProgram, RunsAtMostThreeRendersAtOnceAndStartsEachDeadlineWhenItStarts) {
  // Four never-settling pages with a 2 s deadline: three at once, the
  // fourth after them with a deadline of its own, so all four succeed.
  const auto start = Clock::now();
  for (std::uint64_t id = 1; id <= 4; ++id)
    client_->send(700 + id, renderRequest(server_->url("/render/ticking?every=150"), 8 << 20, 2.0));
  std::vector<Clock::duration> took;
  for (int i = 0; i < 4; ++i) {
    const auto reply = client_->receive(std::chrono::seconds(15));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(failureOf(decodeMap(reply->second).value_or(CaptureMap{})), "");
    took.push_back(Clock::now() - start);
  }
  // The first three end together; the fourth waited for one of them and
  // then had its own 2 s.
  EXPECT_LT(took[2] - took[0], std::chrono::milliseconds(1500));
  EXPECT_GE(took[3] - took[0], std::chrono::milliseconds(1800));
}

// A frame whose name takes 3 s to look up holds up only its own render:
// the lookup runs in the proxy, never on the thread the renders share.
TEST_F(PageRenderProgram, ALongLookupOfOneRenderHoldsUpNoOther) {
  const auto start = Clock::now();
  client_->send(801, renderRequest(server_->url("/render/framed?host=slow.test&port=" +
                                                std::to_string(server_->port()))));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  client_->send(802, renderRequest(server_->url("/render/static")));
  const auto first = client_->receive(std::chrono::seconds(15));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, 802u);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2800));
  const auto second = client_->receive(std::chrono::seconds(15));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->first, 801u);
  EXPECT_EQ(failureOf(decodeMap(second->second).value_or(CaptureMap{})), "");
  EXPECT_NE(bodyOf(decodeMap(second->second).value_or(CaptureMap{})).find("Mit Rahmen"), std::string::npos);
}

TEST_F(PageRenderProgram, RefusesAPrivateMainAddressBeforeTheEngineSeesIt) {
  EXPECT_EQ(client_->call(renderRequest(refused_->url("/render/static"))),
            failureReply("address_refused", 0));
  EXPECT_EQ(client_->call(renderRequest("http://rebind.test:" + std::to_string(refused_->port()) + "/")),
            failureReply("address_refused", 0));
}

// The window closing its socket ends the program with its engine, cleanly
// (a sanitizer build would end otherwise on a leak of its own).
TEST(PageRenderEnd, EndsWithItsEngineWhenTheWindowClosesItsSocket) {
  PageServer server;
  setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server.port()).c_str(), 1);
  CaptureClient client;
  ASSERT_TRUE(client.started());
  EXPECT_EQ(failureOf(client.call(renderRequest(server.url("/render/static")))), "");
  const std::set<pid_t> engine = engineProcessesBelow(client.pid());
  EXPECT_FALSE(engine.empty());
  const auto status = client.closeAndWait(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!allGone(engine) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(allGone(engine));
}

// A program whose first compilation of the URL rules fails.
TEST(PageRenderRules, AnswersRenderUnavailableWhenTheRulesDoNotCompileAndCompilesAgainNextTime) {
  PageServer server;
  setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server.port()).c_str(), 1);
  setenv("QAVRO_PAGE_CAPTURE_TEST_BROKEN_RULES", "1", 1);
  CaptureClient client;
  unsetenv("QAVRO_PAGE_CAPTURE_TEST_BROKEN_RULES");
  ASSERT_TRUE(client.started());
  EXPECT_EQ(client.call(renderRequest(server.url("/render/static"))), failureReply("render_unavailable", 0));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(failureOf(client.call(renderRequest(server.url("/render/static")))), "");
}

}  // namespace
}  // namespace qavro::page_capture
