// Quick capture in the benchmark's process on an X server of its own (Xvfb).
//
// BM_HotKeyToPanelShown: a second X client presses Strg+Umschalt+Alt+T
// through XTest; timed until the panel is shown and exposed. The floor,
// alternating with it in the same run: the same panel opened by the same
// controller from a zero timer. Targets: at most 1.5 times the floor, and
// within 100 ms.
//
// BM_PreviewRoundTrip: an edit's "preview" through the channel to a fake
// application handler and its reply shown in the panel, 1,000 edits per
// iteration. The floor: the same handler called directly with the same
// argument and its reply shown the same way. Target: at most 1.2 times.
//
// The machine may be shared; compare the ratios, not the milliseconds.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop_host/quick_capture.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/file_system/file_system.h"

namespace {

using namespace qavro;
using namespace qavro::host;
using Clock = std::chrono::steady_clock;
using vardle::Json;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;

// The double-based duration keeps fractions of a millisecond: 1,500 microseconds give 1.5, not 1.
double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Xvfb started before the application; its display number from -displayfd.
struct BenchXServer {
  // Stays -1 until start() forks, and is -1 again when fork fails. stop() relies on this, because
  // kill(-1, ...) would signal every process the user may signal.
  pid_t pid = -1;
  // Empty until the server has reported its number; main takes empty as a failed start.
  std::string display;

  // Forks Xvfb with the write end of a pipe and blocks until it writes its display number there,
  // so on success the server already accepts clients. If exec fails, the child exits and the last
  // write end closes; the read then returns 0 instead of hanging, which needs the parent to have
  // closed its own write end first.
  void start() {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(pipeEnds[0]);
      // pipe() sets no close-on-exec flag, so the descriptor survives exec under the same number.
      const std::string fd = std::to_string(pipeEnds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char number[16] = {};
    const ssize_t got = ::read(pipeEnds[0], number, sizeof number - 1);
    ::close(pipeEnds[0]);
    // The number ends with a newline, which is cut off: "99\n" has got = 3, keeps two characters
    // and gives ":99".
    if (got > 0) display = ":" + std::string(number, std::size_t(got - (number[got - 1] == '\n' ? 1 : 0)));
  }
  void stop() const {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Global because benchmark functions receive nothing but their State; main fills it before any of
// them runs.
BenchXServer xServer;

class BenchPresser {
 public:
  // The symbol table is built from the connection, so connection_ must stay declared before
  // symbols_: members are initialised in declaration order.
  explicit BenchPresser(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)), symbols_(xcb_key_symbols_alloc(connection_)) {}
  ~BenchPresser() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }
  // `type` is the X event code for a press or a release. The keysym is looked up in the server's
  // own keyboard mapping, since XTest takes keycodes; the first match is used, and the list
  // belongs to the caller, hence the free. The request is merely queued here; pressTaskKey()
  // flushes.
  void key(std::uint8_t type, std::uint32_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_test_fake_input(connection_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  void pressTaskKey() {
    constexpr std::uint32_t kHeld[] = {0xffe3, 0xffe1, 0xffe9};  // Control, Shift, Alt
    for (const std::uint32_t held : kHeld)
      key(XCB_KEY_PRESS, held);
    // Latin-1 keysyms equal their character codes, so the character serves as the keysym.
    key(XCB_KEY_PRESS, 't');
    key(XCB_KEY_RELEASE, 't');
    // Released in reverse order: Alt, Shift, Control. A modifier left down would still be held at
    // the next iteration's press.
    for (auto it = std::rbegin(kHeld); it != std::rend(kHeld); ++it)
      key(XCB_KEY_RELEASE, *it);
    // xcb buffers requests in the client; without the flush the keys might never reach the server
    // and the wait for the panel would time out.
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
  xcb_key_symbols_t* symbols_;
};

// isVisible() turns true as soon as Qt shows the widget; the exposure comes later, from the window
// system. The window handle is null until a native window exists, so it is tested before use.
bool panelShown(const QuickCapture& capture) {
  const QWidget* panel = capture.panel();
  return panel->isVisible() && panel->windowHandle() && panel->windowHandle()->isExposed();
}

// Until `done`, at most 5 s; false on time-out.
template <typename Done>
bool spinUntil(Done done) {
  // The condition is tested before the clock, so one that already holds returns true without
  // handling any event. The short event turns keep the test frequent, which bounds the error it
  // adds to a measured time.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// Runs before each timed part: if the panel were still shown, panelShown() would hold at once and
// the measured time would be near zero.
void hidePanel(QuickCapture& capture) {
  capture.panel()->hide();
  spinUntil([&] { return !capture.panel()->isVisible(); });
  // Let the unmap and the focus return settle.
  const auto settle = Clock::now() + std::chrono::milliseconds(20);
  spinUntil([&] { return Clock::now() > settle; });
}

// Each iteration times the floor first and the key press second, both from a hidden panel to
// panelShown(). The key's time alone becomes the iteration time; the floor appears in the
// counters.
void BM_HotKeyToPanelShown(benchmark::State& state) {
  QTemporaryDir folder;
  const std::string settings = folder.filePath("quick-capture.json").toStdString();
  quick_capture::storeSettings(*vardle::FileSystem::posix(), settings,
                               {true, quick_capture::defaultBindings()});
  auto channels = std::make_shared<vardle::bridge::InProcessHost>();
  QuickCapture capture({.channels = channels,
                        .keys = x11HotKeys(),
                        .files = vardle::FileSystem::posix(),
                        .settingsFile = settings,
                        .pointer = [] { return QPoint(400, 300); }});
  // Without the grab, no press would open the panel and the wait would run into its 5 s limit.
  if (capture.registrationFailed()) return state.SkipWithError("the keys were not grabbed");
  BenchPresser presser(xServer.display);
  double hotKeyTotal = 0;
  double timerTotal = 0;
  for (auto _ : state) {
    hidePanel(capture);
    const Clock::time_point timerStart = Clock::now();
    // The zero timer fires inside spinUntil's event processing, so the floor also includes a pass
    // through the event loop, as the key's path does.
    QTimer::singleShot(0, &capture, [&capture] { capture.show(QuickCapture::Kind::task); });
    if (!spinUntil([&] { return panelShown(capture); }))
      return state.SkipWithError("the timer did not show it");
    const double timer = millisecondsSince(timerStart);

    hidePanel(capture);
    const Clock::time_point pressStart = Clock::now();
    presser.pressTaskKey();
    if (!spinUntil([&] { return panelShown(capture); }))
      return state.SkipWithError("the key did not show it");
    const double hotKey = millisecondsSince(pressStart);
    // Manual time is given in seconds: 25 ms is passed as 0.025.
    state.SetIterationTime(hotKey / 1000.0);
    hotKeyTotal += hotKey;
    timerTotal += timer;
  }
  hidePanel(capture);
  const auto n = static_cast<double>(state.iterations());
  state.counters["hot_key_ms"] = hotKeyTotal / n;
  state.counters["timer_ms"] = timerTotal / n;
  // A ratio of sums, not a mean of ratios: totals of 480 ms and 400 ms give 1.2, and one very
  // short floor cannot dominate.
  state.counters["ratio_to_timer"] = hotKeyTotal / timerTotal;
}
BENCHMARK(BM_HotKeyToPanelShown)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

constexpr int kEditsPerIteration = 1000;

// Each iteration runs 1,000 edits directly and then 1,000 through the channel, on the same panel.
// No key grab is needed here, so the controller gets unavailable hot keys and an empty settings
// path.
void BM_PreviewRoundTrip(benchmark::State& state) {
  auto channels = std::make_shared<vardle::bridge::InProcessHost>();
  QuickCapture capture({.channels = channels,
                        .keys = unavailableHotKeys("none"),
                        .files = vardle::FileSystem::posix(),
                        .settingsFile = {},
                        .pointer = {}});
  // The application's interpretation, as small as a fake can be.
  const vardle::bridge::CallHandler application = [](const MethodCall& call,
                                                     const vardle::bridge::Answer& answer) {
    const std::string& text = call.argument["text"].asString();
    answer(ChannelReply::answer(
        Json::object({{"message", Json("Aufgabe " + text)}, {"confirmation", Json("task:" + text)}})));
  };
  // The same handler object serves both paths, so its own cost counts equally in each.
  channels->setLibraryHandler(vardle::bridge::channels::kQuickCapture, application);
  QuickCapturePanel* panel = capture.panel();
  // Two texts alternate so that consecutive edits differ and the panel has a changed text to show
  // each time.
  const QString texts[] = {QStringLiteral("Einkaufen morgen"), QStringLiteral("Einkaufen übermorgen")};
  double channelTotal = 0;
  double directTotal = 0;
  for (auto _ : state) {
    const Clock::time_point directStart = Clock::now();
    for (int i = 0; i < kEditsPerIteration; ++i) {
      const QString& text = texts[i % 2];
      panel->setInput(text);
      application(
          MethodCall{"preview", Json::object({{"kind", Json("task")}, {"text", Json(text.toStdString())}})},
          [panel](const ChannelReply& reply) {
            if (reply.kind() == ChannelReply::Kind::value && reply.value().isObject())
              panel->setPreview(QString::fromStdString(reply.value()["message"].asString()));
          });
    }
    const double direct = millisecondsSince(directStart);

    const Clock::time_point channelStart = Clock::now();
    for (int i = 0; i < kEditsPerIteration; ++i) {
      const QString& text = texts[i % 2];
      panel->setInput(text);
      // setInput() and the signal together stand in for typing; the direct loop makes the same
      // setInput() call, so that cost is in both times.
      Q_EMIT panel->edited(text);
    }
    const double channel = millisecondsSince(channelStart);
    // The last edit has i = 999, and 999 % 2 = 1 picks the second text, so that is the preview
    // expected here.
    if (panel->preview() != QStringLiteral("Aufgabe Einkaufen übermorgen"))
      return state.SkipWithError("the preview did not arrive");
    state.SetIterationTime(channel / 1000.0);
    channelTotal += channel;
    directTotal += direct;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["channel_ms_per_1000"] = channelTotal / n;
  state.counters["direct_ms_per_1000"] = directTotal / n;
  state.counters["ratio_to_direct"] = channelTotal / directTotal;
}
BENCHMARK(BM_PreviewRoundTrip)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  xServer.start();
  if (xServer.display.empty()) {
    std::fprintf(stderr, "qavro_bench_quick_capture: Xvfb did not start\n");
    return 1;
  }
  // Both variables must be set before QApplication is constructed, because Qt chooses its platform
  // plugin and opens the display there. The 1 overwrites values inherited from the user's session.
  setenv("DISPLAY", xServer.display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int status = 0;
  {
    // The inner scope destroys the application, and with it Qt's connection to the display, before
    // the server is stopped; Qt would otherwise lose its X server while still running.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  xServer.stop();
  return status;
}
