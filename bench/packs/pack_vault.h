#pragma once

// The pack the pack benchmarks read: a vault of 1,024 loose transactions,
// each a new four-block document, in a temporary folder under /tmp that is
// removed when the program ends, and the pack written from them, held in
// memory (its file is removed at once).

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::bench_packs {

struct PackVault {
  PackVault() {
    char pattern[] = "/tmp/qavro-bench-packs-XXXXXX";
    directory = ::mkdtemp(pattern);
    testkit::VaultFolder vault(directory);
    vaultId = vault.vaultId();
    for (int i = 0; i < 1024; ++i) {
      const Json tx = vault.commit({testkit::snapshotRevision(vault.newDocument(4), {}, vault.author())});
      validated.set(tx["transactionId"].asString(), tx);
      files.push_back(vault.transactionPath(tx));
    }
    const std::string pack = writePack();
    std::ifstream in(pack, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(pack);
  }
  ~PackVault() { std::filesystem::remove_all(directory); }
  PackVault(const PackVault&) = delete;
  PackVault& operator=(const PackVault&) = delete;

  // Writes the pack of the loose files again; returns its path.
  std::string writePack() const {
    return revision_pack::writeRevisionPack(*FileSystem::posix(), directory, vaultId, files, validated);
  }

  std::string directory, vaultId, bytes;
  JsonObject validated;
  std::vector<std::string> files;
};

// The program's one pack vault, made on first use.
inline const PackVault& packVault() {
  static const PackVault instance;
  return instance;
}

}  // namespace vardle::bench_packs
