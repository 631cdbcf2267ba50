/*
 * Checks how loose transaction files are chosen and written into a revision pack. The selection
 * rules are first tried on made-up names and sizes, then whole vaults are built in scratch
 * directories, opened as a graph and packed from disk. Because packing takes an already opened
 * graph, each test finishes its changes to the loose files before opening the one it packs from. A
 * file system that reports invented sizes lets the on-disk tests reach the size limit with small
 * files.
 */
#include "packs/revision_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "pack_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using revision_packing::Candidate;
using storage_test::PackableVault;
using storage_test::ScratchDirectory;

// 48 × 1,048,576 bytes, the largest total the expected results allow in one pack.
constexpr std::int64_t k48MiB = 50'331'648;

using storage_test::posix;

// Starting at 10000 keeps the names five digits long, so their text order is also their numeric
// order: index 3 is f10003 and index 1024 is f11024.
std::vector<Candidate> candidates(std::size_t count, std::int64_t size = 100) {
  std::vector<Candidate> list;
  for (std::size_t i = 0; i < count; ++i)
    list.push_back({"f" + std::to_string(10000 + i), size});
  return list;
}

TEST(RevisionPackingSelection, ThresholdSizeAndCountLimits) {
  struct Row {
    const char* what;
    std::vector<Candidate> input;
    std::size_t chosen;
    std::string firstSkipped;  // a file left out, when one must be
  };
  // The other 499 files have size 0, so the total is exactly the size of the one large file, and
  // the limit itself still fits.
  auto exactly48 = candidates(500, 0);
  exactly48[3].size = k48MiB;
  // The oversized file still counts toward the 500 needed to start, although only 499 files are
  // then chosen.
  auto oneByteMore = exactly48;
  oneByteMore[3].size = k48MiB + 1;
  auto crossing = candidates(500, 1'048'576);  // 1 MiB each: 48 fit
  // The first file leaves 5 bytes of room and the next needs 10, so selection ends with one file.
  auto largeThenSmall = candidates(500, 10);
  largeThenSmall[0].size = k48MiB - 5;  // the first small file then crosses
  const std::vector<Row> rows = {
      {"499 candidates", candidates(499), 0, ""},
      {"500 candidates", candidates(500), 500, ""},
      {"2,000 candidates", candidates(2000), 1024, "f11024"},
      {"a file of exactly 48 MiB", exactly48, 500, ""},
      {"one byte more is passed over", oneByteMore, 499, "f10003"},
      {"the file that crosses 48 MiB waits", crossing, 48, "f10048"},
      {"crossing after a large file", largeThenSmall, 1, "f10001"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto chosen = revision_packing::selectSources(row.input);
    EXPECT_EQ(chosen.size(), row.chosen);
    // An empty name means the row expects no particular file to be left out.
    if (!row.firstSkipped.empty()) {
      EXPECT_EQ(std::count(chosen.begin(), chosen.end(), row.firstSkipped), 0);
    }
    EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end()));
  }
}

TEST(RevisionPacking, PacksFromFiveHundredCandidatesAndOnlyOnce) {
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 498);  // 499 loose files with the genesis
  // A copy made by a sync service is the same transaction, not a candidate.
  const std::string copy =
      fixture.vault.looseDirectory() + "-copy/" + fs::path(fixture.files[0]).filename().string();
  fs::create_directories(fs::path(copy).parent_path());
  fs::copy_file(fixture.files[0], copy);
  // There are 500 files on disk but only 499 distinct transactions, one short of the threshold, so
  // no pack is written.
  EXPECT_EQ(
      revision_packing::packLooseTransactions(
          posix(), scratch.path(), *vault_graph::open(scratch.path(), storage_test::quietOpenOptions())),
      std::nullopt);

  // This commit adds the 500th transaction; the graph is opened afterwards so that it includes it.
  const Json state = fixture.vault.newDocument(1);
  fixture.vault.commit({testkit::snapshotRevision(state, {}, fixture.vault.author())});
  const auto graph = vault_graph::open(scratch.path(), storage_test::quietOpenOptions());
  const auto pack = revision_packing::packLooseTransactions(posix(), scratch.path(), *graph);
  ASSERT_TRUE(pack.has_value());
  EXPECT_EQ(revision_pack::readRevisionPack(posix(), *pack, fixture.vault.vaultId()).size(), 500u);
  EXPECT_TRUE(fs::exists(fixture.files[0]));  // loose files stay
  // The same graph, opened before the pack existed, is passed again. The loose files are still
  // there, so the second call must recognise them as already packed.
  EXPECT_EQ(revision_packing::packLooseTransactions(posix(), scratch.path(), *graph), std::nullopt);
}

// The real file system, except that chosen files report other sizes: a
// loose file of 48 MiB without writing one.
class ReportedSizes final : public testkit::ForwardingFileSystem {
 public:
  // Keys must match the path strings the packing code asks for exactly; any other path keeps its
  // real size.
  std::map<std::string, std::int64_t> sizes;

  std::optional<EntryStatus> status(const std::string& path) override {
    return reported(path, target().status(path));
  }
  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    return reported(path, target().linkStatus(path));
  }

 private:
  // Only the size is replaced. A file that does not exist stays nullopt, even when a size is
  // listed for it.
  std::optional<EntryStatus> reported(const std::string& path, std::optional<EntryStatus> status) const {
    const auto size = sizes.find(path);
    if (status && size != sizes.end()) status->size = size->second;
    return status;
  }
};

TEST(RevisionPacking, TheSizeLimitsApplyToTheFilesOnDisk) {
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 499);  // 500 candidates with the genesis
  const auto graph = vault_graph::open(scratch.path(), storage_test::quietOpenOptions());
  std::vector<std::string> loose = fixture.files;
  loose.push_back(fixture.vault.looseDirectory() + "/" + fixture.vault.genesis()["transactionId"].asString() +
                  ".json");
  // Sorted paths make the rows predictable: loose[0] is considered first, and with 1 MiB each
  // loose[0] to loose[47] fill the pack, leaving loose[48] as the first one out.
  std::sort(loose.begin(), loose.end());
  struct Row {
    const char* what;
    std::map<std::string, std::int64_t> sizes;
    std::size_t packed;
    std::string left;  // a file that must not be packed
  };
  std::map<std::string, std::int64_t> everyMiB;
  for (const std::string& file : loose)
    everyMiB[file] = 1'048'576;
  const std::vector<Row> rows = {
      {"a file of exactly 48 MiB fills the pack alone", {{loose[0], k48MiB}}, 1, loose[1]},
      {"one byte more is passed over", {{loose[0], k48MiB + 1}}, 499, loose[0]},
      {"the file that crosses 48 MiB waits", everyMiB, 48, loose[48]},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReportedSizes files;
    files.sizes = row.sizes;
    const auto pack = revision_packing::packLooseTransactions(files, scratch.path(), *graph);
    ASSERT_TRUE(pack.has_value());
    std::set<std::string> ids;
    // The pack is read through the real file system, and the set counts distinct transactions, so
    // a duplicate would show up as a smaller number.
    for (const Json& tx : revision_pack::readRevisionPack(posix(), *pack, fixture.vault.vaultId()))
      ids.insert(tx["transactionId"].asString());
    EXPECT_EQ(ids.size(), row.packed);
    if (!row.left.empty()) {
      // A loose file is named after its transaction id, so dropping ".json" gives the id to look
      // for.
      EXPECT_FALSE(ids.contains(fs::path(row.left).stem().string()));
    }
    // Without this, the files packed by one row would no longer be candidates in the next: after
    // the first row 499 would remain, too few to pack.
    fs::remove_all(scratch / "revisions/packs");
  }
}

// Three transactions are far below the threshold, yet the call must throw instead of returning
// nullopt, so completeness is checked before the count.
TEST(RevisionPacking, RefusesAnIncompleteGraph) {
  ScratchDirectory scratch;
  PackableVault fixture(scratch.path(), 2);
  testkit::truncateFile(fixture.files[1], 10);
  const auto graph = vault_graph::open(scratch.path(), storage_test::quietOpenOptions());
  try {
    revision_packing::packLooseTransactions(posix(), scratch.path(), *graph);
    ADD_FAILURE() << "packed an incomplete vault";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "Vault has unreadable or pending revisions");
  }
  // The refusal must come before anything is written, even the directory for packs.
  EXPECT_FALSE(fs::exists(scratch / "revisions/packs"));
}

}  // namespace
}  // namespace vardle
