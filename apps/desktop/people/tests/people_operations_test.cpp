// The person dialog, merges and their undo, the own person and the entity
// notes over a temporary vault written by the real writer: what the user
// types and picks, what is committed under which name, and what the status
// line and the dialog say.

#include "desktop_people/people_operations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>

#include "desktop_i18n/l10n.h"
#include "desktop_people/person_entries.h"
#include "desktop_ui/select.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "people_graphs.h"
#include "people_vault.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::people {
namespace operations_cases {

using test::PeopleVault;
using vardle::Json;

// Fixed ids let a test name a person before or without storing it; several tests use kBea, when it
// was not put, as an unknown id.
const std::string kAda = test::personUid(1), kBea = test::personUid(2), kTasks = test::personUid(10);
const std::string kTask = test::personUid(11);

// Replaces the whole extensions object, so the state carries the person details and no other
// extension.
Json personWithDetails(const std::string& id, const std::string& name, Json details) {
  Json state = test::person(id, name);
  state.mutableObject().set("extensions", Json::object({{"qavro.person", std::move(details)}}));
  return state;
}

// Drives the real dialogs in the window by their object names and reads the outcome from the vault
// fixture. An operation that opens a dialog returns a pending result: call it, settle, fill in the
// fields, press a button, then read the result. ops is made from vault and therefore has to stay
// declared after it.
class PeopleOperationsTest : public ui::testing::UiTest {
 protected:
  // A child of a hidden window is never visible in Qt, and problem() asks for visibility, so the
  // window is shown before any dialog opens.
  PeopleOperationsTest() { showWindow(); }

  ui::MTextField* field(const char* key) { return window().findChild<ui::MTextField*>(key); }
  // The assertion leaves only this helper, not the calling test, when the field is missing.
  void type(const char* key, const QString& text) {
    ASSERT_NE(field(key), nullptr) << key;
    field(key)->setText(text);
  }
  // QAbstractButton::click does nothing on a disabled button, so a save that isn't offered shows
  // up as a result that stays pending.
  void pressSave() {
    auto* save = window().findChild<QAbstractButton*>("person-save");
    ASSERT_NE(save, nullptr);
    save->click();
    settle();
  }
  // Gives an empty string for a label that is hidden or absent, so "no problem shown" reads the
  // same in both cases and after the dialog has closed.
  QString problem() {
    auto* label = window().findChild<QLabel*>("person-problem");
    return label && label->isVisible() ? label->text() : QString();
  }
  // Flushes first, so that a dialog just opened or closed is judged by its present state.
  bool dialogOpen() {
    flush();
    return window().findChild<ui::MTextField*>("person-name") != nullptr;
  }
  // For operations that end without further input. One that waits for a dialog would fail the
  // readiness check here.
  template <typename T>
  T settled(const device::AsyncResult<T>& result) {
    settle();
    EXPECT_TRUE(result.ready());
    return result.get();
  }

  PeopleVault vault;
  std::shared_ptr<PeopleOperations> ops = vault.operations();
};

TEST_F(PeopleOperationsTest, ANewPersonIsStoredTrimmedWithItsBirthdayAndTheDefaultReminder) {
  // No id is passed, which asks for a new person; the id chosen for it comes back in the result
  // once the dialog has saved.
  const auto saved = ops->editPerson(&window());
  settle();
  ASSERT_TRUE(dialogOpen());
  type("person-name", "  Ada Lovelace  ");
  type("person-role", " Analystin ");
  // White space alone counts as no entry: it leaves no key behind in the extension compared at the
  // end.
  type("person-company", "  ");
  type("person-email", "ada@example.org\nbcc: evil@example.org");
  type("person-birthday", "29.02.");
  pressSave();
  ASSERT_TRUE(saved.ready());
  const auto id = saved.get();
  ASSERT_TRUE(id);
  EXPECT_FALSE(dialogOpen());
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"create_person"});
  const Json stored = vault.head(*id);
  EXPECT_EQ(stored["kind"], Json("person"));
  EXPECT_EQ(stored["data"]["name"], Json("Ada Lovelace"));
  EXPECT_EQ(stored["data"]["role"], Json("Analystin"));
  EXPECT_EQ(stored["data"]["team"], Json());
  EXPECT_EQ(stored["data"]["email"], Json("ada@example.org\nbcc: evil@example.org")) << "stored as text";
  EXPECT_EQ(stored["data"]["archived"], Json(false));
  // Compares the whole extension. A birthday typed without a year has no year key, and the
  // reminder is on with 0 days before, though the test never touched it.
  EXPECT_EQ(stored["extensions"]["qavro.person"],
            Json::object({{"birthday", Json::object({{"month", 2}, {"day", 29}})},
                          {"birthdayReminder", Json::object({{"enabled", true}, {"daysBefore", 0}})}}));
}

TEST_F(PeopleOperationsTest, EntriesThatCannotBeStoredKeepTheDialogOpenAndWriteNothing) {
  struct Case {
    const char* name;
    const char* birthday;
    const char* problem;
  };
  // The second case pairs a blank name with a good birthday, so the name is reported on its own
  // account. 2023 has no 29 February, and 17.05.1799 is a real date that is refused nonetheless.
  const std::vector<Case> cases = {
      {"   ", "", kNameMissing},
      {"\t\n ", "17.05.", kNameMissing},
      {"Ada", "31.02.", kBirthdayNotRecognised},
      {"Ada", "29.02.2023", kBirthdayNotRecognised},
      {"Ada", "17.05.1799", kBirthdayNotRecognised},
      {"Ada", "morgen", kBirthdayNotRecognised},
  };
  const auto before = vault.transactions();
  // One dialog serves all cases: each refusal leaves it open, and the next case types over the
  // fields.
  const auto saved = ops->editPerson(&window());
  settle();
  for (const Case& c : cases) {
    type("person-name", QString::fromUtf8(c.name));
    type("person-birthday", c.birthday);
    pressSave();
    EXPECT_EQ(problem().toStdString(), c.problem) << c.name << " " << c.birthday;
    EXPECT_TRUE(dialogOpen()) << c.birthday;
    EXPECT_EQ(field("person-birthday")->text(), c.birthday) << "the entry stays";
  }
  // After six refused attempts the result is still pending, so a refusal neither completes nor
  // cancels the edit.
  EXPECT_FALSE(saved.ready());
  EXPECT_EQ(vault.transactions(), before);
  // 29 February without a year and odd but storable names are fine.
  const QString longName(10000, QChar('x'));
  // The control characters sit at the end of the name, where trimming would take them if it
  // treated them as white space. 10000 letters and 2 one-byte characters give the 10002 bytes
  // expected below.
  type("person-name", longName + QString::fromUtf8("\x01\x7f"));
  type("person-birthday", "29.02.");
  pressSave();
  ASSERT_TRUE(saved.ready());
  ASSERT_TRUE(saved.get());
  EXPECT_EQ(vault.head(*saved.get())["data"]["name"].asString().size(), 10002u);
}

TEST_F(PeopleOperationsTest, AnEditKeepsTheReminderDaysWhenTurnedOffAndDropsTheDetailsWithTheBirthday) {
  // The nickname is a key the dialog has no part in; it is there to show that a save changes the
  // stored details and doesn't build them anew.
  vault.put({personWithDetails(
      kAda, "Ada",
      Json::object({{"birthday", Json::object({{"month", 5}, {"day", 17}, {"year", 1990}})},
                    {"birthdayReminder", Json::object({{"enabled", true}, {"daysBefore", 3}})},
                    {"nickname", "A"}}))});
  const Json before = vault.head(kAda);
  auto saved = ops->editPerson(&window(), kAda);
  settle();
  ASSERT_TRUE(dialogOpen());
  EXPECT_EQ(field("person-birthday")->text(), "17.05.1990");
  auto* reminder = window().findChild<ui::MSelect*>("person-birthday-reminder");
  ASSERT_NE(reminder, nullptr);
  EXPECT_EQ(reminder->value().toInt(), 3);
  // Emits the select's signal directly in place of opening its list and picking a row.
  Q_EMIT reminder->chosen(kNoReminder);
  type("person-role", "   ");
  pressSave();
  ASSERT_TRUE(saved.ready());
  // Storing the person with put adds no name to this list, so it shows just what the operations
  // committed.
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"edit_person"});
  Json stored = vault.head(kAda);
  EXPECT_EQ(stored["createdAt"], before["createdAt"]);
  EXPECT_EQ(stored["data"]["role"], Json());
  // Turning the reminder off flips enabled and leaves daysBefore at 3.
  EXPECT_EQ(stored["extensions"]["qavro.person"]["birthdayReminder"],
            Json::object({{"enabled", false}, {"daysBefore", 3}}));
  EXPECT_EQ(stored["extensions"]["qavro.person"]["nickname"], Json("A")) << "other keys stay";

  saved = ops->editPerson(&window(), kAda);
  settle();
  // The stored 3 days must not make the select look switched on: while enabled is false it shows
  // the no-reminder choice.
  EXPECT_EQ(window().findChild<ui::MSelect*>("person-birthday-reminder")->value().toInt(), kNoReminder);
  type("person-birthday", "");
  pressSave();
  stored = vault.head(kAda);
  // Clearing the birthday removes the reminder with it, while the nickname remains.
  EXPECT_EQ(stored["extensions"]["qavro.person"], Json::object({{"nickname", "A"}}));
}

TEST_F(PeopleOperationsTest, APersonInConflictOrAnotherKindOpensNoDialog) {
  vault.put({test::person(kAda, "Ada")});
  // Another replica edits its copy of the vault, this one its own; a sync
  // brings both together.
  const auto head = vault.vault.graph()->heads(kAda).front()->revisionHash();
  // The copy is taken before either side edits, so both edits name the same head as their parent
  // and neither follows the other.
  const std::filesystem::path copy = vault.vault.otherLocal() + "-vault";
  std::filesystem::copy(vault.vault.path(), copy, std::filesystem::copy_options::recursive);
  {
    // The second writer works on the copied vault with a local directory of its own. It lives in
    // this inner block, so it is gone before its files are copied back.
    vardle::VaultWriter other =
        vardle::VaultWriter::open(copy.string(), vault.vault.otherLocal(), vardle::testkit::realSources());
    std::vector<Json> theirs{test::person(kAda, "Ada (drüben)")};
    other.beginWrite().commitSnapshots(theirs, {{kAda, {head}}}, "edit_person");
  }
  std::vector<Json> ours{test::person(kAda, "Ada (hier)")};
  vault.vault.writer.beginWrite().commitSnapshots(ours, {{kAda, {head}}}, "edit_person");
  // Skipping existing files keeps what this side wrote and adds only what the other side has in
  // addition, so both revisions end up in one vault.
  std::filesystem::copy(
      copy, vault.vault.path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
  // The files changed behind the back of the loaded graph, so it has to be read again before the
  // two heads can be seen.
  vault.reload();
  ASSERT_EQ(vault.vault.graph()->heads(kAda).size(), 2u);
  // Three ways to be refused with the same message: a person with two heads, an object of another
  // kind, and an id that is not in the vault.
  for (const std::string& id : {kAda, vault.vault.inboxId, kBea}) {
    vault.errors.clear();
    EXPECT_EQ(settled(ops->editPerson(&window(), id)), std::nullopt);
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(vault.errors, std::vector<std::string>{kPersonRefused}) << id;
  }
  // While another operation runs the call gives up silently, with no dialog and no error, unlike
  // the refusals above.
  vault.busy = true;
  vault.errors.clear();
  EXPECT_EQ(settled(ops->editPerson(&window())), std::nullopt);
  EXPECT_FALSE(dialogOpen());
  EXPECT_TRUE(vault.errors.empty());
}

TEST_F(PeopleOperationsTest, AFailedCommitIsJudgedByTheStoredState) {
  struct Case {
    const char* name;
    PeopleVault::Fault fault;
    bool saved;
    const char* problem;
  };
  // In the first case the write did reach the vault, so the edit counts as saved although the
  // commit reported a failure. In the other two nothing was written, and the dialog stays open
  // with its own message for each.
  const std::vector<Case> cases = {
      {"the reply was lost after the write", PeopleVault::Fault::failAfterWrite, true, ""},
      {"stale", PeopleVault::Fault::staleBefore, false, kStaleEntries},
      {"any other failure", PeopleVault::Fault::failBefore, false, kSaveFailedEntriesKept},
  };
  for (const Case& c : cases) {
    // Set anew before every attempt, so each case meets its own fault.
    vault.fault = c.fault;
    const auto saved = ops->editPerson(&window());
    settle();
    type("person-name", "Bea");
    type("person-team", "Ops");
    pressSave();
    EXPECT_EQ(saved.ready(), c.saved) << c.name;
    EXPECT_EQ(problem().toStdString(), c.problem) << c.name;
    if (c.saved) continue;
    EXPECT_EQ(field("person-team")->text(), "Ops") << c.name;
    EXPECT_TRUE(window().findChild<QAbstractButton*>("person-save")->isEnabled()) << c.name;
    // Cancelling completes the pending result with no id and closes the dialog, so the next case
    // doesn't find two dialogs with fields of the same name.
    window().findChild<QAbstractButton*>("person-cancel")->click();
    settle();
    EXPECT_EQ(saved.get(), std::nullopt) << c.name;
  }
}

// A document whose one task is assigned to `assignees`.
Json taskDocument(const std::vector<std::string>& assignees) {
  // The document holds a single block, the task itself, so assigneesOf can reach its assignees by
  // the fixed id.
  return vardle::testkit::smallDocument(
      kTasks, {kTask},
      {vardle::testkit::blockWithRuns(
          kTask, "task", vardle::testkit::taskAttrs({.assigneeIds = vardle::testkit::idArray(assignees)}),
          Json::array({vardle::testkit::textRun("Schreiben")}))});
}

Json assigneesOf(const Json& document) {
  return document["data"]["blocksById"][kTask]["attrs"]["task"]["assigneeIds"];
}

TEST_F(PeopleOperationsTest, AMergeMovesTheTaskAndItsUndoCountsALaterChange) {
  vault.put({test::person(kAda, "Ada"), test::person(kBea, "Bea"), taskDocument({kAda})});
  ASSERT_TRUE(settled(ops->mergePersonInto(kAda, kBea)));
  EXPECT_EQ(vault.statuses, std::vector<std::string>{"„Ada“ wurde in „Bea“ zusammengeführt."});
  EXPECT_EQ(vault.shownPerson, kBea);
  // The name is asked for under Ada's id, which now leads through the redirect to Bea.
  EXPECT_EQ(ops->personName(kAda), "Bea");
  EXPECT_EQ(assigneesOf(vault.head(kTasks)), vardle::testkit::idArray({kBea}));
  ASSERT_EQ(ops->activePersonMerges().size(), 1u);
  // The undo is asked for by the id of the redirect, not by either person.
  const std::string redirect = ops->activePersonMerges().front().id;
  EXPECT_EQ(vault.head(redirect)["data"],
            Json::object({{"fromId", kAda}, {"toId", kBea}, {"reason", "merge_entities"}}));

  // The task is assigned anew before the undo: it stays so and is counted.
  Json later = vault.head(kTasks);
  // The merge had put Bea in as assignee; this empties the list. The undo finds a value that is no
  // longer the one the merge wrote, so it leaves the task alone, counts 1 later change and doesn't
  // bring Ada back.
  later = vardle::testkit::withMemberAt(later, {"data", "blocksById", kTask, "attrs", "task", "assigneeIds"},
                                        Json::array({}));
  vault.put({later});
  vault.statuses.clear();
  ASSERT_TRUE(settled(ops->undoPersonMerge(redirect)));
  EXPECT_EQ(vault.statuses, std::vector<std::string>{
                                "Zusammenführung zurückgenommen. 1 spätere Änderung(en) an Teilnahmen oder "
                                "Zuständigkeiten blieben unverändert."});
  EXPECT_EQ(ops->personName(kAda), "Ada");
  EXPECT_EQ(assigneesOf(vault.head(kTasks)), Json::array({}));
  // Only the merge and the undo appear; the change to the task went in through put.
  EXPECT_EQ(vault.operationNames(), (std::vector<std::string>{"merge_persons", "unmerge_persons"}));

  // Undone already: refused, nothing written.
  const auto before = vault.transactions();
  EXPECT_FALSE(settled(ops->undoPersonMerge(redirect)));
  ASSERT_EQ(vault.errors.size(), 1u);
  // rfind from position 0 matches at the start or not at all, so this checks the fixed beginning
  // and leaves the reason after it open.
  EXPECT_EQ(vault.errors.front().rfind("Zurücknehmen nicht möglich: ", 0), 0u) << vault.errors.front();
  EXPECT_EQ(vault.transactions(), before);
}

TEST_F(PeopleOperationsTest, TheMergeDialogsPickAndConfirmAndAOnePersonVaultSaysSo) {
  vault.put({test::person(kAda, "Ada")});
  // With nobody else to choose, the call ends with an error before any list is shown.
  EXPECT_FALSE(settled(ops->mergePerson(&window(), kAda)));
  EXPECT_EQ(vault.errors,
            std::vector<std::string>{"Es gibt keine andere Person, mit der zusammengeführt werden kann."});
  EXPECT_EQ(window().findChild<QWidget*>("merge-person-list"), nullptr);

  vault.put({test::person(kBea, "Bea")});
  // Bea is the one to be merged away; the row picked in the list is the person who remains. That
  // is why Ada is offered and Bea herself is not.
  const auto merged = ops->mergePerson(&window(), kBea);
  settle();
  auto* row = window().findChild<QWidget*>(QString::fromStdString("merge-into-" + kAda));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(window().findChild<QWidget*>(QString::fromStdString("merge-into-" + kBea)), nullptr);
  click(row);
  settle();
  auto* confirm = window().findChild<QAbstractButton*>("confirm-merge-person");
  ASSERT_NE(confirm, nullptr);
  confirm->click();
  EXPECT_TRUE(settled(merged));
  EXPECT_EQ(ops->resolvedPersonId(kBea), kAda);
  // The merged person stays in the vault as a deleted object, so later lookups by her id can still
  // be led to Ada.
  EXPECT_TRUE(vault.head(kBea)["deletedAt"].isString());
}

TEST_F(PeopleOperationsTest, TheOwnPersonIsMarkedAndClearedAndFollowsAMerge) {
  vault.put({test::person(kAda, "Ada"), test::person(kBea, "Bea")});
  ASSERT_TRUE(settled(ops->setSelfPerson(kAda)));
  EXPECT_EQ(vault.statuses.back(), "„Ada“ ist jetzt als „Ich“ markiert.");
  EXPECT_EQ(ops->selfPersonId(), kAda);
  // The person marked as the own one is merged away, and the mark has to pass to Bea.
  ASSERT_TRUE(settled(ops->mergePersonInto(kAda, kBea)));
  EXPECT_EQ(ops->selfPersonId(), kBea);
  ASSERT_TRUE(settled(ops->setSelfPerson(std::nullopt)));
  EXPECT_EQ(vault.statuses.back(), "Keine Person ist mehr als „Ich“ markiert.");
  EXPECT_EQ(ops->selfPersonId(), std::nullopt);
  // Between the two set_self_person entries there is just merge_persons, so the mark follows the
  // merge without a named operation of its own.
  EXPECT_EQ(vault.operationNames(),
            (std::vector<std::string>{"set_self_person", "merge_persons", "set_self_person"}));
}

TEST_F(PeopleOperationsTest, AnEntityNoteIsCreatedOnceFiledNowhereAndThenOpened) {
  vault.put({test::person(kAda, "Ada")});
  ASSERT_TRUE(settled(ops->openEntityNote(kAda)));
  ASSERT_EQ(vault.opened.size(), 1u);
  const std::string noteId = vault.opened.front();
  EXPECT_EQ(vault.head(kAda)["data"]["descriptionDocumentId"], Json(noteId));
  const Json note = vault.head(noteId);
  EXPECT_EQ(note["data"]["title"], Json("Ada"));
  EXPECT_EQ(note["data"]["documentType"], Json("note"));
  EXPECT_EQ(note["data"]["projectIds"], Json::array({}));
  EXPECT_EQ(note["data"]["primaryProjectId"], Json());
  ASSERT_EQ(note["data"]["rootBlockIds"].asArray().size(), 1u);
  const std::string block = note["data"]["rootBlockIds"][0].asString();
  EXPECT_EQ(note["data"]["blocksById"][block]["type"], Json("paragraph"));
  // One operation covers both the new note and the link to it in the person.
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"create_entity_note"});

  // The second time the same note opens, also in a read-only vault.
  vault.readOnly = true;
  // Counted after the first opening, so equality shows that the second one wrote nothing.
  const auto before = vault.transactions();
  ASSERT_TRUE(settled(ops->openEntityNote(kAda)));
  EXPECT_EQ(vault.opened, (std::vector<std::string>{noteId, noteId}));
  EXPECT_EQ(vault.transactions(), before);
}

TEST_F(PeopleOperationsTest, NoEntityNoteForADeletedEntityADocumentOrAnUnknownId) {
  vault.put({test::person(kAda, "Ada", true)});
  // Counted after the put, so that storing the deleted person isn't taken for a write by the
  // operation.
  const auto before = vault.transactions();
  EXPECT_FALSE(settled(ops->openEntityNote(kAda)));
  EXPECT_EQ(vault.errors, std::vector<std::string>{kEntityDeleted});
  // The inbox document and an id that was not put share one message, while a deleted entity has
  // its own.
  for (const std::string& id : {vault.vault.inboxId, kBea}) {
    vault.errors.clear();
    EXPECT_FALSE(settled(ops->openEntityNote(id)));
    EXPECT_EQ(vault.errors, std::vector<std::string>{kEntityRefused}) << id;
  }
  EXPECT_EQ(vault.transactions(), before);
  EXPECT_TRUE(vault.opened.empty());
}

}  // namespace operations_cases
}  // namespace qavro::people
