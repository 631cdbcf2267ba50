// The alias dialog over a temporary vault written by the real writer: what
// it opens with, what each choice stores in the alias (null when the alias
// just follows its term), the trigger's check, and a head that moved.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "desktop_people/collection_entities.h"
#include "desktop_people/term_operations.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"
#include "people_graphs.h"
#include "people_vault.h"

namespace qavro::people {
namespace alias_dialog_cases {

using test::PeopleVault;
using vardle::Json;

// Drives the alias expansion dialog through its widgets, which are looked up by object name under
// the test window, and compares what ends up in the vault. A case starts from one term with a
// single alias "CM", opens the dialog on it, changes inputs and saves or cancels. The fixture
// keeps the pending result of the latest open() in `closed`, so its readiness tells whether that
// dialog has finished. Stored settings are read back from the vault's head rather than from the
// dialog, while the recorded operation names show whether anything was committed.
const std::string kTerm = test::personUid(401), kAlias = test::personUid(402);

// Builds the term with `expansion` as the alias's own settings; without an argument it is a
// default-constructed Json. `data` is taken out into a local value, so it has to be set back into
// `state` after the aliases are added.
Json termWithAlias(Json expansion = Json()) {
  Json state = newCollectionEntity("term", kTerm, "2026-01-01T00:00:00.000Z", "Content Management");
  Json data = state["data"];
  data.mutableObject().set("aliases", Json::array({Json::object({{"id", kAlias},
                                                                 {"text", "CM"},
                                                                 {"matchPolicy", "exact"},
                                                                 {"scope", nullptr},
                                                                 {"expansion", std::move(expansion)}})}));
  state.mutableObject().set("data", std::move(data));
  return state;
}

class AliasExpansionDialogTest : public ui::testing::UiTest {
 protected:
  // The body runs after the member initialisers, so the term enters the vault once the operations
  // already exist.
  AliasExpansionDialogTest() {
    showWindow();
    vault.put({termWithAlias()});
  }
  template <typename T = QWidget>
  T* find(const QString& key) {
    // Flushing here spares callers a flush of their own between an action and the lookup of its
    // effect.
    flush();
    return window().findChild<T*>(key);
  }
  // Replaces `closed`, so a test that opens twice checks the second dialog. The ASSERT leaves only
  // this helper on failure; the calling test carries on.
  void open() {
    closed = ops->editAliasExpansion(&window(), kTerm, kAlias);
    settle();
    ASSERT_NE(find("term-expansion-trigger"), nullptr);
  }
  // Needs an open dialog, because the field found is used without a null check.
  void setTrigger(const QString& text) { find<ui::MTextField>("term-expansion-trigger")->setText(text); }
  void save() {
    find<QAbstractButton>("alias-expansion-save")->click();
    settle();
  }
  // Gives an empty string both when the label does not exist and when it is hidden, so a leftover
  // hidden text does not count as an error.
  QString error() {
    auto* label = find<QLabel>("alias-expansion-error");
    return label && label->isVisible() ? label->text() : QString();
  }
  Json storedAlias() { return vault.head(kTerm)["data"]["aliases"][0]; }

  // Declaration order matters from here on: `road` is made from `vault`, and `ops` from both, in
  // their initialisers.
  PeopleVault vault;
  std::shared_ptr<PeopleOperations> road = vault.operations();
  std::shared_ptr<TermOperations> ops =
      TermOperations::create(road, CollectionOperations::create(vault.container, road, {}),
                             {.aliasesAsLinks = [] { return false; }});
  // Starts out completed, so a later "not ready" can only come from a dialog that open() started.
  device::AsyncResult<void> closed = device::AsyncResult<void>::completed();
};

TEST_F(AliasExpansionDialogTest, UnchangedItFollowsItsTermAndStoresNull) {
  open();
  // The alias has no trigger of its own, so the field shows one matching its text: "CM" appears as
  // ";cm".
  EXPECT_EQ(find<ui::MTextField>("term-expansion-trigger")->text(), ";cm");
  EXPECT_TRUE(find<ui::MCheckbox>("term-expansion-enabled")->value());
  EXPECT_FALSE(find<ui::MCheckbox>("term-expansion-reference")->value());
  save();
  EXPECT_TRUE(closed.ready());
  EXPECT_TRUE(storedAlias()["expansion"].isNull());
  EXPECT_EQ(storedAlias()["matchPolicy"], Json("exact"));
  // Saving without changes is still a commit of its own; the null above is its outcome, not the
  // sign of a skipped save.
  EXPECT_EQ(vault.operationNames(), std::vector<std::string>{"edit_alias_expansion"});
}

TEST_F(AliasExpansionDialogTest, AnOwnTriggerOrSwitchingOffStoresOwnSettings) {
  open();
  // The spaces around the trigger are dropped before storing, so " ;crm " becomes ";crm".
  setTrigger(" ;crm ");
  save();
  EXPECT_EQ(storedAlias()["expansion"],
            Json::object({{"trigger", ";crm"}, {"enabled", true}, {"insertAsReference", false}}));
  open();
  EXPECT_EQ(find<ui::MTextField>("term-expansion-trigger")->text(), ";crm");
  // This is the trigger the dialog first offered for "CM". With it restored, the switched-off box
  // alone must keep the alias on its own settings instead of null.
  setTrigger(";cm");
  find<ui::MCheckbox>("term-expansion-enabled")->click();
  save();
  EXPECT_EQ(storedAlias()["expansion"]["enabled"], Json(false));
}

TEST_F(AliasExpansionDialogTest, TriggersNeedTwoToThirtyTwoUnitsWithoutSpace) {
  open();
  // In order: one unit is too short, a space sits inside, 1 + 26 + 10 = 37 units exceed 32, and
  // two blanks have a permitted length but consist of space only.
  for (const char* bad : {";", ";c m", ";abcdefghijklmnopqrstuvwxyz0123456789", "  "}) {
    setTrigger(bad);
    save();
    EXPECT_EQ(error().toStdString(), "Trigger: 2–32 Zeichen ohne Leerraum.") << bad;
    // The dialog has to survive each refusal, since the next bad value is typed into the same one.
    EXPECT_FALSE(closed.ready()) << bad;
  }
  EXPECT_TRUE(vault.operationNames().empty());
}

TEST_F(AliasExpansionDialogTest, AHeadThatMovedKeepsTheDialogWithItsInputs) {
  open();
  Json moved = termWithAlias();
  moved.mutableObject().set("updatedAt", Json("2026-02-01T00:00:00.000Z"));
  Json data = moved["data"];
  data.mutableObject().set("description", Json("elsewhere"));
  moved.mutableObject().set("data", std::move(data));
  // Written after the dialog opened, so the save starts from a head that is no longer current.
  vault.put({moved});
  setTrigger(";crm");
  save();
  EXPECT_EQ(error().toStdString(), "Änderung nicht gespeichert. Eingaben bleiben erhalten.");
  EXPECT_EQ(find<ui::MTextField>("term-expansion-trigger")->text(), ";crm");
  EXPECT_TRUE(find<QAbstractButton>("alias-expansion-save")->isEnabled());
  // The description written elsewhere survives, which shows the refused save did not overwrite the
  // newer head.
  EXPECT_EQ(vault.head(kTerm)["data"]["description"], Json("elsewhere"));
  // After a refused save the dialog can still be left, and cancelling completes the pending
  // result.
  find<QAbstractButton>("alias-expansion-cancel")->click();
  settle();
  EXPECT_TRUE(closed.ready());
}

TEST_F(AliasExpansionDialogTest, NothingOpensWhileBusyOrForAnUnknownAlias) {
  vault.busy = true;
  ops->editAliasExpansion(&window(), kTerm, kAlias);
  settle();
  EXPECT_EQ(find("term-expansion-trigger"), nullptr);
  // Cleared so that the second call can only be turned down for its alias id, not for the busy
  // vault.
  vault.busy = false;
  ops->editAliasExpansion(&window(), kTerm, "no-such-alias");
  settle();
  EXPECT_EQ(find("term-expansion-trigger"), nullptr);
}

}  // namespace alias_dialog_cases
}  // namespace qavro::people
