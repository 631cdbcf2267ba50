/*
 * Exercises how a vault is opened for writing from one device: `open` checks the vault's manifest
 * and ties the device folder to the vault through `replica.json`, which pairs the vault id with a
 * replica id. The opening tests set up real folders below a scratch directory, change the manifest
 * or the replica file where the case needs it, and then compare the writer, the error and what is
 * left on disk. The last two tests leave opening aside and check the writer's time stamps and its
 * canonical hash and length. The canonical form is answered through a memo shared by static calls,
 * so that test resets it first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;
using storage_test::ScratchDirectory;
using testkit::VaultFolder;

namespace {

// A well-formed replica id: a lower-case UUID with version digit 4 and variant digit 8. The same
// id in upper case is one of the refused cases below.
constexpr char kReplicaA[] = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

using storage_test::entriesOf;
using storage_test::writeText;

// Only a `Failure` is caught, and its message must match exactly. An exception of another type
// leaves the helper and fails the test through GoogleTest, so the error type is checked as well as
// the text.
template <typename Failure>
void expectFailure(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected \"" << message << "\"";
  } catch (const Failure& error) {
    EXPECT_EQ(error.message(), message);
  }
}

}  // namespace

TEST(VaultWriterOpen, FirstOpenBindsTheDeviceFolderWithAFreshReplicaFile) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch / "vault");
  // Nothing in this test creates this nested path, so `open` has to make the parent folders
  // itself.
  const std::string local = scratch / "device/vaults/v1";

  const VaultWriter writer = VaultWriter::open(vault.directory(), local, storage_test::fixedSources());

  EXPECT_EQ(writer.vaultDirectory(), vault.directory());
  EXPECT_EQ(writer.vaultId(), vault.vaultId());
  // The fixed sources make the drawn id predictable, which lets the file be compared as a whole
  // below.
  EXPECT_EQ(writer.replicaId(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(writer.localDirectory(), local);
  EXPECT_EQ(writer.memo(), nullptr);
  // Pins the exact bytes: vault id first, no white space and no trailing newline.
  EXPECT_EQ(
      storage_test::fileText(local + "/replica.json"),
      "{\"vaultId\":\"" + vault.vaultId() + "\",\"replicaId\":\"00000000-0000-4000-8000-000000000001\"}");
  EXPECT_EQ(entriesOf(local), std::vector<std::string>{"replica.json"}) << "no staged file is left behind";
}

TEST(VaultWriterOpen, ReopeningKeepsTheReplicaAndANewDeviceFolderGetsANewOne) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch / "vault");
  const std::string first =
      VaultWriter::open(vault.directory(), scratch / "local1", vardle::testkit::realSources()).replicaId();
  const std::string bytes = storage_test::fileText(scratch / "local1/replica.json");

  // The real sources would draw a different id, so getting the first one back shows that it was
  // read from the file.
  EXPECT_EQ(
      VaultWriter::open(vault.directory(), scratch / "local1", vardle::testkit::realSources()).replicaId(),
      first);
  EXPECT_EQ(storage_test::fileText(scratch / "local1/replica.json"), bytes)
      << "an existing replica file is not rewritten";

  const std::string other =
      VaultWriter::open(vault.directory(), scratch / "local2", vardle::testkit::realSources()).replicaId();
  // The vault is the same and only the device folder differs: the replica identity belongs to the
  // folder, not to the vault.
  EXPECT_NE(other, first);
  // 32 hex digits and 4 hyphens, the length of a UUID in text form.
  EXPECT_EQ(other.size(), 36u);
}

TEST(VaultWriterOpen, ADeviceFolderOfOneVaultRefusesAnother) {
  ScratchDirectory scratch;
  VaultFolder first(scratch / "first", 1);
  VaultFolder second(scratch / "second", 2);
  // Must hold for the test to mean anything: with equal ids the second open would be legitimate.
  ASSERT_NE(first.vaultId(), second.vaultId());
  (void)VaultWriter::open(first.directory(), scratch / "local", vardle::testkit::realSources());
  const std::string bytes = storage_test::fileText(scratch / "local/replica.json");

  expectFailure<FormatError>(
      [&] { (void)VaultWriter::open(second.directory(), scratch / "local", vardle::testkit::realSources()); },
      vault_messages::kReplicaOfAnotherVault);
  // The refused open leaves the binding to the first vault as it was.
  EXPECT_EQ(storage_test::fileText(scratch / "local/replica.json"), bytes);
}

TEST(VaultWriterOpen, DamagedReplicaFilesFailTheOpen) {
  struct Case {
    const char* name;
    std::string text;  // "$V" stands for the vault's id
    std::string message;
  };
  // Each text has one fault, so the message tells which check refused it. A missing vault id or
  // the number 7 counts as a mismatch and reads like a foreign vault. The replica id cases carry
  // the right vault id to get past that check. The replica id also goes into transaction paths,
  // which is why one with `../` must be refused.
  const std::vector<Case> cases = {
      {"not JSON", "{\"vaultId\":", "Truncated JSON"},
      {"empty file", "", "Truncated JSON"},
      {"an array", "[]", "Expected JSON object"},
      {"no vault id", std::string("{\"replicaId\":\"") + kReplicaA + "\"}",
       vault_messages::kReplicaOfAnotherVault},
      {"vault id not a string", std::string("{\"vaultId\":7,\"replicaId\":\"") + kReplicaA + "\"}",
       vault_messages::kReplicaOfAnotherVault},
      {"no replica id", "{\"vaultId\":\"$V\"}", vault_messages::kInvalidReplicaFile},
      {"replica id not a string", "{\"vaultId\":\"$V\",\"replicaId\":5}",
       vault_messages::kInvalidReplicaFile},
      {"replica id empty", "{\"vaultId\":\"$V\",\"replicaId\":\"\"}", vault_messages::kInvalidReplicaFile},
      {"replica id leaves its folder", "{\"vaultId\":\"$V\",\"replicaId\":\"../../../../outside-of-vault\"}",
       vault_messages::kInvalidReplicaFile},
      {"replica id in upper case",
       "{\"vaultId\":\"$V\",\"replicaId\":\"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA\"}",
       vault_messages::kInvalidReplicaFile},
  };
  ScratchDirectory scratch;
  VaultFolder vault(scratch / "vault");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    // The vault's id is known only once the vault exists, so it is filled in here. Texts without
    // the placeholder, such as the empty file, stay as they are.
    if (const auto at = text.find("$V"); at != std::string::npos) text.replace(at, 2, vault.vaultId());
    writeText(scratch / "local/replica.json", text);
    expectFailure<FormatError>(
        [&] {
          (void)VaultWriter::open(vault.directory(), scratch / "local", vardle::testkit::realSources());
        },
        c.message);
    EXPECT_EQ(storage_test::fileText(scratch / "local/replica.json"), text)
        << "a damaged identity is left for inspection";
  }
}

TEST(VaultWriterOpen, AcceptsAWellFormedReplicaFileWrittenElsewhere) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch / "vault");
  // Written by hand: white space and member order do not matter.
  writeText(scratch / "local/replica.json", std::string("{ \"replicaId\": \"") + kReplicaA +
                                                "\",\n \"vaultId\": \"" + vault.vaultId() + "\" }\n");
  EXPECT_EQ(
      VaultWriter::open(vault.directory(), scratch / "local", vardle::testkit::realSources()).replicaId(),
      kReplicaA);
}

TEST(VaultWriterOpen, RequiredFeatures) {
  struct Case {
    std::vector<std::string> features;
    bool opens;
  };
  // One unknown feature is enough to refuse the vault, even next to a known one.
  const std::vector<Case> cases = {
      {{}, true},
      {{"history-thinning-v1"}, true},
      {{"future-feature-v9"}, false},
      {{"history-thinning-v1", "future-feature-v9"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.features));
    // Fresh for each case: a device folder left by a case that opens would break the check that a
    // refused vault leaves none.
    ScratchDirectory scratch;
    VaultFolder vault(scratch / "vault");
    Json manifest = vault.manifest();
    JsonArray features;
    for (const auto& feature : c.features)
      features.emplace_back(feature);
    manifest.mutableObject().set("requiredFeatures", Json(std::move(features)));
    vault.writeManifest(manifest);
    const std::string local = scratch / "local";
    if (c.opens) {
      EXPECT_EQ(VaultWriter::open(vault.directory(), local, vardle::testkit::realSources()).vaultId(),
                vault.vaultId());
    } else {
      expectFailure<FormatError>(
          [&] { (void)VaultWriter::open(vault.directory(), local, vardle::testkit::realSources()); },
          "Vault requires a newer app version");
      // Holds only if the features are checked before the device folder is created.
      EXPECT_FALSE(std::filesystem::exists(local)) << "a refused vault leaves no device folder";
    }
  }
}

TEST(VaultWriterOpen, ManifestAndFolderFailuresPropagate) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch / "vault");
  std::filesystem::remove(vault.directory() + "/workspace.json");
  // A missing manifest surfaces as a format error, not as a file system error.
  expectFailure<FormatError>(
      [&] { (void)VaultWriter::open(vault.directory(), scratch / "local", vardle::testkit::realSources()); },
      "Expected regular JSON file");
  EXPECT_FALSE(std::filesystem::exists(scratch / "local"));

  // A second vault, because the first has lost its manifest and would fail before the device
  // folder matters.
  VaultFolder intact(scratch / "intact");
  // A regular file in the place of a parent folder, so `file/local` cannot be created below it.
  writeText(scratch / "file", "x");
  storage_test::expectStoreFailure(
      [&] {
        (void)VaultWriter::open(intact.directory(), scratch / "file/local", vardle::testkit::realSources());
      },
      "Vault directory path is not a directory");
}

TEST(VaultWriterOpen, ReplicaFileThatIsNoFileFailsWithoutBeingReplaced) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch / "vault");
  std::filesystem::create_directories(scratch / "local/replica.json");
  EXPECT_THROW((void)VaultWriter::open(vault.directory(), scratch / "local", vardle::testkit::realSources()),
               FileSystemError);
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "local/replica.json"));
}

// A replica file that is no regular file is never read, followed or waited
// on, and never replaced: a folder fails as reading it always did, a link
// (even to a sound replica file) and a FIFO fail as what they are.
TEST(VaultWriterOpen, AReplicaEntryThatIsNoRegularFileFailsClearly) {
  ScratchDirectory scratch;
  VaultFolder vault(scratch / "vault");
  const std::string sound = scratch / "sound.json";
  // Valid content, so the link case can fail only because the entry is a link.
  writeText(sound, replica_file::text(vault.vaultId(), kReplicaA));
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string message;
  };
  const std::string path = scratch / "local/replica.json";
  // The folder case expects the error a read gives with `EISDIR`. The FIFO has no writer, so an
  // ordinary blocking open for reading would hang the test instead of failing.
  const std::vector<Case> cases{
      {"a folder", [](const std::string& at) { std::filesystem::create_directories(at); },
       FileSystemError::fromErrno("Read", path, EISDIR).what()},
      {"a link to a sound replica file",
       [&](const std::string& at) { std::filesystem::create_symlink(sound, at); },
       vault_messages::kReplicaFileNotRegular},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       vault_messages::kReplicaFileNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's entry. `remove_all` deletes a link itself and not its target, so
    // `sound.json` survives.
    std::filesystem::remove_all(scratch / "local");
    // Neither a link nor a FIFO can be made without its parent folder.
    std::filesystem::create_directories(scratch / "local");
    c.make(path);
    try {
      (void)VaultWriter::open(vault.directory(), scratch / "local", vardle::testkit::realSources());
      ADD_FAILURE() << "opened";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.path(), path);
    }
    // `symlink_status` does not follow links; `status` would report the link to `sound.json` as a
    // regular file.
    EXPECT_TRUE(std::filesystem::symlink_status(path).type() != std::filesystem::file_type::regular);
  }
}

TEST(VaultWriter, TimestampsComeFromTheWritersClock) {
  using namespace std::chrono;
  struct Case {
    sys_time<microseconds> at;
    const char* text;
  };
  // The fraction has six digits when microseconds are left over and three otherwise: 123456us
  // gives `.123456`, 123000us gives `.123`, and a whole second still gives `.000`.
  const std::vector<Case> cases = {
      {sys_days{2026y / 1 / 31} + 9h + 15min + 123456us, "2026-01-31T09:15:00.123456Z"},
      {sys_days{2026y / 1 / 31} + 9h + 15min + 123000us, "2026-01-31T09:15:00.123Z"},
      {sys_days{1999y / 12 / 31} + 23h + 59min + 59s, "1999-12-31T23:59:59.000Z"},
  };
  for (const auto& c : cases) {
    // Built directly instead of through `open`, so no folders are needed. The id source stays
    // empty because no id is drawn here.
    const VaultWriter writer("/v", "vault", kReplicaA, "/l",
                             {std::make_shared<worker::ManualClock>(c.at), {}, FileSystem::posix()});
    EXPECT_EQ(writer.timestamp(), c.text);
  }
}

TEST(VaultWriter, CanonicalFormIsHashAndUtf8LengthAndNeverStale) {
  VaultWriter::resetCanonicalMemo();
  // The members are given out of sorted order and the title has letters outside ASCII, so both key
  // sorting and counting bytes instead of characters affect the result.
  Json state = Json::object({{"title", Json("Grüße")}, {"n", Json(1)}});
  const VaultWriter::CanonicalForm form = VaultWriter::canonicalForm(state);
  EXPECT_EQ(form.hash, canonical::jsonHash(state));
  EXPECT_EQ(form.bytes, static_cast<std::int64_t>(canonical::canonicalJson(state).size()));
  EXPECT_EQ(form.bytes, 25);  // {"n":1,"title":"Grüße"}: 23 characters, two of them two bytes long
  EXPECT_EQ(VaultWriter::stateHash(state), form.hash);

  // A change after hashing must not be answered from the memo.
  state.mutableObject().set("n", Json(2));
  EXPECT_EQ(VaultWriter::stateHash(state), canonical::jsonHash(state));
  VaultWriter::resetCanonicalMemo();
  // With the memo emptied the hash is computed anew and must agree with the one before.
  EXPECT_EQ(VaultWriter::stateHash(state), canonical::jsonHash(state));
  // A bare value works as well as an object: `3` is one byte.
  EXPECT_EQ(VaultWriter::canonicalForm(Json(3)).bytes, 1);
}
