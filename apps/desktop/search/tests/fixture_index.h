/*
 * Commits six small documents to a vault in a scratch directory, runs one full index build over
 * them, and hands out search index objects that read the resulting file. The id constants tie the
 * pieces together: links inside the documents use them as targets, and tests compare hits against
 * them. The commits have to come before the build, because the build is what carries them into the
 * index file. The suite class at the end keeps one such fixture alive for a whole test suite, so
 * its cases share the files on disk but can each open an index object of their own.
 */
#pragma once

// A small vault written with real hashes and the search index built from it
// by the real full build: a target document with two sources (an embed and
// a reference to one of its blocks), and mentions of a person's name in a
// block that links the person, in one that does not, and in a title.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_search/search_index_state.h"
#include "vardle_index/index_build.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/held_work.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/event_loop.h"

namespace qavro::search::fixture {

using vardle::Json;
namespace testkit = vardle::testkit;

// Documents, blocks and runs draw from one number space, so each n may be used once. Blocks and
// runs follow their document's number: document 3 has block 301 and run 302, and fixtureId(301) is
// numberedId(40301).
inline std::string fixtureId(int n) { return testkit::numberedId(40000 + n); }

inline const std::string kTarget = fixtureId(1);
inline const std::string kTargetBlock = fixtureId(101);
inline const std::string kEmbedSource = fixtureId(2);
inline const std::string kEmbedBlock = fixtureId(201);
inline const std::string kReferenceSource = fixtureId(3);
inline const std::string kReferenceBlock = fixtureId(301);
// Used only as a link target; the constructor commits no document under this id.
inline const std::string kPerson = fixtureId(9);
inline const std::string kUnlinkedMention = fixtureId(4);
inline const std::string kUnlinkedBlock = fixtureId(401);
inline const std::string kLinkedMention = fixtureId(5);
inline const std::string kLinkedBlock = fixtureId(501);
inline const std::string kTitleMention = fixtureId(6);
// The constructor spells this name out in its texts, so a change here has to be repeated there.
inline const std::string kPersonName = "Klara Becker";

// Every block passed in becomes a root, in the given order, so documents built here have no nested
// blocks. Each block must carry a string "id".
inline Json fixtureDocument(const std::string& id, const std::string& title,
                            const std::vector<Json>& blocks) {
  std::vector<std::string> roots;
  for (const Json& block : blocks)
    roots.push_back(block["id"].asString());
  // The root list and the block map come from the same vector, so no root can point to a block
  // that is absent.
  Json data = testkit::noteData(testkit::idArray(roots), testkit::blockMap(blocks));
  data.mutableObject().set("title", title);
  return testkit::aggregateEnvelope(id, "document", std::move(data));
}

class FixtureIndex {
 public:
  // The vault folder and the index folder are siblings under the scratch path, which keeps index
  // files out of the vault.
  FixtureIndex() : vault_(scratch_.path() + "/vault") {
    using testkit::blockWithRuns;
    using testkit::textRun;
    commit(
        fixtureDocument(kTarget, "Zieldokument", {testkit::paragraphBlock(kTargetBlock, "Der Zielblock")}));
    // This embed names the whole target document and has no text runs of its own.
    commit(fixtureDocument(
        kEmbedSource, "Einbettende Quelle",
        {blockWithRuns(
            kEmbedBlock, "reference_embed",
            Json::object({{"targetId", kTarget}, {"targetKind", "document"}, {"fallbackLabel", "Ziel"}}),
            Json::array())}));
    // The link goes to the target's block, not to the target document, so the two sources cover
    // both target kinds.
    commit(fixtureDocument(
        kReferenceSource, "Verweisende Quelle",
        {blockWithRuns(kReferenceBlock, "paragraph", Json::object(),
                       Json::array({textRun("Siehe "), testkit::referenceRun({.id = fixtureId(302),
                                                                              .targetId = kTargetBlock,
                                                                              .targetKind = "block"})}))}));
    // The name is plain text here, with no reference to the person anywhere in the document.
    commit(fixtureDocument(kUnlinkedMention, "Besprechung",
                           {testkit::paragraphBlock(kUnlinkedBlock, "Gespräch mit Klara Becker heute")}));
    // Name and person reference sit in the same block, the counterpart to the unlinked mention
    // above.
    commit(fixtureDocument(kLinkedMention, "Verknüpft",
                           {blockWithRuns(kLinkedBlock, "paragraph", Json::object(),
                                          Json::array({textRun("Klara Becker kommt, "),
                                                       testkit::referenceRun({.id = fixtureId(502),
                                                                              .targetId = kPerson,
                                                                              .targetKind = "person"})}))}));
    // The body does not contain the name, so a hit for it in this document can only come from the
    // title.
    commit(fixtureDocument(kTitleMention, "Klara Becker Notizen",
                           {testkit::paragraphBlock(fixtureId(601), "Nichts weiter")}));
    // Must stay after the last commit; a document added below this call would be in the vault but
    // not in the index.
    vardle::search_index::rebuildSearchIndex(vault_.directory(), indexFolder(), true, std::nullopt, nullptr,
                                             {});
  }

  std::string indexFolder() const { return scratch_.path() + "/index"; }
  std::string indexFile() const { return indexFolder() + "/" + vardle::search_index::kPreparedIndexFile; }
  const std::string& vaultDirectory() const { return vault_.directory(); }

  // A new index object over the built file whose answers wait in `replies`.
  SharedSearchIndex background(vardle::testkit::HeldWork& replies) const {
    // The deleter does nothing because the caller owns `replies`. It must therefore outlive the
    // index object, and tests close that index before `replies` goes out of scope.
    auto target = std::shared_ptr<vardle::testkit::HeldWork>(&replies, [](vardle::testkit::HeldWork*) {});
    return std::make_shared<vardle::search_index::SearchIndex>(
        indexFile(), vardle::db::OpenMode::existing,
        vardle::search_index::SearchIndex::InBackground{.replies = vardle::worker::Executor(target)});
  }

  // A new index object over the built file, answering on the calling thread.
  SharedSearchIndex open() const {
    return std::make_shared<vardle::search_index::SearchIndex>(
        indexFile(), vardle::db::OpenMode::existing, vardle::search_index::SearchIndex::InCallingThread{});
  }

 private:
  // Each call commits a single revision, so the documents arrive as separate commits.
  void commit(const Json& state) { vault_.commit({testkit::snapshotRevision(state, {}, vault_.author())}); }
  // Declared before vault_, whose initializer uses its path; swapping the two would read an
  // unconstructed member.
  testkit::ScratchDirectory scratch_;
  testkit::VaultFolder vault_;
};

// A test suite whose cases share one built index (the build is the slow part).
class FixtureIndexSuite : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first case of a suite, so each suite derived from this
  // class gets a freshly built fixture.
  static void SetUpTestSuite() { shared() = std::make_unique<FixtureIndex>(); }
  // Releases the fixture with its suite instead of holding it until the process ends.
  static void TearDownTestSuite() { shared().reset(); }
  // Valid only between suite set-up and tear-down; outside that span the pointer is null.
  static FixtureIndex& fixture() { return *shared(); }

 private:
  // A function-local static needs no definition outside the header. It is returned by reference so
  // that set-up and tear-down can replace the pointer itself.
  static std::unique_ptr<FixtureIndex>& shared() {
    static std::unique_ptr<FixtureIndex> index;
    return index;
  }
};

}  // namespace qavro::search::fixture
