// The vaults the test kit writes file by file (writeEditedVault, the
// benchmarks' vaults) hold what the vault's writer writes: every record as
// compact text in the writer's member order, the copy of every object
// showing its head, and nothing the integrity check finds fault with.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;
using storage_test::filesBelow;
using storage_test::fileText;
using storage_test::ScratchDirectory;

namespace {

// What kind of record a vault file holds, by its place.
std::string fileKind(const std::string& relative, const Json& record) {
  if (relative == "workspace.json") return "manifest";
  if (relative.rfind("documents/", 0) == 0) return "document copy";
  if (relative.rfind("entities/", 0) == 0) return "entity copy";
  if (relative.rfind("revisions/loose/", 0) == 0) {
    const Json& revisions = record["revisions"];
    return "transaction of " + std::to_string(revisions.size()) + " " +
           revisions[0]["payload"]["kind"].asString();
  }
  return relative;
}

// The member names of every object in `value` in their order, each with its
// path, down to the records' own members: the contents of states and
// payloads are the callers' and are left out.
void collectMembers(const Json& value, const std::string& path, std::vector<std::string>& out) {
  if (value.isArray()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      collectMembers(value[i], path + "[]", out);
    return;
  }
  if (!value.isObject()) return;
  for (const auto& [key, member] : value.asObject()) {
    out.push_back(path + "." + key);
    if (key != "state" && key != "payload") collectMembers(member, path + "." + key, out);
  }
}

std::vector<std::string> membersInOrder(const Json& record) {
  std::vector<std::string> out;
  collectMembers(record, "", out);
  return out;
}

// File kind -> the members in order of the first such file below `vault`.
std::map<std::string, std::vector<std::string>> memberOrdersOf(const std::string& vault) {
  std::map<std::string, std::vector<std::string>> orders;
  for (const std::string& relative : filesBelow(vault)) {
    if (!relative.ends_with(".json")) continue;  // the fixture's marker
    const Json record = strict_json::readVaultJsonFile(*FileSystem::posix(), vault + "/" + relative);
    orders.try_emplace(fileKind(relative, record), membersInOrder(record));
  }
  return orders;
}

TEST(FixtureVaultFiles, EveryFileHoldsTheWritersTextAndEveryObjectItsHeadsCopy) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  testkit::writeEditedVault(vault, 5, 6, 3);
  const std::shared_ptr<VaultGraph> graph = testkit::openGraph(vault);
  ASSERT_TRUE(graph->issues().empty()) << graph->issues().front();

  int copies = 0;
  for (const std::string& relative : filesBelow(vault)) {
    if (relative == ".complete") continue;
    SCOPED_TRACE(relative);
    const std::string bytes = fileText(vault + "/" + relative);
    const Json record = strict_json::readVaultJsonFile(*FileSystem::posix(), vault + "/" + relative);
    // Compact text in the record's own member order, which is not sorted.
    EXPECT_EQ(bytes, json_text::compact(record));
    EXPECT_NE(bytes, canonical::canonicalJson(record));
    if (record.find("state") == nullptr) continue;
    // A copy is the writer's record of the object's one head and its state.
    ++copies;
    const std::string objectId = record["objectId"].asString();
    const std::vector<RevisionStatePtr> heads = graph->heads(objectId);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(relative.substr(0, relative.find('/') + 1) + objectId + ".json",
              std::filesystem::relative(materialized_copy::copyPath(vault, heads.front()->state()), vault)
                  .string());
    EXPECT_EQ(bytes, json_text::compact(materialized_copy::copyRecord(
                         graph->vaultId(), heads.front()->revision(), heads.front()->state())));
  }
  // The genesis settings and inbox and the five documents.
  EXPECT_EQ(copies, 7);
  EXPECT_EQ(graph->objectIds().size(), 7u);

  const vault_integrity::VaultIntegrityReport report =
      vault_integrity::checkVaultIntegrity(vault, FileSystem::posix());
  EXPECT_TRUE(report.issues().empty()) << report.issues().front();
  EXPECT_EQ(report.pending(), 0);
  EXPECT_TRUE(report.staleCopyObjectIds().empty());
}

// The same kinds of file the writer itself writes (a vault generated through
// it) hold their members in the same order.
TEST(FixtureVaultFiles, MembersStandInTheOrderTheWriterWritesThem) {
  ScratchDirectory scratch;
  testkit::VaultGenerationOptions options;
  options.vaultDirectory = scratch / "written";
  options.localDirectory = scratch / "written-device";
  options.documents = 3;
  options.documentsPerSave = 1;
  options.editSaves = 6;
  options.maxBlocks = 12;
  options.fixedSources = true;
  testkit::generateVault(options);
  testkit::writeEditedVault(scratch / "fixture", 3, 6, 3);

  const auto written = memberOrdersOf(options.vaultDirectory);
  const auto fixture = memberOrdersOf(scratch / "fixture");
  // The manifest, both kinds of copy, the genesis transaction, a creating
  // save and a document delta at least.
  for (const char* kind : {"manifest", "document copy", "entity copy", "transaction of 2 snapshot",
                           "transaction of 1 snapshot", "transaction of 1 document_delta"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(written.contains(kind));
    ASSERT_TRUE(fixture.contains(kind));
    EXPECT_EQ(fixture.at(kind), written.at(kind));
  }
}

}  // namespace
