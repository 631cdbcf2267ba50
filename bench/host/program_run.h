#pragma once

// Programs started as fresh processes for the start-up benchmarks: each is
// timed from fork to a line it prints on its standard output, and its peak
// resident size is the kernel's account of the whole child (wait4's
// ru_maxrss), taken when it has ended. Standard error goes to /dev/null.
//
// FreshHome gives the programs of one benchmark a home of their own (data,
// configuration and runtime folders under /tmp) on the offscreen platform
// and without a session bus; it sets the variables in this process, which
// the children inherit, and removes the folder when it ends.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qavro::bench_program {

struct ProgramRun {
  double milliseconds = -1;  // fork to the awaited line; negative when it never came
  double peakMiB = 0;        // the child's peak resident size
  bool ok() const { return milliseconds >= 0; }
};

inline ProgramRun runUntilLine(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& line) {
  ProgramRun run;
  int output[2];
  if (pipe(output) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    close(output[1]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(output[1]);
  std::string seen;
  char buffer[256];
  while (true) {
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.find(line + "\n") != std::string::npos) {
      run.milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  close(output[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.milliseconds = -1;
  return run;
}

class FreshHome {
 public:
  FreshHome() {
    char pattern[] = "/tmp/qavro-start-XXXXXX";
    path_ = mkdtemp(pattern);
    std::filesystem::create_directories(path_ / "runtime");
    std::filesystem::permissions(path_ / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (path_ / "runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (path_ / "no-bus").string()).c_str(), 1);
  }
  ~FreshHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;

  // The per-device data (caches included) and the settings, as on a machine
  // that never ran the program.
  void forget() const {
    std::filesystem::remove_all(data());
    std::filesystem::remove_all(path_ / "config");
  }
  std::filesystem::path data() const { return path_ / "data"; }

 private:
  std::filesystem::path path_;
};

}  // namespace qavro::bench_program
