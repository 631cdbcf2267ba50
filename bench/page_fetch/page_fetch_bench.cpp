// Page fetches through the window's channel, beside their floor in the same
// run (the machine is shared, so absolute figures are noisy):
//   fetch  an 8 MiB page from a local server on 127.0.0.1 through
//          "vardle/page_capture": the request frame, the page capture
//          program's checks and transfer, the reply frame and the reply map
//   floor  a bare libcurl handle fetching the same page from the same server
// `ratio` is the fetch's median over the floor's median; `peak_over_body` is
// the program's growth of resident memory during the fetches over the body.
// The first call includes starting the program (and its sandbox).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <vector>

#include "curl_floor.h"
#include "desktop_host/page_capture_channel.h"
#include "page_server_process.h"

namespace {

using namespace qavro::host;
using Steady = std::chrono::steady_clock;
using vardle::Json;
using vardle::bridge::ChannelReply;

constexpr std::int64_t kBody = 8 << 20;

using qavro::bench::bareGet;
using qavro::bench::median;

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

std::optional<ChannelReply> fetchThrough(PageCaptureChannel& channel, const std::string& url) {
  std::optional<ChannelReply> reply;
  channel.handle({"fetch", Json::object({{"url", Json(url)}, {"maxBytes", Json(kBody)}})},
                 [&reply](ChannelReply answer) { reply = std::move(answer); });
  while (!reply)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  return reply;
}

struct BenchApplication {
  int argc = 1;
  char name[6] = "bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication application{argc, argv};
};

void BM_PageFetchThroughChannelVsCurl(benchmark::State& state) {
  BenchApplication app;
  qavro::page_capture::testing::PageServer server;
  setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server.port()).c_str(), 1);
  // Started directly, so that its memory is its own process's.
  PageCaptureChannel channel(
      {.program = QAVRO_PAGE_CAPTURE_TEST_PROGRAM, .launch = [](const std::string& program) {
         return qavro::page_capture::launchCaptureProgram(program, qavro::page_capture::SandboxChoice::never);
       }});
  const std::string address = server.url("/exact/" + std::to_string(kBody));
  (void)fetchThrough(channel, server.url("/page"));
  const long baseKiB = statusKiB(channel.programPid(), "VmRSS");
  std::vector<double> fetches, floors;
  for (auto _ : state) {
    auto started = Steady::now();
    const auto reply = fetchThrough(channel, address);
    fetches.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
    if (reply->kind() != ChannelReply::Kind::value || reply->value()["body"].size() != kBody)
      state.SkipWithError("the fetch did not bring the page");

    started = Steady::now();
    const std::string bare = bareGet(address);
    floors.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
    if (static_cast<std::int64_t>(bare.size()) != kBody) state.SkipWithError("curl did not bring the page");
  }
  const long peakKiB = statusKiB(channel.programPid(), "VmHWM");
  state.counters["fetch_ms"] = median(fetches);
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(fetches) / median(floors);
  state.counters["peak_over_body"] =
      static_cast<double>(peakKiB - baseKiB) * 1024.0 / static_cast<double>(kBody);
}
BENCHMARK(BM_PageFetchThroughChannelVsCurl)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_FirstCallWithTheProgramsStart(benchmark::State& state) {
  BenchApplication app;
  qavro::page_capture::testing::PageServer server;
  setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server.port()).c_str(), 1);
  std::vector<double> firsts;
  for (auto _ : state) {
    auto channel =
        std::make_unique<PageCaptureChannel>(PageCaptureSetup{.program = QAVRO_PAGE_CAPTURE_TEST_PROGRAM});
    const auto started = Steady::now();
    const auto reply = fetchThrough(*channel, server.url("/page"));
    firsts.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
    if (reply->kind() != ChannelReply::Kind::value) state.SkipWithError("the first call failed");
    state.PauseTiming();
    channel.reset();
    state.ResumeTiming();
  }
  state.counters["first_call_ms"] = median(firsts);
  state.counters["limit_ms"] = 300;
}
BENCHMARK(BM_FirstCallWithTheProgramsStart)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
