#pragma once

#include <deque>
#include <string>
#include <utility>

#include "desktop_vault_worker/protocol.h"
#include "desktop_vault_worker/vault_worker_client.h"

namespace qavro::state::testing {

// Records every request and answers when the test says so.
class FakeVaultWorker : public vault_worker::VaultWorkerCalls {
 public:
  using Answer = vardle::worker::Outcome<vault_worker::Value>;
  struct Request {
    std::string command;
    vault_worker::Arguments arguments;
    Callback done;
  };

  void call(std::string command, vault_worker::Arguments arguments, Callback done) override {
    requests.push_back({std::move(command), std::move(arguments), std::move(done)});
  }

  static Answer value(vardle::Json payload) {
    return Answer::success(vault_worker::Value(std::move(payload)));
  }
  // The failure as the real client rebuilds it from an error reply's payload.
  static Answer failure(const vardle::Json& wire) {
    return Answer::failure(vault_worker::rebuildFailure(wire));
  }

  // Answers the oldest request still waiting.
  void reply(Answer answer) {
    Request request = std::move(requests.front());
    requests.pop_front();
    request.done(std::move(answer));
  }

  std::deque<Request> requests;
};

}  // namespace qavro::state::testing
