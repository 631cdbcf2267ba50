/*
 * Runs the test kit's vault generator on small settings and checks its counts, its files and the
 * graph they open to. Each test that generates a vault starts from smallVault and changes the
 * options it is about. The expected numbers follow from one sum: creating saves are the documents
 * divided by the batch size, rounded up, then come the edit saves, and the genesis transaction is
 * extra. The last tests call the generator's helpers directly: editBlocks, measured with
 * blocksTouched, and readCurrentDocument, which needs a copy with a single head.
 */
#include "vardle_testkit/vault_generation.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;
using storage_test::expectFormatError;
using storage_test::filesBelow;
using storage_test::fileText;
using storage_test::ScratchDirectory;

namespace {

// Vault and device folder get names derived from one argument, so several vaults can share a
// scratch directory without meeting. The defaults give 4 creating saves (8, 8, 8 and 6 documents)
// and 36 edit saves.
testkit::VaultGenerationOptions smallVault(const ScratchDirectory& scratch, const std::string& name,
                                           std::uint64_t seed = 7) {
  testkit::VaultGenerationOptions options;
  options.vaultDirectory = scratch / name;
  options.localDirectory = scratch / (name + "-device");
  options.documents = 30;
  options.documentsPerSave = 8;
  options.editSaves = 36;
  // Short documents keep the many saves cheap; edits still find every kind of block.
  options.maxBlocks = 24;
  options.seed = seed;
  // Together with the seed this makes ids and times repeat, which the byte comparison of two
  // vaults depends on.
  options.fixedSources = true;
  return options;
}

// Block id -> canonical block, for comparing two versions of a document.
std::map<std::string, std::string> blocksOf(const Json& document) {
  // Reads data.blocksById alone. A change anywhere else in the document is invisible here and
  // needs a check of its own.
  std::map<std::string, std::string> out;
  for (const auto& [id, block] : document["data"]["blocksById"].asObject())
    out[id] = json_text::compact(block);
  return out;
}

// Blocks that one version has and the other lacks or holds otherwise.
int blocksTouched(const Json& before, const Json& after) {
  const auto a = blocksOf(before);
  const auto b = blocksOf(after);
  int touched = 0;
  // This pass counts removed and changed blocks, the next one only added blocks, so a changed
  // block is not counted twice. From {p: 1, q: 2} to {p: 3, r: 4} it finds p changed and q
  // removed, then r added: 3 in total.
  for (const auto& [id, text] : a) {
    const auto found = b.find(id);
    // The end check has to come first, as a removed block has no text to compare.
    if (found == b.end() || found->second != text) ++touched;
  }
  for (const auto& [id, text] : b) {
    if (!a.contains(id)) ++touched;
  }
  return touched;
}

TEST(VaultGeneration, SmallVaultOpensCompleteWithEveryDocumentAndItsHistory) {
  ScratchDirectory scratch;
  testkit::VaultGenerationOptions options = smallVault(scratch, "vault");
  std::vector<testkit::GenerationProgress> progress;
  // Must be set before generateVault runs; it collects one entry per save, in order.
  options.onSave = [&](const testkit::GenerationProgress& step) { progress.push_back(step); };
  const testkit::GeneratedVault generated = testkit::generateVault(options);

  // 30 documents in batches of 8 take 4 creating saves.
  EXPECT_EQ(generated.creatingSaves, 4);
  EXPECT_EQ(generated.editSaves, 36);
  // An assertion that ends the test, because the lines below read back() and index 3 of this list.
  ASSERT_EQ(progress.size(), 40u);
  EXPECT_EQ(progress.back().savesDone, 40);
  EXPECT_EQ(progress.back().savesTotal, 40);
  EXPECT_EQ(progress.back().documents, static_cast<std::int64_t>(generated.documentIds.size()));
  // Index 3 is the fourth and last creating save, which brings the 24 documents so far up to 30.
  EXPECT_EQ(progress[3].documents, 30);
  // Edit saves add a document now and then.
  EXPECT_GT(generated.documentIds.size(), 30u);
  // A set drops duplicates, so equal sizes mean that no document id was handed out twice.
  EXPECT_EQ(std::set<std::string>(generated.documentIds.begin(), generated.documentIds.end()).size(),
            generated.documentIds.size());

  const auto graph = testkit::openGraph(options.vaultDirectory);
  // The streamed front() is evaluated only when the check fails, and then the list has an entry;
  // with no issues it is never called.
  EXPECT_TRUE(graph->issues().empty()) << graph->issues().front();
  EXPECT_FALSE(graph->isIncomplete());
  EXPECT_EQ(graph->vaultId(), generated.vaultId);
  // Every generated document and the task inbox of the new vault.
  EXPECT_EQ(graph->currentDocumentHeads().size(), generated.documentIds.size() + 1);
  // The genesis transaction and one per save.
  EXPECT_EQ(graph->transactions().size(), 41u);

  // Counted over every revision of each document, not just the heads, since a delta may have been
  // followed by later edits.
  int deltas = 0;
  for (const std::string& id : generated.documentIds) {
    const auto heads = graph->heads(id);
    ASSERT_EQ(heads.size(), 1u) << id;
    // What an edit starts from is the document's head in history.
    const testkit::CurrentDocument current = testkit::readCurrentDocument(options.vaultDirectory, id);
    // Compares two separate sources: the materialized copy that the next edit would read, and the
    // head the graph works out from the transactions. If they differed, edits would build on a
    // state that history does not hold.
    EXPECT_EQ(current.headRevisionHash, heads.front()->revisionHash());
    EXPECT_EQ(current.state, heads.front()->state());
    for (const auto& revision : graph->revisionsOf(id)) {
      if (revision.state->revision()["payload"]["kind"] == Json("document_delta")) ++deltas;
    }
  }
  // One-block edits of ordinary notes are stored as deltas.
  EXPECT_GT(deltas, 20);
  // One block for each of the 36 edit saves is the least; saves that change several blocks push
  // the number up.
  EXPECT_GE(generated.editedBlocks, 36);
}

TEST(VaultGeneration, SameSeedWithSeededSourcesGivesByteIdenticalVaults) {
  ScratchDirectory scratch;
  // Enough saves for deltas, snapshots and documents added by edits.
  const auto options = [&](const std::string& name, std::uint64_t seed) {
    testkit::VaultGenerationOptions o = smallVault(scratch, name, seed);
    // 10 documents by 4 give 3 creating saves, followed by 12 edit saves. The 50 percent makes it
    // likely that some of those add a document.
    o.documents = 10;
    o.documentsPerSave = 4;
    o.editSaves = 12;
    o.newDocumentPercent = 50;
    return o;
  };
  testkit::generateVault(options("first", 7));
  testkit::generateVault(options("second", 7));
  testkit::generateVault(options("other", 8));

  const std::vector<std::string> files = filesBelow(scratch / "first");
  // With equal lists of names, walking the first vault's files covers the second one too. If this
  // failed, the loop would compare files that may not exist.
  ASSERT_EQ(files, filesBelow(scratch / "second"));
  for (const std::string& file : files)
    EXPECT_EQ(fileText(scratch / ("first/" + file)), fileText(scratch / ("second/" + file))) << file;
  // The device folder lies outside the vault, so the loop above does not reach it.
  EXPECT_EQ(fileText(scratch / "first-device/replica.json"),
            fileText(scratch / "second-device/replica.json"));

  // Another seed writes other content under other ids.
  EXPECT_NE(files, filesBelow(scratch / "other"));
}

TEST(VaultGeneration, PreparedWriterIsTheOneThatSaves) {
  ScratchDirectory scratch;
  testkit::VaultGenerationOptions options = smallVault(scratch, "vault");
  options.documents = 5;
  options.documentsPerSave = 2;
  options.editSaves = 2;
  int prepared = 0;
  int commitLines = 0;
  // The hook changes the sources before the vault is written. Its count shows that it runs once,
  // and the number of timing lines shows that the writer it prepared makes all the saves.
  options.prepareSources = [&](VaultWriter::Sources& sources) {
    ++prepared;
    sources.commitTiming = true;
    sources.timingSink = [&](const std::string&) { ++commitLines; };
  };
  const testkit::GeneratedVault generated = testkit::generateVault(options);
  EXPECT_EQ(prepared, 1);
  // Documents come in batches of 2, 2 and 1. The genesis transaction adds no line to these five.
  EXPECT_EQ(commitLines, 5);  // 3 creating saves and 2 edit saves
  EXPECT_EQ(generated.creatingSaves, 3);
}

// With no documents there is nothing to edit, so an edit save has to create the first one. How
// many follow depends on the seed, hence only a lower bound.
TEST(VaultGeneration, NoDocumentsUpFrontLetsEditSavesCreateThem) {
  ScratchDirectory scratch;
  testkit::VaultGenerationOptions options = smallVault(scratch, "vault");
  options.documents = 0;
  options.editSaves = 3;
  const testkit::GeneratedVault generated = testkit::generateVault(options);
  EXPECT_EQ(generated.creatingSaves, 0);
  EXPECT_GE(generated.documentIds.size(), 1u);
  EXPECT_FALSE(testkit::openGraph(options.vaultDirectory)->isIncomplete());
}

TEST(VaultGeneration, RefusesOptionsThatLeaveNothingToPick) {
  using Change = std::function<void(testkit::VaultGenerationOptions&)>;
  // Each entry spoils one value of options that are otherwise valid, so a refusal can only come
  // from that value.
  const std::vector<std::pair<const char*, Change>> cases = {
      {"no vault folder", [](auto& o) { o.vaultDirectory.clear(); }},
      {"no device folder", [](auto& o) { o.localDirectory.clear(); }},
      {"negative documents", [](auto& o) { o.documents = -1; }},
      {"empty batches", [](auto& o) { o.documentsPerSave = 0; }},
      {"negative edit saves", [](auto& o) { o.editSaves = -1; }},
      {"no documents per edit", [](auto& o) { o.maxDocumentsPerEdit = 0; }},
      {"no blocks per edit", [](auto& o) { o.maxBlocksPerEdit = 0; }},
      {"percent below 0", [](auto& o) { o.newDocumentPercent = -1; }},
      {"percent above 100", [](auto& o) { o.newDocumentPercent = 101; }},
      {"no blocks", [](auto& o) { o.minBlocks = 0; }},
      {"maximum below minimum", [](auto& o) { o.maxBlocks = o.minBlocks - 1; }},
  };
  ScratchDirectory scratch;
  for (const auto& [name, change] : cases) {
    // Made afresh for every case; otherwise the first bad value would stay and hide whether the
    // later ones are refused.
    testkit::VaultGenerationOptions options = smallVault(scratch, "vault");
    change(options);
    try {
      testkit::generateVault(options);
      // Reached only if the options were accepted. Recording the failure does not throw, so the
      // remaining cases still run.
      ADD_FAILURE() << name;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.message(), "Invalid vault generation options") << name;
    }
  }
  // Nothing was written for any of them.
  EXPECT_TRUE(filesBelow(scratch.path()).empty());
}

TEST(VaultGeneration, EditsTouchAtMostTheAskedBlocksAndStayValid) {
  // Two generators with different seeds, so that the settings and the inbox get different ids.
  // Only the inbox is used, as a document without content.
  const Json inbox =
      testkit::genesisStates(testkit::Rng(1).uuid(), testkit::Rng(2).uuid(), "2026-01-05T08:00:00.000Z")
          .inbox;
  // blocks is the upper limit passed to editBlocks, not the exact number expected: "single
  // paragraph" asks for 2 and may come back with 1 or 2 touched.
  struct Case {
    const char* name;
    Json document;
    int blocks;
  };
  const std::vector<Case> cases = {
      {"note, one block", testkit::documentState(30, 11), 1},
      {"note, three blocks", testkit::documentState(30, 12), 3},
      {"meeting, two blocks", testkit::meetingNoteState(12, 13), 2},
      {"single paragraph", testkit::documentState(1, 14), 2},
      // Nothing to rewrite, tick or remove: only new paragraphs fit.
      {"empty document", inbox, 3},
  };
  for (const Case& c : cases) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      // A new generator for each run ties the edit to the seed in the trace, so a failure can be
      // repeated without the runs before it.
      testkit::Rng rng(seed);
      const Json edited = testkit::editBlocks(c.document, c.blocks, rng);
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      EXPECT_NO_THROW(validation::validateAggregate(edited));
      const int touched = blocksTouched(c.document, edited);
      // An edit that changes nothing would be valid too, so the lower limit is what proves that
      // something happened, on the empty document as well.
      EXPECT_GE(touched, 1);
      EXPECT_LE(touched, c.blocks);
      // blocksTouched does not see these members. updatedAt is among them: editBlocks leaves the
      // time alone.
      for (const char* member : {"id", "kind", "createdAt", "updatedAt", "extensions"})
        EXPECT_EQ(edited[member], c.document[member]) << member;
    }
  }
}

// Generates one document without edits, then changes its copy on disk to show two heads. There is
// no single state left to start an edit from, so reading it must fail instead of picking one.
TEST(VaultGeneration, CurrentDocumentNeedsASingleHead) {
  ScratchDirectory scratch;
  testkit::VaultGenerationOptions options = smallVault(scratch, "vault");
  options.documents = 1;
  options.editSaves = 0;
  const testkit::GeneratedVault generated = testkit::generateVault(options);
  const std::string path = options.vaultDirectory + "/documents/" + generated.documentIds.front() + ".json";

  Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
  // Kept as a value of its own because the next statement replaces the array it is read from.
  const Json head = copy["headRevisionHashes"][0];
  // The real head stays first, so a reader that simply took the first entry would succeed and fail
  // this test.
  copy.mutableObject().set("headRevisionHashes", Json::array({head, Json(std::string(64, 'a'))}));
  testkit::writeJsonFile(path, copy);
  expectFormatError(
      [&] { testkit::readCurrentDocument(options.vaultDirectory, generated.documentIds.front()); },
      "Materialized copy shows no single head");
}

}  // namespace
