/*
 * Runs the Python page server as a child process for as long as a C++ object lives. The
 * constructor waits until the child has printed its port as one line, so url() can be used as soon
 * as it returns. What the server received comes back through a log file, whose path the child gets
 * as its argument.
 */
#pragma once

// page_server.py (QAVRO_PAGE_SERVER) on 127.0.0.1 at a free port, for the
// page capture tests and benchmarks.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace qavro::page_capture::testing {

// page_server.py on 127.0.0.1 at a free port; stopped with the object.
class PageServer {
 public:
  PageServer() {
    // The process id and a running number keep the logs of parallel test programs, and of several
    // servers in one test, apart.
    log_ = (std::filesystem::temp_directory_path() /
            ("qavro-page-server-" + std::to_string(getpid()) + "-" + std::to_string(++count()) + ".log"))
               .string();
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = "python3", script = QAVRO_PAGE_SERVER;
    char* argv[] = {python.data(), script.data(), log_.data(), nullptr};
    posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end is open, the loop below would never see the end of the pipe
    // if the child died without printing a line.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
      line.push_back(c);
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~PageServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Collects the killed child before its log is removed.
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(log_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // One JSON line per request received.
  std::vector<std::string> requests() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

 private:
  static int& count() {
    static int made = 0;
    return made;
  }
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qavro::page_capture::testing
