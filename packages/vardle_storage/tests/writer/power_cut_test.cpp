// A power cut at any point of a commit or of a vault's creation leaves a vault
// that opens to the state before or the state after, and a commit that
// returned is never lost.
//
// Each operation is run once per point: the power is cut before its first
// changing file-system call, before its second, and so on, and finally right
// after it returned. The folder is then put back as the device holds it, and
// the vault is opened through the real file system.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::ScratchDirectory;
using testkit::FaultyFileSystem;
using testkit::PowerCut;
using testkit::runUntilPowerCut;

constexpr char kInboxId[] = "00000000-0000-4000-8000-000000000004";

std::vector<std::string> headsOf(const VaultGraph& graph, const std::string& objectId) {
  std::vector<std::string> hashes;
  for (const auto& head : graph.heads(objectId))
    hashes.push_back(head->revisionHash());
  return hashes;
}

VaultWriter::Sources sourcesWith(std::shared_ptr<FileSystem> files) {
  VaultWriter::Sources sources = storage_test::fixedSources();
  if (files) sources.fileSystem = std::move(files);
  return sources;
}

TEST(PowerCut, CreationLeavesNoVaultOrAWholeOne) {
  int point = 0;
  for (bool finished = false; !finished; ++point) {
    SCOPED_TRACE("power cut at call " + std::to_string(point));
    ScratchDirectory scratch;
    const auto files = std::make_shared<FaultyFileSystem>(scratch.path());
    const std::string vault = scratch / "vault";
    finished = runUntilPowerCut(
        *files, point, [&] { VaultWriter::create(vault, scratch / "local", {}, sourcesWith(files)); });
    if (!finished && !fs::exists(vault_layout::manifestPath(vault))) continue;  // no vault yet
    const auto graph = testkit::openGraph(vault);
    EXPECT_FALSE(graph->isIncomplete());
    EXPECT_EQ(headsOf(*graph, kInboxId).size(), 1u);
  }
  EXPECT_GT(point, 20);
}

// A vault with one document, made once through the real file system; every
// run works on a copy of it.
class PowerCutDuringCommit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    baseline_ = new ScratchDirectory;
    VaultWriter writer =
        VaultWriter::create(*baseline_ / "vault", *baseline_ / "local", {}, storage_test::fixedSources());
    std::vector<Json> states{testkit::documentState(5, 11)};
    document_ = new Json(states[0]);
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    *document_ = states[0];
  }
  static void TearDownTestSuite() {
    delete baseline_;
    delete document_;
  }

  // Copies the baseline into `scratch` and opens its writer through `files`.
  static VaultWriter writerOnCopy(const ScratchDirectory& scratch, std::shared_ptr<FaultyFileSystem>& files) {
    fs::copy(baseline_->path(), scratch.path(), fs::copy_options::recursive);
    files = std::make_shared<FaultyFileSystem>(scratch.path());
    return storage_test::writerThrough(files, scratch.path());
  }

  // Cuts the power at every point of the commit that `commit` makes of the
  // states it puts into its last argument, and checks the vault each time.
  void cutEverywhere(const std::function<void(VaultWriter&, const VaultGraph&, std::vector<Json>&)>& commit) {
    int point = 0;
    for (bool finished = false; !finished; ++point) {
      SCOPED_TRACE("power cut at call " + std::to_string(point));
      ScratchDirectory scratch;
      std::shared_ptr<FaultyFileSystem> files;
      VaultWriter writer = writerOnCopy(scratch, files);
      const auto before = testkit::openGraph(writer.vaultDirectory());
      std::vector<Json> states;
      finished = runUntilPowerCut(*files, point, [&] { commit(writer, *before, states); });
      ASSERT_EQ(states.size(), 1u);
      const std::string id = states[0]["id"].asString();

      const auto after = testkit::openGraph(writer.vaultDirectory());
      EXPECT_FALSE(after->isIncomplete());
      const std::vector<std::string> heads = headsOf(*after, id);
      const bool old = headsOf(*before, id) == heads;
      const bool saved = heads.size() == 1 && after->heads(id).front()->state() == states[0];
      EXPECT_TRUE(old || saved);
      if (finished) {
        EXPECT_TRUE(saved) << "a commit that returned was lost";
      }

      // The vault takes the next commit, whatever the cut left behind.
      VaultWriter next =
          VaultWriter::open(writer.vaultDirectory(), writer.localDirectory(), vardle::testkit::realSources());
      std::vector<Json> again{saved ? states[0] : testkit::aggregate("person", 99)};
      const VaultWriter::ExpectedHeads expected =
          saved ? VaultWriter::ExpectedHeads{{id, heads}} : VaultWriter::ExpectedHeads{};
      EXPECT_NO_THROW(next.beginWrite().commitSnapshots(again, expected, "edit_document"));
    }
    EXPECT_GT(point, 10);
  }

  static ScratchDirectory* baseline_;
  static Json* document_;
};

ScratchDirectory* PowerCutDuringCommit::baseline_ = nullptr;
Json* PowerCutDuringCommit::document_ = nullptr;

TEST_F(PowerCutDuringCommit, EditOfADocument) {
  cutEverywhere([](VaultWriter& writer, const VaultGraph& graph, std::vector<Json>& states) {
    Json edited = *document_;
    Json data = edited["data"];
    data.mutableObject().set("title", Json("Nach dem Stromausfall"));
    edited.mutableObject().set("data", std::move(data));
    states = {edited};
    const std::string id = edited["id"].asString();
    writer.beginWrite().commitSnapshots(states, {{id, headsOf(graph, id)}}, "edit_document");
  });
}

TEST_F(PowerCutDuringCommit, NewObject) {
  cutEverywhere([](VaultWriter& writer, const VaultGraph&, std::vector<Json>& states) {
    states = {testkit::aggregate("person", 12)};
    writer.beginWrite().commitSnapshots(states, {}, "edit_person");
  });
}

}  // namespace
}  // namespace vardle
