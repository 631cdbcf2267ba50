/*
 * Runs the sliced builds of the trigger index and the person matcher by hand. A build starts
 * working inside the call that creates it; at each pause it starts a zero-delay timer on
 * ManualSliceTimers and goes on only when the test fires that timer. The tests count timers,
 * cancellation checks and answers: a finished build answers once with its result, a cancelled one
 * once with null, and one whose SlicedRun handle is dropped not at all.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_typing/person_mentions.h"
#include "desktop_typing/term_expansion.h"
#include "manual_slice_timers.h"

namespace qavro::typing {
namespace {

using test::ManualSliceTimers;

// Source i has the single alias "a<i>" and so the default trigger ";a<i>", which no other source
// shares. A lookup of ";a0" must therefore give exactly one match.
std::shared_ptr<const TermTriggerSources> numberedSources(int count) {
  auto sources = std::make_shared<TermTriggerSources>();
  for (int i = 0; i < count; ++i)
    sources->push_back(term_expansion::termTriggerSourceOf(Json::object(
        {{"id", "t" + std::to_string(i)},
         {"kind", "term"},
         {"deletedAt", Json()},
         {"data",
          Json::object({{"name", "Term"},
                        {"aliases", Json::array({Json::object({{"text", "a" + std::to_string(i)}})})}})}})));
  return sources;
}

// What a build reported, and the cancellation tests it asked.
struct BuildRecord {
  int answers = 0;
  bool gotIndex = false;
  int tests = 0;
};

TEST(SlicedTriggerBuild, PausesBeforeEveryThousandthSource) {
  // The pause comes before the thousandth source itself, so 999 sources give none, 1000 give one
  // and 3000 give three.
  const struct {
    int sources;
    std::size_t pauses;
  } cases[] = {{0, 0}, {999, 0}, {1000, 1}, {2500, 2}, {3000, 3}};
  for (const auto& each : cases) {
    ManualSliceTimers timers;
    BuildRecord record;
    SlicedRun run = ExpansionTriggerIndex::build(
        numberedSources(each.sources), false,
        [&] {
          ++record.tests;
          return false;
        },
        timers,
        [&](SharedTriggerIndex index) {
          ++record.answers;
          record.gotIndex = index != nullptr;
          // With no sources there is nothing to look up, but the answer is still an index and not
          // null.
          if (index && each.sources > 0)
            EXPECT_EQ(index->lookup(u";a" + std::u16string(1, u'0'), {}, {}).size(), 1u);
        });
    EXPECT_EQ(timers.fireAll(), each.pauses) << each.sources;
    EXPECT_EQ(timers.started(), each.pauses);
    for (const auto delay : timers.delays())
      EXPECT_EQ(delay.count(), 0);
    // Cancellation is asked about once per pause, and not at the start or the end.
    EXPECT_EQ(record.tests, int(each.pauses));
    EXPECT_EQ(record.answers, 1);
    EXPECT_TRUE(record.gotIndex);
    EXPECT_FALSE(run.running());
  }
}

TEST(SlicedTriggerBuild, CancelledAtEitherPauseAnswersNone) {
  // 2500 sources pause twice. The counter goes up before the comparison, so the build is told to
  // cancel at exactly pause number cancelAt.
  for (int cancelAt = 1; cancelAt <= 2; ++cancelAt) {
    ManualSliceTimers timers;
    BuildRecord record;
    SlicedRun run = ExpansionTriggerIndex::build(
        numberedSources(2500), false, [&] { return ++record.tests == cancelAt; }, timers,
        [&](SharedTriggerIndex index) {
          ++record.answers;
          record.gotIndex = index != nullptr;
        });
    EXPECT_EQ(record.answers, 0);  // waits at the first pause
    timers.fireAll();
    EXPECT_EQ(record.tests, cancelAt);
    EXPECT_EQ(timers.started(), std::size_t(cancelAt));  // no pause after the cancel
    EXPECT_EQ(record.answers, 1);
    EXPECT_FALSE(record.gotIndex);
  }
}

TEST(SlicedTriggerBuild, ClosingMidBuildStopsAllWork) {
  // Once with timers that honour a cancel and once with timers that fire regardless; in the second
  // case the build itself has to notice that its handle is gone.
  for (const bool honoursCancel : {true, false}) {
    ManualSliceTimers timers(honoursCancel);
    BuildRecord record;
    auto sources = numberedSources(2500);
    // The shared pointer is moved into the build below, which leaves the build as the only owner.
    // The weak pointer can then show whether the sources were freed.
    std::weak_ptr<const TermTriggerSources> watched = sources;
    std::optional<SlicedRun> run = ExpansionTriggerIndex::build(
        std::move(sources), true,
        [&] {
          ++record.tests;
          return false;
        },
        timers, [&](SharedTriggerIndex) { ++record.answers; });
    ASSERT_TRUE(timers.fireNext());  // the first slice after the pause runs
    EXPECT_TRUE(run->running());
    run.reset();  // the vault closes
    EXPECT_EQ(timers.cancels(), 1u);
    EXPECT_EQ(timers.pending(), honoursCancel ? 0u : 1u);
    timers.fireAll();  // a timer that fires anyway finds nothing to do
    EXPECT_EQ(record.tests, 1);
    EXPECT_EQ(record.answers, 0);
    // One timer for each of the two pauses reached, and none after the handle was dropped.
    EXPECT_EQ(timers.started(), 2u);
    EXPECT_TRUE(watched.expired()) << "the build let go of its sources";
  }
}

TEST(SlicedTriggerBuild, AnswerMayDropTheHandle) {
  ManualSliceTimers timers;
  std::optional<SlicedRun> run;
  int answers = 0;
  // 1500 sources pause once, so the answer comes from fireAll, after run has been assigned. A
  // build without a pause would answer inside this call, before there was a handle to drop.
  run = ExpansionTriggerIndex::build(
      numberedSources(1500), false, [] { return false; }, timers,
      [&](SharedTriggerIndex index) {
        ++answers;
        EXPECT_NE(index, nullptr);
        run.reset();
      });
  timers.fireAll();
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(run.has_value());
}

// Each first name is unique, so every person adds two names: the full one and "Person<i>".
std::vector<PersonName> numberedPeople(int count) {
  std::vector<PersonName> people;
  for (int i = 0; i < count; ++i)
    people.push_back({"id" + std::to_string(i), "Person" + std::to_string(i) + " Surname"});
  return people;
}

TEST(SlicedPersonMatcher, CountsItsPausesOverFiveThousandPeople) {
  // Units: 5000 pairs, 5000 unique first names, 10,000 names (each first name
  // becomes one), 5000 lists of the first-word index: 25,000, a pause before
  // every 2000th.
  ManualSliceTimers timers;
  int tests = 0;
  SharedPersonMatcher built;
  int answers = 0;
  SlicedRun run = PersonMatcher::inSlices(
      numberedPeople(5000),
      [&] {
        ++tests;
        return false;
      },
      timers,
      [&](SharedPersonMatcher matcher) {
        ++answers;
        built = std::move(matcher);
      });
  EXPECT_EQ(timers.fireAll(), 12u);
  EXPECT_EQ(tests, 12);
  EXPECT_EQ(answers, 1);
  ASSERT_NE(built, nullptr);
  const auto mentions = built->find(u"Ask Person4321 or Person17 Surname.", {});
  // "Person4321" stands alone and matches as a first name; for person 17 the full name is there
  // and wins over the first name.
  ASSERT_EQ(mentions.size(), 2u);
  EXPECT_EQ(*mentions[0].personIds, std::vector<std::string>({"id4321"}));
  EXPECT_EQ(mentions[1].end - mentions[1].start, std::u16string(u"Person17 Surname").size());

  // The same as one built at once.
  const PersonMatcher direct(numberedPeople(5000));
  const auto directMentions = direct.find(u"Ask Person4321 or Person17 Surname.", {});
  ASSERT_EQ(directMentions.size(), 2u);
  EXPECT_EQ(directMentions[1].end, mentions[1].end);
}

TEST(SlicedPersonMatcher, CancelledAtAnyPauseAnswersNone) {
  // 12 is the last pause of this build, so even a cancel just before the end must give null.
  for (const int cancelAt : {1, 2, 3, 7, 12}) {
    ManualSliceTimers timers;
    int tests = 0;
    int answers = 0;
    bool gotMatcher = false;
    SlicedRun run = PersonMatcher::inSlices(
        numberedPeople(5000), [&] { return ++tests == cancelAt; }, timers,
        [&](SharedPersonMatcher matcher) {
          ++answers;
          gotMatcher = matcher != nullptr;
        });
    timers.fireAll();
    EXPECT_EQ(tests, cancelAt);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(gotMatcher);
  }
}

TEST(SlicedPersonMatcher, ClosingMidBuildStopsAllWork) {
  ManualSliceTimers timers(false);  // its timers fire even when cancelled
  int tests = 0;
  int answers = 0;
  std::optional<SlicedRun> run = PersonMatcher::inSlices(
      numberedPeople(5000),
      [&] {
        ++tests;
        return false;
      },
      timers, [&](SharedPersonMatcher) { ++answers; });
  ASSERT_TRUE(timers.fireNext());
  ASSERT_TRUE(timers.fireNext());
  run.reset();
  timers.fireAll();
  EXPECT_EQ(tests, 2);
  EXPECT_EQ(answers, 0);
  // Both fired slices ran into another pause, which makes three timers. The third fires after the
  // handle is gone and must not ask about cancellation again.
  EXPECT_EQ(timers.started(), 3u);
}

TEST(SlicedPersonMatcher, SmallBuildsNeverPause) {
  ManualSliceTimers timers;
  int answers = 0;
  // Ten people make 50 units, far below the first pause at 2000. The build ends inside this call,
  // and the cancellation test that would say true is never asked.
  SlicedRun run = PersonMatcher::inSlices(
      numberedPeople(10), [] { return true; }, timers,
      [&](SharedPersonMatcher matcher) {
        ++answers;
        EXPECT_FALSE(matcher->isEmpty());
      });
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(timers.started(), 0u);
  EXPECT_TRUE(PersonMatcher::none()->isEmpty());
  // Compares pointers: every call hands out the same empty matcher.
  EXPECT_EQ(PersonMatcher::none(), PersonMatcher::none());
}

}  // namespace
}  // namespace qavro::typing
