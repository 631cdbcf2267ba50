// A check of a 4 KiB update feed from a local server on 127.0.0.1 beside its
// floor in the same run (the machine is shared, so absolute figures are
// noisy):
//   check  the updater's fetch of the feed and of its signature (limits,
//          protocol rules), the signature check and reading the feed
//   floor  the same two requests with a bare libcurl handle each and one
//          OpenSSL verification
// `ratio` is the check's median over the floor's median.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <vector>

#include "curl_floor.h"
#include "desktop_host/update_feed.h"
#include "desktop_host/update_fetch.h"
#include "update_test_support.h"

namespace {

using namespace qavro::host;
using Steady = std::chrono::steady_clock;

using qavro::bench::bareGet;
using qavro::bench::median;

void BM_UpdateCheckVsCurlAndVerify(benchmark::State& state) {
  int argc = 1;
  char name[] = "bench";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  QTemporaryDir folder;
  const update_tests::ReleaseKey key;
  const std::string feed = update_tests::feedText("9.0", 1, std::string(3900, 'n'));
  for (const auto& [file, bytes] :
       {std::pair{"feed.json", feed}, std::pair{"feed.json.sig", key.sign(feed)}}) {
    QFile out(folder.filePath(file));
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray::fromStdString(bytes));
  }
  update_tests::UpdateServer server(folder.path());
  const std::string address = server.address("/feed.json");
  std::vector<double> checks, floors;
  for (auto _ : state) {
    auto started = Steady::now();
    const updates::Fetched body = updates::fetchUpdateBytes(address);
    const updates::Fetched signature = updates::fetchUpdateBytes(address + ".sig");
    const bool good = updates::verifyFeedSignature(body.body, signature.body, key.publicKey) &&
                      updates::readUpdateFeed(body.body).has_value();
    checks.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
    if (!good) state.SkipWithError("the check refused the feed");

    started = Steady::now();
    const std::string bareBody = bareGet(address);
    const std::string bareSignature = bareGet(address + ".sig");
    benchmark::DoNotOptimize(updates::verifyFeedSignature(bareBody, bareSignature, key.publicKey));
    floors.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
  }
  state.counters["check_ms"] = median(checks);
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(checks) / median(floors);
}
BENCHMARK(BM_UpdateCheckVsCurlAndVerify)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
