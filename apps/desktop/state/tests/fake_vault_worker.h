#pragma once

#include <deque>
#include <string>
#include <utility>

#include "desktop_state/vault_worker_client.h"

namespace qavro::state::testing {

// Records every request and answers when the test says so.
class FakeVaultWorker : public VaultWorkerClient {
 public:
  struct Request {
    std::string command;
    vardle::JsonArray arguments;
    std::function<void(WorkerReply)> done;
  };

  void call(std::string command, vardle::JsonArray arguments,
            std::function<void(WorkerReply)> done) override {
    requests.push_back({std::move(command), std::move(arguments), std::move(done)});
  }

  // Answers the oldest request still waiting.
  void reply(WorkerReply answer) {
    Request request = std::move(requests.front());
    requests.pop_front();
    request.done(std::move(answer));
  }

  std::deque<Request> requests;
};

}  // namespace qavro::state::testing
