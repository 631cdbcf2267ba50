#pragma once

// Where the statements of one database object run: its connection, opened on
// first use, and the thread that owns it.
//
// `LazyConnection` opens its file on the first `get` and runs the recipe's
// `prepare` step on the new connection (function registration, pragmas, the
// schema check) before anything else; when opening or `prepare` fails, the
// connection is closed again and `get` throws that failure (the next `get`
// tries afresh).
//
// Two executors hand work to a lazy connection, one job at a time, in the
// order submitted:
//
// - `CallingThreadExecutor` runs each job at once on the submitting thread
//   and answers there (builders, updates and worker checks, which already run
//   off the user interface thread).
// - `BackgroundExecutor` owns a thread of its own (a job of the worker
//   layer's `JobThreads`) whose event loop owns the connection; each job runs
//   there and its answer is posted to the caller's executor (its event
//   loop), the way the worker layer answers one-shot jobs. Neither
//   submitting nor closing ever waits for a job: a statement waiting on a
//   lock delays only that thread. The thread outlives the executor object:
//   jobs submitted before `close` (or the destructor) still run and answer,
//   then the connection closes and the thread ends; `JobThreads::stopAndJoin`
//   waits for that at the program's end (so close every background executor
//   before the program stops its job threads). An answer whose caller's loop
//   is gone is dropped.
//
// Threads: an executor object belongs to its caller's thread; jobs must not
// touch the caller's objects except through their answer.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "vardle_index/db/sqlite.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace vardle::db {

struct ConnectionRecipe {
  std::filesystem::path path;
  OpenMode mode = OpenMode::existing;
  // Runs on every newly opened connection before its first statement; a
  // throw fails the opening.
  std::function<void(Connection&)> prepare;
};

class LazyConnection {
 public:
  explicit LazyConnection(ConnectionRecipe recipe) : recipe_(std::move(recipe)) {}

  // The open connection; opens and prepares it first when needed.
  Connection& get();
  bool isOpen() const noexcept { return connection_.has_value(); }
  void close() noexcept { connection_.reset(); }
  const ConnectionRecipe& recipe() const noexcept { return recipe_; }

 private:
  ConnectionRecipe recipe_;
  std::optional<Connection> connection_;
};

// A job runs with the lazy connection on the executor's thread and returns
// the answer, which runs on the caller's thread. Jobs catch their own
// failures (the answer carries them).
using ConnectionJob = std::function<worker::Task(LazyConnection&)>;

class QueryExecutor {
 public:
  virtual ~QueryExecutor() = default;
  // Runs `job` after the jobs submitted before it. False (and nothing runs)
  // once the executor is closed.
  virtual bool submit(ConnectionJob job) = 0;
  // Closes the connection after the jobs already submitted; later submits
  // are refused. Idempotent, never waits.
  virtual void close() = 0;
};

class CallingThreadExecutor final : public QueryExecutor {
 public:
  explicit CallingThreadExecutor(ConnectionRecipe recipe) : connection_(std::move(recipe)) {}

  bool submit(ConnectionJob job) override;
  void close() override;

  // The connection itself, for synchronous work on the calling thread.
  // Throws std::logic_error once closed.
  Connection& connection();

 private:
  LazyConnection connection_;
  bool closed_ = false;
};

class BackgroundExecutor final : public QueryExecutor {
 public:
  // Starts the thread (throws std::system_error when none can be started or
  // `threads` was stopped). Answers are posted to `replies`.
  BackgroundExecutor(ConnectionRecipe recipe, worker::Executor replies,
                     worker::JobThreads& threads = worker::JobThreads::process());
  // Closes (see `close`); does not wait for the thread.
  ~BackgroundExecutor() override;
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  bool submit(ConnectionJob job) override;
  void close() override;

 private:
  struct Thread;
  // Owned by the thread; dereferenced only by tasks of its loop.
  Thread* thread_ = nullptr;
  worker::Executor loop_;
  worker::Executor replies_;
  bool closed_ = false;
};

}  // namespace vardle::db
