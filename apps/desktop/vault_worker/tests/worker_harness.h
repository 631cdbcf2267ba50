#pragma once

// A client on the test's own loop, and ways to wait for answers without
// sleeping: the test thread runs its loop until the answer is there.

#include <optional>
#include <string>
#include <utility>

#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_worker/event_loop.h"

namespace qavro::vault_worker::test {

// Worker options of tests on real folders: the real file system.
inline VaultWorkerOptions realWorkerOptions() { return {.files = vardle::FileSystem::posix()}; }

struct ClientHarness {
  explicit ClientHarness(VaultWorkerOptions options = realWorkerOptions())
      : client(loop.executor(), std::move(options)) {}

  // Sends the call; the answer lands in the returned slot.
  std::shared_ptr<std::optional<vardle::worker::Outcome<Value>>> send(std::string command,
                                                                      Arguments arguments = {}) {
    auto slot = std::make_shared<std::optional<vardle::worker::Outcome<Value>>>();
    client.call(std::move(command), std::move(arguments),
                [slot](vardle::worker::Outcome<Value> outcome) { slot->emplace(std::move(outcome)); });
    return slot;
  }
  vardle::worker::Outcome<Value> wait(
      const std::shared_ptr<std::optional<vardle::worker::Outcome<Value>>>& slot) {
    loop.runUntil([&] { return slot->has_value(); });
    return std::move(**slot);
  }
  vardle::worker::Outcome<Value> call(std::string command, Arguments arguments = {}) {
    return wait(send(std::move(command), std::move(arguments)));
  }

  vardle::worker::EventLoop loop;
  VaultWorkerClient client;
};

// The failure of an outcome as (type name, message), for comparing.
inline std::pair<std::string, std::string> failureOf(const vardle::worker::Outcome<Value>& outcome) {
  if (outcome.ok()) return {"ok", ""};
  try {
    std::rethrow_exception(outcome.error());
  } catch (const vardle::Error& e) {
    return {std::string(e.typeName()), e.what()};
  } catch (const std::exception& e) {
    return {"std::exception", e.what()};
  }
}

}  // namespace qavro::vault_worker::test
