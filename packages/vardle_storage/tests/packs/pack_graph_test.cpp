// Opening vaults whose transactions sit in revision packs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "packs/unpacked_packs.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::ScratchDirectory;

using storage_test::posix;

using storage_test::openQuietly;

// A lean open that serves packs from their unpacked folders in `cache`. The
// opens with caches take files just written at their status, as a later open
// in use would (testkit::SettledTimestamps).
std::shared_ptr<VaultGraph> openLean(const std::string& directory, const std::string& cache,
                                     std::shared_ptr<VaultGraphMemo> memo = nullptr) {
  // The file system is set when the options are created, the rest afterwards. Without settled
  // timestamps a file written moments ago could be passed over by the caches, and the tests would
  // measure the wrong path.
  vault_graph::OpenOptions options{.fileSystem = std::make_shared<testkit::SettledTimestamps>()};
  options.timing = false;
  options.lean = true;
  options.cacheDirectory = cache;
  // Null unless the caller gives one, so the unpacked folders are tested without a memo serving
  // the packs first.
  options.memo = std::move(memo);
  return vault_graph::open(directory, options);
}

// The counterpart of openLean: neither lean nor given a cache folder, so whatever is reused
// between two opens comes from the memo.
std::shared_ptr<VaultGraph> openWithMemo(const std::string& directory, std::shared_ptr<VaultGraphMemo> memo) {
  vault_graph::OpenOptions options{.fileSystem = std::make_shared<testkit::SettledTimestamps>()};
  options.timing = false;
  options.memo = std::move(memo);
  return vault_graph::open(directory, options);
}

// What a reader of the graph sees, independent of the order files were read.
struct Shape {
  std::map<std::string, std::vector<std::string>> heads;  // object id -> head revision hashes
  std::map<std::string, std::string> states;              // revision hash -> hash of its state
  std::vector<std::string> transactions;
  std::vector<std::string> issues;
  // Compares all four members, issues included, so an open that finds the right graph but reports
  // a problem still differs.
  bool operator==(const Shape&) const = default;
};

// States are reduced to hashes of their JSON, which keeps the comparison small while still
// covering their content.
Shape shapeOf(VaultGraph& graph) {
  Shape shape;
  for (const std::string& objectId : graph.objectIds()) {
    for (const RevisionStatePtr& head : graph.heads(objectId))
      shape.heads[objectId].push_back(head->revisionHash());
    // Two heads of one object have no natural order; unsorted, the same conflict could look
    // different between a loose and a packed open.
    std::sort(shape.heads[objectId].begin(), shape.heads[objectId].end());
  }
  for (const std::string& hash : graph.states().keys())
    shape.states[hash] = canonical::jsonHash((*graph.states().find(hash))->state());
  for (const auto& member : graph.transactions())
    shape.transactions.push_back(member.first);
  std::sort(shape.transactions.begin(), shape.transactions.end());
  shape.issues = graph.issues();
  return shape;
}

// A vault of documents edited a few times (snapshots, then deltas, some
// with conflicting second heads), all loose.
struct GeneratedVault {
  // The same seed leads to the same number of documents, edits and conflicts, so a failing seed
  // can be run again.
  GeneratedVault(const std::string& directory, std::uint64_t seed) : vault(directory, seed) {
    const int documents = 3 + static_cast<int>(seed % 4);
    for (int d = 0; d < documents; ++d) {
      Json state = vault.newDocument(2 + d % 3);
      Json revision = testkit::snapshotRevision(state, {}, vault.author());
      files.push_back(vault.transactionPath(vault.commit({revision})));
      const Json base = revision;
      const Json baseState = state;
      for (int e = 1; e <= 1 + (d + static_cast<int>(seed)) % 3; ++e) {
        Json next = storage_test::edited(state, e);
        // Each delta builds on the revision before it, so reading one state means following the
        // chain back to the snapshot, across packs if the chain was split.
        Json delta =
            testkit::deltaRevision(storage_test::revisionHashOf(revision), state, next, vault.author());
        files.push_back(vault.transactionPath(vault.commit({delta})));
        state = next;
        revision = delta;
      }
      // With seed 4 there are 3 documents, and the first and third get a second head. It shares
      // its parent with the first edit of the chain, so neither descends from the other.
      if ((d + seed) % 2 == 0) {  // a second head beside the chain
        Json other = storage_test::edited(baseState, 20 + d);
        files.push_back(vault.transactionPath(vault.commit(
            {testkit::deltaRevision(storage_test::revisionHashOf(base), baseState, other, vault.author())})));
      }
    }
    files.push_back(vault.looseDirectory() + "/" + vault.genesis()["transactionId"].asString() + ".json");
  }
  // The table of validated transactions comes from a graph opened while the files were still
  // loose, so that open has to precede the packing.
  std::string pack(const std::vector<std::string>& sources, const TransactionTable& validated) const {
    return revision_pack::writeRevisionPack(posix(), vault.directory(), vault.vaultId(), sources, validated);
  }
  testkit::VaultFolder vault;
  std::vector<std::string> files;  // every loose file, the genesis last
};

TEST(PackedVaultOpen, PackedTransactionsOpenLikeLooseOnes) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    ScratchDirectory scratch;
    GeneratedVault generated(scratch.path(), seed);
    const auto loose = openQuietly(scratch.path());
    ASSERT_TRUE(loose->issues().empty());
    const Shape expected = shapeOf(*loose);

    // Every way of opening: plain, with a memo (twice: the second takes the
    // packs from it), lean with a cold unpacked cache, then a warm one.
    const std::string cache = scratch.path() + "-cache";
    // The cache lies beside the scratch directory because that directory is the vault itself.
    // Being outside it, the cache is removed by hand at the end of each seed.
    const auto expectEveryOpenGives = [&](const Shape& shape) {
      EXPECT_EQ(shapeOf(*openQuietly(scratch.path())), shape);
      // A new memo for each call, so the first of the two opens has to read the packs and the
      // second can be served.
      auto memo = std::make_shared<VaultGraphMemo>();
      EXPECT_EQ(shapeOf(*openWithMemo(scratch.path(), memo)), shape);
      // Drops the remembered open but not the packs, so the second open builds its graph again
      // from the packs the memo holds.
      memo->forgetOpen();
      EXPECT_EQ(shapeOf(*openWithMemo(scratch.path(), memo)), shape);
      // Clearing the folder makes the next open unpack the archives; the one after it finds the
      // folders filled.
      fs::remove_all(cache);
      EXPECT_EQ(shapeOf(*openLean(scratch.path(), cache)), shape);
      EXPECT_EQ(shapeOf(*openLean(scratch.path(), cache)), shape);
    };

    // Half packed, everything still loose: each transaction loads once.
    const std::size_t half = generated.files.size() / 2;
    // The ranges overlap at index half, so one transaction sits in both packs and must still load
    // once.
    const std::vector<std::string> first(generated.files.begin(), generated.files.begin() + half + 1);
    const std::vector<std::string> second(generated.files.begin() + half, generated.files.end());
    generated.pack(first, loose->transactions());
    expectEveryOpenGives(expected);

    // Two packs sharing a transaction and no loose files at all, read one
    // after another and at once.
    generated.pack(second, loose->transactions());
    for (const std::string& file : generated.files)
      fs::remove(file);
    // The whole set of opens runs again, since the memo and the cache now have to supply the
    // genesis and the shared transaction from packs too.
    expectEveryOpenGives(expected);
    {
      storage_test::Processors two(2);
      expectEveryOpenGives(expected);
    }
    fs::remove_all(cache);
  }
}

TEST(PackedVaultOpen, ADamagedPackIsAnIssueAndGivesNothing) {
  ScratchDirectory scratch;
  GeneratedVault generated(scratch.path(), 2);
  const auto loose = openQuietly(scratch.path());
  // The genesis stays loose, so the vault can still be opened once the pack gives nothing.
  const std::vector<std::string> packed(generated.files.begin(),
                                        generated.files.end() - 1);  // not the genesis
  const std::string pack = generated.pack(packed, loose->transactions());
  for (const std::string& file : packed)
    fs::remove(file);
  testkit::flipByte(pack, 100);
  const auto graph = openQuietly(scratch.path());
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_pack"});
  // The remaining transaction is the genesis. Nothing is taken from the readable rest of the pack.
  EXPECT_EQ(graph->transactions().size(), 1u);
}

// A power cut after any step of publishing a pack leaves a vault that opens
// to the same graph as before.
TEST(PackedVaultOpen, APowerCutWhilePublishingLeavesTheSameGraph) {
  ScratchDirectory scratch;
  GeneratedVault generated(scratch.path(), 3);
  const auto before = openQuietly(scratch.path());
  const Shape expected = shapeOf(*before);
  for (int calls = 0;; ++calls) {
    SCOPED_TRACE(calls);
    // A new one for each round, so the count of calls starts from zero and no cut from the round
    // before carries over.
    testkit::FaultyFileSystem files(scratch.path());
    files.cutPowerAfter(calls);
    bool finished = false;
    try {
      revision_pack::writeRevisionPack(files, scratch.path(), generated.vault.vaultId(), generated.files,
                                       before->transactions());
      finished = true;
    } catch (const testkit::PowerCut&) {
      // The folder has to be brought to what the power cut leaves before it is opened; other
      // exceptions aren't caught and fail the test.
      files.restoreAfterPowerCut();
    }
    EXPECT_EQ(shapeOf(*openQuietly(scratch.path())), expected);
    // The finished round is checked first and then left, so its pack is never cleared by the lines
    // below.
    if (finished) break;
    std::error_code ignored;
    fs::remove_all(scratch / "revisions/packs", ignored);
    fs::remove_all(scratch / "staging", ignored);
    ASSERT_LT(calls, 100);
  }
}

// --- The unpacked pack cache -------------------------------------------------

std::string readBytes(const std::string& path) {
  // A file that can't be opened reads as an empty string, so a missing file shows up as a mismatch
  // and not as an exception.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of a folder's marker, from its file's bytes; null when they are
// no marker.
Json markerValue(const std::string& bytes) {
  // The frame and its kind are checked before anything is decoded. Rows that spoil the frame
  // therefore have to work on the bytes, not on this value.
  const std::optional<std::string_view> payload = cache_file::payloadOf(bytes, unpacked_packs::kMarkerKind);
  return payload ? binary_value::decodeBinaryValue(*payload) : Json();
}

// The inverse of markerValue. One test compares its output byte by byte with a marker on disk, so
// encoding the same value must give the same bytes.
std::string markerBytes(const Json& marker) {
  return cache_file::frame(unpacked_packs::kMarkerKind, binary_value::encodeBinaryValue(marker));
}

void writeBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file when
  // the next open reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A vault whose transactions, all but the genesis, sit in one pack only.
struct PackedVault {
  // The order matters: the loose graph gives both the expected shape and the records the pack is
  // checked against, and the loose files go only once the pack is written. Seed 4 gives 12 files,
  // of which 11 are packed.
  explicit PackedVault(const std::string& directory, std::uint64_t seed = 4) : generated(directory, seed) {
    const auto loose = openQuietly(directory);
    expected = shapeOf(*loose);
    packed.assign(generated.files.begin(), generated.files.end() - 1);
    pack = generated.pack(packed, loose->transactions());
    for (const std::string& file : packed)
      fs::remove(file);
    name = unpacked_packs::packName(pack);
  }
  // Spells out the layout independently of the code under test; another test checks that
  // unpackedDirectory gives the same path.
  std::string folderIn(const std::string& cache) const { return cache + "/unpacked/" + name; }
  // Changes the pack's bytes but keeps its size and modification time, so
  // that only a read of the archive notices.
  void damageArchiveUnnoticed() const {
    // Read before the flip, which would otherwise set a new time. Size and time then match what a
    // cache recorded, though the archive no longer reads as valid.
    const auto modified = fs::last_write_time(pack);
    testkit::flipByte(pack, 100);
    fs::last_write_time(pack, modified);
  }
  GeneratedVault generated;
  Shape expected;
  // The paths of the removed loose files, kept for their number.
  std::vector<std::string> packed;
  std::string pack, name;
};

TEST(UnpackedPackCache, AWarmFolderServesThePackWithoutItsArchive) {
  ScratchDirectory scratch;
  // Cache and vault are siblings here, so neither shows up in the other and the scratch directory
  // holds both.
  const std::string cache = scratch.path() + "/cache";
  PackedVault vault(scratch.path() + "/vault");
  // The first open finds no folder, reads the archive and fills the cache on the way.
  EXPECT_EQ(shapeOf(*openLean(vault.generated.vault.directory(), cache)), vault.expected);

  const auto written = storage_test::filesWithBytesIn(vault.folderIn(cache));
  // One file for each transaction and the marker: 11 + 1 = 12 with the default seed.
  ASSERT_EQ(written.size(), vault.packed.size() + 1);
  const Json marker = markerValue(written.at("complete.bin"));
  // Size and modification time tie the folder to one state of the archive; the count ties it to
  // the number of files beside the marker.
  EXPECT_EQ(marker["size"].asInt(), static_cast<std::int64_t>(fs::file_size(vault.pack)));
  EXPECT_EQ(marker["modified"].asInt(),
            fileStatusOf(vault.pack, *vardle::FileSystem::posix()).modifiedMicros);
  EXPECT_EQ(marker["count"].asInt(), static_cast<std::int64_t>(vault.packed.size()));
  // The files hold the plain dump of each transaction under its id, so the folder can be compared
  // with the archive entry by entry.
  for (const Json& tx : revision_pack::readRevisionPack(posix(), vault.pack, vault.generated.vault.vaultId()))
    EXPECT_EQ(written.at(tx["transactionId"].asString() + ".tx.json"), tx.dump());

  vault.damageArchiveUnnoticed();
  // The archive can no longer give this graph, so the folder must have served it without a read of
  // the pack.
  EXPECT_EQ(shapeOf(*openLean(vault.generated.vault.directory(), cache)), vault.expected);
  // The control: an open without the cache does read the archive and reports the damage, which
  // shows that the flip had an effect.
  EXPECT_EQ(openQuietly(vault.generated.vault.directory())->issues(),
            std::vector<std::string>{"invalid_pack"});
}

TEST(PackedVaultOpen, APackTheMemoHoldsIsNotReadAgain) {
  ScratchDirectory scratch;
  PackedVault vault(scratch.path() + "/vault");
  auto memo = std::make_shared<VaultGraphMemo>();
  EXPECT_EQ(shapeOf(*openWithMemo(vault.generated.vault.directory(), memo)), vault.expected);
  vault.damageArchiveUnnoticed();
  // The open itself has to be forgotten, or the next call might return it without asking for the
  // pack at all.
  memo->forgetOpen();
  EXPECT_EQ(shapeOf(*openWithMemo(vault.generated.vault.directory(), memo)), vault.expected);

  // A pack changed on disk is read again.
  fs::last_write_time(vault.pack, fs::last_write_time(vault.pack) + std::chrono::seconds(5));
  memo->forgetOpen();
  // Nothing but the modification time has changed since the open above. That alone makes the
  // memo's copy stale, and the damaged archive is read and reported.
  EXPECT_EQ(openWithMemo(vault.generated.vault.directory(), memo)->issues(),
            std::vector<std::string>{"invalid_pack"});
}

// Whatever was done to a folder, the open gives the graph of the archive and
// leaves the folder as the archive gives it.
TEST(UnpackedPackCache, AFolderThatCannotBeTrustedIsRewrittenFromTheArchive) {
  // The damage gets the vault as well as the folder, because one row changes the pack and leaves
  // the folder alone.
  struct Row {
    const char* what;
    std::function<void(const std::string& folder, const PackedVault& vault)> damage;
  };
  // Returns the paths of all transaction files, not just one. They are sorted because a directory
  // is listed in no particular order, and the rows pick elements 0 and 1.
  const auto firstFile = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != "complete.bin") names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // Writes the changed marker back in a valid frame, so these rows reach the checks of its values
  // and aren't turned away at the frame.
  const auto editMarker = [](const std::string& folder, const std::function<void(JsonObject&)>& edit) {
    Json marker = markerValue(readBytes(folder + "/complete.bin"));
    edit(marker.mutableObject());
    writeBytes(folder + "/complete.bin", markerBytes(marker));
  };
  const std::vector<Row> rows = {
      {"no marker (an interrupted unpack)",
       [](const std::string& folder, const PackedVault&) { fs::remove(folder + "/complete.bin"); }},
      {"a file missing",
       [&](const std::string& folder, const PackedVault&) { fs::remove(firstFile(folder)[0]); }},
      {"a file too many",
       [&](const std::string& folder, const PackedVault&) {
         // The name has the form of a transaction id and the content is that of a real
         // transaction, so only the marker tells that the file doesn't belong.
         fs::copy_file(firstFile(folder)[0], folder + "/00000000-0000-4000-8000-000000000000.tx.json");
       }},
      {"a changed byte",
       [&](const std::string& folder, const PackedVault&) { testkit::flipByte(firstFile(folder)[1], 30); }},
      {"a truncated file", [&](const std::string& folder,
                               const PackedVault&) { testkit::truncateFile(firstFile(folder)[0], 40); }},
      {"another transaction under a file's name",
       [&](const std::string& folder, const PackedVault&) {
         // Both files then hold the same readable transaction, but the first no longer fits its
         // name or the hash recorded for it.
         const auto names = firstFile(folder);
         writeBytes(names[0], readBytes(names[1]));
       }},
      {"a marker promising another hash",
       [&](const std::string& folder, const PackedVault&) {
         editMarker(folder, [](JsonObject& marker) {
           // Works on a copy of the hashes and puts it back whole. The file is untouched here; it
           // is the promise that no longer fits.
           JsonObject hashes = marker.find("transactions")->asObject();
           hashes.set(hashes.begin()->first, std::string(64, '0'));
           marker.set("transactions", Json(std::move(hashes)));
         });
       }},
      {"a marker of another count",
       [&](const std::string& folder, const PackedVault&) {
         // The pack holds 11 transactions, so a count of 1 contradicts both the files and the
         // hashes in the marker.
         editMarker(folder, [](JsonObject& marker) { marker.set("count", 1); });
       }},
      {"a malformed marker", [](const std::string& folder,
                                const PackedVault&) { writeBytes(folder + "/complete.bin", "{\"size\":"); }},
      {"a marker with a flipped byte",
       [](const std::string& folder, const PackedVault&) {
         std::string bytes = readBytes(folder + "/complete.bin");
         // An XOR with a nonzero value always changes the byte and keeps the length, so the damage
         // can't be told from the file's size.
         bytes[bytes.size() - 3] ^= 0x11;
         writeBytes(folder + "/complete.bin", bytes);
       }},
      {"a marker cut short",
       [](const std::string& folder, const PackedVault&) {
         const std::string bytes = readBytes(folder + "/complete.bin");
         writeBytes(folder + "/complete.bin", bytes.substr(0, bytes.size() - 1));
       }},
      {"an empty marker",
       [](const std::string& folder, const PackedVault&) { writeBytes(folder + "/complete.bin", ""); }},
      {"a marker of a foreign version",
       [](const std::string& folder, const PackedVault&) {
         const std::string bytes = readBytes(folder + "/complete.bin");
         // The payload is carried over unchanged, so nothing but the version in the frame gives a
         // reason to refuse the marker.
         writeBytes(
             folder + "/complete.bin",
             cache_file::frame({unpacked_packs::kMarkerKind.name, unpacked_packs::kMarkerKind.version + 1},
                               *cache_file::payloadOf(bytes, unpacked_packs::kMarkerKind)));
       }},
      {"an earlier JSON marker",
       [](const std::string& folder, const PackedVault&) {
         // Leaves the same values under another name and format. The open must not accept them,
         // and complete.json has to be gone afterwards.
         const Json marker = markerValue(readBytes(folder + "/complete.bin"));
         fs::remove(folder + "/complete.bin");
         writeBytes(folder + "/complete.json", marker.dump());
       }},
      {"a file replaced by a folder",
       [&](const std::string& folder, const PackedVault&) {
         // The name is still listed in the folder, but it can't be read as a file, and rewriting
         // has to clear a directory out of the way.
         testkit::replaceWithDirectory(firstFile(folder)[0]);
       }},
      {"a pack rewritten since (another modification time)",
       [](const std::string&, const PackedVault& vault) {
         // The folder still matches the archive's content, yet its marker names the old time, so
         // it is written anew with the current one.
         fs::last_write_time(vault.pack, fs::last_write_time(vault.pack) + std::chrono::seconds(5));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    const std::string cache = scratch.path() + "/cache";
    PackedVault vault(scratch.path() + "/vault");
    // The result is dropped; this open only fills the folder that the row then damages.
    openLean(vault.generated.vault.directory(), cache);
    const std::string folder = vault.folderIn(cache);
    // Taken before the damage as the model for the rewritten folder. Not const, because the marker
    // in it is replaced below.
    auto written = storage_test::filesWithBytesIn(folder);
    row.damage(folder, vault);
    EXPECT_EQ(shapeOf(*openLean(vault.generated.vault.directory(), cache)), vault.expected);

    // Rewritten as the archive gives it (with the pack's status of now), so
    // the next open is served by the folder alone.
    Json marker = markerValue(written["complete.bin"]);
    // For most rows this sets the value already there. It matters for the row that moves the
    // pack's modification time, where the new marker must carry the later one.
    marker.mutableObject().set("modified",
                               fileStatusOf(vault.pack, *vardle::FileSystem::posix()).modifiedMicros);
    written["complete.bin"] = markerBytes(marker);
    // Names and bytes are compared for the whole folder, so a surplus file that was left behind
    // fails just like a wrong one.
    EXPECT_EQ(storage_test::filesWithBytesIn(folder), written);
    // With the archive spoiled, the last open succeeds only if the rewritten folder is accepted as
    // it stands.
    vault.damageArchiveUnnoticed();
    EXPECT_EQ(shapeOf(*openLean(vault.generated.vault.directory(), cache)), vault.expected);
  }
}

TEST(UnpackedPackCache, FoldersOfVanishedPacksArePrunedByACleanOpen) {
  ScratchDirectory scratch;
  const std::string cache = scratch.path() + "/cache";
  PackedVault vault(scratch.path() + "/vault");
  // Shaped like the name of a pack, 64 hexadecimal digits, but no pack in the vault has it.
  const std::string vanished = cache + "/unpacked/" + std::string(64, 'a');
  fs::create_directories(vanished);
  writeBytes(vanished + "/complete.bin", "{}");
  writeBytes(cache + "/unpacked/stray", "x");
  // Points into the vault itself, so a pruning that followed the link would delete the vault's
  // files.
  fs::create_directory_symlink(scratch.path() + "/vault", cache + "/unpacked/link");

  // An open with an issue prunes nothing.
  writeBytes(vault.generated.vault.looseDirectory() + "/broken.json", "{");
  // With an issue the list of packs may not be the whole truth, so the leftover folder has to
  // survive this open.
  EXPECT_EQ(openLean(vault.generated.vault.directory(), cache)->issues(),
            std::vector<std::string>{"invalid_transaction"});
  EXPECT_TRUE(fs::exists(vanished));

  // Removing the broken file is what makes the next open a clean one; the vault is otherwise the
  // same.
  fs::remove(vault.generated.vault.looseDirectory() + "/broken.json");
  EXPECT_EQ(shapeOf(*openLean(vault.generated.vault.directory(), cache)), vault.expected);
  EXPECT_FALSE(fs::exists(vanished));
  EXPECT_FALSE(fs::exists(cache + "/unpacked/stray"));
  // Asks about the link itself; fs::exists would look at what it points to.
  EXPECT_FALSE(fs::is_symlink(cache + "/unpacked/link"));
  EXPECT_TRUE(fs::exists(scratch.path() + "/vault/workspace.json"));  // the link's target stays
  // Pruning spares the folder of the pack that is still there.
  EXPECT_TRUE(fs::exists(vault.folderIn(cache) + "/complete.bin"));
}

// Pack files are named by their hash; a file of another name is still read,
// but its name never becomes a path in the cache.
TEST(UnpackedPackCache, OnlyHashNamedPacksGetAFolder) {
  ScratchDirectory scratch;
  const std::string cache = scratch.path() + "/cache";
  PackedVault vault(scratch.path() + "/vault");
  // Made by hand because the sentinel has to lie in the cache before the first open.
  fs::create_directories(cache);
  writeBytes(cache + "/sentinel", "kept");
  const std::string packs = fs::path(vault.pack).parent_path().string();
  // Without its extension "...zip" is "..", and "..zip" is ".". Joined to the unpacked folder they
  // would mean the cache folder and the unpacked folder themselves, which is where the checks
  // below look for a marker.
  fs::rename(vault.pack, packs + "/...zip");
  fs::copy_file(packs + "/...zip", packs + "/..zip");

  // Both archives are still read. They hold the same transactions, which must load once.
  EXPECT_EQ(shapeOf(*openLean(vault.generated.vault.directory(), cache)), vault.expected);
  EXPECT_EQ(readBytes(cache + "/sentinel"), "kept");
  EXPECT_FALSE(fs::exists(cache + "/complete.bin"));
  EXPECT_FALSE(fs::exists(cache + "/unpacked/complete.bin"));
  EXPECT_FALSE(unpacked_packs::unpackedDirectory(cache, packs + "/...zip"));
  // Right length but capital letters: only the lowercase form counts as a hash name.
  EXPECT_FALSE(unpacked_packs::unpackedDirectory(cache, packs + "/" + std::string(64, 'A') + ".zip"));
  // The file was renamed above, so this also shows that the folder follows from the path alone,
  // without the pack on disk.
  EXPECT_EQ(*unpacked_packs::unpackedDirectory(cache, vault.pack), vault.folderIn(cache));
}

TEST(UnpackedPackCache, ATransactionIdThatIsNoIdWritesNothing) {
  ScratchDirectory scratch;
  const std::string cache = scratch.path() + "/cache";
  PackedVault vault(scratch.path() + "/vault");
  std::vector<Json> transactions =
      revision_pack::readRevisionPack(posix(), vault.pack, vault.generated.vault.vaultId());
  // Only the last record is changed; the ones before it are valid, so the refusal has to cover the
  // whole pack and not just the one entry.
  transactions.back().mutableObject().set("transactionId", "../../escaped");
  EXPECT_TRUE(unpacked_packs::unpackTo(posix(), cache, vault.pack,
                                       fileStatusOf(vault.pack, *vardle::FileSystem::posix()), transactions)
                  .empty());
  // Without a marker the folder doesn't count as complete, whatever else may lie in it.
  EXPECT_FALSE(fs::exists(vault.folderIn(cache) + "/complete.bin"));
  // From the pack's own folder two steps up lead to the cache; from the unpacked folder they lead
  // to the scratch directory. Both places are checked.
  EXPECT_FALSE(fs::exists(cache + "/escaped.tx.json"));
  EXPECT_FALSE(fs::exists(scratch.path() + "/escaped.tx.json"));
  // A lookup afterwards finds no usable folder, so the refused unpack isn't taken for a finished
  // one.
  EXPECT_FALSE(unpacked_packs::unpackedFiles(posix(), cache, vault.pack,
                                             fileStatusOf(vault.pack, *vardle::FileSystem::posix())));
}

}  // namespace
}  // namespace vardle
