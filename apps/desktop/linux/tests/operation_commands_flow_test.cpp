// The vault commands in the window built in the test's process: a recent
// vault chosen after the window moved on to another vault (or none) opens
// nothing; with the window unchanged the chosen vault opens. The vault's
// folder goes to the file manager through the folders channel, and a failed
// call says so in the status line; the licence page opens over the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop_device/recent_vaults.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/operation_commands_wiring.h"
#include "desktop_state/navigation_state.h"
#include "desktop_tasks/task_list_state.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_worker/clock.h"
#include "window_in_process.h"

namespace qavro::host {
namespace {

// Gives each test two vaults of its own: the window opens `vault`, while `other` is unknown to it
// until rememberOther() has put it among the recent vaults.
class OperationCommandsFlowTest : public WindowInProcessTest {
 protected:
  // The stored name has to contain "zweit" in some casing, because filterToOther() finds the entry
  // by that text.
  void rememberOther() {
    store->recentVaults().remember(device::RecentVault::create(
        "Zweitablage", vardle::worker::systemClock()->wallNow(), other.path(), other.writer.vaultId()));
  }

  // Filters the open recent-vault picker down to the other vault.
  void filterToOther() {
    ASSERT_TRUE(waitFor([&] { return find("pick-query") != nullptr; }));
    typeInto("pick-query", "zweit");
    // With pick-0 present and pick-1 gone exactly one entry is left, so the Enter pressed
    // afterwards can only choose the other vault.
    ASSERT_TRUE(waitFor([&] { return find("pick-0") != nullptr && find("pick-1") == nullptr; }));
  }

  vardle::testkit::TemporaryVault vault;
  vardle::testkit::TemporaryVault other;
};

TEST_F(OperationCommandsFlowTest, ARecentVaultChosenAfterTheVaultChangedOpensNothing) {
  // Remembered before the window opens, so the entry is there when the start reads the recent
  // vaults.
  rememberOther();
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  // The start opens the latest recent vault, then the one it was started with.
  ASSERT_TRUE(waitFor([&] { return home->root() == vault.path() && !home->busy(); }));
  menuCommand("vault.openRecent");
  filterToOther();
  // The vault closes while the picker is up; the later choice commits nothing.
  menuCommand("vault.close");
  ASSERT_TRUE(waitFor([&] { return !home->root() && !home->busy(); })) << home->statusMessage();
  ASSERT_NE(find("pick-query"), nullptr) << "the picker outlives the vault it was opened for";
  pressEnterIn("pick-query");
  // The result is not asserted: this wait only lets the choice run its course, and the root
  // checked further down decides the test.
  waitFor([&] { return find("pick-query") == nullptr && !home->busy(); });
  // An opening that must not happen cannot be waited for, so the loop gives a late one time to
  // show: 20 rounds of 50 ms, one second in all.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    advance(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(home->root(), std::nullopt) << "the choice made for the closed vault opened another";

  // Unchanged meanwhile: the chosen vault opens.
  menuCommand("vault.openRecent");
  // The same steps as before, but with nothing changing between picker and Enter; this shows that
  // the picker does open vaults, so the empty root above came from the change.
  filterToOther();
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return home->root() == other.path() && !home->busy(); }))
      << home->statusMessage();
}

TEST_F(OperationCommandsFlowTest, TheVaultFolderGoesToTheFileManagerAndAFailureIsReported) {
  std::vector<std::string> revealed;
  bool fail = false;
  // The handler holds `revealed` and `fail` by reference, so both must outlive it, and setting
  // `fail` later changes the answer to the next call without a new handler.
  host->setHostHandler(vardle::bridge::channels::kFolders,
                       [&](const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) {
                         if (call.method != "reveal")
                           return answer(vardle::bridge::ChannelReply::noHandler());
                         // Noted before the answer is given, so a call that fails is counted as
                         // well.
                         revealed.push_back(call.argument.asString());
                         answer(fail ? vardle::bridge::ChannelReply::error("FAILED", "no file manager")
                                     : vardle::bridge::ChannelReply::answer());
                       });
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  menuCommand("vault.reveal");
  ASSERT_TRUE(waitFor([&] { return !revealed.empty(); }));
  EXPECT_EQ(revealed, std::vector<std::string>{vault.path()});
  EXPECT_NE(home->statusMessage(), "Ordner konnte nicht angezeigt werden.");
  fail = true;
  menuCommand("vault.reveal");
  // The message follows the handler's answer, so it is waited for rather than read at once.
  EXPECT_TRUE(waitFor([&] { return home->statusMessage() == "Ordner konnte nicht angezeigt werden."; }))
      << home->statusMessage();
  // One call that succeeded and one that failed: the failure is reported without a second attempt.
  EXPECT_EQ(revealed.size(), 2u);
}

TEST_F(OperationCommandsFlowTest, TheLicencePageOpensOverTheWindowAndEscapeClosesIt) {
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  menuCommand("app.licenses");
  ASSERT_TRUE(waitFor([&] { return find("licenses-dialog") != nullptr && find("license-page") != nullptr; }));
  QTest::keyClick(find("licenses-dialog"), Qt::Key_Escape);
  EXPECT_TRUE(waitFor([&] { return find("licenses-dialog") == nullptr; }));
}

TEST_F(OperationCommandsFlowTest, TheTaskListPickersSetFilterGroupingAndViewAndShowTheTasks) {
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  // Reads the provider anew on every call, so that waitFor sees the filters change.
  const auto filters = [&] {
    return home->mirror().read(tasks::task_list_state::taskListQueryProvider).filters;
  };
  // Cancelling the first picker changes nothing.
  menuCommand("tasks.filter");
  ASSERT_TRUE(waitFor([&] { return find("pick-query") != nullptr; })) << home->statusMessage();
  QTest::keyClick(find("pick-query"), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return find("pick-query") == nullptr; }));
  EXPECT_TRUE(filters().empty());
  // Cancelling also leaves the section alone, which gives the check for the tasks section after a
  // real choice its meaning.
  EXPECT_NE(home->navigation().section, state::section::kTasks);

  menuCommand("tasks.filter");
  ASSERT_TRUE(waitFor([&] { return find("pick-query") != nullptr; }));
  typeInto("pick-query", "status");
  pressEnterIn("pick-query");
  // The value picker: "Alle" and the five statuses.
  ASSERT_TRUE(waitFor([&] {
    // Both pickers name their field "pick-query", so a count of one tells that the first is gone.
    // Entries count from 0: pick-5 without pick-6 means six, "Alle" and five statuses.
    return window().findChildren<QWidget*>("pick-query").size() == 1 && find("pick-5") != nullptr &&
           find("pick-6") == nullptr;
  }));
  typeInto("pick-query", "blockiert");
  pressEnterIn("pick-query");
  // The picker is searched by the German label, while the filter holds the language-independent
  // value "blocked".
  ASSERT_TRUE(waitFor([&] { return filters().status == std::optional<std::string>("blocked"); }));
  EXPECT_EQ(home->navigation().section, state::section::kTasks);

  menuCommand("tasks.resetFilters");
  EXPECT_TRUE(waitFor([&] { return filters().empty(); }));

  // The grouping picker: the fourth entry groups by source document.
  const auto query = [&] { return home->mirror().read(tasks::task_list_state::taskListQueryProvider); };
  const auto pickers = [&] { return window().findChildren<QWidget*>("pick-query").size(); };
  // The previous picker must be gone first, or its field could be taken for that of the next one.
  ASSERT_TRUE(waitFor([&] { return pickers() == 0; }));
  menuCommand("tasks.group");
  ASSERT_TRUE(waitFor([&] { return pickers() == 1 && find("pick-3") != nullptr; }));
  typeInto("pick-query", "quelldok");
  pressEnterIn("pick-query");
  EXPECT_TRUE(waitFor([&] { return query().group == tasks::TaskGroup::source; }));
  ASSERT_TRUE(waitFor([&] { return pickers() == 0; }));
  menuCommand("tasks.view");
  ASSERT_TRUE(waitFor([&] { return pickers() == 1 && find("pick-7") != nullptr; }));
  typeInto("pick-query", "blockiert");
  pressEnterIn("pick-query");
  EXPECT_TRUE(waitFor([&] { return query().view == tasks::TaskView::blocked; }));
  EXPECT_EQ(home->navigation().section, state::section::kTasks);

  // A selection of the task list is cleared.
  const auto selected = [&] { return home->mirror().read(tasks::task_list_state::taskSelectionProvider); };
  // The selection is set through its notifier instead of a click and checked to hold one entry, so
  // the command has something to clear.
  home->mirror().notifier(tasks::task_list_state::taskSelectionProvider).toggle("t1", true);
  ASSERT_EQ(selected()->size(), 1u);
  menuCommand("tasks.clearSelection");
  EXPECT_TRUE(waitFor([&] { return selected()->empty(); }));
}

// Calls recentVaultChoices() directly, without a window. The results keep the order of the input,
// and the path becomes the detail.
TEST(RecentVaultChoices, BlankNamesReadOhneTitelAndOthersStayAsTyped) {
  const auto entry = [](const std::string& name, const std::string& path) {
    return device::RecentVault::create(name, vardle::worker::systemClock()->wallNow(), path, "v-" + path);
  };
  // Begins and ends with U+200F, the right-to-left mark. It must come back unchanged: trimming
  // takes the spaces around "Notizen" but not these marks.
  const std::string rtl = "\u200F\u05D0\u05E8\u05DB\u05D9\u05D5\u200F";
  // A name of 1000 characters has to come back whole, so nothing is shortened at this stage.
  const std::string longName(1000, 'x');
  const std::vector<RecentVaultChoice> choices =
      recentVaultChoices({entry("  Notizen  ", "/a"), entry("", "/b"), entry("   ", "/c"), entry(rtl, "/d"),
                          entry(longName, "/e")});
  // Stops the test on a wrong count, since the loop below indexes `choices` by the length of
  // `expected`.
  ASSERT_EQ(choices.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Notizen", "/a"}, {"Ohne Titel", "/b"}, {"Ohne Titel", "/c"}, {rtl, "/d"}, {longName, "/e"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(choices[i].label, expected[i].first) << i;
    EXPECT_EQ(choices[i].detail, expected[i].second) << i;
  }
}

}  // namespace
}  // namespace qavro::host
