/*
 * Checks the jobs that need no journal worker, by calling each as a plain function and comparing
 * its result or its failure. Block owners and redirects are looked up in a temporary vault where
 * conflicts are made by two commits at once. Extraction is compared with the block_extraction
 * operation it should have chosen, both run on equal ids and time. Attachment staging and the
 * folder move work on real scratch files through file systems that count created files or refuse a
 * rename, so that reuse, copying and cleanup become visible.
 */
#include "desktop_jobs/one_shot_jobs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "job_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"
#include "vault_test_support.h"

namespace qavro::jobs {
namespace {

using test::failureOf;
using test::JobVault;
using test::noteWithBlocks;
using test::trashed;
using vardle::testkit::numberedId;

// Passes whatever was thrown to failureOf, which gives the type name for vardle errors and
// "std::exception" for other standard ones. Something not derived from std::exception would leave
// this function as an exception.
std::pair<std::string, std::string> failureOfCall(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return failureOf(std::current_exception());
  }
  return {"ok", ""};
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as empty
// text, so compare with non-empty content to prove that it exists.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary, closed at the end of this statement, so the bytes are written out
  // before the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// --- Block owner and redirect target ------------------------------------------------

const std::string kDocA = numberedId(1);
const std::string kDocB = numberedId(2);
const std::string kDocC = numberedId(3);
const std::string kDocD = numberedId(4);
// Offset by 500 so that block ids do not meet the document ids used in these tests.
std::string blockId(int n) { return numberedId(500 + n); }

TEST(BlockOwner, OnlyASingleLiveHolderOwnsABlock) {
  JobVault vault;
  // Block 1 in A only; block 2 in B and in trashed C; block 3 in trashed C
  // only; block 4 in the conflicted D; block 5 in two live documents at once;
  // block 6 in A and in the conflicted D.
  vault.commit({noteWithBlocks(kDocA, {blockId(1)}), noteWithBlocks(kDocB, {blockId(2)}),
                trashed(noteWithBlocks(kDocC, {blockId(3)})), noteWithBlocks(kDocD, {blockId(9)})});
  // Both sides change the same document and differ in the title, which leaves D with two heads
  // while blocks 4 and 6 are in both of them.
  vault.commitTogether({noteWithBlocks(kDocD, {blockId(4), blockId(6)}, "one side")},
                       {noteWithBlocks(kDocD, {blockId(4), blockId(6)}, "other side")});
  // Without a real conflict the expectation for block 4 would test something else, so the test
  // stops here if D has a single head.
  ASSERT_EQ(vault.heads(kDocD).size(), 2u);
  // C is already trashed and now also lists block 2, which must not take that block away from B.
  vault.commit({trashed(noteWithBlocks(kDocC, {blockId(3), blockId(2)}))});
  // A live document also holding a block of the conflicted one owns it.
  vault.commit({noteWithBlocks(kDocA, {blockId(1), blockId(6)})});
  const std::string kDocE = numberedId(5);
  const std::string kDocF = numberedId(6);
  // Two different documents are written at once, so neither is in conflict; it is block 5 that
  // ends up with two live holders.
  vault.commitTogether({noteWithBlocks(kDocE, {blockId(5)})}, {noteWithBlocks(kDocF, {blockId(5)})});

  // Block 8 is in no document. It gives the same empty answer as a block with a trashed,
  // conflicted or ambiguous holder, so callers cannot tell these apart.
  const struct {
    int block;
    std::optional<std::string> owner;
  } cases[] = {
      {1, kDocA},        {2, kDocB}, {3, std::nullopt}, {4, std::nullopt},
      {5, std::nullopt}, {6, kDocA}, {8, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(blockOwner(vault.path(), blockId(c.block)), c.owner) << "block " << c.block;
}

Json redirect(const std::string& id, const std::string& from, const std::string& to) {
  return vardle::testkit::aggregateEnvelope(
      id, "link_redirect", Json::object({{"fromId", from}, {"toId", to}, {"reason", "merge_entities"}}));
}

// Covers three answers: a target for a plain redirect, nothing for an id without one, and an
// exception when the redirect itself has two heads.
TEST(RedirectTarget, FollowsRedirectsAndRefusesConflictedOnes) {
  JobVault vault;
  const std::string from = numberedId(40), to = numberedId(41), conflictedFrom = numberedId(42);
  vault.commit({redirect(numberedId(30), from, to), redirect(numberedId(31), conflictedFrom, to)});
  // Object 31 gets two revisions at once, pointing to 43 and 44, so neither target can be
  // preferred.
  vault.commitTogether({redirect(numberedId(31), conflictedFrom, numberedId(43))},
                       {redirect(numberedId(31), conflictedFrom, numberedId(44))});
  EXPECT_EQ(redirectTarget(vault.path(), from), to);
  EXPECT_EQ(redirectTarget(vault.path(), numberedId(45)), std::nullopt);
  EXPECT_EQ(failureOfCall([&] { redirectTarget(vault.path(), conflictedFrom); }),
            std::make_pair(std::string("FormatError"), std::string("Conflicting redirect revisions")));
}

// --- Extraction --------------------------------------------------------------------

namespace be = vardle::block_extraction;

// Source: root paragraphs 1 and 2 (1 with child 3) and a task 4 with result
// child 5.
Json extractionSource() {
  using namespace vardle::testkit;
  Json task =
      blockWithRuns(blockId(4), "task", taskAttrs({}), Json::array({textRun("Aufgabe")}), {blockId(5)});
  // Three of the five blocks are roots; 3 and 5 are reached only through their parents 1 and 4.
  return smallDocument(kDocA, {blockId(1), blockId(2), blockId(4)},
                       {paragraphBlock(blockId(1), "one", {blockId(3)}), paragraphBlock(blockId(2), "two"),
                        paragraphBlock(blockId(3), "three"), task, paragraphBlock(blockId(5), "result")});
}

// Each call returns a new id counter and a clock set to 2 February 2026. Two runs that each get
// their own sources therefore draw the same ids and times; sharing one would let the second run
// continue the counter and differ.
be::Sources fixedSources() {
  return {vardle::testkit::countingIds(700),
          std::make_shared<vardle::worker::ManualClock>(
              vardle::worker::Instant(std::chrono::sys_days(std::chrono::year(2026) / 2 / 2)))};
}

TEST(PrepareExtraction, DispatchesToTheOperationItsFlagsName) {
  const Json source = extractionSource();
  const be::Filing filing;
  const std::vector<std::string> roots{blockId(2)}, children{blockId(3)}, results{blockId(5)};
  const std::string parent = blockId(1), task = blockId(4);
  using Op = std::function<be::ExtractionResult()>;
  const auto s = [] { return fixedSources(); };
  // The rows also fix which flag wins. `arbitrary` goes before rootBlocks and a parent, rootBlocks
  // before a parent, and with neither flag set a parent selects the child operations. The task
  // results are what remains when there is no parent.
  const struct {
    const char* name;
    bool arbitrary, rootBlocks, copy;
    std::optional<std::string> parentBlock;
    std::vector<std::string> selected;
    Op expected;
  } rows[] = {
      {"arbitrary move", true, false, false, parent, children,
       [&] {
         return be::extractArbitraryBlocks(source, children, kDocB, "Ziel", filing, false, Json(), s());
       }},
      {"arbitrary copy", true, true, true, std::nullopt, children,
       [&] {
         return be::extractArbitraryBlocks(source, children, kDocB, "Ziel", filing, true, Json(), s());
       }},
      {"root copy", false, true, true, parent, roots,
       [&] { return be::copyRootBlocks(source, roots, kDocB, "Ziel", filing, Json(), s()); }},
      {"root move", false, true, false, std::nullopt, roots,
       [&] { return be::extractRootBlocks(source, roots, kDocB, "Ziel", filing, Json(), s()); }},
      {"child copy", false, false, true, parent, children,
       [&] { return be::copyChildBlocks(source, parent, children, kDocB, "Ziel", filing, Json(), s()); }},
      {"child move", false, false, false, parent, children,
       [&] { return be::extractChildBlocks(source, parent, children, kDocB, "Ziel", filing, Json(), s()); }},
      {"task result copy", false, false, true, std::nullopt, results,
       [&] { return be::copyTaskResults(source, task, results, kDocB, "Ziel", filing, Json(), s()); }},
      {"task result move", false, false, false, std::nullopt, results,
       [&] { return be::extractTaskResults(source, task, results, kDocB, "Ziel", filing, Json(), s()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The request is filled by position, so the order here must follow the fields of
    // ExtractionRequest. The task is passed in every row, which shows that its presence alone does
    // not choose the task operations.
    ExtractionRequest request{row.arbitrary,  filing, row.copy, kDocB, row.parentBlock, row.selected,
                              row.rootBlocks, source, Json(),   task,  "Ziel"};
    const PreparedExtraction prepared = prepareExtraction(request, fixedSources());
    // Run separately with its own fixed sources, so equal states mean that the same operation ran
    // with the same arguments.
    const be::ExtractionResult expected = row.expected();
    EXPECT_EQ(prepared.sourceState, expected.source);
    EXPECT_EQ(prepared.targetState, expected.target);
    EXPECT_FALSE(prepared.newRootBlockIds.empty());
  }
}

TEST(PrepareExtraction, NamesTheNewRootsAndRefusesAnEmptyResult) {
  const Json source = extractionSource();
  // Into an existing target: only the roots it gained count.
  const Json target = noteWithBlocks(kDocB, {blockId(20)}, "Ziel");
  ExtractionRequest request{false, {},     false,  kDocB, std::nullopt, {blockId(2)},
                            true,  source, target, {},    "Ziel"};
  const PreparedExtraction prepared = prepareExtraction(request, fixedSources());
  // The target had root 20 and gains 2. Only the gained one is reported, though both are roots
  // afterwards.
  EXPECT_EQ(prepared.newRootBlockIds, std::vector<std::string>{blockId(2)});

  // A damaged target that already lists the moved block as a root gains none.
  Json damaged = noteWithBlocks(kDocB, {blockId(20)}, "Ziel");
  // Only the root list is changed: block 2 is named there without being in the block map. After
  // the move no root is new, and the job must fail instead of returning an empty list.
  damaged = vardle::testkit::withDataMember(damaged, "rootBlockIds",
                                            vardle::testkit::idArray({blockId(20), blockId(2)}));
  request.targetState = damaged;
  EXPECT_EQ(failureOfCall([&] { prepareExtraction(request, fixedSources()); }),
            std::make_pair(std::string("FormatError"), std::string(kNoBlocksExtracted)));

  // No flag, no parent and no task: the choice falls through to the task results, which cannot run
  // without a task block.
  request = {false, {}, true, kDocB, std::nullopt, {blockId(5)}, false, source, Json(), std::nullopt, "Ziel"};
  EXPECT_EQ(failureOfCall([&] { prepareExtraction(request, fixedSources()); }),
            std::make_pair(std::string("FormatError"), std::string(kParentTaskBlockMissing)));
}

// --- Staging attachments -----------------------------------------------------------

// Counts the files created through it.
class CountingFileSystem final : public vardle::testkit::ForwardingFileSystem {
 public:
  std::unique_ptr<vardle::NewFile> createNew(const std::string& path) override {
    // Counted before forwarding, so an attempt that throws counts too.
    ++created;
    return ForwardingFileSystem::createNew(path);
  }
  int created = 0;
};

class StageAttachment : public ::testing::Test {
 protected:
  StageAttachment() {
    writeText(scratch_ / "source.bin", kBytes);
    // The import uses the plain file system, so its files do not show up in files_->created.
    asset_ = vardle::vault_asset::importVaultAsset(*vardle::FileSystem::posix(), vault_.path(),
                                                   scratch_ / "source.bin");
  }
  std::string stage() {
    return stageAttachment(vault_.path(), asset_.hash, asset_.length, target(), sources_);
  }
  // Neither "open" nor "deep" exists at the start, so staging has to create both folders.
  std::string target() const { return scratch_ / "open/deep/Anhang.pdf"; }
  std::string assetPath() const { return vardle::vault_asset::assetFile(vault_.path(), asset_.hash); }

  static constexpr char kBytes[] = "%PDF-1.4 the attachment";
  vardle::testkit::ScratchDirectory scratch_;
  JobVault vault_;
  vardle::vault_asset::VaultAsset asset_;
  // Must stay above sources_, whose initializer passes this pointer on. The test keeps its own
  // pointer to read the count.
  std::shared_ptr<CountingFileSystem> files_ = std::make_shared<CountingFileSystem>();
  FileSources sources_{files_, vardle::testkit::countingIds(800)};
};

TEST_F(StageAttachment, CopiesOnceAndReusesOnlyTheSameBytes) {
  EXPECT_EQ(stage(), target());
  EXPECT_EQ(fileText(target()), kBytes);
  EXPECT_EQ(stage(), target());
  // Two calls but one created file: the second found the same bytes at the target.
  EXPECT_EQ(files_->created, 1);
  // Same length, other bytes: replaced, not reused.
  std::string other(kBytes);
  // Changing one character keeps the length, so a check of the length alone would wrongly reuse
  // this file.
  other[0] = 'X';
  writeText(target(), other);
  EXPECT_EQ(stage(), target());
  EXPECT_EQ(fileText(target()), kBytes);
  EXPECT_EQ(files_->created, 2);
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_ / "open/deep"), {}), 1);
}

TEST_F(StageAttachment, ATamperedAssetCopiesNothing) {
  // Adds write permission for the owner first, so that overwriting the asset works even if it is
  // stored read-only.
  std::filesystem::permissions(assetPath(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::string tampered(kBytes);
  // The length stays as imported here too, so the mismatch lies in the bytes alone.
  tampered[1] = 'Q';
  writeText(assetPath(), tampered);
  EXPECT_EQ(failureOfCall([&] { stage(); }),
            std::make_pair(std::string("FormatError"), std::string(kAttachmentBytesDoNotMatch)));
  // Not even the target's folder may appear: the asset has to be checked before anything is
  // created.
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "open"));
  EXPECT_EQ(files_->created, 0);
}

// --- Moving the local state folder --------------------------------------------------

// Renames of the source folder cross file systems.
class CrossDeviceFileSystem final : public vardle::testkit::ForwardingFileSystem {
 public:
  explicit CrossDeviceFileSystem(std::string source) : source_(std::move(source)) {}
  void renameNoReplace(const std::string& from, const std::string& to) override {
    // Throws the error a rename across devices gives, but just for this exact path string. Renames
    // of other paths still go through, so a move that falls back to copying can rename its own
    // files.
    if (from == source_) throw vardle::FileSystemError::fromErrno("Rename", to, EXDEV);
    ForwardingFileSystem::renameNoReplace(from, to);
  }

 private:
  std::string source_;
};

class MoveLocalState : public ::testing::Test {
 protected:
  // The files lie at different depths and one has 3000 bytes, so a copy has to handle nested
  // folders as well as content.
  MoveLocalState() {
    writeText(current() + "/replica.json", "{\"replicaId\":\"x\"}");
    writeText(current() + "/recovery/a/0001.json", "draft");
    writeText(current() + "/graph-cache/projections.bin", std::string(3000, 'p'));
  }
  std::string current() const { return scratch_ / "devices/old"; }
  std::string next() const { return scratch_ / "devices/new/vault"; }
  // Maps relative paths to bytes, so two folders can be compared wherever they are. Empty folders
  // and a link to a directory do not appear in the map; the iterator does not follow such links.
  std::map<std::string, std::string> contents(const std::string& folder) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.is_regular_file())
        files[std::filesystem::relative(entry.path(), folder).string()] = fileText(entry.path().string());
    return files;
  }

  vardle::testkit::ScratchDirectory scratch_;
};

TEST_F(MoveLocalState, RenamesOrCopiesVerifiesAndDeletes) {
  for (const bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "across file systems" : "rename");
    // Taken before the move, because the source folder is gone afterwards.
    const auto before = contents(current());
    FileSources sources{vardle::FileSystem::posix(), {}};
    if (crossDevice) sources.fileSystem = std::make_shared<CrossDeviceFileSystem>(current());
    moveLocalState(current(), next(), sources);
    EXPECT_EQ(contents(next()), before);
    EXPECT_FALSE(std::filesystem::exists(current()));
    // Nothing but the target in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_ / "devices/new"), {}), 1);
    // Puts the folder back for the second round, which needs the source in place and the target
    // absent.
    std::filesystem::rename(next(), current());
  }
}

// Two refusals that must leave the source as it was. In the first, the target holds one foreign
// file, which must be neither replaced nor mixed with the moved ones.
TEST_F(MoveLocalState, RefusesAnExistingTargetAndLinksInTheCopy) {
  const auto before = contents(current());
  writeText(next() + "/other.json", "other");
  const auto refused = failureOfCall([&] {
    moveLocalState(current(), next(), {vardle::FileSystem::posix(), {}});
  });
  EXPECT_EQ(refused, std::make_pair(std::string("FileSystemError"), std::string(kLocalStateTargetExists)));
  EXPECT_EQ(contents(current()), before);
  EXPECT_EQ(fileText(next() + "/other.json"), "other");
  // Clears the target, so the second refusal can only come from the link.
  std::filesystem::remove_all(scratch_ / "devices/new");

  std::filesystem::create_symlink("/etc", current() + "/link");
  // The refused rename forces the copy, which is where links are checked for.
  FileSources sources{std::make_shared<CrossDeviceFileSystem>(current()), {}};
  EXPECT_EQ(failureOfCall([&] { moveLocalState(current(), next(), sources); }),
            std::make_pair(std::string("FileSystemError"), std::string(kLocalStateNotRegular)));
  // The link is not in this map, so `before`, taken earlier, still fits.
  EXPECT_EQ(contents(current()), before);
  EXPECT_FALSE(std::filesystem::exists(next()));
  // The parent folder was created but must be empty: a copy broken off halfway leaves nothing
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_ / "devices/new"), {}), 0);
}

}  // namespace
}  // namespace qavro::jobs
