/*
 * Drives the tool through `run` with string streams in place of the console, so no process is
 * started and status, report and error text can be checked together. Tests that touch files work
 * in a scratch directory of their own. Reports are searched for single lines, since other lines
 * hold paths, sizes or times that vary, while most error messages are compared whole.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "index_tool.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"

namespace qavro::index_tool {
namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// `arguments` starts with the command word, as `run` expects, without a program name.
ToolRun runIndexTool(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(arguments, out, err);
  return {status, out.str(), err.str()};
}

TEST(IndexTool, CreatesAnIndexAndDescribesIt) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string file = scratch / "search.sqlite";
  const ToolRun created = runIndexTool({"create", file});
  EXPECT_EQ(created.status, kExitOk) << created.err;
  const ToolRun stats = runIndexTool({"stats", file});
  EXPECT_EQ(stats.status, kExitOk) << stats.err;
  EXPECT_NE(stats.out.find("schema version: 22\n"), std::string::npos) << stats.out;
  // The leading newline ties the match to the start of a line, so a longer table name ending in
  // the same words cannot satisfy it; the closing one keeps 0 from matching a longer number.
  EXPECT_NE(stats.out.find("\nindexed_documents: 0\n"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("\nindexed_blocks_vocab: 0\n"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("\nindexed_extraction_jobs: 0\n"), std::string::npos) << stats.out;
  const ToolRun again = runIndexTool({"create", file});
  EXPECT_EQ(again.status, kExitFailed);
  EXPECT_EQ(again.err, "qavro-index: " + file + " already exists\n");
}

TEST(IndexTool, RefusesFilesThatAreNoUsableIndex) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string old = scratch / "old.sqlite";
  {
    // Makes a database that differs from the expected version by one. The inner block ends the
    // connection's life before the tool opens the same file.
    vardle::db::Connection connection(old, vardle::db::OpenMode::createIfMissing);
    connection.execute("PRAGMA user_version = 21");
  }
  const ToolRun stats = runIndexTool({"stats", old});
  EXPECT_EQ(stats.status, kExitUnusable);
  EXPECT_EQ(stats.err, "qavro-index: IndexSchemaChanged: 21 -> 22\n");
  EXPECT_EQ(runIndexTool({"stats", scratch / "missing.sqlite"}).status, kExitUnusable);
  // A read-only opening must not leave a new file behind where none was.
  EXPECT_FALSE(std::filesystem::exists(scratch / "missing.sqlite"));
  EXPECT_EQ(runIndexTool({"stats", scratch.path()}).status, kExitUnusable);
}

TEST(IndexTool, RejectsAWrongCommandLine) {
  // In turn: no words, a command without its file, an unknown command with the right number of
  // words, and a known one with a word too many.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"stats"}, {"drop", "x"}, {"create", "a", "b"}}) {
    const ToolRun wrong = runIndexTool(arguments);
    EXPECT_EQ(wrong.status, kExitFailed);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(wrong.err.rfind("qavro-index: usage:", 0), 0u) << wrong.err;
  }
}

TEST(IndexTool, BuildsAndPublishesTheIndexOfAVault) {
  vardle::testkit::ScratchDirectory scratch;
  vardle::testkit::VaultFolder vault(scratch / "vault");
  for (int document = 0; document < 3; ++document)
    vault.commit({vardle::testkit::snapshotRevision(vault.newDocument(2), {}, vault.author())});
  const std::string folder = scratch / "device-index";
  const ToolRun built = runIndexTool({"build", vault.directory(), folder});
  // Stops the test here on failure, since the checks below read what the build wrote.
  ASSERT_EQ(built.status, kExitOk) << built.err;
  // The three and the vault's task inbox.
  EXPECT_NE(built.out.find("documents: 4\n"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("skipped: 0\n"), std::string::npos) << built.out;
  // After publishing, the build's working file must be gone and only the published name remain;
  // the stats run then reads the document count back from that file.
  EXPECT_FALSE(std::filesystem::exists(folder + "/search.next.sqlite"));
  const ToolRun stats = runIndexTool({"stats", folder + "/search.sqlite"});
  EXPECT_NE(stats.out.find("\nindexed_documents: 4\n"), std::string::npos) << stats.out;

  // An index folder within the vault must be refused before it is created, so the vault gains no
  // folder from the attempt.
  const ToolRun inside = runIndexTool({"build", vault.directory(), vault.directory() + "/index"});
  EXPECT_EQ(inside.status, kExitFailed);
  EXPECT_EQ(inside.err, "qavro-index: Index must stay outside the vault\n");
  EXPECT_FALSE(std::filesystem::exists(vault.directory() + "/index"));
}

}  // namespace
}  // namespace qavro::index_tool
