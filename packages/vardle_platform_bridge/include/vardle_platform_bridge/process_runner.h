#pragma once

// Starting system programs. A program is named by its absolute path and gets
// an argument vector; it is started directly (posix_spawn), never through a
// shell, so no argument is ever read as shell syntax. The caller waits for
// the program's end asynchronously.
//
// A command may bring bytes for the program's standard input and limits: a
// time after which the program is killed, an address-space limit (set on
// the started program before its standard input is written, so a program
// that reads its input first does all its work under it) and a cap on its
// standard output, past which it is killed too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_platform_bridge/outcome.h"
#include "vardle_worker/job_threads.h"

namespace vardle::bridge {

struct ProcessLimits {
  std::optional<std::chrono::milliseconds> time;
  std::optional<std::uint64_t> addressSpaceBytes;
  std::optional<std::size_t> outputBytes;
};

struct ProcessCommand {
  std::string program;  // absolute path
  std::vector<std::string> arguments;
  std::string standardInput;  // empty: the program reads /dev/null
  ProcessLimits limits;
};

struct ProcessResult {
  int exitStatus = 0;  // 128 + the signal number when a signal ended it
  std::string standardOutput;
  // True when the runner killed the program at its time or output limit.
  bool stoppedAtLimit = false;
};

// The program could not be started (missing, not executable, no resources).
class ProcessStartError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "ProcessException"; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program and completes `done` with its exit status and
  // standard output, or with ProcessStartError. ArgumentError "Program path
  // must be absolute" for a relative program path.
  virtual void run(const ProcessCommand& command, Done<ProcessResult> done) = 0;
};

// Runs each program on a thread of its own and hands the completion to
// `deliver`, which moves it to the caller's thread (the user interface posts
// it to its event loop); without `deliver` the completion runs on that
// thread. Standard input is the command's (a program that stops reading it
// early only ends the writing) and standard error is discarded. The
// threads are the worker layer's (a JobThreads of the runner's own): those of
// finished programs are joined at the next start; the destructor waits for
// programs still running.
class PosixProcessRunner final : public ProcessRunner {
 public:
  using Deliver = std::function<void(std::function<void()>)>;
  explicit PosixProcessRunner(Deliver deliver = {}) : deliver_(std::move(deliver)) {}
  ~PosixProcessRunner() override;

  void run(const ProcessCommand& command, Done<ProcessResult> done) override;

  // The same, on the calling thread; throws ProcessStartError.
  static ProcessResult runAndWait(const ProcessCommand& command);

 private:
  void runInBackground(const ProcessCommand& command, const Done<ProcessResult>& done);

  Deliver deliver_;
  // Last, so that its threads are joined before the rest goes.
  vardle::worker::JobThreads threads_;
};

// Throws ArgumentError "Program path must be absolute" unless it is.
void requireAbsoluteProgram(const ProcessCommand& command);

}  // namespace vardle::bridge
