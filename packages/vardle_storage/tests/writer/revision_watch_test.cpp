// A writer learns from the change notification of the revision folders that
// nobody else wrote since its last commit, and then opens its graph without
// walking the vault. Whatever the notification does, the graph a commit works
// on must be the one a full open of the folder gives: another replica's
// transaction written between two commits is always seen, also when the
// notification loses events, cannot watch a folder, or a new replica folder
// appears.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;

namespace {

// The real file system with a change notification the test can spoil: it
// can drop the events of the next take (reporting them lost, as an
// overflowing queue does, or not at all), refuse to watch folders, or offer
// no notification. It counts folder listings and keeps the folders listed,
// so a test sees whether an open walked the vault.
class SpoiledWatchFileSystem final : public testkit::ForwardingFileSystem {
 public:
  bool offerWatch = true;
  bool refuseWatches = false;
  bool loseNextEvents = false;
  int listings = 0;
  std::vector<std::string> listedFolders;

  std::vector<DirectoryEntry> list(const std::string& directory) override {
    ++listings;
    listedFolders.push_back(directory);
    return target().list(directory);
  }
  std::unique_ptr<FolderWatch> watchFolders() override {
    if (!offerWatch) return nullptr;
    return std::make_unique<Watch>(*this, target().watchFolders());
  }

 private:
  class Watch final : public FolderWatch {
   public:
    Watch(SpoiledWatchFileSystem& owner, std::unique_ptr<FolderWatch> real)
        : owner_(owner), real_(std::move(real)) {}
    bool add(const std::string& folder) override { return !owner_.refuseWatches && real_->add(folder); }
    Events take() override {
      Events taken = real_->take();
      if (owner_.loseNextEvents) {
        owner_.loseNextEvents = false;
        taken.events.clear();
        taken.lost = true;
      }
      return taken;
    }

   private:
    SpoiledWatchFileSystem& owner_;
    std::unique_ptr<FolderWatch> real_;
  };
};

// What a graph says about the vault: every transaction, and every object's
// heads with the hash of each head's state.
std::string summaryOf(const VaultGraph& graph) {
  std::map<std::string, std::vector<std::string>> heads;
  for (const std::string& objectId : graph.storageOrder()) {
    for (const RevisionStatePtr& head : graph.heads(objectId))
      heads[objectId].push_back(head->revisionHash() + ":" + canonical::jsonHash(head->state()));
    std::sort(heads[objectId].begin(), heads[objectId].end());
  }
  std::string text = vault_graph::fingerprintOf(graph.transactions());
  for (const auto& [objectId, entries] : heads) {
    text += "\n" + objectId;
    for (const std::string& entry : entries)
      text += " " + entry;
  }
  text += "\nissues " + std::to_string(graph.issues().size()) + " unresolved " +
          std::to_string(graph.unresolved().size());
  return text;
}

class RevisionWatchTest : public ::testing::Test {
 protected:
  RevisionWatchTest() {
    files_ = std::make_shared<SpoiledWatchFileSystem>();
    VaultWriter::Sources sources{.fileSystem = files_};
    sources.memo = std::make_shared<VaultGraphMemo>();
    ours_ = std::make_unique<VaultWriter>(
        VaultWriter::open(vault_.path(), vault_.otherLocal() + "-ours", sources));
    theirs_ = std::make_unique<VaultWriter>(
        VaultWriter::open(vault_.path(), vault_.otherLocal() + "-theirs", vardle::testkit::realSources()));
  }

  // Saves a new title of the inbox through `writer`, based on the heads a
  // full open gives now.
  void retitle(VaultWriter& writer, const std::string& title) {
    std::vector<Json> states{vault_.inboxTitled(title)};
    writer.beginWrite().commitSnapshots(states, {{vault_.inboxId, vault_.inboxHeads()}}, "edit_document");
  }

  // Our next commit, and the graph it worked on held against a full open
  // made before it (nothing else writes meanwhile). Returns how many folder
  // listings our commit made.
  int commitOursAndCompare(const std::string& title) {
    const std::vector<std::string> heads = vault_.inboxHeads();
    const std::string before = summaryOf(*testkit::openGraph(vault_.path()));
    files_->listings = 0;
    files_->listedFolders.clear();
    std::vector<Json> states{vault_.inboxTitled(title)};
    ours_->beginWrite().commitSnapshots(states, {{vault_.inboxId, heads}}, "edit_document");
    const int listings = files_->listings;
    EXPECT_EQ(summaryOf(*ours_->memo()->graph()), before) << "the commit did not work on the vault's graph";
    return listings;
  }

  // Our commit on `ourView`, heads that another replica has replaced since,
  // is refused as stale, and the graph it opened is the vault's.
  void expectStaleCommitRefused(const std::vector<std::string>& ourView) {
    std::vector<Json> stale{vault_.inboxTitled("veraltet")};
    try {
      ours_->beginWrite().commitSnapshots(stale, {{vault_.inboxId, ourView}}, "edit_document");
      ADD_FAILURE() << "a commit on heads that another replica replaced went through";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.message(), "Stale aggregate revision");
    }
    EXPECT_EQ(summaryOf(*ours_->memo()->graph()), summaryOf(*testkit::openGraph(vault_.path())));
  }

  std::string ourFolder() const {
    return vault_layout::replicaLooseDirectory(vault_.path(), ours_->replicaId());
  }

  // Another user of our memo (as the vault worker's refresh) opens through
  // our writer, the way our commits open.
  std::shared_ptr<VaultGraph> openThroughOurs() {
    vault_graph::OpenOptions options{.fileSystem = files_};
    options.memo = ours_->memo();
    return ours_->openGraphWith(std::move(options));
  }

  testkit::TemporaryVault vault_;
  std::shared_ptr<SpoiledWatchFileSystem> files_;
  std::unique_ptr<VaultWriter> ours_;
  std::unique_ptr<VaultWriter> theirs_;
};

TEST_F(RevisionWatchTest, CommitsAfterTheFirstOpenWithoutWalkingWhileOnlyTheWriterWrites) {
  EXPECT_GT(commitOursAndCompare("eins"), 0) << "the first open must walk: nothing vouches for before";
  // The first commit made the replica folder, which the watch did not cover:
  // the second reads that one folder alone, and watches it from then on.
  EXPECT_EQ(commitOursAndCompare("zwei"), 1);
  EXPECT_EQ(files_->listedFolders, std::vector<std::string>{ourFolder()});
  EXPECT_EQ(commitOursAndCompare("drei"), 0);
  EXPECT_EQ(commitOursAndCompare("drei b"), 0);
  // A memo without a clean open to continue cannot be told.
  ours_->memo()->forgetOpen();
  EXPECT_GT(commitOursAndCompare("vier"), 0);
  EXPECT_EQ(commitOursAndCompare("fuenf"), 0);
}

// Another replica's commit between two of ours, delivered in each way the
// notification can fail or succeed: our next commit must see it (its heads
// must be the ones after their commit), and the graph must be the vault's.
struct ForeignCommitCase {
  const char* name;
  bool offerWatch;
  bool refuseWatches;
  bool loseEvents;
};

class ForeignCommitTest : public RevisionWatchTest,
                          public ::testing::WithParamInterface<ForeignCommitCase> {};

TEST_P(ForeignCommitTest, AnotherReplicasTransactionIsSeenByTheNextCommit) {
  const ForeignCommitCase& spoil = GetParam();
  files_->offerWatch = spoil.offerWatch;
  files_->refuseWatches = spoil.refuseWatches;
  commitOursAndCompare("eins");
  commitOursAndCompare("zwei");

  // Their first commit also makes their replica folder, which our watch
  // does not cover yet; their second one lands inside it.
  for (const char* title : {"fremd eins", "fremd zwei"}) {
    const std::vector<std::string> ourView = vault_.inboxHeads();
    retitle(*theirs_, title);
    files_->loseNextEvents = spoil.loseEvents;
    // Saving on the heads we saw before their commit is stale.
    expectStaleCommitRefused(ourView);
    commitOursAndCompare(std::string("nach ") + title);
  }
}

INSTANTIATE_TEST_SUITE_P(Notification, ForeignCommitTest,
                         ::testing::Values(ForeignCommitCase{"Delivered", true, false, false},
                                           ForeignCommitCase{"Lost", true, false, true},
                                           ForeignCommitCase{"FoldersNotWatchable", true, true, false},
                                           ForeignCommitCase{"Unavailable", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RevisionWatchTest, AnOpenWithNothingNewReturnsTheLastGraph) {
  commitOursAndCompare("eins");
  commitOursAndCompare("zwei");
  commitOursAndCompare("drei");
  // A commit refused before writing leaves nothing for the next open to add.
  std::vector<Json> stale{vault_.inboxTitled("veraltet")};
  EXPECT_THROW(ours_->beginWrite().commitSnapshots(stale, {}, "edit_document"), FormatError);
  const std::shared_ptr<VaultGraph> last = ours_->memo()->graph();
  files_->listings = 0;
  EXPECT_THROW(ours_->beginWrite().commitSnapshots(stale, {}, "edit_document"), FormatError);
  EXPECT_EQ(files_->listings, 0);
  EXPECT_EQ(ours_->memo()->graph(), last);
}

TEST_F(RevisionWatchTest, TouchingAKnownTransactionFileMakesTheNextOpenWalk) {
  commitOursAndCompare("eins");
  commitOursAndCompare("zwei");
  const std::string genesisFolder =
      vault_layout::replicaLooseDirectory(vault_.path(), vault_.writer.replicaId());
  std::vector<DirectoryEntry> genesis = FileSystem::posix()->list(genesisFolder);
  ASSERT_FALSE(genesis.empty());
  // Rewriting a file in place (same bytes) is a change the watch cannot
  // vouch for.
  const std::string path = vault_layout::join(genesisFolder, genesis.front().name);
  const std::string bytes = storage_test::fileText(path);
  {
    std::unique_ptr<NewFile> copy = FileSystem::posix()->createNew(path + ".tmp");
    copy->write(bytes);
    copy->close();
  }
  FileSystem::posix()->renameReplacing(path + ".tmp", path);
  EXPECT_GT(commitOursAndCompare("drei"), 0);
  EXPECT_EQ(commitOursAndCompare("vier"), 0);
}

TEST_F(RevisionWatchTest, ACopyOfTheWriterWalksOnItsOwnAndTheOriginalSeesTheCopysCommit) {
  commitOursAndCompare("eins");
  commitOursAndCompare("zwei");
  VaultWriter copy = ours_->withMemo(std::make_shared<VaultGraphMemo>());
  files_->listings = 0;
  retitle(copy, "aus der Kopie");
  EXPECT_GT(files_->listings, 0);
  // Same replica folder, but not the original's own file.
  EXPECT_GT(commitOursAndCompare("drei"), 0);
  EXPECT_EQ(commitOursAndCompare("vier"), 0);
}

// The vault worker refreshes its graph through the writer after each commit:
// the refresh reads just the commit's file, and the commit after it takes the
// refreshed graph, neither walking the vault.
TEST_F(RevisionWatchTest, OpensThroughTheWriterAndItsCommitsContinueEachOther) {
  commitOursAndCompare("eins");
  commitOursAndCompare("zwei");
  for (const char* title : {"drei", "vier", "fuenf"}) {
    SCOPED_TRACE(title);
    commitOursAndCompare(title);
    const std::shared_ptr<VaultGraph> committedOn = ours_->memo()->graph();
    files_->listings = 0;
    const std::shared_ptr<VaultGraph> refreshed = openThroughOurs();
    EXPECT_EQ(files_->listings, 0);
    EXPECT_EQ(refreshed->baseGeneration(), std::optional(committedOn->generation()))
        << "the refresh built the graph anew";
    EXPECT_EQ(summaryOf(*refreshed), summaryOf(*testkit::openGraph(vault_.path())));
    EXPECT_EQ(commitOursAndCompare(std::string(title) + " b"), 0);
    EXPECT_EQ(ours_->memo()->graph(), refreshed) << "the commit did not take the refreshed graph";
  }
}

// Options the memo does not continue with the writer's word (another memo,
// file system or way of opening) open as given and walk the folders.
TEST_F(RevisionWatchTest, OpensNotMadeAsTheWritersOwnWalk) {
  commitOursAndCompare("eins");
  commitOursAndCompare("zwei");
  commitOursAndCompare("drei");
  const auto otherMemo = std::make_shared<VaultGraphMemo>();
  vault_graph::OpenOptions options{.fileSystem = files_};
  options.memo = otherMemo;
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    vault_graph::OpenOptions asked{.fileSystem =
                                       variant == 1 ? SharedFileSystem(FileSystem::posix()) : files_};
    asked.memo = variant == 0 ? otherMemo : ours_->memo();
    asked.lean = variant == 2;
    files_->listings = 0;
    const std::shared_ptr<VaultGraph> graph = ours_->openGraphWith(std::move(asked));
    if (variant != 1) {
      EXPECT_GT(files_->listings, 0);
    }
    EXPECT_EQ(summaryOf(*graph), summaryOf(*testkit::openGraph(vault_.path())));
  }
  // The memo's last open was a lean one, which a plain commit does not continue.
  EXPECT_GT(commitOursAndCompare("vier"), 0);
  EXPECT_EQ(commitOursAndCompare("fuenf"), 0);
}

// An open through the writer that fails after the watch answered leaves the
// memo's last clean open in place, which may be older than the answer: the
// next open must not continue it on the watch's word, or another replica's
// commit that the failed open was about to read would never be seen.
TEST_F(RevisionWatchTest, AFailedOpenMakesTheNextOneWalk) {
  commitOursAndCompare("eins");
  commitOursAndCompare("zwei");
  const std::vector<std::string> ourView = vault_.inboxHeads();
  retitle(*theirs_, "fremd");
  const std::string manifest = vault_layout::manifestPath(vault_.path());
  std::filesystem::rename(manifest, manifest + ".aside");
  EXPECT_ANY_THROW(openThroughOurs());
  std::filesystem::rename(manifest + ".aside", manifest);
  expectStaleCommitRefused(ourView);
}

// Random runs of our commits, opens through our writer and outside changes
// to the revision folders: after every open through the memo, its graph is
// the one a fresh open of the folder gives.
class ContinuedOpenRunTest : public RevisionWatchTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  std::vector<std::string> looseFiles() const {
    std::vector<std::string> paths;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(vault_layout::looseDirectory(vault_.path())))
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Their commit rewrote the inbox's materialized copy; once their file is
  // gone the copy shows a revision the vault does not hold.
  void removeInboxCopies() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault_.path()))
      if (entry.path().filename() == vault_.inboxId + ".json" &&
          entry.path().string().find("/revisions/") == std::string::npos)
        std::filesystem::remove(entry.path());
  }
};

TEST_P(ContinuedOpenRunTest, EveryOpenThroughTheMemoEqualsAFreshOpen) {
  std::mt19937 random(GetParam());
  std::string theirLast;  // their newest file while nothing builds on it
  int round = 0;
  for (int step = 0; step < 40; ++step) {
    const int action = static_cast<int>(random() % 9);
    SCOPED_TRACE("step " + std::to_string(step) + " action " + std::to_string(action));
    const std::string title = "runde " + std::to_string(round++);
    const std::vector<std::string> files = looseFiles();
    const std::string& some = files[random() % files.size()];
    switch (action) {
      case 0:
      case 1:
        commitOursAndCompare(title);
        theirLast.clear();
        continue;
      case 2:
        EXPECT_EQ(summaryOf(*openThroughOurs()), summaryOf(*testkit::openGraph(vault_.path())));
        continue;
      case 3: {
        retitle(*theirs_, title);
        const std::vector<std::string> after = looseFiles();
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), files.begin(), files.end(),
                            std::back_inserter(added));
        theirLast = added.size() == 1 ? added.front() : std::string();
        continue;
      }
      case 4:  // their newest transaction vanishes again (a sync service undoing it)
        if (theirLast.empty()) continue;
        std::filesystem::remove(theirLast);
        removeInboxCopies();
        theirLast.clear();
        continue;
      case 5: {  // rewritten in place with the same bytes: a new modification time
        const std::string bytes = storage_test::fileText(some);
        std::unique_ptr<NewFile> copy = FileSystem::posix()->createNew(some + ".sync");
        copy->write(bytes);
        copy->close();
        FileSystem::posix()->renameReplacing(some + ".sync", some);
        continue;
      }
      case 6:  // moved away and back, as a sync service does: the same status
        std::filesystem::rename(some, some + ".moved");
        std::filesystem::rename(some + ".moved", some);
        continue;
      case 7:
        files_->loseNextEvents = true;
        continue;
      default: {  // an open of the memo that does not go through our writer
        vault_graph::OpenOptions options{.fileSystem = files_};
        options.memo = ours_->memo();
        EXPECT_EQ(summaryOf(*vault_graph::open(vault_.path(), options)),
                  summaryOf(*testkit::openGraph(vault_.path())));
        continue;
      }
    }
  }
  EXPECT_EQ(summaryOf(*openThroughOurs()), summaryOf(*testkit::openGraph(vault_.path())));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ContinuedOpenRunTest, ::testing::Range(1u, 11u));

// Another writer drops a transaction file into our new replica folder after
// our first commit made it, before the watch covers it: reading the folder
// finds the file, and the second commit walks and works on the vault's graph.
TEST_F(RevisionWatchTest, AFileDroppedIntoTheNewReplicaFolderIsSeen) {
  // Their transaction, kept outside the vault until it is dropped. Their
  // replica folder stays behind empty, so only the drop is new.
  retitle(*theirs_, "fremd");
  const std::string theirFolder = vault_layout::replicaLooseDirectory(vault_.path(), theirs_->replicaId());
  const std::vector<DirectoryEntry> theirFiles = FileSystem::posix()->list(theirFolder);
  ASSERT_EQ(theirFiles.size(), 1u);
  const std::string aside = vault_.otherLocal() + "-aside.json";
  FileSystem::posix()->renameReplacing(vault_layout::join(theirFolder, theirFiles.front().name), aside);
  // Their commit also rewrote the inbox's materialized copy, which now shows
  // a revision the vault does not hold; without a copy our commit writes a
  // fresh one.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vault_.path())) {
    if (entry.path().filename() == vault_.inboxId + ".json" &&
        entry.path().string().find("/revisions/") == std::string::npos) {
      std::filesystem::remove(entry.path());
    }
  }

  EXPECT_GT(commitOursAndCompare("eins"), 0);
  FileSystem::posix()->renameReplacing(aside, vault_layout::join(ourFolder(), theirFiles.front().name));
  EXPECT_GT(commitOursAndCompare("zwei"), 1) << "the foreign file in our folder must make the open walk";
  EXPECT_EQ(commitOursAndCompare("drei"), 0);
}

}  // namespace
