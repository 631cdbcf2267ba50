// The people view over a container of the open vault, the navigation and
// the search index: tiles built only while visible, the shown person's
// fallback, the buttons by read-only and busy state, the birthday block
// after midnight without another change, the index messages, and mentions
// shown only from the index open now.

#include "desktop_people/people_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/l10n.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/navigation_state.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/list.h"
#include "desktop_ui_testing/harness.h"
#include "fixture_index.h"
#include "people_graphs.h"

namespace qavro::people {
namespace view_cases {

using namespace test;
using namespace std::chrono;

// Takes the state by value and returns the changed copy. The whole "extensions" value is replaced,
// so an extension the person already had is gone afterwards. The birthday carries a day and a
// month but no year.
Json bornOn(Json state, int day, int month) {
  state.mutableObject().set(
      "extensions",
      Json::object(
          {{"qavro.person", Json::object({{"birthday", Json::object({{"day", day}, {"month", month}})}})}}));
  return state;
}

class PeopleViewTest : public ui::testing::UiTest {
 protected:
  // The vault of `builder` with `people` (in that order) as the open session.
  void openVault(const GraphBuilder& builder, std::vector<std::string> people) {
    // Each call builds new contents, and the person list given by the test replaces the one in
    // them. The list order therefore decides who is first, which the fallback of the shown person
    // depends on.
    auto contents = std::make_shared<state::VaultContents>(contentsOf(builder.build()));
    contents->people = std::move(people);
    // Going through the notifier lets a view that already exists hear of the new vault: tests call
    // this again after makeView and then need no more than a flush, not a rebuild.
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<const state::VaultSession>("/vault", nullptr, nullptr, nullptr, contents));
  }
  void select(const std::string& personId) {
    // The new state is derived from the current one, so the rest of the navigation stays as it
    // was. The id is not checked against the vault.
    container.notifier(state::navigation_state::navigationProvider)
        .update([&](const state::NavigationState& now) { return now.copyWith({.personId = personId}); });
  }
  // Call it after openVault, and after select where a certain person should be shown first. It
  // ends with a shown window and a flush, so widgets can be looked up by key as soon as it
  // returns.
  PeopleView* makeView() {
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    PeopleViewActions actions;
    actions.showPerson = [this](const std::string& id) { shown.push_back(id); };
    actions.setSelfPerson = [](const std::optional<std::string>&) {};
    actions.openEntityNote = [](const std::string&) {};
    actions.mergePerson = [](const std::string&) {};
    actions.editPerson = [](const std::string&) {};
    actions.createPersonFromPeople = [] {};
    // Keeps the document id and drops the second argument, so the tests can compare which document
    // was opened but not the place in it.
    actions.openDocument = [this](const std::string& id, const std::optional<std::string>&) {
      opened.push_back(id);
    };
    // The flags are read through a callback and nothing announces a write to them: after changing
    // `flags` a test has to call rebuild() to see the effect. The clock is shared with the view,
    // so moving `wall` later moves the view's day too.
    view = new PeopleView(
        container, std::move(actions), [this] { return flags; }, {.clock = wall, .zone = &utc}, &window());
    layout->addWidget(view);
    showWindow();
    flush();
    return view;
  }
  // isEnabled() is also false when a parent widget is disabled, so this gives the effective state
  // and not just the button's own. The key must belong to a widget that is already built.
  bool enabled(const char* key) { return byKey<QWidget>(key)->isEnabled(); }
  // A missing label reads as an empty string, so a comparison with an expected text fails instead
  // of crashing the run.
  QString labelText(const QString& key) {
    auto* label = byKey<QLabel>(key);
    return label ? label->text() : QString();
  }

  state::Container container;
  PeopleViewFlags flags;
  // Noon on 9 March 2026, well away from a day change. The birthday test moves it to just before
  // midnight.
  std::shared_ptr<vardle::worker::ManualClock> wall = std::make_shared<vardle::worker::ManualClock>(
      vardle::worker::Instant(sys_days(2026y / March / 9).time_since_epoch() + hours(12)));
  // With an offset of zero the local midnight is the UTC midnight, so days computed with sys_days
  // are the days the view sees.
  i18n::FixedOffsetZone utc{seconds(0)};
  PeopleView* view = nullptr;
  std::vector<std::string> shown;
  std::vector<std::string> opened;
};

TEST_F(PeopleViewTest, TenThousandPeopleBuildOnlyTheVisibleTiles) {
  GraphBuilder builder;
  std::vector<std::string> ids;
  for (int i = 0; i < 10000; ++i) {
    // Uids start at 1 while i starts at 0, so ids[3], the person with the very long name, has uid
    // 4.
    ids.push_back(personUid(i + 1));
    builder.add(person(ids.back(), i == 3 ? std::string(10000, 'n') : "P" + std::to_string(i)));
  }
  openVault(builder, ids);
  makeView();
  EXPECT_EQ(labelText("people-count"), "10000");
  // The lower bound keeps the next check from passing on a list that built nothing. The upper one
  // is far below 10,000 yet leaves room for some tiles beyond the visible ones.
  EXPECT_GT(view->list()->builtCount(), 0u);
  EXPECT_LT(view->list()->builtCount(), 40u);
  view->list()->setOffset(view->list()->maxOffset());
  flush();
  // Had the tiles from the top been kept after the jump to the end, they would count here together
  // with the new ones.
  EXPECT_LT(view->list()->builtCount(), 40u);
  EXPECT_NE(view->list()->builtWidget(QString::fromStdString("person-" + ids.back())), nullptr);
  // A name of 10,000 characters keeps the column within its width.
  select(ids[3]);
  flush();
  // Asserted first, because the widths below mean nothing if a person with a short name is shown.
  ASSERT_EQ(view->shownPerson(), ids[3]);
  EXPECT_LE(byKey("person-detail-name")->width(), PeopleView::kDetailMaxWidth);
  // The parent is measured as well: a label within its limit would not reveal a column that the
  // long name had stretched.
  EXPECT_LE(byKey("person-detail-name")->parentWidget()->width(), PeopleView::kDetailMaxWidth);
}

TEST_F(PeopleViewTest, TheSelectionFallsBackToTheFirstPersonAndTheEmptyVaultShowsTheHint) {
  GraphBuilder builder;
  builder.add(person(personUid(1), "Ada")).add(person(personUid(2), "Bea"));
  openVault(builder, {personUid(1), personUid(2)});
  select(personUid(2));
  makeView();
  EXPECT_EQ(view->shownPerson(), personUid(2));
  // Bea deleted meanwhile: the list no longer holds her; Ada is shown, the navigation keeps Bea.
  openVault(builder, {personUid(1)});
  flush();
  EXPECT_EQ(view->shownPerson(), personUid(1));
  EXPECT_EQ(container.read(state::navigation_state::navigationProvider).personId, personUid(2));
  openVault(GraphBuilder(), {});
  flush();
  EXPECT_EQ(view->shownPerson(), std::nullopt);
  // The expected text goes through the same translation as the view's, so the check does not
  // depend on the language in use.
  EXPECT_EQ(labelText("people-empty-hint"),
            QString::fromStdString(l10n::tr("Personen verbinden Meetings und Aufgaben.")));
}

TEST_F(PeopleViewTest, TheButtonsFollowReadOnlyBusyAndTheNumberOfPeople) {
  GraphBuilder builder;
  builder.add(person(personUid(1), "Ada")).add(person(personUid(2), "Bea"));
  openVault(builder, {personUid(1), personUid(2)});
  makeView();
  // The first two fields are the input, the other four the expected enabled state of the buttons.
  struct Case {
    bool readOnly, busy;
    bool self, note, merge, edit;
  };
  // Read-only switches off the buttons that change data but leaves the note button usable. With an
  // operation running on top of that, the note button goes off as well.
  for (const Case& c : std::vector<Case>{{false, false, true, true, true, true},
                                         {true, false, false, true, false, false},
                                         {true, true, false, false, false, false}}) {
    flags.readOnly = c.readOnly;
    flags.operationBusy = c.busy;
    view->rebuild();
    EXPECT_EQ(enabled("person-self"), c.self);
    EXPECT_EQ(enabled("person-note"), c.note);
    EXPECT_EQ(enabled("person-merge"), c.merge);
    EXPECT_EQ(enabled("person-edit"), c.edit);
    EXPECT_FALSE(enabled("person-history"));  // no screen shows the history
    EXPECT_EQ(enabled("action-new-person"), !c.readOnly);
  }
  // Back to writable and idle. Otherwise the merge button would be off because of the last case,
  // and the check below would prove nothing about the number of people.
  flags = {};
  openVault(builder, {personUid(1)});
  flush();
  // With a single person left there is nobody to merge with.
  EXPECT_FALSE(enabled("person-merge"));
  flags.selfPersonId = personUid(1);
  view->rebuild();
  EXPECT_EQ(byKey<ui::MButton>("person-self")->label(), QString::fromStdString(l10n::tr("Das bin ich ✓")));
}

TEST_F(PeopleViewTest, TheBirthdayBlockFollowsTheDayWithoutAnotherChange) {
  GraphBuilder builder;
  // 15 days after 9 March: outside the window until midnight.
  builder.add(bornOn(person(personUid(1), "Ada"), 24, 3));
  // Seven birthdays from 10 to 16 March, each inside the window, so the limit of five has
  // something to cut off.
  for (int i = 0; i < 7; ++i)
    builder.add(bornOn(person(personUid(10 + i), "Near " + std::to_string(i)), 10 + i, 3));
  std::vector<std::string> ids{personUid(1)};
  for (int i = 0; i < 7; ++i)
    ids.push_back(personUid(10 + i));
  openVault(builder, ids);
  // One minute before midnight, set before the view is made so that its first computation already
  // belongs to 9 March.
  wall->setWall(
      vardle::worker::Instant(sys_days(2026y / March / 9).time_since_epoch() + hours(23) + minutes(59)));
  makeView();
  ASSERT_NE(byKey("upcoming-birthdays"), nullptr);
  EXPECT_EQ(window().findChild<QWidget*>(QString::fromStdString("upcoming-birthday-" + personUid(1))),
            nullptr);
  // Only the five nearest are shown.
  EXPECT_EQ(window().findChildren<ui::MListRow*>(QRegularExpression("^upcoming-birthday-")).size(), 5);
  // The count is taken after the first build. A rebuild on the same day must reuse that result,
  // which the unchanged number proves.
  const std::size_t before = view->birthdays().computations();
  view->rebuild();
  EXPECT_EQ(view->birthdays().computations(), before);

  // Midnight passes: the day tick builds the view again.
  wall->advance(minutes(2));
  // 23:59 plus the two minutes gives 00:01 on 10 March. The harness is moved by the same two
  // minutes on the next line, and no rebuild() is called here, so the change of day has to reach
  // the view by itself.
  wall->setWall(vardle::worker::Instant(sys_days(2026y / March / 10).time_since_epoch() + minutes(1)));
  advance(minutes(2));
  flush();
  // Exactly one more: the new day is computed once, however often the view was built since.
  EXPECT_EQ(view->birthdays().computations(), before + 1);
  EXPECT_TRUE(window().findChildren<ui::MListRow*>(QRegularExpression("^upcoming-birthday-")).size() == 5);
  // uid 10 was born on 10 March (i = 0), so a birthday on the current day still counts as
  // upcoming.
  EXPECT_NE(window().findChild<QWidget*>(QString::fromStdString("upcoming-birthday-" + personUid(10))),
            nullptr)
      << "10 March is today now";
}

TEST_F(PeopleViewTest, WithoutAnIndexTheMentionAreasSayWhy) {
  GraphBuilder builder;
  builder.add(person(personUid(1), "Ada"));
  openVault(builder, {personUid(1)});
  makeView();
  EXPECT_EQ(labelText("person-mentions-message"),
            QString::fromStdString(l10n::tr("Suchindex nicht verfügbar.")));
  EXPECT_EQ(labelText("person-name-hits-message"),
            QString::fromStdString(l10n::tr("Suchindex nicht verfügbar.")));
  // The busy text belongs to the linked mentions alone; the name hits keep saying that there is no
  // index.
  flags.indexBusy = true;
  view->rebuild();
  EXPECT_EQ(labelText("person-mentions-message"),
            QString::fromStdString(l10n::tr("Verknüpfungen werden aktualisiert…")));
  EXPECT_EQ(labelText("person-name-hits-message"),
            QString::fromStdString(l10n::tr("Suchindex nicht verfügbar.")));
  // Busy is cleared together with setting the error, so the text below can come from the error and
  // not from a running update.
  flags.indexBusy = false;
  flags.indexError = "Suchindex konnte nicht aufgebaut werden";
  view->rebuild();
  EXPECT_EQ(labelText("person-mentions-message"),
            QString::fromStdString(l10n::tr("Suchindex konnte nicht aufgebaut werden")));
}

// One index built for the suite.
class PeopleViewIndexTest : public PeopleViewTest {
 protected:
  // Runs once before the first test of the suite. The tests share this index, so one that changed
  // it would affect those after it.
  static void SetUpTestSuite() { index() = std::make_unique<search::fixture::FixtureIndex>(); }
  static void TearDownTestSuite() { index().reset(); }
  // A local static exists from the first call on, whatever the order of other static objects. It
  // is returned by reference so that set-up can fill it and tear-down can destroy the index before
  // the process ends.
  static std::unique_ptr<search::fixture::FixtureIndex>& index() {
    static std::unique_ptr<search::fixture::FixtureIndex> built;
    return built;
  }
};

TEST_F(PeopleViewIndexTest, MentionsComeOnlyFromTheIndexOpenNow) {
  using search::search_index_state::searchIndexProvider;
  GraphBuilder builder;
  builder.add(person(search::fixture::kPerson, search::fixture::kPersonName));
  openVault(builder, {search::fixture::kPerson});
  // The index is set before the view is made, so the first answers belong to it and the rows below
  // exist before the switch.
  container.notifier(searchIndexProvider).set(index()->open());
  makeView();
  flush();
  const QString mention = QString::fromStdString("person-mention-" + search::fixture::fixtureId(502));
  const QString nameHit = QString::fromStdString("person-name-hit-" + search::fixture::kUnlinkedBlock);
  ASSERT_NE(window().findChild<QWidget*>(mention), nullptr);
  ASSERT_NE(window().findChild<QWidget*>(nameHit), nullptr);
  // A block that already links to the person is listed as a mention and must not appear a second
  // time as a mere name hit.
  EXPECT_EQ(window().findChild<QWidget*>(
                QString::fromStdString("person-name-hit-" + search::fixture::kLinkedBlock)),
            nullptr);

  // Another index whose answers are held: the rows of the old one are gone
  // at once, a bar shows after 300 ms, the new answers bring the rows back.
  vardle::testkit::HeldWork replies;
  // Answers of this index wait in `replies` until the test runs them, which makes the time between
  // question and answer observable.
  const search::SharedSearchIndex next = index()->background(replies);
  container.notifier(searchIndexProvider).set(next);
  flush();
  EXPECT_EQ(window().findChild<QWidget*>(mention), nullptr);
  EXPECT_EQ(window().findChild<QWidget*>(nameHit), nullptr);
  // One bar for the mentions and one for the name hits.
  EXPECT_EQ(window().findChildren<QWidget*>("people-loading").size(), 2);
  // The backlinks answer once; the name hits ask again after their first answer.
  for (std::size_t answer = 0; answer < 4 && !window().findChild<QWidget*>(nameHit); ++answer) {
    // `answer` counts from 0, so answer + 1 replies must have arrived before that one can be run.
    // One answer for the backlinks and two for the name hits make three; the limit of four leaves
    // one spare and ends the loop if the row does not come.
    ASSERT_TRUE(replies.waitForArrived(answer + 1));
    replies.run(answer);
    flush();
  }
  EXPECT_NE(window().findChild<QWidget*>(mention), nullptr);
  EXPECT_NE(window().findChild<QWidget*>(nameHit), nullptr);
  click(window().findChild<QWidget*>(mention));
  EXPECT_EQ(opened, std::vector<std::string>{search::fixture::kLinkedMention});
}

}  // namespace view_cases
}  // namespace qavro::people
