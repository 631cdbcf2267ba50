/*
 * Runs database jobs against a connection that is opened on first use, either at once on the
 * calling thread or on a separate thread with its own event loop. A job may return an answer task,
 * which runs in place in the first case and is posted to the replies executor in the second. After
 * close(), submit() returns false and drops the job.
 */
#include "vardle_index/db/query_executor.h"

#include <stdexcept>

namespace vardle::db {

Connection& LazyConnection::get() {
  if (connection_) return *connection_;
  connection_.emplace(recipe_.path, recipe_.mode);
  try {
    if (recipe_.prepare) recipe_.prepare(*connection_);
  } catch (...) {
    // Without the reset, the next get() would return a connection whose preparation had failed;
    // now it opens and prepares afresh.
    connection_.reset();
    throw;
  }
  return *connection_;
}

// CallingThreadExecutor ----------------------------------------------------

bool CallingThreadExecutor::submit(ConnectionJob job) {
  if (closed_) return false;
  worker::Task answer = job(connection_);
  if (answer) answer();
  return true;
}

void CallingThreadExecutor::close() {
  closed_ = true;
  connection_.close();
}

Connection& CallingThreadExecutor::connection() {
  if (closed_) throw std::logic_error("The database connection is closed");
  return connection_.get();
}

// BackgroundExecutor -------------------------------------------------------

struct BackgroundExecutor::Thread {
  explicit Thread(ConnectionRecipe recipe) : connection(std::move(recipe)) {}
  worker::EventLoop loop;
  LazyConnection connection;
};

BackgroundExecutor::BackgroundExecutor(ConnectionRecipe recipe, worker::Executor replies,
                                       worker::JobThreads& threads)
    : replies_(std::move(replies)) {
  auto thread = std::make_shared<Thread>(std::move(recipe));
  // The job started below shares ownership of the Thread; this raw pointer keeps nothing alive.
  thread_ = thread.get();
  loop_ = thread->loop.executor();
  threads.start(
      [thread] {
        thread->loop.run();
        // Jobs still queued when the loop stopped were destroyed unrun; the
        // connection closes on its own thread.
        thread->connection.close();
      },
      "db-connection");
}

BackgroundExecutor::~BackgroundExecutor() { close(); }

bool BackgroundExecutor::submit(ConnectionJob job) {
  if (closed_) return false;
  return loop_.post([thread = thread_, job = std::move(job), replies = replies_] {
    worker::Task answer = job(thread->connection);
    if (answer) replies.post(std::move(answer));
  });
}

void BackgroundExecutor::close() {
  if (closed_) return;
  closed_ = true;
  // The connection belongs to the loop's thread, so closing it is posted there too.
  loop_.post([thread = thread_] {
    thread->connection.close();
    thread->loop.requestStop();
  });
  loop_ = {};
}

}  // namespace vardle::db
