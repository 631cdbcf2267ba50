// Hand edits of materialized copies: found, adopted, discarded, repaired.

#include "vardle_storage/recovery/mirror_edits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "recovery_test_support.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/faulty_file_system.h"

namespace vardle {
namespace {

using storage_test::expectFormatError;
using storage_test::fileText;
using storage_test::ScratchDirectory;
using storage_test::titled;
using storage_test::TwoReplicas;
using testkit::numberedId;

const std::string kMirrorX = numberedId(601);
const std::string kMirrorY = numberedId(602);
// The stamp has seventeen digits, date and time down to the millisecond, and stands at the epoch
// because the test clock never moves. Tests can therefore name the first backup of X exactly; a
// second one with other bytes gets a suffix before ".bak".
const std::string kBackupName = kMirrorX + ".json.19700101000000000.bak";

// The copy at `path` with its state's title changed (and, optionally, its
// kind).
std::string editedRecord(const std::string& path, const std::string& title, const char* kind = nullptr) {
  // Only the state is replaced; each other member of the record stays as it was parsed, as it
  // would when someone edits the file in a text editor. The file at the path must be JSON, so
  // build the edit before writing broken text there.
  Json record = json_reader::parse(fileText(path));
  Json state = testkit::withDataMember(record["state"], "title", Json(title));
  if (kind) state = testkit::withMember(std::move(state), "kind", Json(kind));
  return json_text::compact(testkit::withMember(std::move(record), "state", std::move(state)));
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line of a test already reads the new bytes. Old content is cut off first.
void overwrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

class MirrorEdits : public ::testing::Test {
 protected:
  MirrorEdits() { vault_.create({titled(kMirrorX, "saved"), titled(kMirrorY, "other")}); }

  std::string copyOf(const std::string& id) const { return vault_.vault() + "/documents/" + id + ".json"; }
  // Nothing creates this folder in advance. The link test counts on that when it checks that a
  // repair without a backup leaves no such folder.
  std::string backups() const { return vault_.scratch() / "mirror-edits"; }
  // The copy of X with its state's title changed (and, optionally, its kind).
  std::string editedCopy(const std::string& title, const char* kind = nullptr) {
    return editedRecord(copyOf(kMirrorX), title, kind);
  }

  // The graph is asked for anew on each call, so a check after a commit, an adoption or a discard
  // compares the copies with the history as it stands then.
  std::vector<ModifiedMirror> modified() const {
    return mirror_edits::findModifiedMirrors(vault_.vault(), *vault_.graph(), *vardle::FileSystem::posix());
  }

  TwoReplicas vault_;
};

TEST_F(MirrorEdits, AHandEditIsFoundAndBlocksTheNextCommit) {
  // Untouched copies must give no finding; otherwise the single finding below would not prove that
  // the edit caused it.
  EXPECT_TRUE(modified().empty());
  overwrite(copyOf(kMirrorX), editedCopy("by hand"));
  // Files the graph does not know, or not named like a copy, are left alone.
  overwrite(copyOf(numberedId(699)), "{}");
  // Y is known to the graph, so only the form of this name, with its leading dot and other ending,
  // can keep the file out of the result.
  overwrite(vault_.vault() + "/documents/." + kMirrorY + ".tmp", "{}");

  const std::vector<ModifiedMirror> found = modified();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].objectId, kMirrorX);
  EXPECT_EQ(found[0].folder, "documents");
  // The finding carries the state read from the edited copy, not the one saved in history, which
  // is still titled "saved".
  EXPECT_EQ(found[0].state["data"]["title"], Json("by hand"));

  // Counted before the refused commit, so that the comparison below shows the refusal comes before
  // anything is added to history.
  const std::size_t before = vault_.transactionCount();
  expectFormatError([&] { vault_.commit(vault_.a(), {titled(kMirrorX, "next")}); },
                    vault_messages::kMaterializedDiffersFromHistory);
  EXPECT_EQ(vault_.transactionCount(), before);
  EXPECT_EQ(fileText(copyOf(numberedId(699))), "{}");
}

TEST_F(MirrorEdits, AdoptingCommitsTheEditAfterABackup) {
  // The text is built from the intact copy and kept, because the backup is later compared with it
  // byte for byte.
  const std::string edit = editedCopy("by hand");
  overwrite(copyOf(kMirrorX), edit);
  // Taken before the adoption, since these heads must become the parents of the new revision: the
  // edit is laid on top of history and replaces none of it.
  const std::vector<std::string> before = vault_.heads(kMirrorX);
  vault_.a().beginWrite().adoptMirrorEdit(kMirrorX, backups());

  const RevisionStatePtr head = vault_.graph()->heads(kMirrorX).front();
  EXPECT_EQ(head->revision()["parents"], testkit::idArray(before));
  EXPECT_EQ(head->state()["data"]["title"], Json("by hand"));
  EXPECT_EQ(fileText(backups() + "/" + kBackupName), edit);
  EXPECT_TRUE(modified().empty());                        // the copy is a record of history again
  vault_.commit(vault_.a(), {titled(kMirrorX, "next")});  // and no longer blocks commits
}

TEST_F(MirrorEdits, AdoptionRefusals) {
  // The edit still parses and names the same object, but its state changes from a document to a
  // person, which adoption refuses with a message of its own.
  overwrite(copyOf(kMirrorX), editedCopy("person now", "person"));
  expectFormatError([&] { vault_.a().beginWrite().adoptMirrorEdit(kMirrorX, backups()); },
                    vault_messages::kEditChangedKind);
  overwrite(copyOf(kMirrorX), "{ not json");
  ASSERT_EQ(modified().size(), 1u);
  // Text that does not parse is still reported as a modified copy, with a null state. Code that
  // uses a finding must check for that before it reads members of the state.
  EXPECT_TRUE(modified()[0].state.isNull());
  expectFormatError([&] { vault_.a().beginWrite().adoptMirrorEdit(kMirrorX, backups()); },
                    vault_messages::kNotAHandEdit);
  // Y was never edited. Adoption gives the same message for a copy that equals history as for one
  // that cannot be parsed.
  expectFormatError([&] { vault_.a().beginWrite().adoptMirrorEdit(kMirrorY, backups()); },
                    vault_messages::kNotAHandEdit);
}

TEST_F(MirrorEdits, DiscardingKeepsABackupAndRewritesTheCopy) {
  // Kept to show that the rewritten copy equals the first one byte for byte, and not only in its
  // parsed content.
  const std::string saved = fileText(copyOf(kMirrorX));
  overwrite(copyOf(kMirrorX), "{ not json");
  vault_.a().beginWrite().discardMirrorEdit(kMirrorX, backups());
  EXPECT_EQ(fileText(backups() + "/" + kBackupName), "{ not json");
  EXPECT_EQ(fileText(copyOf(kMirrorX)), saved);
  EXPECT_TRUE(modified().empty());
}

TEST_F(MirrorEdits, ABackupNeverReplacesAnEarlierOneOfTheSameName) {
  // The test clock stands still, so every backup gets the same stamp.
  overwrite(copyOf(kMirrorX), "first");
  vault_.a().beginWrite().discardMirrorEdit(kMirrorX, backups());
  overwrite(copyOf(kMirrorX), "second");
  vault_.a().beginWrite().discardMirrorEdit(kMirrorX, backups());
  // The first text comes back a third time. Its bytes equal the backup that already has the plain
  // name, so no "-3" file appears: three discards leave two backups.
  overwrite(copyOf(kMirrorX), "first");
  vault_.a().beginWrite().discardMirrorEdit(kMirrorX, backups());
  EXPECT_EQ(fileText(backups() + "/" + kBackupName), "first");
  EXPECT_EQ(fileText(backups() + "/" + kMirrorX + ".json.19700101000000000-2.bak"), "second");
  // A default-made directory iterator is the end iterator, so the distance is the number of
  // entries in the backup folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(backups()), {}), 2);
}

// A sync tool or a user put a symbolic link where the copy was. Commits
// refuse it and the search skips it; discarding (after backing up the link's
// target text) and repairing replace it by a regular copy. The link is never
// followed, and its target, inside or outside the vault, stays as it was.
TEST_F(MirrorEdits, ALinkInPlaceOfTheCopyIsReplacedNeverFollowed) {
  const std::string saved = fileText(copyOf(kMirrorX));
  const std::string outside = vault_.scratch() / "outside.json";
  // The link's target is a well-formed edited record of X. Code that followed the link would take
  // it for a hand edit, so the empty search result below is a real test.
  const std::string outsideBytes = editedCopy("outside");
  overwrite(outside, outsideBytes);
  const std::string copyOfY = fileText(copyOf(kMirrorY));
  // Each case pairs a link target with the operation that must replace the link, and says whether
  // a backup is due: discarding keeps one, a repair without a backup folder does not.
  struct Case {
    const char* name;
    std::string target;
    std::function<void()> replace;
    bool backedUp;
  };
  const std::vector<Case> cases = {
      {"repair, link into the vault", copyOf(kMirrorY),
       [&] { vault_.a().beginWrite().repairMirror(kMirrorX); }, false},
      {"repair, dangling link", vault_.scratch() / "missing.json",
       [&] { vault_.a().beginWrite().repairMirror(kMirrorX); }, false},
      {"discard, link out of the vault", outside,
       [&] { vault_.a().beginWrite().discardMirrorEdit(kMirrorX, backups()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier backup would push the next one to a suffixed name, and would spoil the check that
    // a repair leaves no backup folder.
    std::filesystem::remove_all(backups());
    // Removing works on the directory entry itself. At the start of each pass this is a regular
    // file, because the pass before has restored it.
    std::filesystem::remove(copyOf(kMirrorX));
    std::filesystem::create_symlink(c.target, copyOf(kMirrorX));
    EXPECT_TRUE(modified().empty());
    expectFormatError([&] { vault_.commit(vault_.a(), {titled(kMirrorX, "refused")}); },
                      vault_messages::kMaterializedNotRegular);
    // A link cannot be adopted, whatever it points to. In the repair cases the later check for a
    // missing backup folder also shows that this refusal created none.
    expectFormatError([&] { vault_.a().beginWrite().adoptMirrorEdit(kMirrorX, backups()); },
                      vault_messages::kNotAHandEdit);

    c.replace();
    EXPECT_FALSE(std::filesystem::is_symlink(copyOf(kMirrorX)));
    EXPECT_EQ(fileText(copyOf(kMirrorX)), saved);
    if (c.backedUp) {
      // The backup holds the path text stored in the link, not the content of the file behind it.
      EXPECT_EQ(fileText(backups() + "/" + kBackupName), c.target);
    } else {
      EXPECT_FALSE(std::filesystem::exists(backups()));
    }
    // Had the new copy been written through the link, the first case would have changed Y's copy
    // and the last one the outside file. Both are compared after every case.
    EXPECT_EQ(fileText(copyOf(kMirrorY)), copyOfY);
    EXPECT_EQ(fileText(outside), outsideBytes);
  }
  vault_.commit(vault_.a(), {titled(kMirrorX, "next")});  // the copy no longer blocks commits

  // A folder in place of the copy is still refused: it may hold anything.
  std::filesystem::remove(copyOf(kMirrorX));
  // An empty folder is enough: repairing and discarding both refuse it without looking for a
  // reason to remove it, and it must still be there afterwards.
  std::filesystem::create_directory(copyOf(kMirrorX));
  expectFormatError([&] { vault_.a().beginWrite().repairMirror(kMirrorX); },
                    vault_messages::kMaterializedNotRegular);
  expectFormatError([&] { vault_.a().beginWrite().discardMirrorEdit(kMirrorX, backups()); },
                    vault_messages::kMaterializedNotRegular);
  EXPECT_TRUE(std::filesystem::is_directory(copyOf(kMirrorX)));
}

TEST_F(MirrorEdits, RepairWritesMissingCopiesButNeverOverHandEdits) {
  const std::string saved = fileText(copyOf(kMirrorX));
  std::filesystem::remove(copyOf(kMirrorX));
  // A missing copy holds no edit that could be lost, so the repair needs no backup folder here.
  vault_.a().beginWrite().repairMirror(kMirrorX);
  EXPECT_EQ(fileText(copyOf(kMirrorX)), saved);

  overwrite(copyOf(kMirrorX), editedCopy("by hand"));
  expectFormatError([&] { vault_.a().beginWrite().repairMirror(kMirrorX); },
                    vault_messages::kMaterializedDiffersFromHistory);
  // The refused repair leaves the edit in the file, where the search still finds it.
  EXPECT_EQ(modified().size(), 1u);

  // Given a folder for kept copies, the repair keeps a hand edit or a file
  // that is no JSON there before it writes the head's copy.
  for (const std::string& edited : {editedCopy("by hand"), std::string("{ not json")}) {
    // Both texts are built before the first pass, while the copy is still JSON. Building the first
    // one inside the loop would also work, but only as long as the broken text comes last.
    SCOPED_TRACE(edited);
    std::filesystem::remove_all(backups());
    overwrite(copyOf(kMirrorX), edited);
    vault_.a().beginWrite().repairMirror(kMirrorX, backups());
    EXPECT_EQ(fileText(copyOf(kMirrorX)), saved);
    // The backup is found by listing the folder, not by its name. This needs the folder cleared
    // above, since the order of two entries would be unspecified.
    EXPECT_EQ(fileText((*std::filesystem::directory_iterator(backups())).path().string()), edited);
    EXPECT_TRUE(modified().empty());
  }
}

TEST(MirrorEditConflicts, OperationsNeedOneHead) {
  TwoReplicas vault;
  vault.create({titled(kMirrorX, "base")});
  // Both replicas write X on the same base, which leaves two heads. No single revision then says
  // what the copy should hold.
  vault.race({titled(kMirrorX, "mine")}, [&] { vault.commit(vault.b(), {titled(kMirrorX, "theirs")}); });
  const std::string backups = vault.scratch() / "mirror-edits";
  expectFormatError([&] { vault.a().beginWrite().repairMirror(kMirrorX); },
                    vault_messages::kMirrorRepairNeedsOneHead);
  // The copy was not edited by hand here, yet discarding and adopting both report the conflict and
  // not the missing edit.
  expectFormatError([&] { vault.a().beginWrite().discardMirrorEdit(kMirrorX, backups); },
                    vault_messages::kObjectHasConflict);
  expectFormatError([&] { vault.a().beginWrite().adoptMirrorEdit(kMirrorX, backups); },
                    vault_messages::kObjectHasConflict);
}

// A power cut at any point of discarding or adopting a hand edit never loses
// the edit: it stays in the copy, or lies whole in the backup folder.
TEST(MirrorEditPowerCut, TheHandEditSurvivesACutAtAnyPoint) {
  for (const bool adopt : {false, true}) {
    int point = 0;
    // Each pass moves the cut one call further until the operation runs to its end. The counter is
    // raised once more after that last pass.
    for (bool finished = false; !finished; ++point) {
      SCOPED_TRACE((adopt ? "adopt, power cut at call " : "discard, power cut at call ") +
                   std::to_string(point));
      // Each cut starts from a new folder, so nothing left by an earlier cut can count as a
      // surviving edit.
      ScratchDirectory scratch;
      {
        // The inner block ends the creating writer before a second writer opens the same vault.
        VaultWriter creator =
            VaultWriter::create(scratch / "vault", scratch / "local", {}, storage_test::fixedSources());
        std::vector<Json> states{titled(kMirrorX, "saved")};
        creator.beginWrite().commitSnapshots(states, {}, "create_document");
      }
      const std::string copy = scratch / ("vault/documents/" + kMirrorX + ".json");
      const std::string backups = scratch / "mirror-edits";
      const std::string edit = editedRecord(copy, "by hand");
      overwrite(copy, edit);

      // The faulty file system is made only after the vault and the hand edit exist, so the cuts
      // fall in the operation under test and not in its preparation.
      const auto files = std::make_shared<testkit::FaultyFileSystem>(scratch.path());
      VaultWriter writer = storage_test::writerThrough(files, scratch.path());
      finished = testkit::runUntilPowerCut(*files, point, [&] {
        if (adopt) {
          writer.beginWrite().adoptMirrorEdit(kMirrorX, backups);
        } else {
          writer.beginWrite().discardMirrorEdit(kMirrorX, backups);
        }
      });

      // The whole text must match. A half-written backup therefore does not count, while a
      // complete one counts under any name, even a temporary one.
      bool kept = fileText(copy) == edit;
      for (const std::string& name : storage_test::filesBelow(backups))
        kept = kept || fileText(backups + "/" + name) == edit;
      EXPECT_TRUE(kept);
    }
    // Guards against a loop that tests nothing. If the operation first completes at point 3, cuts
    // at 0, 1 and 2 came before it and the counter ends at 4, the smallest value accepted.
    EXPECT_GT(point, 3);
  }
}

}  // namespace
}  // namespace vardle
