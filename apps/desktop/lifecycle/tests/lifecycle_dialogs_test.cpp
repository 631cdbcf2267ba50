// The lifecycle's dialogs on screen: the daily-backup dialog edits a copy of
// the schedule and answers it; the integrity report offers its buttons only
// when asked to; questions carry their keys.

#include "desktop_lifecycle/lifecycle_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/select.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::lifecycle {
namespace {

using Target = std::optional<std::pair<std::string, std::optional<std::string>>>;

class LifecycleDialogsTest : public ui::testing::UiTest {
 protected:
  LifecycleDialogsTest() { showWindow(); }
  // A missing widget and a hidden one both count as not shown, so the tests do not depend on
  // whether a dialog leaves a button out or hides it.
  bool shown(const QString& key) {
    auto* widget = window().findChild<QWidget*>(key);
    return widget && widget->isVisible();
  }
};

// Follows one dialog from a schedule without a target to a saved, enabled one. The folder picker
// is replaced by an answer that is ready at once, a path together with its bookmark.
TEST_F(LifecycleDialogsTest, TheScheduleDialogNeedsATargetBeforeItCanBeSwitchedOnOrRunNow) {
  device::BackupSchedule::Settings stored;
  stored.keep = 5;
  ScheduleQuestion question{
      stored, [] {
        return device::AsyncResult<Target>::completed(Target{{"/media/sicherung", "bm"}});
      }};
  const auto answer = scheduleDialog(&window(), question);
  settle();
  EXPECT_EQ(byKey<QLabel>("schedule-target")->text(), "Kein Ziel gewählt");
  EXPECT_FALSE(byKey<ui::MSwitch>("schedule-enable")->isEnabled());
  EXPECT_FALSE(shown("schedule-now"));
  // The 5 is not among the choices on offer, so the select falls to 7. What it shows is also what
  // gets saved: the answer below holds 7 although the test never touches this field.
  EXPECT_EQ(byKey<ui::MSelect>("schedule-keep")->currentLabel(), "7") << "a stored 5 shows as 7";
  EXPECT_EQ(byKey<QLabel>("schedule-last")->text(), QString::fromStdString(l10n::tr(texts::kScheduleNever)));

  click(byKey<ui::MButton>("schedule-choose"));
  settle();
  EXPECT_EQ(byKey<QLabel>("schedule-target")->text(), "/media/sicherung");
  EXPECT_TRUE(shown("schedule-now"));
  auto* enable = byKey<ui::MSwitch>("schedule-enable");
  // Fatal, because a click on a disabled switch would change nothing and the later checks would
  // fail for a misleading reason.
  ASSERT_TRUE(enable->isEnabled());
  click(enable);
  settle();
  click(byKey<ui::MButton>("schedule-save"));
  settle();
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get().kind, ScheduleAnswer::Kind::save);
  EXPECT_TRUE(answer.get().settings.enabled);
  EXPECT_EQ(answer.get().settings.targetPath, std::optional<std::string>("/media/sicherung"));
  // The bookmark has to travel with the path it was chosen with, since the picker delivers the two
  // as a pair.
  EXPECT_EQ(answer.get().settings.bookmark, std::optional<std::string>("bm"));
  EXPECT_EQ(answer.get().settings.keep, 7);
}

TEST_F(LifecycleDialogsTest, TheIntegrityReportShowsItsButtonsOnlyWhenOffered) {
  const IntegrityReport report(
      {.revisions = 4, .objects = 2, .pending = 0, .assetsChecked = 1, .assetsDamaged = 0},
      {.issues = {}, .conflictedObjectIds = {"c1"}, .damagedAssetHashes = {}, .staleCopyObjectIds = {"s1"}});
  // Both offers are switched together. Each round ends with a click that closes its dialog, so the
  // next lookup by key meets the new dialog and not the old one.
  for (const bool offered : {false, true}) {
    const auto choice = integrityDialog(
        &window(), {report, [](const std::string& id) { return "Titel " + id; }, offered, offered});
    settle();
    EXPECT_EQ(shown("integrity-repair"), offered);
    EXPECT_EQ(shown("integrity-conflicts-open"), offered);
    EXPECT_EQ(byKey<QLabel>("integrity-stale")->text(), "• Titel s1");
    // The plain button answers with no value and the repair button with "repair", so a caller can
    // tell closing the report from asking for work. The list of stale copies is shown in both
    // rounds.
    click(byKey<ui::MButton>(offered ? "integrity-repair" : "integrity-ok"));
    settle();
    ASSERT_TRUE(choice.ready());
    EXPECT_EQ(choice.get(), offered ? std::optional<std::string>("repair") : std::nullopt);
  }
}

// A damaged vault's report says which: the history files that could not be
// read (with what a backup can do), the entries whose copies were edited
// outside the app (with where the rewrite keeps them), and offers the
// restore and the rewrite.
TEST_F(LifecycleDialogsTest, TheIntegrityReportNamesWhatIsDamagedAndOffersItsRemedies) {
  const IntegrityReport report({.revisions = 4, .objects = 3, .pending = 0, .assetsChecked = 0},
                               {.issues = {"invalid_transaction"},
                                .staleCopyObjectIds = {"s1"},
                                .editedCopyObjectIds = {"e1"},
                                .unreadableFiles = {"revisions/loose/r1/t1.json"}});
  // The conflicts button is not offered here but the rewrite is. The restore and the folder for
  // kept copies are set separately below, as a question without them is valid too.
  IntegrityQuestion question{report, [](const std::string& id) { return "Titel " + id; }, false, true};
  question.offerRestore = true;
  question.keptCopiesFolder = "/device/mirror-edits/v1";
  const auto choice = integrityDialog(&window(), question);
  settle();
  const QString summary = byKey<QLabel>("integrity-summary")->text();
  EXPECT_TRUE(summary.contains(QString::fromStdString(l10n::tr(texts::kIntegrityUnreadableFiles, {1}))));
  EXPECT_TRUE(summary.contains(QString::fromStdString(l10n::tr(texts::kIntegrityEdited, {1}))));
  // Unreadable files are listed by their path in the vault, while edited copies go through the
  // title function, so "e1" appears as "Titel e1".
  EXPECT_EQ(byKey<QLabel>("integrity-unreadable")->text(), "• revisions/loose/r1/t1.json");
  EXPECT_TRUE(shown("integrity-unreadable-note"));
  EXPECT_EQ(byKey<QLabel>("integrity-edited")->text(), "• Titel e1");
  EXPECT_TRUE(byKey<QLabel>("integrity-kept-copies")->text().contains("/device/mirror-edits/v1"));
  EXPECT_TRUE(shown("integrity-repair"));
  click(byKey<ui::MButton>("integrity-restore"));
  settle();
  ASSERT_TRUE(choice.ready());
  EXPECT_EQ(choice.get(), std::optional<std::string>("restore"));

  // Issues of states or owners name no file: the summary names the codes.
  const IntegrityReport unnamed({.revisions = 4, .objects = 3}, {.issues = {"invalid_state", "topic_cycle"}});
  EXPECT_TRUE(integritySummary(unnamed).find(l10n::tr(texts::kIntegrityUnnamedIssues,
                                                      {"invalid_state, topic_cycle"})) != std::string::npos);
}

TEST_F(LifecycleDialogsTest, AConfirmationAnswersItsButtonsAndEscapeAsNo) {
  // The first label and key belong to the button that declines, the second to the one that agrees,
  // so "interrupted-job-run" answers true. Swapping the keys would turn the answers round.
  const LifecycleServices::Confirmation question{
      "Unterbrochener Vorgang", "Text", "Verwerfen", "Erneut ausführen", "interrupted-job-backup",
      "interrupted-job-run"};
  const auto yes = confirmDialog(&window(), question);
  settle();
  EXPECT_TRUE(shown("interrupted-job-backup"));
  click(byKey<ui::MButton>("interrupted-job-run"));
  settle();
  ASSERT_TRUE(yes.ready());
  EXPECT_TRUE(yes.get());
  const auto no = confirmDialog(&window(), question);
  settle();
  // The key goes to a button inside the dialog, where it would arrive with the focus there, and
  // must still end the question as a no. The result has to become ready as well, or the caller
  // would wait on.
  QTest::keyClick(window().findChild<QWidget*>("interrupted-job-backup"), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(no.ready());
  EXPECT_FALSE(no.get());
}

}  // namespace
}  // namespace qavro::lifecycle
