/*
 * Runs the search command in process, with string streams in place of the terminal, and checks its
 * exit status and both outputs. The first test writes a small index into a scratch directory and
 * then searches it by folder and by file. The second creates no index and checks how the command
 * refuses.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "index_tool.h"
#include "vardle_index/search_index.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::index_tool {
namespace {

struct SearchToolRun {
  int status;
  std::string out;
  std::string err;
};

SearchToolRun runSearchTool(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run(arguments, out, err);
  return {status, out.str(), err.str()};
}

// An index with one document titled "Plan" and one block about the plan.
void writeSearchableIndex(const std::filesystem::path& file) {
  using vardle::search_index::SearchIndex;
  SearchIndex index(file, vardle::db::OpenMode::createIfMissing, SearchIndex::InCallingThread{});
  // The search for "plan" can hit twice: title_key equals it, and the body contains "Plan".
  index.connection().execute(
      "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
      "revision_hash) VALUES ('d1', 'v', 'Plan', 'plan', 'note', 's', 'r');"
      "INSERT INTO indexed_blocks (document_id, block_id, body) VALUES ('d1', 'b1', 'Der Plan steht fest')");
  // Closed here because the command opens the same file again by its path.
  index.close();
}

TEST(IndexToolSearch, PrintsHitsWithReasonsAndMarkedExcerpts) {
  vardle::testkit::ScratchDirectory scratch;
  writeSearchableIndex(scratch / "search.sqlite");
  const SearchToolRun found = runSearchTool({"search", scratch.path(), "plan"});
  EXPECT_EQ(found.status, kExitOk) << found.err;
  EXPECT_EQ(found.out,
            "1. title_exact note d1 Plan\n"
            "2. body_literal note d1 Plan\n"
            "   block: b1\n"
            "   excerpt: Der [Plan] steht fest\n"
            "2 hits\n");
  // The index file is named directly this time, not its folder. The limit of 1 drops the body hit,
  // and the closing line counts only what was printed.
  const SearchToolRun limited =
      runSearchTool({"search", scratch / "search.sqlite", "plan", "--limit", "1", "--literal"});
  EXPECT_EQ(limited.status, kExitOk) << limited.err;
  EXPECT_EQ(limited.out, "1. title_exact note d1 Plan\n1 hit\n");
  const SearchToolRun tooLong = runSearchTool({"search", scratch.path(), std::string(257, 'x')});
  EXPECT_EQ(tooLong.status, kExitFailed);
  EXPECT_EQ(tooLong.err, "qavro-index: Search text is too long\n");
}

TEST(IndexToolSearch, RefusesMissingIndexesAndWrongArguments) {
  vardle::testkit::ScratchDirectory scratch;
  EXPECT_EQ(runSearchTool({"search", scratch.path(), "plan"}).status, kExitUnusable);
  // A refused search must not leave a new index file behind.
  EXPECT_FALSE(std::filesystem::exists(scratch / "search.sqlite"));
  // In order: no index or text, no text, a limit without a value, a limit that is no number, an
  // unknown option.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"search"},
                                                    {"search", "x"},
                                                    {"search", "x", "y", "--limit"},
                                                    {"search", "x", "y", "--limit", "zwei"},
                                                    {"search", "x", "y", "--other"}}) {
    const SearchToolRun wrong = runSearchTool(arguments);
    EXPECT_EQ(wrong.status, kExitFailed);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the usage text open.
    EXPECT_EQ(wrong.err.rfind("qavro-index: usage:", 0), 0u) << wrong.err;
  }
}

}  // namespace
}  // namespace qavro::index_tool
