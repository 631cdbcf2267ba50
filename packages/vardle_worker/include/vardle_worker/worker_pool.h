#pragma once

// A small pool of worker threads for core operations that split their work
// (reading many transaction files, inspecting heads). Each task gets its own
// working data and hands back an immutable result; tasks share nothing
// mutable, so no locks are needed beyond the queue itself.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace vardle {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threadCount);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t threadCount() const noexcept { return threads_.size(); }

  // Runs `task` on a worker; its result or exception arrives through the future.
  template <typename Task>
  auto submit(Task task) -> std::future<std::invoke_result_t<Task>> {
    using Result = std::invoke_result_t<Task>;
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> future = packaged->get_future();
    enqueue([packaged] { (*packaged)(); });
    return future;
  }

  // Runs `work(i)` for every i in [0, count) spread over the workers and
  // returns the results in index order. The first exception (by index) is
  // rethrown after every task has finished.
  template <typename Work>
  auto map(std::size_t count, Work work) -> std::vector<std::invoke_result_t<Work, std::size_t>> {
    using Result = std::invoke_result_t<Work, std::size_t>;
    std::vector<std::future<Result>> futures;
    futures.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      futures.push_back(submit([&work, i] { return work(i); }));
    for (auto& future : futures)
      future.wait();
    std::vector<Result> results;
    results.reserve(count);
    for (auto& future : futures)
      results.push_back(future.get());
    return results;
  }

 private:
  void enqueue(std::function<void()> job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The number of processors this process may run on (its CPU affinity, so a
// pinned program counts only its own cores), replaceable in tests so that code which sizes
// its work by it can be exercised for any count on any machine.
std::size_t processorCount();
void setProcessorCountForTesting(std::size_t count);  // 0 restores the real count

}  // namespace vardle
