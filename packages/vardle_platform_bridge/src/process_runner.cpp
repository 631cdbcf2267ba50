#include "vardle_platform_bridge/process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace vardle::bridge {

namespace {

// Closes what it holds on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

[[noreturn]] void failToStart(const ProcessCommand& command, int error) {
  throw ProcessStartError("Cannot start " + command.program + ": " + std::strerror(error));
}

std::string readAll(int fd) {
  std::string output;
  char buffer[8192];
  while (true) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return output;
    }
  }
}

int waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 128;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace

void requireAbsoluteProgram(const ProcessCommand& command) {
  if (command.program.empty() || command.program.front() != '/')
    throw ArgumentError("Program path must be absolute");
}

ProcessResult PosixProcessRunner::runAndWait(const ProcessCommand& command) {
  requireAbsoluteProgram(command);
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) failToStart(command, errno);
  Descriptor readEnd{pipeEnds[0]};
  Descriptor writeEnd{pipeEnds[1]};

  SpawnActions spawnActions;
  posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawnActions.actions, writeEnd.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&spawnActions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& argument : command.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  int error =
      ::posix_spawn(&child, command.program.c_str(), &spawnActions.actions, nullptr, argv.data(), environ);
  if (error != 0) failToStart(command, error);
  writeEnd.reset();
  ProcessResult result;
  result.standardOutput = readAll(readEnd.fd);
  result.exitStatus = waitForExit(child);
  return result;
}

void PosixProcessRunner::runInBackground(const ProcessCommand& command, const Done<ProcessResult>& done) {
  auto outcome = std::make_shared<std::optional<Outcome<ProcessResult>>>();
  try {
    outcome->emplace(Outcome<ProcessResult>::success(runAndWait(command)));
  } catch (...) {
    outcome->emplace(Outcome<ProcessResult>::failure(std::current_exception()));
  }
  auto complete = [outcome, done] {
    if (done) done(std::move(**outcome));
  };
  if (deliver_) {
    deliver_(complete);
  } else {
    complete();
  }
}

void PosixProcessRunner::run(const ProcessCommand& command, Done<ProcessResult> done) {
  requireAbsoluteProgram(command);
  threads_.start([this, command, done = std::move(done)] { runInBackground(command, done); });
}

PosixProcessRunner::~PosixProcessRunner() { threads_.stopAndJoin(); }

}  // namespace vardle::bridge
