// Off-screen renders through the window's channel, beside their floor in the
// same run (the machine is shared, so absolute figures are noisy):
//   render  a static page of about 200 KiB from a local server on 127.0.0.1
//           through "vardle/page_capture": the page capture program's
//           checks, its proxy, a fresh engine profile and view, the settle
//           wait and the capture
//   floor   the same web engine in this process loading the same page into
//           a view until it reports the load finished, plus the render's
//           one-second minimum before a capture
// `ratio` is the render's median over the floor's median (target: at most
// 1.3). `peak_three_mib` is the largest resident memory of the program and
// all its engine processes together while three renders run at once;
// `peak_one_mib` the same for one render.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <QApplication>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "curl_floor.h"
#include "desktop_host/page_capture_channel.h"
#include "page_server_process.h"

namespace {

using namespace qavro::host;
using Steady = std::chrono::steady_clock;
using qavro::bench::median;
using vardle::Json;
using vardle::bridge::ChannelReply;

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The resident memory of `root` and every process below it, in KiB.
long residentBelowKiB(pid_t root) {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, long> resident;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::istringstream status(fileText("/proc/" + std::to_string(pid) + "/status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("PPid:", 0) == 0) parents[pid] = std::atoi(line.c_str() + 5);
        if (line.rfind("VmRSS:", 0) == 0) resident[pid] = std::atol(line.c_str() + 6);
      }
    }
    closedir(proc);
  }
  long total = 0;
  for (const auto& [pid, kib] : resident)
    for (pid_t up = pid; up > 1; up = parents.count(up) ? parents[up] : 0)
      if (up == root) {
        total += kib;
        break;
      }
  return total;
}

// The off-screen platform and the engine's switches, before the application.
bool prepareEngine() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}

struct BenchApplication {
  bool prepared = prepareEngine();
  int argc = 1;
  char name[6] = "bench";
  char* argv[2] = {name, nullptr};
  QApplication application{argc, argv};
};

// Sends `count` renders at once and waits for all; samples the memory of the
// program's processes meanwhile. Answers the largest sample in KiB, or
// nothing when a render failed.
std::optional<long> renderAtOnce(PageCaptureChannel& channel, const std::string& url, int count) {
  int answered = 0;
  bool failed = false;
  for (int i = 0; i < count; ++i)
    channel.handle(
        {"render", Json::object({{"url", Json(url)}, {"maxBytes", Json(8 << 20)}})}, [&](ChannelReply reply) {
          ++answered;
          failed =
              failed || reply.kind() != ChannelReply::Kind::value || reply.value().find("error") != nullptr;
        });
  long peak = 0;
  auto sampled = Steady::now();
  while (answered < count) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (Steady::now() - sampled > std::chrono::milliseconds(50)) {
      peak = std::max(peak, residentBelowKiB(channel.programPid()));
      sampled = Steady::now();
    }
  }
  if (failed) return std::nullopt;
  return peak;
}

// The engine's own load of `url` into a fresh off-screen view, in ms.
double engineLoadMs(const std::string& url) {
  QWebEngineProfile profile;
  QWebEngineView view;
  QWebEnginePage* page = new QWebEnginePage(&profile, &view);
  view.setPage(page);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.resize(1280, 1600);
  view.show();
  bool finished = false;
  QObject::connect(page, &QWebEnginePage::loadFinished, [&finished](bool) { finished = true; });
  const auto started = Steady::now();
  page->load(QUrl(QString::fromStdString(url)));
  while (!finished)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
  view.setPage(nullptr);
  delete page;
  return ms;
}

void BM_StaticPageRenderVsEngineLoad(benchmark::State& state) {
  BenchApplication app;
  qavro::page_capture::testing::PageServer server;
  setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server.port()).c_str(), 1);
  PageCaptureChannel channel(
      {.program = QAVRO_PAGE_CAPTURE_TEST_PROGRAM, .launch = [](const std::string& program) {
         return qavro::page_capture::launchCaptureProgram(program, qavro::page_capture::SandboxChoice::never);
       }});
  const std::string address = server.url("/render/sized?kb=200");
  // The first render and load start the engines; they are not measured.
  if (!renderAtOnce(channel, address, 1)) state.SkipWithError("the first render failed");
  (void)engineLoadMs(address);
  std::vector<double> renders, floors;
  long peakOne = 0;
  for (auto _ : state) {
    auto started = Steady::now();
    const auto peak = renderAtOnce(channel, address, 1);
    renders.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
    if (!peak) state.SkipWithError("a render failed");
    peakOne = std::max(peakOne, peak.value_or(0));
    floors.push_back(engineLoadMs(address) + 1000.0);
  }
  const auto peakThree = renderAtOnce(channel, address, 3);
  if (!peakThree) state.SkipWithError("three renders at once failed");
  state.counters["render_ms"] = median(renders);
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(renders) / median(floors);
  state.counters["peak_one_mib"] = static_cast<double>(peakOne) / 1024.0;
  state.counters["peak_three_mib"] = static_cast<double>(peakThree.value_or(0)) / 1024.0;
}
BENCHMARK(BM_StaticPageRenderVsEngineLoad)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
