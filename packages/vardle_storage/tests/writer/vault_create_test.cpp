/*
 * Creates vaults in scratch directories and holds the files on disk against records that the test
 * kit builds from the same ids and time. Where exact content matters the tests pass fixedSources,
 * so ids and timestamps repeat and whole files can be compared as text; the refusal and crash
 * tests use real sources. A vault counts as created once workspace.json exists, and the crash test
 * walks the write steps around that point. Opening the graph afterwards shows that the written
 * transaction is complete and has no issues.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;
using storage_test::filesBelow;
using storage_test::fileText;
using storage_test::fixedSources;
using storage_test::ScratchDirectory;

namespace {

// The ids fixedSources hands out, in the order creation draws them.
constexpr char kVaultId[] = "00000000-0000-4000-8000-000000000001";
// Appears twice on disk: as the folder name below revisions/loose and, next to the vault id, in
// the device's replica.json.
constexpr char kReplicaId[] = "00000000-0000-4000-8000-000000000002";
// Drawn before the inbox id, matching the genesis transaction, where revision 0 is the settings
// and revision 1 the inbox.
constexpr char kSettingsId[] = "00000000-0000-4000-8000-000000000003";
constexpr char kCreatedInboxId[] = "00000000-0000-4000-8000-000000000004";
// Stays the fifth id even when a settings state is given and no inbox is made, so the draws before
// it must not depend on the options.
constexpr char kTransactionId[] = "00000000-0000-4000-8000-000000000005";
// Goes into the expected states, transaction and manifest; the text comparisons hold only while
// the fixed clock gives the same time.
constexpr char kEpoch[] = "1970-01-01T00:00:00.000Z";

// Pins the stored form: any change of key order, timestamp form or hashing
// changes this value.
constexpr char kGoldenTransactionHash[] = "d23ec2eeb270dddb02a7d8c5f1aa8344508a9e30a7bdcfc316aad73b45d3eeff";

// Checks the result from three sides: the exact set of files, the text of each file against a
// record built separately, and the graph that opens from them.
TEST(VaultCreate, GoldenVaultHoldsExactlyTheGenesisFiles) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  const std::string local = scratch / "device/vault";
  const VaultWriter writer = VaultWriter::create(vault, local, {}, fixedSources());

  EXPECT_EQ(writer.vaultId(), kVaultId);
  EXPECT_EQ(writer.replicaId(), kReplicaId);
  // Compares the whole list, so an extra file fails as much as a missing one. The staging folder
  // holds no file and does not show up here, hence its own check below.
  EXPECT_EQ(filesBelow(vault),
            (std::vector<std::string>{
                std::string("documents/") + kCreatedInboxId + ".json",
                std::string("entities/") + kSettingsId + ".json",
                std::string("revisions/loose/") + kReplicaId + "/" + kTransactionId + ".json",
                "workspace.json",
            }));
  EXPECT_TRUE(std::filesystem::is_directory(vault + "/staging"));
  EXPECT_EQ(filesBelow(local), std::vector<std::string>{"replica.json"});
  EXPECT_EQ(fileText(local + "/replica.json"), replica_file::text(kVaultId, kReplicaId));

  // The same vault built by the test kit, record by record.
  const testkit::GenesisStates states = testkit::genesisStates(kSettingsId, kCreatedInboxId, kEpoch);
  // Built from the ids and time the writer was given, so an equal text means the writer put every
  // one of them in the expected place.
  const Json genesis = testkit::genesisTransaction(kVaultId, kTransactionId, states,
                                                   testkit::replicaAuthor(kReplicaId), kEpoch);
  const std::string loosePath = vault + "/revisions/loose/" + kReplicaId + "/" + kTransactionId + ".json";
  EXPECT_EQ(fileText(loosePath), json_text::compact(genesis));
  // The comparison above would still pass if the writer and the test kit changed their form
  // together; the pinned hash catches that.
  EXPECT_EQ(genesis["transactionHash"].asString(), kGoldenTransactionHash);
  EXPECT_EQ(fileText(vault + "/workspace.json"),
            json_text::compact(testkit::vaultManifestFor(kVaultId, genesis, kSettingsId, kEpoch)));

  // The position decides the pairing: revisions[0] goes with the settings state and revisions[1]
  // with the inbox state. Swapping them would build copies that name the wrong revision.
  const Json& revisions = genesis["revisions"];
  EXPECT_EQ(fileText(vault + "/entities/" + kSettingsId + ".json"),
            json_text::compact(materialized_copy::copyRecord(kVaultId, revisions[0], states.settings)));
  EXPECT_EQ(fileText(vault + "/documents/" + kCreatedInboxId + ".json"),
            json_text::compact(materialized_copy::copyRecord(kVaultId, revisions[1], states.inbox)));

  const auto graph = testkit::openGraph(vault);
  EXPECT_TRUE(graph->issues().empty());
  EXPECT_TRUE(graph->unresolved().empty());
  EXPECT_EQ(graph->heads(kCreatedInboxId).size(), 1u);

  // The device folder stays bound to the new vault.
  EXPECT_EQ(VaultWriter::open(vault, local, vardle::testkit::realSources()).replicaId(), kReplicaId);
}

// Only the time zone is set in the options; the name and locale expected below are what creation
// fills in by itself.
TEST(VaultCreate, SettingsLinkTheInboxAndTakeTheTimeZone) {
  ScratchDirectory scratch;
  VaultCreateOptions options;
  options.timeZone = "Europe/Berlin";
  const VaultWriter writer =
      VaultWriter::create(scratch / "vault", scratch / "local", options, fixedSources());

  const Json manifest =
      strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), scratch / "vault/workspace.json");
  // The materialized copy wraps the object, so the settings are under "state", while the manifest
  // read above has its members at the top level.
  const Json settings = strict_json::readVaultJsonFile(
      *vardle::FileSystem::posix(), scratch / "vault/entities/" + kSettingsId + ".json")["state"];
  EXPECT_EQ(manifest["settingsObjectId"], Json(kSettingsId));
  EXPECT_EQ(settings["data"]["taskInboxDocumentId"], Json(kCreatedInboxId));
  EXPECT_EQ(settings["data"]["timeZone"], Json("Europe/Berlin"));
  EXPECT_EQ(settings["data"]["name"], Json("Qavro"));
  EXPECT_EQ(settings["data"]["locale"], Json("de-DE"));
}

// Of the generated states only the settings are handed over. The transaction therefore holds one
// revision, and not even an empty documents folder may appear.
TEST(VaultCreate, GivenSettingsStateIsTheOnlyGenesisState) {
  ScratchDirectory scratch;
  // An id that fixedSources does not hand out, so the manifest check at the end can tell the given
  // state's id from a drawn one.
  testkit::GenesisStates states = testkit::genesisStates("11111111-1111-4111-8111-111111111111",
                                                         kCreatedInboxId, "2026-01-31T09:15:00.123Z");
  VaultCreateOptions options;
  options.settingsState = states.settings;
  options.timeZone = "Europe/Berlin";  // ignored with a settings state
  const VaultWriter writer =
      VaultWriter::create(scratch / "vault", scratch / "local", options, fixedSources());

  const Json tx = strict_json::readVaultJsonFile(
      *vardle::FileSystem::posix(),
      scratch / "vault/revisions/loose/" + kReplicaId + "/" + kTransactionId + ".json");
  EXPECT_EQ(tx["operation"]["kind"], Json("compact_vault"));
  ASSERT_EQ(tx["revisions"].size(), 1u);
  EXPECT_EQ(tx["revisions"][0]["payload"]["state"], states.settings);
  EXPECT_FALSE(std::filesystem::exists(scratch / "vault/documents"));
  EXPECT_EQ(strict_json::readVaultJsonFile(*vardle::FileSystem::posix(),
                                           scratch / "vault/workspace.json")["settingsObjectId"],
            Json("11111111-1111-4111-8111-111111111111"));
  EXPECT_TRUE(testkit::openGraph(scratch / "vault")->issues().empty());
}

// Tries an empty folder, a link to a folder and a plain file. Even the empty folder is refused,
// and what was there before must stay as it was.
TEST(VaultCreate, RefusesAnExistingPath) {
  ScratchDirectory scratch;
  std::filesystem::create_directories(scratch / "empty");
  storage_test::expectStoreFailure(
      [&] { VaultWriter::create(scratch / "empty", scratch / "local", {}, vardle::testkit::realSources()); },
      vault_messages::kVaultDirectoryExists);
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "empty"));
  // The refusal has to come before the device folder is made, or a failed attempt would leave one
  // behind without a vault.
  EXPECT_FALSE(std::filesystem::exists(scratch / "local"));

  // The link leads to a folder that is itself empty, and gets the same message as the folder did.
  std::filesystem::create_directory_symlink(scratch / "empty", scratch / "link");
  storage_test::expectStoreFailure(
      [&] { VaultWriter::create(scratch / "link", scratch / "local", {}, vardle::testkit::realSources()); },
      vault_messages::kVaultDirectoryExists);

  // The temporary stream is closed at the end of this statement, so the "x" is on disk before
  // creation looks at the path.
  std::ofstream(scratch / "file") << "x";
  storage_test::expectStoreFailure(
      [&] { VaultWriter::create(scratch / "file", scratch / "local", {}, vardle::testkit::realSources()); },
      "Vault directory path is not a directory");
  EXPECT_EQ(fileText(scratch / "file"), "x");
}

// Looks for the manifest alone, since that file makes a folder a vault; whether the folder itself
// stays behind is left open.
TEST(VaultCreate, InvalidSettingsStateWritesNoVault) {
  ScratchDirectory scratch;
  VaultCreateOptions options;
  options.settingsState = Json::object({{"id", "not-a-state"}});
  EXPECT_THROW(
      VaultWriter::create(scratch / "vault", scratch / "local", options, vardle::testkit::realSources()),
      FormatError);
  EXPECT_FALSE(std::filesystem::exists(scratch / "vault/workspace.json"));
}

// Until the manifest is in place the folder is no vault; once it is, the
// vault opens complete even when writing a copy failed.
TEST(VaultCreate, InterruptedCreationLeavesNoVaultOrAWholeOne) {
  // isVault says whether the manifest is already in place when the step is reported. Of the five
  // steps only "materialized" comes after it.
  struct Case {
    const char* step;
    bool isVault;
  };
  for (const Case c : {Case{"staged", false}, Case{"verified", false}, Case{"renamed", false},
                       Case{"synced", false}, Case{"materialized", true}}) {
    SCOPED_TRACE(c.step);
    ScratchDirectory scratch;
    VaultWriter::Sources sources = testkit::realSources();
    // Throwing from the hook stands for a crash: creation ends right after the named step and
    // nothing later is written. The hook holds c by reference, which is enough because sources
    // lives no longer than this round of the loop.
    sources.afterWriteStep = [&](std::string_view step) {
      if (step == c.step) throw std::runtime_error("crash");
    };
    EXPECT_THROW(VaultWriter::create(scratch / "vault", scratch / "local", {}, sources), std::runtime_error);
    EXPECT_EQ(std::filesystem::exists(scratch / "vault/workspace.json"), c.isVault);
    if (c.isVault) {
      const auto graph = testkit::openGraph(scratch / "vault");
      EXPECT_TRUE(graph->issues().empty());
    } else {
      // Opens with a device folder of its own, so the failure comes from the vault and not from
      // anything the broken creation left in "local".
      EXPECT_ANY_THROW(
          VaultWriter::open(scratch / "vault", scratch / "local2", vardle::testkit::realSources()));
    }
    // A new attempt into the same folder is refused rather than mixed in.
    storage_test::expectStoreFailure(
        [&] {
          // The message is the same for all five steps, so the vault folder must already exist
          // when "staged" is reported.
          VaultWriter::create(scratch / "vault", scratch / "local", {}, vardle::testkit::realSources());
        },
        vault_messages::kVaultDirectoryExists);
  }
}

}  // namespace
