// The single cases of both updates: declines that leave the published file
// as it was, the limits on changes, cancellation, the timing line and the
// index folder inside the vault.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "update/edited_vault.h"
#include "vardle_domain/errors.h"
#include "vardle_index/index_update.h"
#include "vardle_storage/vault_error.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::index_update_test {
namespace {

namespace fs = std::filesystem;
using search_index::IndexUpdateInput;
using search_index::IndexUpdateSources;

// A vault with a published index of it in `folder`.
struct PublishedVault {
  explicit PublishedVault(std::uint64_t seed = 7) : vault(seed) {
    buildAndPublish(vault.directory(), folder);
  }

  std::string file() const { return folder + "/search.sqlite"; }
  std::shared_ptr<VaultGraph> graph() const { return testkit::openGraph(vault.directory()); }

  std::optional<search_index::IndexBuildReport> inPlace(const IndexUpdateSources& sources = {}) {
    // The graph is opened anew, so it includes the changes made since the last call. The temporary
    // pointer lives until the full expression ends, which keeps the graph alive through the
    // update.
    return search_index::updateSearchIndexInPlace(vault.directory(), folder, *graph(), std::nullopt, sources);
  }
  std::optional<search_index::IndexBuildReport> copied(const IndexUpdateSources& sources = {}) {
    const std::shared_ptr<VaultGraph> opened = graph();
    const std::optional<CancelToken> none;
    // canonical resolves links and throws when the folder is missing. The copying update is given
    // this resolved path, where inPlace passes the folder as it stands.
    const std::string resolved = fs::canonical(folder).string();
    return search_index::updateSearchIndexCopy({vault.directory(), resolved, *opened, none, nullptr},
                                               sources);
  }
  void spoil(const std::string& sql) const {
    db::Connection connection(file(), db::OpenMode::existing);
    connection.execute(sql);
  }

  EditedVault vault;
  testkit::ScratchDirectory scratch;
  std::string folder = scratch / "index";
};

// Where the copying update puts its result, next to the published file. Its absence after a
// decline or a cancellation shows that no partial copy stayed behind.
std::string prepared(const PublishedVault& published) {
  return published.folder + "/" + search_index::kPreparedIndexFile;
}

struct DeclineCase {
  const char* name;
  std::function<void(PublishedVault&)> make;
};

TEST(IndexUpdateCases, EachDeclineLeavesThePublishedFileAsItWas) {
  const std::vector<DeclineCase> cases{
      {"another vault",
       [](PublishedVault& p) { p.spoil("UPDATE index_meta SET value = 'x' WHERE meta_key = 'vault_id'"); }},
      {"parser version 2",
       [](PublishedVault& p) {
         p.spoil(
             "INSERT INTO indexed_extraction_jobs (document_id, block_id, asset_hash, status, "
             "parser_version, pages) "
             "VALUES ('d', 'b', 'h', 'ready', 2, 0)");
       }},
      {"malformed definitions",
       [](PublishedVault& p) {
         p.spoil(
             "DELETE FROM index_meta WHERE meta_key = 'alias_definitions_digest'; UPDATE index_meta SET "
             "value "
             "= '{' WHERE meta_key = 'alias_definitions'");
       }},
      {"another schema version", [](PublishedVault& p) { p.spoil("PRAGMA user_version = 21"); }},
      {"damaged file",
       [](PublishedVault& p) {
         const std::string bytes = index_test::fileBytes(p.file());
         // The first 100 bytes, SQLite's database header, stay, and the rest is overwritten at
         // equal length: a file of 4096 bytes keeps 100 and gets 3996 of filler. By its header it
         // is still a database, so the damage shows only when its pages are read.
         index_test::writeBytes(p.file(), bytes.substr(0, 100) + std::string(bytes.size() - 100, '\x5a'));
       }},
      {"a changed term",
       [](PublishedVault& p) {
         // This adds a term to the vault and leaves the index file untouched, so the decline has
         // to come from comparing the two.
         search_test::SearchTerm term{.id = p.vault.newId(), .name = "Neu"};
         p.vault.add(term.id, search_test::searchTermAggregate(term));
       }},
  };
  for (const DeclineCase& decline : cases) {
    // Fresh for each case, so that one spoiled index cannot cause the decline of the next. The
    // batch is limited to documents, which an update can take in, and so leaves make as the reason
    // to decline.
    PublishedVault published;
    published.vault.randomBatch(2, false);  // documents changed besides
    decline.make(published);
    // Read after make, since several cases alter the file themselves. A decline is an empty
    // optional, not an exception, and must leave these bytes.
    const std::string before = index_test::fileBytes(published.file());
    EXPECT_FALSE(published.inPlace()) << decline.name;
    EXPECT_FALSE(published.copied()) << decline.name;
    EXPECT_EQ(index_test::fileBytes(published.file()), before) << decline.name;
    EXPECT_FALSE(fs::exists(prepared(published))) << decline.name;
  }
}

TEST(IndexUpdateCases, NoChangeAnswersZeroCountsAndTheCopyIsMadeAnyway) {
  PublishedVault published;
  const auto report = published.inPlace();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report,
            (search_index::IndexBuildReport{.changedIds = std::vector<std::string>{}, .inPlace = true}));
  const auto copied = published.copied();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, search_index::IndexBuildReport{});
  EXPECT_EQ(index_build_test::quickCheck(prepared(published)), "ok");
}

TEST(IndexUpdateCases, AConflictedDocumentLosesItsRowsAndCountsAsSkipped) {
  PublishedVault published;
  const std::string id = published.vault.liveDocuments().front();
  published.vault.conflictAt(id);
  const auto report = published.inPlace();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->skipped, 1);
  EXPECT_EQ(report->documents, 0);
  EXPECT_EQ(*report->changedIds, std::vector<std::string>{id});
  const auto count = [&](const std::string& sql) {
    // Returns the number the query selects, so head_count can be read the same way as a count. The
    // 2 expected there stands for the two revisions that conflictAt leaves as heads.
    return index_build_test::countRows(published.file(), sql);
  };
  EXPECT_EQ(count("SELECT count(*) FROM indexed_documents WHERE document_id = '" + id + "'"), 0);
  EXPECT_EQ(count("SELECT head_count FROM indexed_conflicts WHERE object_id = '" + id + "'"), 2);
}

// Commits `documents` new documents to the vault, 100 to a transaction.
void addDocuments(PublishedVault& published, int documents) {
  index_build_test::commitDocuments(published.vault.folder(), documents);
}

TEST(IndexUpdateCases, AtMost2000ChangesInPlaceAnd500OnTheCopy) {
  PublishedVault published;
  const std::string before = published.scratch / "before";
  fs::copy(published.folder, before, fs::copy_options::recursive);
  addDocuments(published, 500);
  // The copy leaves the published index as it is, so these 500 documents stay outstanding and the
  // following ones add to them: 500 + 1 = 501, then 501 + 1499 = 2000.
  const auto copied = published.copied();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->documents, 500);
  fs::remove(prepared(published));

  addDocuments(published, 1);  // 501
  EXPECT_FALSE(published.copied());
  addDocuments(published, 1499);  // 2000
  // Saved before the update in place, so this index still lacks the 2000 documents. The update
  // brings published.folder up to date, and against that one document more would count as 1, not
  // 2001.
  const std::string twoThousand = published.scratch / "two-thousand";
  fs::copy(published.folder, twoThousand, fs::copy_options::recursive);
  const auto report = published.inPlace();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->documents, 2000);
  EXPECT_EQ(report->changedIds->size(), 2000u);

  addDocuments(published, 1);  // 2001 since the copy
  fs::remove_all(published.folder);
  fs::rename(twoThousand, published.folder);
  EXPECT_FALSE(published.inPlace());
}

TEST(IndexUpdateCases, ACancelMarkerDuringTheObjectsLeavesTheFileAndFails) {
  PublishedVault published;
  published.vault.randomBatch(4, false);
  // Three new documents make sure of a second object step, where the marker is written, whatever
  // the random batch does.
  addDocuments(published, 3);
  const std::string marker = published.scratch / "cancel";
  const std::string before = index_test::fileBytes(published.file());
  int objects = 0;
  IndexUpdateSources sources;
  sources.atStep = [&](std::string_view step) {
    // The marker appears at the second object, with the update under way, so the cancellation has
    // to leave the file unchanged in the middle of the work and not merely refuse to start.
    if (step == "object" && ++objects == 2) index_test::writeBytes(marker, "x");
  };
  const std::optional<CancelToken> token =
      search_index::buildCancelToken(marker, index_build_test::testSources());
  const std::shared_ptr<VaultGraph> graph = published.graph();
  try {
    search_index::updateSearchIndexInPlace(published.vault.directory(), published.folder, *graph, token,
                                           sources);
    ADD_FAILURE() << "not cancelled";
  } catch (const VaultError& failure) {
    // Cancellation is a failure with a kind of its own, which tells it from a decline, where an
    // empty optional is returned.
    EXPECT_EQ(failure.kind(), VaultErrorKind::cancelled);
  }
  EXPECT_EQ(index_test::fileBytes(published.file()), before);

  // Without the marker the copy can start, and with the counter back at 0 it meets the same
  // cancellation at its second object.
  fs::remove(marker);
  objects = 0;
  const std::string resolved = fs::canonical(published.folder).string();
  EXPECT_THROW(search_index::updateSearchIndexCopy(
                   {published.vault.directory(), resolved, *graph, token, nullptr}, sources),
               VaultError);
  EXPECT_FALSE(fs::exists(prepared(published)));
}

TEST(IndexUpdateCases, TheTimingLineOnlyForAnUpdateWithChanges) {
  PublishedVault published;
  std::vector<std::string> lines;
  IndexUpdateSources sources;
  sources.timing = true;
  sources.timingSink = [&](const std::string& line) { lines.push_back(line); };
  ASSERT_TRUE(published.inPlace(sources));
  EXPECT_TRUE(lines.empty());
  published.vault.randomBatch(3, false);
  ASSERT_TRUE(published.inPlace(sources));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines.front().starts_with("index_in_place changed=")) << lines.front();
  for (const char* stage : {" meta=", " versions=", " changed=", " words=", " vocabBefore=", " matcher=",
                            " rows=", " graphTables=", " vocabAfter=", " commit="})
    EXPECT_NE(lines.front().find(stage), std::string::npos) << stage;
  // A schema version the update declines, this time with a document batch on top: timing is still
  // switched on, but the count of lines stays at 1.
  published.spoil("PRAGMA user_version = 21");
  published.vault.randomBatch(1, false);
  EXPECT_FALSE(published.inPlace(sources));
  EXPECT_EQ(lines.size(), 1u);
}

TEST(IndexUpdateCases, ADocumentThatCannotBeIndexedIsSkippedWithItsHeadsAndNotMetAgain) {
  PublishedVault published;
  const std::string id = published.vault.newId();
  published.vault.add(id, testkit::smallDocument(id, {}, {}, "Kaputt"));
  // One graph serves both updates, because the spoiled state exists only in this object. inPlace
  // would open another, read the intact title from the vault and index the document.
  const std::shared_ptr<VaultGraph> graph = published.graph();
  // The stored state as a newer writer might have left it: a title of
  // another type, which indexing refuses.
  const RevisionStatePtr head = graph->heads(id).front();
  const Json spoiled = testkit::withDataMember(head->state(), "title", Json(5));
  head->releaseWith([spoiled] { return spoiled; });
  std::vector<std::string> logged;
  IndexUpdateSources sources;
  sources.log = [&](const std::string& line) { logged.push_back(line); };
  const auto report = search_index::updateSearchIndexInPlace(published.vault.directory(), published.folder,
                                                             *graph, std::nullopt, sources);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->skipped, 1);
  EXPECT_EQ(report->documents, 0);
  EXPECT_EQ(*report->changedIds, std::vector<std::string>{id});
  const auto count = [&](const std::string& sql) {
    return index_build_test::countRows(published.file(), sql);
  };
  // The head is recorded although the document is not. That is what lets the second update find
  // nothing changed, where otherwise it would meet and skip the same document again.
  EXPECT_EQ(count("SELECT count(*) FROM indexed_revision_heads WHERE object_id = '" + id + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM indexed_documents WHERE document_id = '" + id + "'"), 0);
  const auto again = search_index::updateSearchIndexInPlace(published.vault.directory(), published.folder,
                                                            *graph, std::nullopt, sources);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->changedIds->empty());
}

TEST(IndexUpdateCases, NoOtherWriterCommitsBetweenTheCountsAndTheCommit) {
  PublishedVault published;
  published.vault.randomBatch(3, false);
  std::vector<int> refusals;
  IndexUpdateSources sources;
  sources.atStep = [&](std::string_view step) {
    if (step != "words" && step != "object" && step != "graphTables") return;
    db::Connection other(published.file(), db::OpenMode::existing);
    try {
      // BEGIN IMMEDIATE asks for the write lock at once, without writing anything. If it is
      // granted, ROLLBACK gives it back and the 0 pushed below fails the comparison with 5.
      other.execute("BEGIN IMMEDIATE");
      other.execute("ROLLBACK");
      refusals.push_back(0);
    } catch (const db::SqliteError& failure) {
      refusals.push_back(failure.code());
    }
  };
  ASSERT_TRUE(published.inPlace(sources));
  ASSERT_FALSE(refusals.empty());
  for (int code : refusals)
    EXPECT_EQ(code, 5);  // SQLITE_BUSY: the update holds the write lock
}

TEST(IndexUpdateCases, TransactionsAnywhereInTheGraphsOrderAreFound) {
  PublishedVault published;
  const std::vector<std::string> live = published.vault.liveDocuments();
  published.vault.editInEarlyTransaction(live.front());
  published.vault.randomBatch(2, false);
  // Both early transactions have ids that sort before those already applied, with ordinary edits
  // in between. An update that looked only past the last applied id would miss them, and the
  // changed ids and the oracle would show it.
  published.vault.editInEarlyTransaction(live.back());
  const auto report = published.inPlace();
  ASSERT_TRUE(report);
  const std::set<std::string> changed(report->changedIds->begin(), report->changedIds->end());
  EXPECT_TRUE(changed.contains(live.front()));
  EXPECT_TRUE(changed.contains(live.back()));
  const std::string oracle = published.scratch / "oracle";
  index_build_test::rebuildSearchIndex(published.vault.directory(), oracle, false, std::nullopt, nullptr,
                                       index_build_test::testSources());
  // Contents are compared and not bytes, since a file updated in place may be laid out differently
  // from a new one. The oracle is not published, hence its prepared name.
  EXPECT_EQ(indexContents(published.file()), indexContents(oracle + "/" + search_index::kPreparedIndexFile));
}

TEST(IndexUpdateCases, AnIncompleteGraphIsNotUpdated) {
  PublishedVault published;
  published.vault.randomBatch(2, false);
  index_test::writeBytes(
      published.vault.folder().looseDirectory() + "/ffffffff-0000-4000-8000-000000000001.json",
      "{ not a transaction");
  const std::shared_ptr<VaultGraph> graph = published.graph();
  // Checked first, so that the decline below is known to meet an incomplete graph. The batch is
  // there to leave changes waiting, as an update that finds none still returns a report.
  ASSERT_TRUE(graph->isIncomplete());
  const std::string before = index_test::fileBytes(published.file());
  EXPECT_FALSE(search_index::updateSearchIndexInPlace(published.vault.directory(), published.folder, *graph,
                                                      std::nullopt, {}));
  EXPECT_EQ(index_test::fileBytes(published.file()), before);
}

TEST(IndexUpdateCases, AnIndexFolderLinkedIntoTheVaultFails) {
  PublishedVault published;
  const std::string inside = published.vault.directory() + "/index";
  fs::create_directories(inside);
  // The link's own path lies outside the vault; only following it leads to the index folder
  // within.
  const std::string link = published.scratch / "link";
  fs::create_directory_symlink(inside, link);
  try {
    search_index::updateSearchIndexInPlace(published.vault.directory(), link, *published.graph(),
                                           std::nullopt, {});
    ADD_FAILURE() << "no failure";
  } catch (const FileSystemError& failure) {
    EXPECT_EQ(std::string(failure.what()).find(search_index::kIndexOutsideVault) != std::string::npos, true);
  }
  // A missing folder is a decline and not an exception, unlike the linked one above.
  EXPECT_FALSE(search_index::updateSearchIndexInPlace(
      published.vault.directory(), published.scratch / "missing", *published.graph(), std::nullopt, {}));
}

}  // namespace
}  // namespace vardle::index_update_test
