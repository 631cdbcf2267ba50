// The fingerprint a graph open gives of the revision files it listed: the
// same text as the fingerprint's own walk of the same files, whatever the
// names, the kind of open or the processor count, and one that a later walk
// no longer gives once a file changed after the open listed it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/committing_vault.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
namespace vf = vault_fingerprint;
using storage_test::ScratchDirectory;

// The plain form: every line written out, sorted as text, hashed as a list.
std::string hashOfSortedLines(const std::vector<vf::CountedFile>& files) {
  std::vector<std::string> lines;
  for (const vf::CountedFile& file : files)
    lines.push_back(std::string(file.relative) + "|" + std::to_string(file.size) + "|" +
                    std::to_string(file.modifiedMicros));
  std::sort(lines.begin(), lines.end());
  JsonArray items;
  for (std::string& line : lines)
    items.emplace_back(std::move(line));
  return canonical::jsonHash(Json(std::move(items)));
}

// Name pieces that make paths continue one another, sort around "|" or
// hold it, and leave ASCII.
const std::vector<std::string> kNamePieces = {
    "a", "b", "a.json", "|", "~", "}", "-", ".", "/", "\xc3\xa4", "\xef\xbd\x81", "\xf0\x9f\x98\x80",
    "0", "{"};

std::string randomPath(std::mt19937& random) {
  std::string path = "/revisions/loose/";
  const int pieces = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < pieces; ++i)
    path += kNamePieces[random() % kNamePieces.size()];
  return path;
}

TEST(VaultFingerprintStream, EqualsTheHashOfTheSortedLinesForAnyPathsInAnyOrder) {
  std::mt19937 random(140);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> paths;
    const std::size_t count = random() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      std::string path = randomPath(random);
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    std::vector<vf::CountedFile> files;
    for (const std::string& path : paths)
      files.push_back({path, static_cast<std::int64_t>(random() % 3) * 500,
                       static_cast<std::int64_t>(random() % 4) * 7'000'000});
    if (round % 2 == 0)
      std::sort(files.begin(), files.end(),
                [](const auto& a, const auto& b) { return a.relative < b.relative; });
    const std::string expected = hashOfSortedLines(files);
    EXPECT_EQ(vf::fingerprintOf(files), expected);
  }
  std::vector<vf::CountedFile> none;
  EXPECT_EQ(vf::fingerprintOf(none), canonical::jsonHash(Json::array()));
}

// A small committed vault with revision files of every kind beside its own:
// names that continue others, hidden and foreign ones, a fake pack, a
// folder among the packs and a thinning record.
class FolderFingerprint : public ::testing::Test {
 protected:
  FolderFingerprint() : committed_(scratch_.path(), 3) {
    vault_ = committed_.writer.vaultDirectory();
    for (const char* relative :
         {"revisions/loose/x/a.json", "revisions/loose/x/a.json.json", "revisions/loose/x/a|b.json",
          "revisions/loose/x/.hidden.json", "revisions/loose/x/t.tmp", "revisions/loose/x/\xc3\xa4.json",
          "revisions/packs/p.zip", "revisions/packs/nested/q.zip", "revisions/packs/.p.zip",
          "revisions/thinning/h.json", "revisions/acks/r/a.json"})
      write(relative, "{}");
  }

  void write(const std::string& relative, const std::string& text) const {
    storage_test::writeText(vault_ + "/" + relative, text);
  }

  // The fingerprint the open gave, or none.
  std::optional<std::string> givenBy(vault_graph::OpenOptions options) const {
    std::optional<std::string> given;
    options.folderFingerprint = [&given](const std::string& fingerprint) {
      EXPECT_FALSE(given) << "given twice";
      given = fingerprint;
    };
    vault_graph::open(vault_, options);
    return given;
  }

  std::string walked() const { return vf::vaultFingerprint(vault_, *FileSystem::posix()); }

  // The kinds of open: plain; the vault worker's (lean, memo, cache); one
  // whose loose statuses wait for the reads (cache alone); a memo alone.
  std::vector<std::pair<std::string, vault_graph::OpenOptions>> opens() const {
    std::vector<std::pair<std::string, vault_graph::OpenOptions>> kinds;
    kinds.emplace_back("plain", testkit::realOpenOptions());
    vault_graph::OpenOptions worker = testkit::realOpenOptions();
    worker.lean = true;
    worker.cacheDirectory = scratch_ / "cache";
    worker.memo = memo_;
    kinds.emplace_back("worker", worker);
    vault_graph::OpenOptions cacheOnly = testkit::realOpenOptions();
    cacheOnly.cacheDirectory = scratch_ / "cache-plain";
    kinds.emplace_back("cache", cacheOnly);
    vault_graph::OpenOptions memoOnly = testkit::realOpenOptions();
    memoOnly.memo = std::make_shared<VaultGraphMemo>();
    kinds.emplace_back("memo", memoOnly);
    return kinds;
  }

  ScratchDirectory scratch_;
  storage_test::CommittingVault committed_;
  std::string vault_;
  std::shared_ptr<VaultGraphMemo> memo_ = std::make_shared<VaultGraphMemo>();
};

TEST_F(FolderFingerprint, EqualsTheWalkOfTheSameFilesForEveryKindOfOpenAndProcessorCount) {
  for (const std::size_t processors : {std::size_t{1}, std::size_t{3}}) {
    const storage_test::Processors machine(processors);
    for (const auto& [kind, options] : opens()) {
      SCOPED_TRACE(kind + " on " + std::to_string(processors));
      EXPECT_EQ(givenBy(options), walked());
    }
  }
}

// Each change to a counted file, then a new open of every kind: the walk
// and the open agree on the new text, and it is not the one before.
TEST_F(FolderFingerprint, FollowsEveryAddRemoveTouchAndResize) {
  std::mt19937 random(1402);
  const std::vector<std::string> counted = {"revisions/loose/x/a.json", "revisions/loose/x/a|b.json",
                                            "revisions/packs/p.zip", "revisions/packs/nested/q.zip",
                                            "revisions/thinning/h.json"};
  const std::vector<std::function<void(const std::string& path)>> changes = {
      [](const std::string& path) { storage_test::writeText(path, "{ }"); },  // resized
      [](const std::string& path) {
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(7));
      },
      [](const std::string& path) { fs::remove(path); },
      [](const std::string& path) { storage_test::writeText(path + ".json", "{}"); },  // added beside
  };
  std::string before = walked();
  for (int step = 0; step < 12; ++step) {
    const std::string path = vault_ + "/" + counted[random() % counted.size()];
    if (!fs::exists(path)) storage_test::writeText(path, "{}");
    before = walked();
    changes[static_cast<std::size_t>(step) % changes.size()](path);
    SCOPED_TRACE("step " + std::to_string(step) + " at " + path);
    const std::string after = walked();
    EXPECT_NE(after, before);
    for (const auto& [kind, options] : opens()) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(givenBy(options), after);
    }
  }
}

// The real file system, with `act` run once, at the first status of a
// listed transaction file: after the listing, before the open has read.
class ChangeAfterListing final : public testkit::ForwardingFileSystem {
 public:
  explicit ChangeAfterListing(std::function<void()> act) : act_(std::move(act)) {}
  std::optional<EntryStatus> status(const std::string& path) override {
    if (act_ && path.find("/revisions/loose/") != std::string::npos) std::exchange(act_, nullptr)();
    return ForwardingFileSystem::status(path);
  }

 private:
  std::function<void()> act_;
};

// A file added after the open's listing is not in the open's fingerprint,
// and anything changed once the fingerprint was given makes a later look
// differ, though the open has read nothing yet: the external-change monitor
// seeded with it then reloads.
TEST_F(FolderFingerprint, AChangeAfterTheListingLeavesALaterWalkDifferent) {
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"added", [this] { write("revisions/loose/x/later.json", "{}"); }},
      {"resized", [this] { write("revisions/loose/x/a.json", "{ }"); }},
      {"removed", [this] { fs::remove(vault_ + "/revisions/loose/x/a.json"); }},
      {"thinning", [this] { write("revisions/thinning/later.json", "{}"); }},
  };
  const auto restore = [this] {
    write("revisions/loose/x/a.json", "{}");
    fs::remove(vault_ + "/revisions/loose/x/later.json");
    fs::remove(vault_ + "/revisions/thinning/later.json");
  };
  for (auto [kind, options] : opens()) {
    SCOPED_TRACE(kind);
    options.memo = options.memo ? std::make_shared<VaultGraphMemo>() : nullptr;
    const std::string before = walked();
    bool acted = false;
    vault_graph::OpenOptions listedFirst = options;
    listedFirst.fileSystem = std::make_shared<ChangeAfterListing>([&] {
      write("revisions/loose/x/later.json", "{}");
      acted = true;
    });
    EXPECT_EQ(givenBy(listedFirst), before);
    ASSERT_TRUE(acted);
    EXPECT_NE(walked(), before);
    restore();
    for (const auto& [change, act] : changes) {
      SCOPED_TRACE(change);
      const std::string unchanged = walked();
      std::optional<std::string> given;
      vault_graph::OpenOptions changing = options;
      changing.memo = options.memo ? std::make_shared<VaultGraphMemo>() : nullptr;
      changing.folderFingerprint = [&given, &act = act](const std::string& fingerprint) {
        given = fingerprint;
        act();
      };
      vault_graph::open(vault_, changing);
      EXPECT_EQ(given, unchanged);
      EXPECT_NE(walked(), unchanged);
      restore();
    }
  }
}

TEST_F(FolderFingerprint, IsNotGivenByAnOpenToldWhatWasAdded) {
  // A clean vault: the memo keeps its open to continue.
  for (const char* folder : {"revisions/loose/x", "revisions/packs", "revisions/thinning", "revisions/acks"})
    fs::remove_all(vault_ + "/" + folder);
  vault_graph::OpenOptions options = testkit::realOpenOptions();
  options.memo = std::make_shared<VaultGraphMemo>();
  ASSERT_TRUE(givenBy(options));
  write("revisions/loose/x/told.json", "{}");
  options.onlyAddedLooseFiles = std::vector<std::string>{vault_ + "/revisions/loose/x/told.json"};
  EXPECT_FALSE(givenBy(options));
}

}  // namespace
}  // namespace vardle
