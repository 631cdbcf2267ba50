#pragma once

// A vault folder with a few committed documents whose transactions tests
// pack, and the graph-validated records a pack writer checks them against.

#include <functional>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::storage_test {

// The message of the failure `call` ends with, or "no failure".
inline std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "no failure";
}

struct PackableVault {
  PackableVault(const std::string& directory, int documents, std::uint64_t seed = 1)
      : vault(directory, seed) {
    validated.set(vault.genesis()["transactionId"].asString(), vault.genesis());
    for (int d = 0; d < documents; ++d) {
      const Json state = vault.newDocument(2);
      const Json tx = vault.commit({testkit::snapshotRevision(state, {}, vault.author())});
      validated.set(tx["transactionId"].asString(), tx);
      files.push_back(vault.transactionPath(tx));
    }
  }
  testkit::VaultFolder vault;
  JsonObject validated;            // transaction id -> record, genesis included
  std::vector<std::string> files;  // loose transaction files, genesis excluded
};

}  // namespace vardle::storage_test
