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
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

// In a forked child: becomes `program` with `arguments`, or ends with 127.
[[noreturn]] inline void execProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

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
    execProgram(program, arguments);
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

// As runUntilLine, but the awaited event is a file that the program makes
// (polled every 50 ms, at most `limit`); the program is then ended
// (SIGTERM) and its peak taken. Standard output goes to /dev/null too.
inline ProgramRun runUntilFile(const std::string& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& file, std::chrono::seconds limit) {
  ProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execProgram(program, arguments);
  }
  int status = 0;
  rusage usage{};
  bool ended = false;
  while (std::chrono::steady_clock::now() - start < limit) {
    std::error_code ignored;
    if (std::filesystem::exists(file, ignored)) {
      run.milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    if (wait4(child, &status, WNOHANG, &usage) == child) {
      ended = true;
      break;
    }
    usleep(50'000);
  }
  if (!ended) {
    kill(child, SIGTERM);
    wait4(child, &status, 0, &usage);
  }
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// A line of a child's standard error and when it came, in milliseconds from fork.
struct TimedLine {
  double milliseconds = 0;
  std::string text;
};

struct TimedRun {
  ProgramRun run;
  std::vector<TimedLine> errorLines;
};

// As runUntilLine, but the child's standard error is read too, line by line,
// each line stamped with its arrival; extra environment variables
// ("NAME=value") are set in the child only.
inline TimedRun runWithTimedErrors(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::string& line, const std::vector<std::string>& environment) {
  TimedRun timed;
  int output[2];
  int errors[2];
  if (pipe(output) != 0) return timed;
  if (pipe(errors) != 0) {
    close(output[0]);
    close(output[1]);
    return timed;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    close(output[0]);
    close(output[1]);
    close(errors[0]);
    close(errors[1]);
    for (const std::string& variable : environment)
      putenv(const_cast<char*>(variable.c_str()));
    execProgram(program, arguments);
  }
  close(output[1]);
  close(errors[1]);
  const auto now = [&start] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  std::string seen;
  std::string pending;
  pollfd both[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  char buffer[4096];
  bool outputOpen = true;
  bool errorsOpen = true;
  // Until the program's standard output closes (it ends), then what is left
  // of its standard error (a helper it started may hold that open).
  while (errorsOpen) {
    const int ready = poll(both, 2, outputOpen ? -1 : 200);
    if (ready < 0 || (ready == 0 && !outputOpen)) break;
    if (outputOpen && (both[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t got = read(output[0], buffer, sizeof buffer);
      if (got <= 0) {
        outputOpen = false;
        both[0].fd = -1;
      } else {
        seen.append(buffer, static_cast<std::size_t>(got));
        if (timed.run.milliseconds < 0 && seen.find(line + "\n") != std::string::npos)
          timed.run.milliseconds = now();
      }
    }
    if (errorsOpen && (both[1].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t got = read(errors[0], buffer, sizeof buffer);
      if (got <= 0) {
        errorsOpen = false;
        both[1].fd = -1;
      } else {
        const double at = now();
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
          timed.errorLines.push_back({at, pending.substr(0, end)});
          pending.erase(0, end + 1);
        }
      }
    }
  }
  close(output[0]);
  close(errors[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  timed.run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) timed.run.milliseconds = -1;
  return timed;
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
