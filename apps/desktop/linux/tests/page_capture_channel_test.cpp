// The host's "vardle/page_capture" against the real page capture program
// (its test build, which admits the local test server) and against a
// program that breaks its replies.

#include <gtest/gtest.h>
#include <signal.h>
#include <QApplication>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <optional>

#include "desktop_host/host_delegate.h"
#include "desktop_host/host_program.h"
#include "desktop_ui_testing/harness.h"
#include "page_capture_harness.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
using Kind = ChannelReply::Kind;

// Drives the host's page capture channel from a call to its reply, with a local web server on one
// side and a separate program on the other. Each test picks the program to run, sends calls
// through an in-process host and turns the Qt event loop until the answer is there. A page the
// program refuses comes back as a value holding an error, while bad arguments, broken replies and
// a lost program come back as channel errors with a code. The server is shared by the whole suite,
// so tests that look at its requests compare counts instead of expecting zero.
class PageCaptureNoFrames final : public FrameStore {
 public:
  std::optional<QString> load() override { return std::nullopt; }
  void save(const QString&) override {}
};

// Holds one server for the suite, but a fresh host for each test. The channel stays null until
// useProgram is called, and one test never calls it because the delegate brings its own.
class PageCaptureChannelTest : public ui::testing::UiTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new page_capture::testing::PageServer();
    // Set before the first test, so that a program started later inherits the port in its
    // environment.
    setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server_->port()).c_str(), 1);
  }
  static void TearDownTestSuite() { delete server_; }

  // Replaces the channel of an earlier call in the same test and registers the new one under the
  // same host, so the calls that follow reach the new program.
  void useProgram(const std::string& program, std::chrono::milliseconds grace = std::chrono::seconds(15)) {
    channel_ = std::make_unique<PageCaptureChannel>(PageCaptureSetup{.program = program, .grace = grace});
    registerPageCapture(*host_, channel_.get());
  }

  // Sends a call; `replies` collects every answer it gets.
  void send(const std::string& method, Json argument, std::vector<ChannelReply>& replies) {
    host_->invoke(kPageCaptureChannel, MethodCall{method, std::move(argument)},
                  [&replies](ChannelReply reply) { replies.push_back(std::move(reply)); });
  }
  // Turns the event loop in short steps, so that replies can be delivered while the test waits.
  // The condition is checked once more after the limit, so an answer that came in the last step
  // still counts. The default of 20 s lies above the channel's default grace of 15 s.
  bool waitFor(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return done();
  }
  // The one answer to one call.
  ChannelReply call(const std::string& method, Json argument) {
    std::vector<ChannelReply> replies;
    send(method, std::move(argument), replies);
    EXPECT_TRUE(waitFor([&] { return !replies.empty(); })) << method;
    // Nothing more may follow.
    QApplication::processEvents();
    EXPECT_LE(replies.size(), 1u);
    return replies.empty() ? ChannelReply::noHandler() : replies.front();
  }
  // The default limit is 8 << 20, that is 8388608 bytes.
  static Json fetchOf(const std::string& url, std::int64_t maxBytes = 8 << 20) {
    return Json::object({{"url", Json(url)}, {"maxBytes", Json(maxBytes)}});
  }
  // Gives an empty string for a reply that is not an error, so a comparison with a code fails
  // instead of reading a code that is not there.
  static std::string codeOf(const ChannelReply& reply) {
    return reply.kind() == Kind::error ? reply.code() : "";
  }

  static page_capture::testing::PageServer* server_;
  std::shared_ptr<vardle::bridge::InProcessHost> host_ = std::make_shared<vardle::bridge::InProcessHost>();
  std::unique_ptr<PageCaptureChannel> channel_;
};
page_capture::testing::PageServer* PageCaptureChannelTest::server_ = nullptr;

TEST_F(PageCaptureChannelTest, RefusesBadArgumentsWithoutStartingTheProgram) {
  useProgram(QAVRO_PAGE_CAPTURE_TEST_PROGRAM);
  // In turn: a bare string, null, no maxBytes, maxBytes as a string, a numeric url and a
  // fractional maxBytes.
  for (const Json& argument :
       {Json("https://example.com/"), Json(), Json::object({{"url", Json("https://example.com/")}}),
        Json::object({{"url", Json("https://example.com/")}, {"maxBytes", Json("8388608")}}),
        Json::object({{"url", Json(5)}, {"maxBytes", Json(1)}}),
        Json::object({{"url", Json("https://example.com/")}, {"maxBytes", Json(1.5)}})}) {
    // "print" is no known method, yet it gets BAD_ARGS too: the arguments are checked before the
    // method name matters.
    for (const char* method : {"fetch", "render", "print"}) {
      const ChannelReply reply = call(method, argument);
      EXPECT_EQ(codeOf(reply), "BAD_ARGS") << method << " " << argument.dump();
      EXPECT_EQ(reply.message(), "");
    }
  }
  // A pid of -1 means that none of the 18 calls started a program.
  EXPECT_EQ(channel_->programPid(), -1);
}

TEST_F(PageCaptureChannelTest, FetchesThroughTheProgramAndHandsOverItsReplyMap) {
  useProgram(QAVRO_PAGE_CAPTURE_TEST_PROGRAM);
  const ChannelReply page = call("fetch", fetchOf(server_->url("/page")));
  ASSERT_EQ(page.kind(), Kind::value) << codeOf(page);
  // Exactly the four entries checked below, with nothing added on the way.
  EXPECT_EQ(page.value().size(), 4u);
  EXPECT_EQ(page.value()["status"].asInt(), 200);
  EXPECT_EQ(page.value()["finalUrl"].asString(), server_->url("/page"));
  EXPECT_EQ(page.value()["contentType"].asString(), "text/html; charset=utf-8");
  EXPECT_EQ(page.value()["body"].asString(), "<html><body>Hallo</body></html>");

  const ChannelReply missing = call("fetch", fetchOf(server_->url("/status/404")));
  EXPECT_EQ(missing.value()["status"].asInt(), 404);
  EXPECT_EQ(missing.value()["body"].asString(), "status page");

  const ChannelReply refused = call("fetch", fetchOf("http://10.0.0.1/"));
  // A refusal is a value and not a channel error; its status is 0 because no page was ever
  // answered.
  ASSERT_EQ(refused.kind(), Kind::value);
  EXPECT_EQ(refused.value().dump(), R"({"error":"address_refused","status":0})");
  // Ten bytes against a limit of nine: one byte over is enough, and the status of the answer is
  // kept.
  EXPECT_EQ(call("fetch", fetchOf(server_->url("/exact/10"), 9)).value().dump(),
            R"({"error":"too_large","status":200})");
  // A large body arrives in pieces ahead of its reply and is joined whole;
  // the pieces of a page that then turns out too large are dropped.
  const ChannelReply large = call("fetch", fetchOf(server_->url("/exact/3000000")));
  EXPECT_EQ(large.value()["body"].asString(), std::string(3000000, 'e'));
  EXPECT_EQ(call("fetch", fetchOf(server_->url("/unannounced/3000000"), 2500000)).value().dump(),
            R"({"error":"too_large","status":200})");
  // The call before this one was cut off at its limit. A length of exactly 1500000 shows that none
  // of its pieces leaked into this body.
  EXPECT_EQ(call("fetch", fetchOf(server_->url("/unannounced/1500000"))).value()["body"].size(), 1500000u);
  // A render comes back as the settled document.
  const ChannelReply rendered = call("render", fetchOf(server_->url("/page")));
  ASSERT_EQ(rendered.kind(), Kind::value);
  EXPECT_EQ(rendered.value()["status"].asInt(), 200);
  EXPECT_EQ(rendered.value()["contentType"].asString(), "text/html; charset=utf-8");
  EXPECT_EQ(rendered.value()["body"].asString(),
            "<!DOCTYPE html><html><head></head><body>Hallo</body></html>");
}

TEST_F(PageCaptureChannelTest, AnUnknownMethodStartsTheProgramThenIsNotHandled) {
  useProgram(QAVRO_PAGE_CAPTURE_TEST_PROGRAM);
  EXPECT_EQ(call("print", fetchOf(server_->url("/page"))).kind(), Kind::noHandler);
  EXPECT_GT(channel_->programPid(), 0);
}

TEST_F(PageCaptureChannelTest, AProgramKilledMidFetchAnswersUnavailableOnceAndTheNextCallStartsItAgain) {
  useProgram(QAVRO_PAGE_CAPTURE_TEST_PROGRAM);
  std::vector<ChannelReply> first, second;
  // Earlier tests have already used the shared server, so only the growth from here on counts.
  const std::size_t seen = server_->requests().size();
  send("fetch", fetchOf(server_->url("/drip/200")), first);
  send("fetch", fetchOf(server_->url("/stall")), second);
  // The pid is there right after sending, without the event loop turning: the call itself starts
  // the program.
  const pid_t killed = channel_->programPid();
  ASSERT_GT(killed, 0);
  // Both transfers are under way when the program dies.
  ASSERT_TRUE(waitFor([&] { return server_->requests().size() >= seen + 2; }));
  kill(killed, SIGKILL);
  ASSERT_TRUE(waitFor([&] { return first.size() + second.size() == 2; }));
  // The condition never holds, so this just turns the loop for 100 ms, long enough for a wrong
  // second answer to show up before the sizes are checked.
  waitFor([] { return false; }, std::chrono::milliseconds(100));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(codeOf(first[0]), "UNAVAILABLE");
  EXPECT_EQ(codeOf(second[0]), "UNAVAILABLE");
  EXPECT_EQ(channel_->callsInFlight(), 0u);

  const ChannelReply again = call("fetch", fetchOf(server_->url("/page")));
  EXPECT_EQ(again.value()["status"].asInt(), 200);
  // A different pid proves that a new process answered.
  EXPECT_NE(channel_->programPid(), killed);
}

TEST_F(PageCaptureChannelTest, BrokenRepliesAreBadRepliesAndABrokenStreamIsUnavailable) {
  useProgram(QAVRO_PAGE_CAPTURE_MISBEHAVING);
  // Each of these replies spoils only its own call; the error is BAD_REPLY and the next call goes
  // ahead.
  for (const char* word : {"empty", "garbage", "extra"})
    EXPECT_EQ(codeOf(call("fetch", fetchOf(std::string("https://example.com/") + word))), "BAD_REPLY")
        << word;
  const pid_t before = channel_->programPid();
  EXPECT_EQ(codeOf(call("fetch", fetchOf("https://example.com/huge"))), "UNAVAILABLE");
  EXPECT_EQ(codeOf(call("fetch", fetchOf("https://example.com/exit"))), "UNAVAILABLE");
  // After the program has gone, the next call gets the program's own broken reply again, so a new
  // one must be running.
  EXPECT_EQ(codeOf(call("fetch", fetchOf("https://example.com/empty"))), "BAD_REPLY");
  EXPECT_NE(channel_->programPid(), before);
}

TEST_F(PageCaptureChannelTest, PassesTheRenderTimeAndGivesUpAfterItAndTheGrace) {
  // The short grace keeps the wait for the silent render near 2 s.
  useProgram(QAVRO_PAGE_CAPTURE_MISBEHAVING, std::chrono::milliseconds(200));
  vardle::JsonObject argument = fetchOf("https://example.com/echo").asObject();
  // The program echoes the method and the time it was given. Without a timeout the channel passes
  // 20 s.
  EXPECT_EQ(call("render", argument).value()["error"].asString(), "render 20.000000");
  argument.set("timeout", Json(25.0));
  EXPECT_EQ(call("render", argument).value()["error"].asString(), "render 25.000000");
  argument.set("timeout", Json(7));
  EXPECT_EQ(call("render", argument).value()["error"].asString(), "render 7.000000");
  // A timeout that is not a number falls back to 20 s; unlike a bad url or maxBytes, it is no
  // BAD_ARGS.
  argument.set("timeout", Json("soon"));
  EXPECT_EQ(call("render", argument).value()["error"].asString(), "render 20.000000");
  // The same argument still carries a timeout, but a fetch passes none on.
  EXPECT_EQ(call("fetch", argument).value()["error"].asString(), "fetch none");

  // A render limited to 2 s that never answers: given up 2 s and the grace later.
  vardle::JsonObject silent = fetchOf("https://example.com/silent").asObject();
  // Half a second is raised to the lower bound of 2 s, which the elapsed time below confirms.
  silent.set("timeout", Json(0.5));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(codeOf(call("render", silent)), "UNAVAILABLE");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // The program still serves the next call.
  EXPECT_EQ(call("fetch", argument).value()["error"].asString(), "fetch none");
}

TEST_F(PageCaptureChannelTest, AProgramThatCannotStartIsUnavailable) {
  useProgram("/nonexistent/qavro-page-capture");
  EXPECT_EQ(codeOf(call("fetch", fetchOf("https://example.com/"))), "UNAVAILABLE");
  // An empty path ends like a missing file: the call is answered with an error instead of being
  // left open.
  useProgram("");
  EXPECT_EQ(codeOf(call("fetch", fetchOf("https://example.com/"))), "UNAVAILABLE");
}

TEST_F(PageCaptureChannelTest, TheHostRegistersTheChannelAtStart) {
  MainWindow window(std::make_shared<PageCaptureNoFrames>());
  // The delegate gets the fixture's host, so call() reaches the channel the delegate registers
  // while channel_ stays null.
  HostDelegate delegate(host_, HostServices{.pageCapture = {.program = QAVRO_PAGE_CAPTURE_TEST_PROGRAM}});
  delegate.finishLaunching(&window);
  const ChannelReply page = call("fetch", fetchOf(server_->url("/page")));
  EXPECT_EQ(page.value()["status"].asInt(), 200) << codeOf(page);
  ASSERT_NE(delegate.pageCapture(), nullptr);
  EXPECT_GT(delegate.pageCapture()->programPid(), 0);
}

// The program as shipped, found where the window looks for it: it starts and
// answers, and its policy admits no loopback port at all.
TEST_F(PageCaptureChannelTest, TheShippedProgramLiesBesideTheWindowAndRefusesLocalAddresses) {
  const std::string program = programHostServices("").pageCapture.program;
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  useProgram(program);
  // The port of the test server is still in the environment here, yet this program must refuse it.
  // The unchanged count below shows that the refusal comes before any request is sent.
  const std::size_t seen = server_->requests().size();
  for (const std::string& url :
       {server_->url("/page"), std::string("http://10.0.0.1/"), std::string("http://[::1]/")})
    EXPECT_EQ(call("fetch", fetchOf(url)).value().dump(), R"({"error":"address_refused","status":0})") << url;
  EXPECT_EQ(server_->requests().size(), seen);
}

}  // namespace
}  // namespace qavro::host
