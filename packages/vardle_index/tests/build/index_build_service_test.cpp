/*
 * Tests the messages of an index build from both ends. Replies are first decoded and encoded on
 * their own; then requests are served on the calling thread, built locally, and sent through a
 * port to a fake service. Messages reach their listeners when the event loop runs, so a test has
 * to drive the loop before it looks at what arrived. A request is a list whose elements are each a
 * JSON value or a port, with the port for the reply as the seventh. Failures cross as type names,
 * so the tests look at the exception that the receiving side makes of them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "build/build_test_vaults.h"
#include "vardle_domain/errors.h"
#include "vardle_index/index_build_service.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/vault_error.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/event_loop.h"

namespace vardle::index_build_test {
namespace {

namespace fs = std::filesystem;
using search_index::decodeIndexBuildReply;
using search_index::encodeIndexBuildReply;
using search_index::IndexBuildRequest;
using search_index::IndexBuildServiceError;
using worker::Outcome;

// Elements are passed as explicit `Json` values, so that `Json()` can stand for a null element.
Json replyOf(std::initializer_list<Json> items) { return Json::array(items); }

// What a decoded reply raised: "<type>|<text>", with the kind of a
// VaultError and the code of a service error.
std::string decodedFailure(const Json& reply) {
  // An exception of a type without a handler here passes through and fails the calling test,
  // instead of being turned into text.
  try {
    decodeIndexBuildReply(reply);
    return "no failure";
  } catch (const VaultError& failure) {
    // The suffix appears when the error has an operation id, so an expected text without it also
    // asserts that the rebuilt error carries none.
    return "VaultError|" + std::string(vaultErrorKindName(failure.kind())) +
           (failure.operationId() ? "|with operation" : "");
  } catch (const IndexBuildServiceError& failure) {
    return "IndexBuildServiceError|" + failure.code() + "|" + failure.what();
  } catch (const FileSystemError& failure) {
    // An empty path leaves a closing bar. That is how the "/x" row below shows that the third
    // element of such a reply does not become the path.
    return "FileSystemError|" + std::string(failure.what()) + "|" + failure.path();
  } catch (const FormatError& failure) {
    return "FormatError|" + std::string(failure.what());
  }
}

TEST(IndexBuildReply, SuccessRepliesBecomeReports) {
  // After "ok" come documents, blocks, skipped, inPlace and changedIds: 3, 7, 1, false and null
  // give three counts, with the last two fields at their defaults.
  EXPECT_EQ(decodeIndexBuildReply(replyOf({Json("ok"), Json(3), Json(7), Json(1), Json(false), Json()})),
            (IndexBuildReport{.documents = 3, .blocks = 7, .skipped = 1}));
  EXPECT_EQ(decodeIndexBuildReply(replyOf(
                {Json("ok"), Json(0), Json(0), Json(0), Json(true), Json::array({Json("a"), Json("b")})})),
            (IndexBuildReport{.changedIds = std::vector<std::string>{"a", "b"}, .inPlace = true}));
  // inPlace travels before changedIds, the record holds them the other way.
  const IndexBuildReport report{.documents = 2,
                                .blocks = 5,
                                .skipped = 0,
                                .changedIds = std::vector<std::string>{"x"},
                                .inPlace = true};
  const Json encoded = encodeIndexBuildReply(Outcome<IndexBuildReport>::success(report));
  // The wire form is compared as well as the round trip, because a round trip alone would still
  // pass if encoder and decoder swapped the same two elements.
  EXPECT_EQ(encoded, replyOf({Json("ok"), Json(2), Json(5), Json(0), Json(true), Json::array({Json("x")})}));
  EXPECT_EQ(decodeIndexBuildReply(encoded), report);
}

TEST(IndexBuildReply, FailureRepliesAreRebuilt) {
  // A kind that is not known still gives a VaultError, but a null kind gives a service error with
  // the type name as its code. Replies of the wrong shape become the code "crash": too few
  // elements, a text where a count belongs, or a number among the changed ids.
  const struct {
    Json reply;
    std::string failure;
  } cases[] = {
      {replyOf({Json("error"), Json("VaultError"), Json("cancelled")}), "VaultError|cancelled"},
      {replyOf({Json("error"), Json("VaultError"), Json("diskFull")}), "VaultError|diskFull"},
      {replyOf({Json("error"), Json("VaultError"), Json("noSuchKind")}), "VaultError|unknown"},
      {replyOf({Json("error"), Json("FormatException"), Json()}), "FormatError|Index build failed"},
      {replyOf({Json("error"), Json("FileSystemException"), Json("/x")}),
       "FileSystemError|Index build failed|"},
      {replyOf({Json("error"), Json("IndexSchemaChanged"), Json()}),
       "IndexBuildServiceError|IndexSchemaChanged|IndexBuildServiceError: IndexSchemaChanged"},
      {replyOf({Json("error"), Json("spawn"), Json()}),
       "IndexBuildServiceError|spawn|IndexBuildServiceError: spawn"},
      {replyOf({Json("error"), Json("VaultError"), Json()}),
       "IndexBuildServiceError|VaultError|IndexBuildServiceError: VaultError"},
      // What a thread that died sends: its failure report, its end notice.
      {replyOf({Json("boom"), Json("")}), "IndexBuildServiceError|crash|IndexBuildServiceError: crash"},
      {Json(), "IndexBuildServiceError|crash|IndexBuildServiceError: crash"},
      {replyOf({Json("error"), Json(5), Json()}),
       "IndexBuildServiceError|crash|IndexBuildServiceError: crash"},
      {replyOf({Json("ok"), Json(1), Json(2), Json(3)}),
       "IndexBuildServiceError|crash|IndexBuildServiceError: crash"},
      {replyOf({Json("ok"), Json(1), Json(2), Json("3"), Json(false), Json()}),
       "IndexBuildServiceError|crash|IndexBuildServiceError: crash"},
      {replyOf({Json("ok"), Json(1), Json(2), Json(3), Json(false), Json::array({Json(4)})}),
       "IndexBuildServiceError|crash|IndexBuildServiceError: crash"},
  };
  // The rows have no labels, so the dumped reply tells which one failed.
  for (const auto& row : cases)
    EXPECT_EQ(decodedFailure(row.reply), row.failure) << row.reply.dump();
}

TEST(IndexBuildReply, FailuresAreSentByTheirType) {
  // `std::exception_ptr` lets exceptions of unrelated types share one table. Of these rows the
  // VaultError alone fills the third element; the path "/a", the two schema numbers and the
  // message texts are not sent. A `std::runtime_error` goes out under the plain name "Error".
  const struct {
    std::exception_ptr failure;
    Json reply;
  } cases[] = {
      {std::make_exception_ptr(VaultError(VaultErrorKind::cancelled)),
       replyOf({Json("error"), Json("VaultError"), Json("cancelled")})},
      {std::make_exception_ptr(search_index::IndexSchemaChanged(21, 22)),
       replyOf({Json("error"), Json("IndexSchemaChanged"), Json()})},
      {std::make_exception_ptr(FileSystemError("Remove failed", "/a")),
       replyOf({Json("error"), Json("FileSystemException"), Json()})},
      {std::make_exception_ptr(FormatError(search_index::kVaultIncomplete)),
       replyOf({Json("error"), Json("FormatException"), Json()})},
      {std::make_exception_ptr(TypeError("not a text")), replyOf({Json("error"), Json("TypeError"), Json()})},
      {std::make_exception_ptr(db::SqliteError(13, 13, "database or disk is full")),
       replyOf({Json("error"), Json("SqliteError"), Json()})},
      {std::make_exception_ptr(search_index::UnusableIndex("damaged", 11)),
       replyOf({Json("error"), Json("UnusableIndex"), Json()})},
      {std::make_exception_ptr(std::runtime_error("odd")), replyOf({Json("error"), Json("Error"), Json()})},
  };
  for (const auto& row : cases)
    EXPECT_EQ(encodeIndexBuildReply(Outcome<IndexBuildReport>::failure(row.failure)), row.reply)
        << row.reply.dump();
}

// A request served on the calling thread; the reply (if any) as the loop
// received it.
struct ServedRequest {
  // `loop` has to be declared first: `replies` takes its executor, and members are destroyed in
  // reverse order, so the loop also outlives the port.
  worker::EventLoop loop;
  worker::ReceivePort<Json> replies{loop.executor()};
  std::vector<Json> received;

  ServedRequest() {
    // The listener holds `this`, so the object has to stay where it was made while the port
    // listens.
    replies.listen([this](Json reply) { received.push_back(std::move(reply)); });
  }
  // Takes the request by value because it appends to it: callers give six elements, and the reply
  // port becomes the seventh. With `withReplyPort` false the request goes out exactly as given.
  void serve(IndexBuildRequest request, bool withReplyPort = true) {
    if (withReplyPort) request.emplace_back(replies.sendPort());
    search_index::serveIndexBuildRequest(request, testSources());
    // The reply waits in the loop until the loop runs; after this call `received` can be checked.
    loop.runUntilIdle();
  }
};

TEST(IndexBuildService, MalformedRequestsAreAnsweredNeverThrown) {
  testkit::ScratchDirectory scratch;
  const std::string vault = smallSharedVault().directory();
  const std::string folder = scratch / "index";
  // Each row spoils one element of a good request, in order: the vault, the index folder, the
  // token file, the progress port, the flag and the graph cache folder.
  const IndexBuildRequest malformed[] = {
      {Json(5), Json(folder), Json(), Json(), Json(true), Json()},
      {Json(vault), Json(), Json(), Json(), Json(true), Json()},
      {Json(vault), Json(folder), Json(7), Json(), Json(true), Json()},
      {Json(vault), Json(folder), Json(), Json("port"), Json(true), Json()},
      {Json(vault), Json(folder), Json(), Json(), Json("yes"), Json()},
      {Json(vault), Json(folder), Json(), Json(), Json(true), Json(3)},
  };
  for (const IndexBuildRequest& request : malformed) {
    ServedRequest served;
    served.serve(request);
    // Comparing the whole list also asserts that there was one answer and not several.
    EXPECT_EQ(served.received, std::vector<Json>{replyOf({Json("error"), Json("FormatException"), Json()})});
  }
  // Five of the six rows name a usable folder, so its absence shows that they were refused before
  // the folder was made.
  EXPECT_FALSE(fs::exists(folder));

  // Without a reply port there is no one to answer.
  ServedRequest unanswerable;
  // The first request has seven elements but null where the port belongs; the second stops after
  // three. Neither may throw, as nothing here catches it.
  unanswerable.serve({Json(vault), Json(folder), Json(), Json(), Json(true), Json(), Json()}, false);
  unanswerable.serve({Json(vault), Json(folder), Json()}, false);
  EXPECT_TRUE(unanswerable.received.empty());
}

TEST(IndexBuildService, ARequestIsBuiltWithItsTokenAndProgress) {
  testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "index";
  ServedRequest served;
  // This port uses the loop of `served`, so the run inside `serve` delivers the progress messages
  // together with the reply.
  worker::ReceivePort<Json> progress(served.loop.executor());
  std::vector<Json> reports;
  progress.listen([&](Json report) { reports.push_back(std::move(report)); });
  // The request carries the path of the token's file, not the token, so the test keeps the token
  // and can cancel it later.
  const CancelToken token = CancelToken::inside(scratch.path(), "build", {.fileSystem = FileSystem::posix()});
  const std::string graphCache = scratch / "device-graph-cache";
  served.serve({Json(smallSharedVault().directory()), Json(folder), Json(token.tokenFile()),
                progress.sendPort(), Json(true), Json(graphCache)});
  ASSERT_EQ(served.received.size(), 1u);
  // One less than the objects in the vault, because the settings object is not indexed as a
  // document.
  EXPECT_EQ(decodeIndexBuildReply(served.received.front()).documents, kSmallVaultObjects - 1);
  ASSERT_FALSE(reports.empty());
  // The first report gives no objects done out of all of them, the settings object included.
  EXPECT_EQ(reports.front(), replyOf({Json(0), Json(kSmallVaultObjects)}));
  // The graph open kept its caches where the request said, not in the index folder.
  EXPECT_TRUE(fs::exists(fs::path(graphCache) / "verified-transactions.bin"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / search_index::kGraphCacheFolder));

  // The token file named in the first request is used again, now cancelled. A new `ServedRequest`
  // keeps the earlier success out of the compared list.
  token.cancel();
  ServedRequest cancelled;
  cancelled.serve({Json(smallSharedVault().directory()), Json(folder), Json(token.tokenFile()), Json(),
                   Json(true), Json()});
  EXPECT_EQ(cancelled.received,
            std::vector<Json>{replyOf({Json("error"), Json("VaultError"), Json("cancelled")})});
}

TEST(IndexBuildService, ALocalBuildReportsProgressAndClosesItsPort) {
  testkit::ScratchDirectory scratch;
  worker::EventLoop loop;
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  // Empty until the callback has run, which gives the loop a condition to run for.
  std::optional<Outcome<IndexBuildReport>> outcome;
  search_index::prepareSearchIndex(
      loop, smallSharedVault().directory(), scratch / "index", "", std::nullopt,
      [&](std::int64_t done, std::int64_t all) { reports.emplace_back(done, all); },
      [&](Outcome<IndexBuildReport> done) { outcome = std::move(done); }, testSources());
  // The first progress report has to be in by the time the outcome is, as nothing runs the loop
  // again before `reports` is checked.
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->get().documents, kSmallVaultObjects - 1);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(std::int64_t{0}, std::int64_t{kSmallVaultObjects}));

  // A failure reaches `done` as the build raised it.
  outcome.reset();
  // A folder inside the vault is refused with a fixed text, which makes it a failure that can be
  // compared exactly.
  search_index::prepareSearchIndex(
      loop, smallSharedVault().directory(), smallSharedVault().directory() + "/index", "", std::nullopt, {},
      [&](Outcome<IndexBuildReport> done) { outcome = std::move(done); }, testSources());
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  try {
    outcome->get();
    FAIL() << "built inside the vault";
  } catch (const FileSystemError& failure) {
    // This text shows that the failure did not pass through the reply format: a decoded
    // FileSystemError reads "Index build failed" instead.
    EXPECT_STREQ(failure.what(), search_index::kIndexOutsideVault);
  }
}

// A stand-in service: answers each request with `answer(request)` (nothing
// when it gives null), after one progress message.
struct FakeService {
  explicit FakeService(worker::EventLoop& loop, std::function<Json(const IndexBuildRequest&)> answer)
      : port(loop.executor()) {
    // The listener keeps `this` and owns `answer`, so the service has to stay in place while its
    // port listens. It runs when the loop does, by which time `requests`, declared after the port,
    // exists as well.
    port.listen([this, answer = std::move(answer)](IndexBuildRequest request) {
      // Keeps a copy with its ports, so a test can ask after the exchange whether they are still
      // alive.
      requests.push_back(request);
      // Element 3 may hold something other than a port, and then no progress is sent.
      if (const auto* progress = std::get_if<search_index::IndexBuildPort>(&request[3]))
        progress->send(Json::array({Json(1), Json(2)}));
      const Json reply = answer(request);
      // A null answer leaves the caller waiting. Otherwise element 6 has to be a port, since
      // `std::get` throws on another alternative.
      if (!reply.isNull()) std::get<search_index::IndexBuildPort>(request[6]).send(reply);
    });
  }
  worker::ReceivePort<IndexBuildRequest> port;
  std::vector<IndexBuildRequest> requests;
};

TEST(IndexBuildService, ARequestThroughAPortSendsSevenElementsAndDecodesTheReply) {
  worker::EventLoop loop;
  FakeService service(loop, [](const IndexBuildRequest&) {
    return replyOf({Json("ok"), Json(4), Json(9), Json(0), Json(false), Json()});
  });
  testkit::ScratchDirectory scratch;
  const CancelToken token = CancelToken::inside(scratch.path(), "build", {.fileSystem = FileSystem::posix()});
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  std::optional<Outcome<IndexBuildReport>> outcome;
  search_index::prepareSearchIndexVia(
      loop, service.port.sendPort(), "/vault", "/index", "/device/graph-cache/v", token,
      [&](std::int64_t done, std::int64_t all) { reports.emplace_back(done, all); },
      [&](Outcome<IndexBuildReport> done) { outcome = std::move(done); });
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  // The false and null at the end of the fake reply match the defaults of the two fields not named
  // here.
  EXPECT_EQ(outcome->get(), (IndexBuildReport{.documents = 4, .blocks = 9}));
  ASSERT_EQ(service.requests.size(), 1u);
  const IndexBuildRequest& request = service.requests.front();
  // The same layout that `ServedRequest::serve` builds by hand, so the sending and the serving
  // side are held to one order of elements.
  ASSERT_EQ(request.size(), 7u);
  EXPECT_EQ(std::get<Json>(request[0]), Json("/vault"));
  EXPECT_EQ(std::get<Json>(request[1]), Json("/index"));
  EXPECT_EQ(std::get<Json>(request[2]), Json(token.tokenFile()));
  EXPECT_TRUE(std::holds_alternative<search_index::IndexBuildPort>(request[3]));
  EXPECT_EQ(std::get<Json>(request[4]), Json(true));
  EXPECT_EQ(std::get<Json>(request[5]), Json("/device/graph-cache/v"));
  // The reply closed the ports: progress sent after it is lost.
  loop.runUntilIdle();
  // The copies kept by the service still exist, so a dead port here means that the receiving end
  // was closed.
  EXPECT_FALSE(std::get<search_index::IndexBuildPort>(request[3]).alive());
  EXPECT_FALSE(std::get<search_index::IndexBuildPort>(request[6]).alive());
  // The service sent its progress message before the reply, so this one report still got through.
  EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}}));
}

TEST(IndexBuildService, NoAnswerOrADeadServiceIsACrash) {
  // Time moves when the test moves it, so a limit of five minutes costs no waiting.
  auto clock = std::make_shared<worker::ManualClock>();
  worker::EventLoop loop(clock);
  FakeService silent(loop, [](const IndexBuildRequest&) { return Json(); });
  std::optional<Outcome<IndexBuildReport>> outcome;
  const auto keep = [&](Outcome<IndexBuildReport> done) { outcome = std::move(done); };
  search_index::prepareSearchIndexVia(loop, silent.port.sendPort(), "/vault", "/index", "", std::nullopt, {},
                                      keep, std::chrono::minutes(5));
  loop.runUntilIdle();
  // Silence alone is not a failure: the loop has nothing left to do, but the limit has not been
  // reached.
  EXPECT_FALSE(outcome);
  // Moves the clock exactly to the limit, which is already enough to end the wait.
  clock->advance(std::chrono::minutes(5));
  loop.runUntilIdle();
  ASSERT_TRUE(outcome);
  EXPECT_THROW(outcome->get(), IndexBuildServiceError);

  outcome.reset();
  // Outlives its receiver: the block below closes the receiving port as soon as `dead` has been
  // taken from it.
  worker::SendPort<IndexBuildRequest> dead;
  {
    worker::ReceivePort<IndexBuildRequest> closed(loop.executor());
    dead = closed.sendPort();
  }
  // The clock is not moved after this call, so the failure has to come from the dead port and not
  // from a time limit.
  search_index::prepareSearchIndexVia(loop, dead, "/vault", "/index", "", std::nullopt, {}, keep);
  loop.runUntilIdle();
  ASSERT_TRUE(outcome);
  try {
    outcome->get();
    FAIL() << "a dead service answered";
  } catch (const IndexBuildServiceError& failure) {
    EXPECT_EQ(failure.code(), "crash");
  }
}

}  // namespace
}  // namespace vardle::index_build_test
