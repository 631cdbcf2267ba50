// Start of `qavro` to its first painted frame with no vault, against the
// floor: a bare QMainWindow program built with the same flags. Each
// iteration starts both, one after the other, as fresh processes on the
// offscreen platform, and times each from fork to the "first-frame" line on
// its standard output. Reported: the mean of each in milliseconds and their
// ratio (target: at most 2).
//
// The machine may be shared; compare the ratio, not the milliseconds.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Milliseconds from fork to the line "first-frame"; negative on failure.
double startToFirstFrame(const char* program, const std::vector<std::string>& arguments) {
  int output[2];
  if (pipe(output) != 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(output[1]);
  std::string seen;
  char buffer[256];
  double milliseconds = -1;
  while (true) {
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.find("first-frame\n") != std::string::npos) {
      milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return milliseconds;
}

// A fresh home for the program: no vault, no preferences, no saved frame.
struct FreshHome {
  FreshHome() {
    char pattern[] = "/tmp/qavro-start-XXXXXX";
    path = mkdtemp(pattern);
    fs::create_directories(path / "runtime");
    fs::permissions(path / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (path / "runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (path / "no-bus").string()).c_str(), 1);
  }
  ~FreshHome() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

void BM_StartToFirstFrame(benchmark::State& state) {
  FreshHome home;
  double qavroTotal = 0;
  double bareTotal = 0;
  for (auto _ : state) {
    const double bare = startToFirstFrame(BARE_WINDOW_PROGRAM, {});
    fs::remove_all(home.path / "data");
    fs::remove_all(home.path / "config");
    const double qavro = startToFirstFrame(QAVRO_PROGRAM, {"--exit-after-first-frame"});
    if (bare < 0 || qavro < 0) {
      state.SkipWithError("a program did not report its first frame");
      return;
    }
    state.SetIterationTime(qavro / 1000.0);
    qavroTotal += qavro;
    bareTotal += bare;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["qavro_ms"] = qavroTotal / n;
  state.counters["bare_window_ms"] = bareTotal / n;
  state.counters["ratio_to_bare"] = qavroTotal / bareTotal;
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace
