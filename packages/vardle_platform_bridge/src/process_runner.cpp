/*
 * Runs an outside program with posix_spawn, feeds its standard input, collects its standard output
 * and enforces limits on time, output size and address space. run() checks the path and hands the
 * command to a worker thread, where runAndWait does the blocking work: pipes, spawn, data
 * exchange, then reaping the child. The result or the exception travels back through
 * runInBackground, by way of deliver_ when one is set. Standard error is discarded.
 */
#include "vardle_platform_bridge/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

// Handed to posix_spawn below, so the program inherits this process's environment.
extern char** environ;

namespace vardle::bridge {

namespace {

// Closes what it holds on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    // Marks the slot as empty so that a second reset, or the destructor, cannot close a number the
    // system has since given to another file.
    fd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Takes the error code as a parameter because posix_spawn returns its code, while pipe2 leaves it
// in errno.
[[noreturn]] void failToStart(const ProcessCommand& command, int error) {
  throw ProcessStartError("Cannot start " + command.program + ": " + std::strerror(error));
}

// Blocks SIGPIPE on the calling thread while the program's input is
// written: a program that closes its input early gives EPIPE instead of
// ending this process. A SIGPIPE left pending is taken away again.
class QuietBrokenPipe {
 public:
  QuietBrokenPipe() {
    sigemptyset(&pipeSignal_);
    sigaddset(&pipeSignal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
  }
  ~QuietBrokenPipe() {
    const timespec none{0, 0};
    // The pending signal must be taken before the old mask returns, or it would be delivered at
    // that moment. The zero timeout makes this a check without waiting.
    while (sigtimedwait(&pipeSignal_, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  QuietBrokenPipe(const QuietBrokenPipe&) = delete;
  QuietBrokenPipe& operator=(const QuietBrokenPipe&) = delete;

 private:
  sigset_t pipeSignal_;
  sigset_t previous_;
};

// Writes the input and reads the output at the same time until the output
// ends, the deadline passes or the output outgrows its cap; true when it
// ended by itself.
using Clock = std::chrono::steady_clock;

// One poll loop serves both directions. Writing all input first could lock up: the program blocks
// on a full output pipe while this side blocks on a full input pipe. An input without a descriptor
// is fine and means reading only.
bool exchange(const ProcessCommand& command, const std::optional<Clock::time_point>& deadline,
              Descriptor& input, Descriptor& output, std::string& read) {
  const QuietBrokenPipe quiet;
  std::size_t written = 0;
  char buffer[65536];
  while (true) {
    pollfd fds[2] = {{output.fd, POLLIN, 0}, {input.fd, POLLOUT, 0}};
    const nfds_t count = input.fd >= 0 ? 2 : 1;
    int wait = -1;
    if (deadline) {
      // Rounds up so that 0.3 ms left waits 1 ms instead of counting as expired; zero or less
      // means the deadline has really passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      // The cap keeps the value within poll's int. A longer deadline just goes round the loop
      // again, since the time left is computed anew each turn.
      wait = static_cast<int>(std::min<long long>(left, 1'000'000));
    }
    const int ready = ::poll(fds, count, wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (count == 2 && (fds[1].revents & POLLOUT)) {
      // The descriptor does not block, so a write may take only part. Input of 100000 bytes needs
      // at least two turns: at most 65536 first, then the rest from the offset in written.
      const ssize_t sent = ::write(input.fd, command.standardInput.data() + written,
                                   std::min<std::size_t>(command.standardInput.size() - written, 65536));
      if (sent > 0) written += static_cast<std::size_t>(sent);
      // Closing after the last byte is what lets the program see the end of its input. A full pipe
      // or an interruption keeps the descriptor open for another try.
      if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == command.standardInput.size())
        input.reset();
    } else if (count == 2 && fds[1].revents != 0) {
      input.reset();  // the program closed its input
    }
    // Any event leads to a read, a hang-up included: data still in the pipe is drained first, and
    // the end shows as a read of 0.
    if (fds[0].revents != 0) {
      const ssize_t got = ::read(output.fd, buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
      if (got > 0) read.append(buffer, static_cast<std::size_t>(got));
      // Checked after appending, so the text can exceed the cap by up to one buffer; output of
      // exactly the cap is still accepted.
      if (command.limits.outputBytes && read.size() > *command.limits.outputBytes) return false;
    }
  }
}

// Follows the shell's convention for signals: a program ended by SIGKILL, number 9, reports 137.
int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

int waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 128;
  }
  return exitStatusOf(status);
}

// A program that closed its output may still run: it gets until the
// deadline, then it is killed. Nullopt when the deadline passed.
std::optional<int> waitUntil(pid_t child, Clock::time_point deadline) {
  int status = 0;
  while (true) {
    // The child is asked before the clock, so a program that has already ended is reported even if
    // the deadline has just passed.
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return exitStatusOf(status);
    if (ended < 0 && errno != EINTR) return 128;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

void requireAbsoluteProgram(const ProcessCommand& command) {
  if (command.program.empty() || command.program.front() != '/')
    throw ArgumentError("Program path must be absolute");
}

ProcessResult PosixProcessRunner::runAndWait(const ProcessCommand& command) {
  requireAbsoluteProgram(command);
  int pipeEnds[2];
  // Close-on-exec keeps the pipe ends out of programs started by other threads. A stray copy of
  // the write end would hold the output open after this program is gone.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) failToStart(command, errno);
  Descriptor readEnd{pipeEnds[0]};
  Descriptor writeEnd{pipeEnds[1]};
  Descriptor inputRead;
  Descriptor inputWrite;
  if (!command.standardInput.empty()) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) failToStart(command, errno);
    inputRead.fd = pipeEnds[0];
    inputWrite.fd = pipeEnds[1];
    ::fcntl(inputWrite.fd, F_SETFL, O_NONBLOCK);
  }

  SpawnActions spawnActions;
  if (inputRead.fd >= 0) {
    posix_spawn_file_actions_adddup2(&spawnActions.actions, inputRead.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&spawnActions.actions, writeEnd.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&spawnActions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The pointers borrow from command, which must stay unchanged until the spawn returns; the
  // closing null marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& argument : command.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  int error =
      ::posix_spawn(&child, command.program.c_str(), &spawnActions.actions, nullptr, argv.data(), environ);
  if (error != 0) failToStart(command, error);
  // As long as this process held its own write end, the read in exchange would never see the end
  // of the output.
  writeEnd.reset();
  inputRead.reset();
  if (command.limits.addressSpaceBytes) {
    const rlimit limit{*command.limits.addressSpaceBytes, *command.limits.addressSpaceBytes};
    ::prlimit(child, RLIMIT_AS, &limit, nullptr);
  }
  // One deadline covers both the exchange and the wait for the exit, so closing the output early
  // gains a program no extra time.
  const std::optional<Clock::time_point> deadline =
      command.limits.time ? std::optional<Clock::time_point>(Clock::now() + *command.limits.time)
                          : std::nullopt;
  ProcessResult result;
  bool withinLimits = exchange(command, deadline, inputWrite, readEnd, result.standardOutput);
  inputWrite.reset();  // a program still reading its input now reaches its end
  if (withinLimits && deadline) {
    const std::optional<int> status = waitUntil(child, *deadline);
    if (status) {
      result.exitStatus = *status;
      return result;
    }
    withinLimits = false;
  }
  if (!withinLimits) {
    ::kill(child, SIGKILL);
    result.stoppedAtLimit = true;
  }
  // Also collects a killed child, which would otherwise stay a zombie. Without a time limit this
  // waits as long as the program runs.
  result.exitStatus = waitForExit(child);
  return result;
}

void PosixProcessRunner::runInBackground(const ProcessCommand& command, const Done<ProcessResult>& done) {
  // Held through a shared pointer so the completion can be copied. The outcome is moved out when
  // it runs, so it may run only once.
  auto outcome = std::make_shared<std::optional<Outcome<ProcessResult>>>();
  try {
    outcome->emplace(Outcome<ProcessResult>::success(runAndWait(command)));
  } catch (...) {
    outcome->emplace(Outcome<ProcessResult>::failure(std::current_exception()));
  }
  auto complete = [outcome, done] {
    if (done) done(std::move(**outcome));
  };
  // Without a deliver function, done runs on the worker thread.
  if (deliver_) {
    deliver_(complete);
  } else {
    complete();
  }
}

void PosixProcessRunner::run(const ProcessCommand& command, Done<ProcessResult> done) {
  // Checked on the caller's thread, so a bad program path throws straight from run() and done is
  // never called for it.
  requireAbsoluteProgram(command);
  threads_.start([this, command, done = std::move(done)] { runInBackground(command, done); });
}

// The workers use this object, so they have to be joined before its members go away.
PosixProcessRunner::~PosixProcessRunner() { threads_.stopAndJoin(); }

}  // namespace vardle::bridge
