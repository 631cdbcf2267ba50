#include "vault_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"

namespace qavro::vault_tool {
namespace {

using vardle::Json;
using vardle::JsonObject;
namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome runTool(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(arguments, out, err, vardle::FileSystem::posix());
  return {status, out.str(), err.str()};
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A vault of three documents; with `packed`, the first two are moved into a
// pack, and the bytes of a pack of the third alone are kept aside.
struct SmallVault {
  explicit SmallVault(const std::string& directory, bool packed = false) : vault(directory) {
    JsonObject validated;
    validated.set(vault.genesis()["transactionId"].asString(), vault.genesis());
    // Every object gets its copy, as the writer would leave it: a missing
    // copy counts as damage.
    const std::vector<Json> genesisStates{vault.genesisStates().settings, vault.genesisStates().inbox};
    writeCopiesOf(vault.genesis(), genesisStates);
    for (int d = 0; d < 3; ++d) {
      const Json state = vault.newDocument(2);
      const Json tx = vault.commit({vardle::testkit::snapshotRevision(state, {}, vault.author())});
      writeCopiesOf(tx, {state});
      validated.set(tx["transactionId"].asString(), tx);
      files.push_back(vault.transactionPath(tx));
    }
    if (!packed) return;
    vardle::FileSystem& real = *vardle::FileSystem::posix();
    const std::string single = vardle::revision_pack::writeRevisionPack(
        real, vault.directory(), vault.vaultId(), {files[2]}, validated);
    singlePackBytes = readText(single);
    fs::remove(single);
    pack = vardle::revision_pack::writeRevisionPack(real, vault.directory(), vault.vaultId(),
                                                    {files[0], files[1]}, validated);
    fs::remove(files[0]);
    fs::remove(files[1]);
  }
  void writeCopiesOf(const Json& transaction, const std::vector<Json>& states) {
    vardle::materialized_copy::writeCopies(
        vault.directory(), vault.vaultId(), transaction, states,
        [] { return std::string("00000000-0000-4000-8000-000000000000"); }, *vardle::FileSystem::posix());
  }

  vardle::testkit::VaultFolder vault;
  std::vector<std::string> files;
  std::string pack;
  std::string singlePackBytes;
};

TEST(VaultToolVerify, AnIntactVaultPasses) {
  vardle::testkit::ScratchDirectory scratch;
  const SmallVault small(scratch / "vault", true);
  const Outcome outcome = runTool({"verify", small.vault.directory()});
  EXPECT_EQ(outcome.status, kExitOk) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find(": intact\n"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.err, "");
}

// Each kind of damage makes `verify` fail and call the vault damaged.
TEST(VaultToolVerify, FindsInjectedDamage) {
  struct Case {
    const char* name;
    std::function<void(const SmallVault&)> damage;
  };
  const std::vector<Case> cases{
      {"a flipped byte in a transaction file",
       [](const SmallVault& small) {
         std::string bytes = readText(small.files[2]);
         const std::size_t at = bytes.find("\"updatedAt\":\"20") + 16;
         ASSERT_LT(at, bytes.size());
         bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
         writeText(small.files[2], bytes);
       }},
      {"a pack that lost a member",
       [](const SmallVault& small) {
         // The pack of the first two transactions now holds a third one
         // alone: both of its own are gone.
         writeText(small.pack, small.singlePackBytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vardle::testkit::ScratchDirectory scratch;
    const SmallVault small(scratch / "vault", true);
    c.damage(small);
    const Outcome outcome = runTool({"verify", small.vault.directory()});
    EXPECT_EQ(outcome.status, kExitDamaged) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(": damaged\n"), std::string::npos) << outcome.out;
  }
}

TEST(VaultToolStat, CountsASmallVault) {
  vardle::testkit::ScratchDirectory scratch;
  const SmallVault small(scratch / "vault", true);
  const Outcome outcome = runTool({"stat", small.vault.directory()});
  ASSERT_EQ(outcome.status, kExitOk) << outcome.err;
  // The genesis and three commits, two of them packed; no object has two
  // heads.
  for (const char* line : {"  transactions: 4\n", "  packs: 1\n", "  conflicts: 0\n", "  bytes packs: "})
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << " in\n" << outcome.out;
}

// A wrong command line or a folder that is no vault: one clear line and the
// failure status, nothing on the report stream.
TEST(VaultToolFailures, BadArgumentsAndPathsAreRefusedClearly) {
  vardle::testkit::ScratchDirectory scratch;
  fs::create_directory(scratch / "empty");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, "qavro-vault: expected verify or stat and one vault folder\n"},
      {{"check", scratch.path()}, "qavro-vault: expected verify or stat and one vault folder\n"},
      {{"verify", scratch / "missing"},
       "qavro-vault: " + scratch / "missing" + " is no readable vault: Expected regular JSON file\n"},
      {{"stat", scratch / "empty"},
       "qavro-vault: " + scratch / "empty" + " is no readable vault: Expected regular JSON file\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = runTool(c.arguments);
    EXPECT_EQ(outcome.status, kExitFailed);
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), c.message);
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
}  // namespace qavro::vault_tool
