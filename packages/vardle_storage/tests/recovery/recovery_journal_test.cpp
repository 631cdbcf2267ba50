/*
 * Checks that drafts of a document are kept as numbered files, one folder per document, and that
 * the newest is either read whole or refused, never quietly replaced by an older one. The tests
 * write through a journal, then damage files directly or put a failing file system beneath it, and
 * read back with latest or earlier. All journals of one fixture share its scratch folder and its
 * id counter, so file names can be predicted from the number of writes so far. The later tests
 * stop a write or a clear midway and check which draft is left as the newest.
 */
#include "vardle_storage/recovery/recovery_journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "filesystem_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

using storage_test::expectFormatError;
using storage_test::fileText;
using storage_test::ScratchDirectory;
using testkit::numberedId;

const std::string kJournalVault = numberedId(900);
const std::string kDoc = numberedId(1);
const std::string kOther = numberedId(2);
// The two heads differ in their first character, so their sorted order is plain: A before B.
const std::string kHeadA(64, 'a');
const std::string kHeadB(64, 'b');

Json document(const std::string& id, const std::string& title = "Notiz") {
  return testkit::smallDocument(id, {}, {}, title);
}

// Journals over one scratch folder, with draft ids counted from 1.
class RecoveryJournalTest : public ::testing::Test {
 public:
  // The base class leaves this method pure virtual. The empty body lets tests create the fixture
  // as an ordinary object, to get a fresh folder within a loop; the members are public for the
  // same reason.
  void TestBody() override {}
  // The id source keeps a pointer to the fixture, so a journal must not outlive it. Journals made
  // one after another go on counting where the last one stopped.
  RecoveryJournal journal(std::shared_ptr<FileSystem> files = FileSystem::posix(),
                          const std::string& vaultId = kJournalVault) {
    // The counter is raised before use, so the first draft gets numberedId(101).
    return RecoveryJournal(scratch_.path(), vaultId,
                           {[this] { return numberedId(100 + ++ids_); }, std::move(files)});
  }
  std::string folder(const std::string& id = kDoc) { return scratch_ / ("recovery/" + id); }
  // Directory listings come in no fixed order, hence the sort. The folder must exist, or the
  // iterator throws.
  std::vector<std::string> names(const std::string& id = kDoc) {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder(id)))
      result.push_back(entry.path().filename().string());
    std::sort(result.begin(), result.end());
    return result;
  }
  // The second number tells which write of the fixture made the draft, and it can differ from the
  // sequence once other documents are written too. Sequence 4 with id 4 gives "0000000000000004-",
  // then numberedId(104) and ".json".
  std::string draftPath(int sequence, int id) {
    // One byte is for the terminator, and the digits, dash and ending take 22, which leaves 57
    // characters for the id. Anything longer would be cut off without an error.
    char name[80];
    std::snprintf(name, sizeof name, "%016d-%s.json", sequence, numberedId(100 + id).c_str());
    return folder() + "/" + name;
  }
  // The stream creates a missing file but not a missing folder, and a failed open goes unnoticed,
  // so the folder has to be there first.
  void overwrite(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
  }

  ScratchDirectory scratch_;
  int ids_ = 0;
};

TEST_F(RecoveryJournalTest, DraftsAreNumberedAfterTheNewestAlsoWhenOlderOnesWereDeleted) {
  const RecoveryJournal drafts = journal();
  EXPECT_EQ(drafts.latest(kDoc), std::nullopt);
  // The heads are passed in descending order on purpose; the record read below must list them
  // sorted.
  for (int i = 1; i <= 3; ++i)
    drafts.write(document(kDoc, "v" + std::to_string(i)), {kHeadB, kHeadA});
  EXPECT_EQ(names(), (std::vector<std::string>{"0000000000000001-" + numberedId(101) + ".json",
                                               "0000000000000002-" + numberedId(102) + ".json",
                                               "0000000000000003-" + numberedId(103) + ".json"}));
  // With 1 and 2 gone, one draft is left. Numbering by count would give 2, while numbering after
  // the newest gives 4, which is what the next write must use.
  std::filesystem::remove(draftPath(1, 1));
  std::filesystem::remove(draftPath(2, 2));
  drafts.write(document(kDoc, "v4"), {});
  EXPECT_TRUE(std::filesystem::exists(draftPath(4, 4)));

  const Json record = json_reader::parse(fileText(draftPath(3, 3)));
  EXPECT_EQ(record["sequence"], Json(3));
  EXPECT_EQ(record["expectedHeads"], testkit::idArray({kHeadA, kHeadB}));
  // The hash is recomputed from the record as it was read from disk, so this covers the stored
  // bytes and not just the value in memory.
  EXPECT_EQ(record["journalHash"], Json(canonical::envelopeHash(record, "journalHash")));
  const std::vector<std::string> keys{"formatId",      "formatVersion", "vaultId", "documentId", "sequence",
                                      "expectedHeads", "stateHash",     "state",   "journalHash"};
  // The size is asserted first because the loop reads members by position. Their order in the file
  // is part of what is checked.
  ASSERT_EQ(record.asObject().size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(record.asObject().at(i).first, keys[i]);

  const std::optional<RecoveryDraft> newest = drafts.latest(kDoc);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->state, document(kDoc, "v4"));
  // The third draft had two heads and the fourth none, so an empty list shows that the heads come
  // from the same draft as the state.
  EXPECT_TRUE(newest->expectedHeads.empty());
  EXPECT_EQ(drafts.latest(kOther), std::nullopt);
}

TEST_F(RecoveryJournalTest, WriteRefusesBadInputAndKeepsEarlierDrafts) {
  const RecoveryJournal drafts = journal();
  drafts.write(document(kDoc), {kHeadA});
  expectFormatError(
      [&] {
        drafts.write(document(kDoc), {kHeadA, kHeadA});
      },
      vault_messages::kDuplicateRecoveryHead);
  expectFormatError([&] { drafts.write(testkit::aggregate("person", 3), {}); },
                    vault_messages::kRecoveryRequiresDocument);
  // Both refusals happen before a file is added; the one draft is from the valid write above.
  EXPECT_EQ(names().size(), 1u);
  EXPECT_EQ(drafts.latest(kDoc)->expectedHeads, std::vector<std::string>{kHeadA});
  // Joined to the recovery folder, this id would lead out of it. It is refused as a bad argument,
  // not reported as a document without drafts.
  EXPECT_THROW(drafts.latest("../" + kDoc), ArgumentError);
}

TEST_F(RecoveryJournalTest, OnlyTheNewestDraftCounts) {
  struct Case {
    const char* name;
    // Receives the path of the second draft. Each case must make latest fail although the first
    // draft is still sound.
    std::function<void(RecoveryJournalTest&, const std::string& newest)> damage;
    const char* message;
  };
  const std::vector<Case> cases{
      {"state edited by hand",
       [](RecoveryJournalTest& test, const std::string& newest) {
         // The replacement has the same length and leaves valid JSON, so only the stored hashes
         // can reveal it. If the title were not found, replace would throw and the case could not
         // pass unnoticed.
         std::string text = fileText(newest);
         text.replace(text.find("\"v2\""), 4, "\"v9\"");
         test.overwrite(newest, text);
       },
       vault_messages::kInvalidRecoveryDraft},
      {"copied from another document",
       [](RecoveryJournalTest& test, const std::string& newest) {
         const RecoveryJournal other = test.journal();
         other.write(document(kOther), {});
         const std::string copied = test.names(kOther).back();
         // Copying does not overwrite an existing file by default, so the old one goes first. The
         // copied draft is sound in itself but belongs to another document.
         std::filesystem::remove(newest);
         std::filesystem::copy_file(test.folder(kOther) + "/" + copied, newest);
       },
       vault_messages::kInvalidRecoveryDraft},
      {"another vault",
       [](RecoveryJournalTest& test, const std::string&) {
         // Nothing is damaged here: a draft with another vault id is written on top and becomes
         // the newest.
         test.journal(FileSystem::posix(), numberedId(901)).write(document(kDoc, "v3"), {});
       },
       vault_messages::kInvalidRecoveryDraft},
      {"truncated",
       [](RecoveryJournalTest& test, const std::string& newest) {
         // Forty characters end inside the record, so parsing fails. The message then comes from
         // the reader, and the case only asks for a FormatError.
         test.overwrite(newest, fileText(newest).substr(0, 40));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case starts the id counter at zero again, which is what makes draftPath(2,
    // 2) the path of "v2".
    RecoveryJournalTest test;
    const RecoveryJournal drafts = test.journal();
    drafts.write(document(kDoc, "v1"), {});
    drafts.write(document(kDoc, "v2"), {});
    c.damage(test, test.draftPath(2, 2));
    if (c.message) {
      expectFormatError([&] { drafts.latest(kDoc); }, c.message);
    } else {
      EXPECT_THROW(drafts.latest(kDoc), FormatError);
    }
  }
}

TEST_F(RecoveryJournalTest, EarlierDraftsAreSearchedNewestFirstPastDamagedOnesAndNeverTheNewest) {
  const RecoveryJournal drafts = journal();
  auto titled = [](const char* title) {
    return [title](const RecoveryDraft& draft) { return draft.state["data"]["title"] == Json(title); };
  };
  auto any = [](const RecoveryDraft&) { return true; };
  EXPECT_EQ(drafts.earlier(kDoc, any), std::nullopt);  // no folder
  drafts.write(document(kDoc, "v1"), {kHeadA});
  drafts.write(document(kDoc, "v2"), {kHeadB});
  // Only "v2" was written on head B, so the heads of a found draft tell which one was returned.
  drafts.write(document(kDoc, "v3"), {kHeadA});
  drafts.write(document(kDoc, "v4"), {kHeadA});
  std::string text = fileText(draftPath(3, 3));
  text.replace(text.find("\"v3\""), 4, "\"v9\"");
  overwrite(draftPath(3, 3), text);

  const auto found = drafts.earlier(kDoc, any);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->state["data"]["title"], Json("v2"));  // the damaged third is passed over
  EXPECT_EQ(found->expectedHeads, std::vector<std::string>{kHeadB});
  // The search for "v1" has to pass the damaged third draft and the second, which is sound but
  // does not match.
  EXPECT_EQ(drafts.earlier(kDoc, titled("v1"))->expectedHeads, std::vector<std::string>{kHeadA});
  EXPECT_EQ(drafts.earlier(kDoc, titled("v4")), std::nullopt);  // the newest is not earlier
  // The damaged draft does hold this title. It is still not found, because a draft that fails its
  // check never counts as a match.
  EXPECT_EQ(drafts.earlier(kDoc, titled("v9")), std::nullopt);
  EXPECT_EQ(drafts.latest(kDoc)->state["data"]["title"], Json("v4"));
}

TEST_F(RecoveryJournalTest, TemporaryFilesAreIgnoredAndClearRemovesThem) {
  const RecoveryJournal drafts = journal();
  drafts.clear(kDoc);  // nothing to clear
  std::filesystem::create_directories(folder());
  // The number 9 is higher than any draft's. If temporary files counted, the next draft would be
  // number 10, but it has to be number 1.
  overwrite(folder() + "/0000000000000009-" + numberedId(7) + ".tmp", "{");
  EXPECT_EQ(drafts.latest(kDoc), std::nullopt);
  drafts.write(document(kDoc), {});
  EXPECT_TRUE(std::filesystem::exists(draftPath(1, 1)));
  drafts.clear(kDoc);
  // The document's whole folder goes, with the temporary file in it, while the recovery folder
  // above it stays.
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_TRUE(std::filesystem::exists(scratch_ / "recovery"));
}

// A power cut at every changing step of a write: afterwards the newest draft
// is always whole, the new one or the one before.
TEST(RecoveryJournalPowerCut, TheNewestDraftIsWholeAfterACutAtAnyStep) {
  for (int cut = 0;; ++cut) {
    SCOPED_TRACE(cut);
    RecoveryJournalTest test;
    // Written through the real file system before the faulty one exists, so there is always an
    // earlier whole draft to fall back on.
    test.journal().write(document(kDoc, "v1"), {});
    auto files = std::make_shared<testkit::FaultyFileSystem>(test.scratch_.path());
    const RecoveryJournal drafts = test.journal(files);
    // Set after the journal is made and just before the write, so the steps counted are those of
    // this write.
    files->cutPowerAfter(cut);
    bool completed = false;
    // Only the power cut is caught. Any other exception leaves the test and fails it.
    try {
      drafts.write(document(kDoc, "v2"), {});
      completed = true;
    } catch (const testkit::PowerCut&) {
    }
    // The power also fails right after a write that completed.
    files->restoreAfterPowerCut();
    // Read through the same file system, which therefore has to be restored first.
    const Json state = drafts.latest(kDoc)->state;
    EXPECT_TRUE(state == document(kDoc, "v1") || state == document(kDoc, "v2"));
    // A write that returned has promised to last, so the old draft is no longer an acceptable
    // result. This is also the way out of the loop, with 50 as the limit if no write ever
    // completes.
    if (completed) {
      EXPECT_EQ(state, document(kDoc, "v2"));
      break;
    }
    ASSERT_LT(cut, 50);
  }
}

// The real file system, except that a draft read back before its rename
// carries another journal hash, as a device that kept other bytes would give.
class TamperedReadBack final : public testkit::ForwardingFileSystem {
 public:
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    std::optional<std::string> bytes = target().readRegularFile(path, maxBytes);
    if (!bytes || !path.ends_with(".tmp")) return bytes;
    // Finds the key, the colon after it and the quote that opens the value; one further is the
    // first digit of the hash. A digit "0" becomes "1" and any other becomes "0", so the hash
    // always changes.
    const std::size_t key = bytes->find("\"journalHash\"");
    const std::size_t digit = bytes->find('"', bytes->find(':', key)) + 1;
    (*bytes)[digit] = (*bytes)[digit] == '0' ? '1' : '0';
    return bytes;
  }
};

// The journal's refusals keep every earlier draft: a draft whose read-back
// does not verify is never renamed into place, and a draft that names
// another object is refused, not used.
TEST_F(RecoveryJournalTest, RefusalsKeepEveryDraft) {
  journal().write(document(kDoc, "v1"), {});
  const RecoveryJournal tampered = journal(std::make_shared<TamperedReadBack>());
  expectFormatError([&] { tampered.write(document(kDoc, "v2"), {}); },
                    vault_messages::kRecoveryVerificationFailed);
  // Read through a journal on the real file system, so the altered read-back plays no part in this
  // result.
  EXPECT_EQ(journal().latest(kDoc)->state, document(kDoc, "v1"));

  // A sound draft filed under this document that holds another one's state.
  journal().write(document(kOther, "fremd"), {});
  Json foreign = json_reader::parse(fileText(folder(kOther) + "/" + names(kOther).front()));
  foreign.mutableObject().set("documentId", Json(kDoc));
  // Must come after the document id is set. With the old hash the draft would be refused as
  // invalid, and the check for another object's state would not be reached.
  foreign.mutableObject().set("journalHash", Json(canonical::envelopeHash(foreign, "journalHash")));
  // Number 9 makes this the newest draft of the document, so latest has to judge it and may not go
  // back to "v1".
  overwrite(draftPath(9, 99), json_text::pretty(foreign));
  expectFormatError([&] { (void)journal().latest(kDoc); }, vault_messages::kRecoveryDraftOfAnotherObject);
  EXPECT_TRUE(std::filesystem::exists(draftPath(9, 99)));
  EXPECT_EQ(journal().latest(kOther)->state, document(kOther, "fremd"));
}

// A clear that stops after any number of removals (a killed program, a
// failing device) leaves the newest draft as the newest, whatever order the
// folder lists its entries in: an older draft never takes its place.
TEST_F(RecoveryJournalTest, AClearThatStopsHalfWayLeavesTheNewestDraft) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    // Removes what the failed clear of the pass before left behind; in the first pass it removes
    // the draft above and the foreign one.
    journal().clear(kDoc);
    for (const char* title : {"v1", "v2", "v3"})
      journal().write(document(kDoc, title), {kHeadA});
    overwrite(folder() + "/0000000000000009-" + numberedId(7) + ".tmp", "{");  // a write cut off
    // The folder holds four files: three drafts and a temporary one. Failing the first, second or
    // third removal stops the clear after none, one or two files are gone.
    auto faulty = std::make_shared<testkit::FaultyFileSystem>(scratch_.path());
    faulty->failCall(testkit::FaultyFileSystem::Call::remove, failing, EIO);
    EXPECT_THROW(journal(std::make_shared<testkit::DescendingListing>(faulty)).clear(kDoc), FileSystemError);
    EXPECT_EQ(journal().latest(kDoc)->state, document(kDoc, "v3"));
  }
  journal(std::make_shared<testkit::DescendingListing>()).clear(kDoc);
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(RecoveryJournalTest, AFailedWriteLeavesTheEarlierDrafts) {
  auto files = std::make_shared<testkit::FaultyFileSystem>(scratch_.path());
  const RecoveryJournal drafts = journal(files);
  drafts.write(document(kDoc, "v1"), {});
  // Armed only after "v1" is in place, so the rename that fails is the one that would have put
  // "v2" there.
  files->failCall(testkit::FaultyFileSystem::Call::rename, 1, EIO);
  EXPECT_THROW(drafts.write(document(kDoc, "v2"), {}), FileSystemError);
  EXPECT_EQ(drafts.latest(kDoc)->state, document(kDoc, "v1"));
}

}  // namespace
}  // namespace vardle
