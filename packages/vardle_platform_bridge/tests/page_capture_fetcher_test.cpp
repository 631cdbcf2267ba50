/*
 * Checks how a page capture answer from the host becomes a WebFetchResult or a typed failure. The
 * first test feeds hand-built answers straight to readPageCaptureReply and compares each outcome
 * as one line of text. The second sends fetch and render over an InProcessHost channel, where
 * ChannelRun plays the host, keeps the calls it receives and notes the outcome. Its expectations
 * read that outcome straight after each call, so the completion has to have run by then.
 */
#include "vardle_platform_bridge/page_capture_fetcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vardle::bridge {
namespace {

// The outcome of one reading as a short text: the four values, or the
// failure's type and text.
std::string readAs(const Json& answer) {
  try {
    // The 17-character body in the table below is one past this limit of 16, while the other
    // bodies fit.
    const WebFetchResult r = readPageCaptureReply(answer, 16);
    return std::to_string(r.status) + "|" + r.finalUrl + "|" + r.contentType + "|" + r.body;
  } catch (const WebFetchException& failure) {
    return failure.toString();
  } catch (const FormatError& failure) {
    return std::string("FormatError ") + failure.what();
  }
}

Json mapOf(std::initializer_list<std::pair<const char*, Json>> members) {
  JsonObject map;
  for (const auto& [key, value] : members)
    map.set(key, value);
  return Json(std::move(map));
}

TEST(PageCaptureReply, EveryReplyShapeIsReadOrFailsTyped) {
  const std::string malformed = std::string("FormatError ") + kMalformedCaptureReply;
  // A missing member reads as 0 or as empty text, and a real status loses its fraction, so 301.7
  // gives 301. An error or a body that is not text is passed over, whereas a wrongly typed status,
  // address or content type makes the whole reply malformed. The failure for a long body still
  // carries the status that came with it.
  const struct {
    const char* name;
    Json answer;
    std::string expected;
  } cases[] = {
      {"all four",
       mapOf({{"status", Json(200)},
              {"finalUrl", Json("https://a.example/")},
              {"contentType", Json("text/html")},
              {"body", Json("<p>x</p>")}}),
       "200|https://a.example/|text/html|<p>x</p>"},
      {"no status", mapOf({{"body", Json("b")}}), "0|||b"},
      {"real status", mapOf({{"status", Json(301.7)}}), "301|||"},
      {"error only", mapOf({{"error", Json("timeout")}}), "WebFetchException(timeout, 0)"},
      {"error with status", mapOf({{"error", Json("too_large")}, {"status", Json(200)}}),
       "WebFetchException(too_large, 200)"},
      {"error no text", mapOf({{"error", Json(5)}, {"status", Json(204)}}), "204|||"},
      {"body list", mapOf({{"body", Json::array({Json(1), Json(2)})}}), "0|||"},
      {"body over the limit", mapOf({{"status", Json(200)}, {"body", Json(std::string(17, 'x'))}}),
       "WebFetchException(too_large, 200)"},
      {"no map", Json("text"), "WebFetchException(unavailable, 0)"},
      {"null", Json(), "WebFetchException(unavailable, 0)"},
      {"status text", mapOf({{"status", Json("200")}}), malformed},
      {"status huge", mapOf({{"status", Json(1e300)}}), malformed},
      {"status huge integer", mapOf({{"status", Json(std::numeric_limits<std::int64_t>::max())}}), malformed},
      {"status not a number", mapOf({{"status", Json(std::nan(""))}}), malformed},
      {"status negative", mapOf({{"status", Json(-1)}}), malformed},
      {"final address no text", mapOf({{"finalUrl", Json(1)}}), malformed},
      {"content type no text", mapOf({{"contentType", Json::array()}}), malformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readAs(c.answer), c.expected) << c.name;
}

struct ChannelRun {
  std::shared_ptr<InProcessHost> host = std::make_shared<InProcessHost>();
  std::vector<MethodCall> calls;
  std::string outcome;

  void answerWith(ChannelReply reply) {
    // This handler and the completion from record() both hold a pointer to the run, so it must
    // stay in place until the last call is done.
    host->setHostHandler(kPageCaptureChannelName, [this, reply](const MethodCall& call, Answer answer) {
      calls.push_back(call);
      answer(reply);
    });
  }
  Done<WebFetchResult> record() {
    return [this](Outcome<WebFetchResult> result) {
      try {
        outcome = std::to_string(result.get().status);
      } catch (const WebFetchException& failure) {
        outcome = failure.toString();
      } catch (const std::exception& failure) {
        outcome = failure.what();
      }
    };
  }
};

TEST(PlatformPageCaptureFetcher, SendsTheLimitsAndTurnsHostFailuresIntoUnavailable) {
  ChannelRun run;
  PlatformPageCaptureFetcher fetcher(run.host);
  fetcher.fetch("https://a.example/", run.record());
  EXPECT_EQ(run.outcome, "WebFetchException(unavailable, 0)") << "no handler";

  run.answerWith(ChannelReply::error("UNAVAILABLE", ""));
  fetcher.render("https://a.example/", run.record());
  EXPECT_EQ(run.outcome, "WebFetchException(unavailable, 0)");

  run.answerWith(ChannelReply::answer(mapOf({{"status", Json(200)}, {"body", Json("x")}})));
  fetcher.fetch("https://a.example/x#f", run.record());
  EXPECT_EQ(run.outcome, "200");
  fetcher.render("https://a.example/y", run.record());
  // The very first fetch found no handler and left no entry, so entry 0 is the failed render and
  // entries 1 and 2 are the two calls just made.
  ASSERT_EQ(run.calls.size(), 3u);
  // This reference and the one to the render call point into the vector, so they must not be used
  // after the last fetch, whose push_back may move the elements.
  const Json& fetched = run.calls[1].argument;
  EXPECT_EQ(run.calls[1].method, "fetch");
  EXPECT_EQ(fetched["url"], Json("https://a.example/x#f"));
  EXPECT_EQ(fetched["maxBytes"], Json(kPageCaptureMaxBytes));
  EXPECT_EQ(fetched.find("timeout"), nullptr);
  const Json& rendered = run.calls[2].argument;
  EXPECT_EQ(run.calls[2].method, "render");
  EXPECT_EQ(rendered["maxBytes"], Json(kPageCaptureMaxBytes));
  // The timeout has to travel as a real number even though its value is whole.
  ASSERT_TRUE(rendered["timeout"].isDouble());
  EXPECT_EQ(rendered["timeout"].asDouble(), 25.0);

  run.answerWith(ChannelReply::answer(Json()));
  fetcher.fetch("https://a.example/", run.record());
  EXPECT_EQ(run.outcome, "WebFetchException(unavailable, 0)") << "empty answer";
}

}  // namespace
}  // namespace vardle::bridge
