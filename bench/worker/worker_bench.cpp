// Round trips through the vault worker and commits through it, each beside
// its floor measured in the same run:
//   request round trip   vs. a direct call and a plain mutex + condition
//                        variable handoff to another thread
//   commit via worker    vs. the same commit called directly

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop_vault_worker/vault_worker_client.h"
#include "desktop_vault_worker/vault_writes.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_worker/event_loop.h"

using namespace qavro::vault_worker;
using vardle::Json;
using vardle::worker::Outcome;

namespace {

// What "state" does for a vault without a graph: the floor of a request
// that does no work.
Value answerState(const Arguments& arguments) {
  benchmark::DoNotOptimize(arguments.data());
  return Json::object();
}

void BM_RoundTrip_DirectCall(benchmark::State& state) {
  const Arguments arguments{Json("/vault"), Json(std::string(64, 'a'))};
  for (auto _ : state)
    benchmark::DoNotOptimize(answerState(arguments));
}
BENCHMARK(BM_RoundTrip_DirectCall);

// A request handed to another thread and its answer handed back, with one
// mutex and two condition variables.
void BM_RoundTrip_MutexCondvar(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable toServer, toClient;
  std::optional<Arguments> request;
  std::optional<Value> reply;
  bool stop = false;
  std::thread server([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      toServer.wait(lock, [&] { return request || stop; });
      if (stop) return;
      reply = answerState(*request);
      request.reset();
      toClient.notify_one();
    }
  });
  const Arguments arguments{Json("/vault"), Json(std::string(64, 'a'))};
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    request = arguments;
    toServer.notify_one();
    toClient.wait(lock, [&] { return reply.has_value(); });
    reply.reset();
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  toServer.notify_one();
  server.join();
}
BENCHMARK(BM_RoundTrip_MutexCondvar);

void BM_RoundTrip_VaultWorker(benchmark::State& state) {
  vardle::worker::EventLoop loop;
  VaultWorkerClient client(loop.executor(), VaultWorkerOptions{.files = vardle::FileSystem::posix()});
  const Arguments arguments{Json("/vault"), Json(std::string(64, 'a'))};
  const auto roundTrip = [&] {
    bool answered = false;
    client.call("state", arguments, [&](Outcome<Value> outcome) {
      benchmark::DoNotOptimize(outcome.ok());
      answered = true;
    });
    loop.runUntil([&] { return answered; });
  };
  roundTrip();  // starts the worker
  for (auto _ : state)
    roundTrip();
}
BENCHMARK(BM_RoundTrip_VaultWorker);

// A fresh vault in a temporary folder, removed afterwards.
class BenchVault : public vardle::testkit::TemporaryVault {
 public:
  // A new person each time: a commit that never goes stale.
  Json nextPerson() {
    Json person = vardle::testkit::aggregate("person", ++count_);
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012llx", static_cast<unsigned>(count_),
                  static_cast<unsigned long long>(count_));
    person.mutableObject().set("id", Json(std::string(id)));
    return person;
  }

 private:
  std::uint64_t count_ = 0;
};

constexpr int kCommits = 150;

void BM_Commit_Direct(benchmark::State& state) {
  BenchVault vault;
  // As in the worker: one writer with the vault's memo, under the vault lock.
  vault.writer = std::move(vault.writer).withMemo(std::make_shared<vardle::VaultGraphMemo>());
  for (auto _ : state) {
    std::vector<Json> states{vault.nextPerson()};
    benchmark::DoNotOptimize(commitInTransaction(vault.writer, states, {}, "edit_person"));
  }
}
BENCHMARK(BM_Commit_Direct)->Iterations(kCommits)->Unit(benchmark::kMicrosecond);

void BM_Commit_VaultWorker(benchmark::State& state) {
  BenchVault vault;
  vardle::worker::EventLoop loop;
  VaultWorkerClient client(loop.executor(), VaultWorkerOptions{.files = vardle::FileSystem::posix()});
  for (auto _ : state) {
    bool answered = false;
    client.call("commit", commitArguments(vault.writer, {vault.nextPerson()}, {}, "edit_person"),
                [&](Outcome<Value> outcome) {
                  if (!outcome.ok()) state.SkipWithError("commit failed");
                  answered = true;
                });
    loop.runUntil([&] { return answered; });
  }
}
BENCHMARK(BM_Commit_VaultWorker)->Iterations(kCommits)->Unit(benchmark::kMicrosecond);

}  // namespace
