// Every write step of a commit that fails with a system error reports the
// error's kind and leaves no file half-written: the vault opens without
// issues, to the state before or (when only a folder flush after publishing
// failed) the state after, and takes the next commit.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_error.h"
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
using Call = FaultyFileSystem::Call;

struct StepCase {
  const char* step;
  Call call;
  int nth;
};

// The write steps of a commit of one new object into a vault whose folders
// all exist, in order.
const StepCase kSteps[] = {
    {"removing a stale staged file", Call::remove, 1},
    {"creating the staged file", Call::create, 1},
    {"writing the staged file", Call::write, 1},
    {"flushing the staged file", Call::flushFile, 1},
    {"closing the staged file", Call::close, 1},
    {"reading the staged file back", Call::read, 1},
    {"publishing the transaction", Call::rename, 1},
    {"flushing the staging folder", Call::flushDirectory, 1},
    {"flushing the loose folder", Call::flushDirectory, 2},
    {"creating the copy", Call::create, 2},
    {"writing the copy", Call::write, 2},
    {"flushing the copy", Call::flushFile, 2},
    {"replacing the copy", Call::rename, 2},
    {"flushing the copies' folder", Call::flushDirectory, 3},
};

struct ErrnoCase {
  int errnoValue;
  VaultErrorKind kind;
};

const ErrnoCase kErrors[] = {
    {ENOSPC, VaultErrorKind::diskFull},
    {EIO, VaultErrorKind::accessDenied},
    {EACCES, VaultErrorKind::accessDenied},
};

// Every regular file below `directory` reads whole: JSON files strictly,
// and no temporary file is left.
void expectNothingHalfWritten(const std::string& directory) {
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    EXPECT_NE(entry.path().extension(), ".tmp") << path;
    if (entry.path().extension() == ".json") {
      EXPECT_NO_THROW(strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path)) << path;
    }
  }
}

TEST(InjectedErrors, EachWriteStepReportsItsKindAndLeavesNothingHalfWritten) {
  ScratchDirectory baseline;
  VaultWriter::create(baseline / "vault", baseline / "local", {}, storage_test::fixedSources());

  // Each step fails with the next of the three errors in turn.
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const StepCase& step = kSteps[i];
    const ErrnoCase& error = kErrors[i % std::size(kErrors)];
    {
      SCOPED_TRACE(std::string(step.step) + ", errno " + std::to_string(error.errnoValue));
      ScratchDirectory scratch;
      fs::copy(baseline.path(), scratch.path(), fs::copy_options::recursive);
      const auto files = std::make_shared<FaultyFileSystem>(scratch.path());
      VaultWriter writer = storage_test::writerThrough(files, scratch.path());

      std::vector<Json> states{testkit::aggregate("person", 5)};
      const std::string id = states[0]["id"].asString();
      files->failCall(step.call, step.nth, error.errnoValue);
      try {
        writer.beginWrite().commitSnapshots(states, {}, "edit_person");
        ADD_FAILURE() << "the commit did not fail";
      } catch (const FileSystemError& failure) {
        EXPECT_EQ(failure.osError(), error.errnoValue) << failure.what();
        EXPECT_EQ(vault_error::classifyVaultError(failure).kind(), error.kind) << failure.what();
      }

      expectNothingHalfWritten(scratch / "vault");
      const auto graph = testkit::openGraph(writer.vaultDirectory());
      EXPECT_FALSE(graph->isIncomplete());
      const auto heads = graph->heads(id);
      EXPECT_TRUE(heads.empty() || (heads.size() == 1 && heads.front()->state() == states[0]));
      std::vector<Json> again{testkit::aggregate("person", 6)};
      EXPECT_NO_THROW(writer.beginWrite().commitSnapshots(again, {}, "edit_person"));
    }
  }
}

}  // namespace
}  // namespace vardle
