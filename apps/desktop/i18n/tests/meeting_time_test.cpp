/*
 * Checks the conversion between instants and wall clock readings in named zones, in both
 * directions. A reading gives a list of instants: empty when the clocks skip it, normally one, and
 * two in time order when an hour repeats. Fixed examples come first; then changes read from zdump
 * fixtures are compared with readings worked out by plain offset arithmetic, and random instants
 * are sent there and back. The last tests cover the zone that the TZ variable selects for the
 * machine.
 */
#include "desktop_i18n/meeting_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace qavro::i18n {
namespace {

using namespace std::chrono;

constexpr year_month_day wallDate(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

// Adds to midnight UTC without asking any zone, so the expected values do not depend on the code
// under test.
Instant utc(year_month_day day, int hour, int minute) {
  return sys_days(day) + hours(hour) + minutes(minute);
}

TEST(MeetingTime, BerlinExamples) {
  // Berlin is two hours ahead of UTC in July, so 09:00 is 07:00 UTC.
  EXPECT_EQ(meetingInstantsForLocal(WallClock(wallDate(2025, 7, 1), hours(9), minutes(0)), "Europe/Berlin"),
            (std::vector<Instant>{utc(wallDate(2025, 7, 1), 7, 0)}));
  // On this day the clocks jump from 02:00 to 03:00, so 02:30 has no instant.
  EXPECT_TRUE(
      meetingInstantsForLocal(WallClock(wallDate(2025, 3, 30), hours(2), minutes(30)), "Europe/Berlin")
          .empty());
  // The clocks go back from 03:00 to 02:00, so 02:30 comes twice: first at plus two hours (00:30
  // UTC), then at plus one (01:30 UTC). The earlier instant must come first.
  EXPECT_EQ(
      meetingInstantsForLocal(WallClock(wallDate(2025, 10, 26), hours(2), minutes(30)), "Europe/Berlin"),
      (std::vector<Instant>{utc(wallDate(2025, 10, 26), 0, 30), utc(wallDate(2025, 10, 26), 1, 30)}));
}

// Zones whose history holds an offset with seconds (local mean time) still
// give one instant for an ordinary present-day reading; a real repeated hour
// in such a zone still gives two.
TEST(MeetingTime, OldOffsetsWithSecondsAddNoInstant) {
  struct Case {
    const char* zone;
    WallClock reading;
    std::vector<Instant> expected;
  };
  // St. John's is 3:30 behind UTC in winter and 2:30 in summer, so 09:00 becomes 12:30 or 11:30
  // UTC. On 2 November its clocks go back from 02:00 to 01:00, and 01:30 is both 04:00 and 05:00
  // UTC.
  const std::vector<Case> cases = {
      {"America/St_Johns",
       WallClock(wallDate(2025, 1, 15), hours(9), minutes(0)),
       {utc(wallDate(2025, 1, 15), 12, 30)}},
      {"America/St_Johns",
       WallClock(wallDate(2025, 7, 1), hours(9), minutes(0)),
       {utc(wallDate(2025, 7, 1), 11, 30)}},
      {"Asia/Aden", WallClock(wallDate(2025, 7, 1), hours(9), minutes(0)), {utc(wallDate(2025, 7, 1), 6, 0)}},
      {"Africa/Monrovia",
       WallClock(wallDate(2025, 7, 1), hours(9), minutes(0)),
       {utc(wallDate(2025, 7, 1), 9, 0)}},
      {"America/St_Johns",
       WallClock(wallDate(2025, 11, 2), hours(1), minutes(30)),
       {utc(wallDate(2025, 11, 2), 4, 0), utc(wallDate(2025, 11, 2), 5, 0)}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(meetingInstantsForLocal(c.reading, c.zone), c.expected) << c.zone;
}

TEST(MeetingTime, SecondsOfTheReadingAreIgnored) {
  const DateTime withSeconds = DateTime::utcAt(wallDate(2025, 10, 26), hours(2), minutes(30), seconds(45));
  // The 45 seconds must be dropped on the way in; if they were kept, both instants of the repeated
  // hour would be shifted by them.
  EXPECT_EQ(
      meetingInstantsForLocal(WallClock::fromUtcMarked(withSeconds), "Europe/Berlin"),
      meetingInstantsForLocal(WallClock(wallDate(2025, 10, 26), hours(2), minutes(30)), "Europe/Berlin"));
  // One millisecond short of 10:16 must still read 10:15: the time is cut down to the minute, not
  // rounded.
  const Instant instant = utc(wallDate(2025, 3, 5), 10, 15) + seconds(59) + milliseconds(999);
  EXPECT_EQ(meetingLocalTime(instant, "Etc/UTC"), WallClock(wallDate(2025, 3, 5), hours(10), minutes(15)));
  EXPECT_EQ(meetingLocalTime(instant, "Etc/UTC").asUtcMarked(),
            DateTime::utcAt(wallDate(2025, 3, 5), hours(10), minutes(15)));
}

TEST(MeetingTime, InstantsAtAnyOffsetConvertThroughUtc) {
  // 03:00 at four hours behind UTC is 07:00 UTC, which gives 09:00 in Berlin (plus 2) and 12:30 in
  // Kolkata (plus 5:30).
  const DateTime inNewYork = DateTime::local(local_days(wallDate(2025, 7, 1)) + hours(3), hours(-4));
  EXPECT_EQ(meetingLocalTime(inNewYork, "Europe/Berlin"),
            WallClock(wallDate(2025, 7, 1), hours(9), minutes(0)));
  EXPECT_EQ(meetingLocalTime(inNewYork, "Asia/Kolkata"),
            WallClock(wallDate(2025, 7, 1), hours(12), minutes(30)));
}

TEST(MeetingTime, UtcNamesAndUnknownZones) {
  const Instant instant = utc(wallDate(2025, 7, 1), 7, 0);
  // The short name is accepted but resolved, so the location reports the full name and not the one
  // asked for.
  EXPECT_EQ(meetingLocation("UTC").name(), "Etc/UTC");
  EXPECT_EQ(meetingLocalTime(instant, "UTC"), meetingLocalTime(instant, "Etc/UTC"));
  EXPECT_EQ(meetingInstantsForLocal(WallClock(wallDate(2025, 7, 1), hours(7), minutes(0)), "UTC"),
            (std::vector<Instant>{instant}));
  // Names must match exactly, case included. localtime and posixrules can lie in a zone directory
  // as files without being zone names, and paths and the empty name are refused as well.
  for (const char* name :
       {"utc", "Europe/berlin", "Mars/Olympus", "", "localtime", "posixrules", "../etc/passwd"}) {
    // Written as try and catch because the content of the error is checked too: it must carry the
    // name as it was passed in.
    try {
      (void)meetingLocalTime(instant, name);
      // Reached only when the call returns instead of throwing.
      ADD_FAILURE() << "accepted: " << name;
    } catch (const UnknownTimeZoneError& error) {
      EXPECT_EQ(error.zoneName(), name);
      EXPECT_EQ(std::string(error.what()), "Time zone not found: " + std::string(name));
    }
  }
  EXPECT_THROW((void)meetingInstantsForLocal(WallClock(wallDate(2025, 7, 1), hours(7), minutes(0)), "utc"),
               UnknownTimeZoneError);
}

TEST(MeetingTime, ZoneListIsSortedAndStable) {
  // The data pointers are compared further down, so this has to be a view of one list kept between
  // calls, not a fresh copy.
  const auto names = meetingTimeZones();
  // A lower bound and not an exact count, because the number of zones changes with the time zone
  // data.
  ASSERT_GT(names.size(), 300u);
  // The order matters beyond looks: the binary searches below need it, and the search for equal
  // neighbours finds all duplicates only in a sorted list.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end());
  for (const char* expected : {"Europe/Berlin", "America/New_York", "Etc/UTC", "UTC", "Asia/Kolkata"}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(expected))) << expected;
  }
  for (const char* absent : {"localtime", "posixrules"}) {
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string(absent))) << absent;
  }
  // Character-code order: "America/..." before "Antarctica/...", "GMT" before "Greenwich", upper before
  // lower.
  EXPECT_EQ(meetingTimeZones().data(), names.data());
  // Whatever the list offers must also be accepted as a zone.
  for (const std::string& name : names)
    EXPECT_NO_THROW((void)meetingLocation(name)) << name;
}

// One change of the clocks read from zdump: the instant and the offsets before
// and after it.
struct Transition {
  std::string zone;
  // The first second at which the new offset holds; one second earlier the old one still does.
  Instant at;
  // Both offsets are what is added to UTC to get local time, so east is positive: 3600 for Berlin
  // in winter, 7200 in summer.
  seconds before;
  seconds after;
};

// Expects the stream to stand just behind the zone name and reads the UTC half of the line, as in
// "Sun Mar 30 00:59:59 2025". The weekday is read only to get past it.
sys_seconds parseUt(std::istringstream& fields) {
  static const std::string kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string weekdayName, monthName, time;
  int dayOfMonth = 0, yearNumber = 0;
  fields >> weekdayName >> monthName >> dayOfMonth >> time >> yearNumber;
  // The position counts from 0, hence the added one: "Mar" is at 2 and gives 3. A name outside the
  // list would give 13, so the fixtures must use these English abbreviations.
  const auto m = std::find(std::begin(kMonths), std::end(kMonths), monthName) - std::begin(kMonths) + 1;
  // The time has a fixed width, HH:MM:SS, so its parts start at 0, 3 and 6.
  const int h = std::stoi(time.substr(0, 2)), mi = std::stoi(time.substr(3, 2)),
            s = std::stoi(time.substr(6, 2));
  return sys_days(wallDate(yearNumber, unsigned(m), unsigned(dayOfMonth))) + hours(h) + minutes(mi) +
         seconds(s);
}

// zdump -v prints each change as two lines: the last second before it and the
// first second after it, each with its offset ("gmtoff=3600").
std::vector<Transition> zdumpTransitions(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::pair<sys_seconds, seconds>> lines;
  // Overwritten by each line and used for all transitions at the end, so a fixture must hold a
  // single zone.
  std::string zone;
  for (std::string line; std::getline(in, line);) {
    // Skipped before anything is stored, so that comments and blank lines do not upset the pairing
    // below.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    fields >> zone;
    const sys_seconds at = parseUt(fields);
    const auto offsetAt = line.find("gmtoff=");
    // 7 is the length of "gmtoff="; the number behind it may be negative.
    lines.emplace_back(at, seconds(std::stol(line.substr(offsetAt + 7))));
  }
  std::vector<Transition> transitions;
  // Takes the lines two by two; a last line without a partner is left out.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    // A missing or extra line would shift every later pair, and the gap would no longer be one
    // second.
    EXPECT_EQ(lines[i + 1].first - lines[i].first, seconds(1));
    transitions.push_back({zone, lines[i + 1].first, lines[i].second, lines[i + 1].second});
  }
  return transitions;
}

// Adds the given offset by hand instead of looking up the zone, which keeps the expected reading
// independent of the conversion being tested.
WallClock readingOf(Instant instant, seconds offset) {
  return WallClock::fromFields(LocalFields(instant.time_since_epoch() + offset));
}

// The fixtures are zdump's own reading of the zone files, the years after
// 2037 included, where the zone's rule takes over from the listed changes.
class ZdumpTransitions : public ::testing::TestWithParam<const char*> {};

TEST_P(ZdumpTransitions, AgreeWithMeetingTime) {
  const auto transitions =
      zdumpTransitions(std::string(QAVRO_SOURCE_DIR) + "/apps/desktop/i18n/tests/data/" + GetParam());
  // A fixture that cannot be opened gives no transitions, and the loop below would then pass
  // without checking anything.
  ASSERT_GT(transitions.size(), 20u);
  for (const Transition& t : transitions) {
    SCOPED_TRACE(t.zone + " " + std::to_string(t.at.time_since_epoch().count()));
    EXPECT_EQ(meetingLocalTime(t.at - minutes(1), t.zone), readingOf(t.at - minutes(1), t.before));
    EXPECT_EQ(meetingLocalTime(t.at, t.zone), readingOf(t.at, t.after));
    // The first minute of the new time and the last of the old are unique
    // unless the zone's other offsets reach them too; check the span between.
    const WallClock oldEdge = readingOf(t.at, t.before);
    // Both edges are the same instant read with the two offsets. For Berlin on 30 March 2025, at
    // 01:00 UTC, the old edge is 02:00 and the new one 03:00.
    const WallClock newEdge = readingOf(t.at, t.after);
    // Takes the earlier reading first and goes half the distance on: 02:00 and 03:00 give 02:30.
    const auto middle = [](WallClock a, WallClock b) {
      return WallClock::fromFields(LocalFields(a.reading() + (b.reading() - a.reading()) / 2));
    };
    if (t.after > t.before) {
      // Clocks jump forward: the readings from the old edge up to the new one never occur.
      const WallClock skipped = middle(oldEdge, newEdge);
      EXPECT_TRUE(meetingInstantsForLocal(skipped, t.zone).empty());
      // The old edge is the first reading that is skipped, and the new edge the first that exists
      // again, at the moment of the change itself.
      EXPECT_TRUE(meetingInstantsForLocal(oldEdge, t.zone).empty());
      EXPECT_EQ(meetingInstantsForLocal(newEdge, t.zone), std::vector<Instant>{t.at});
    } else {
      // Clocks go back: the readings from the new edge up to the old one occur twice.
      const WallClock repeated = middle(newEdge, oldEdge);
      // Subtracting an offset from the local reading gives the instant. The old offset is the
      // larger here, so it yields the earlier instant and comes first: 02:30 less two hours is
      // 00:30 UTC, less one hour 01:30.
      const auto local = repeated.reading().time_since_epoch();
      EXPECT_EQ(meetingInstantsForLocal(repeated, t.zone),
                (std::vector<Instant>{Instant(local - t.before), Instant(local - t.after)}));
      // The old edge lies just past the repeated span, so it occurs once, at the new offset: 03:00
      // less one hour is 02:00 UTC in Berlin.
      EXPECT_EQ(meetingInstantsForLocal(oldEdge, t.zone),
                std::vector<Instant>{Instant(oldEdge.reading().time_since_epoch() - t.after)});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZdumpTransitions,
                         ::testing::Values("zdump_europe_berlin.txt", "zdump_australia_sydney.txt",
                                           "zdump_america_nuuk.txt"));

TEST(MeetingTime, RoundTripsRandomInstantsInManyZones) {
  // The fixed seed gives the same sequence in every run, so a failure can be repeated.
  std::mt19937_64 random(20251026);
  std::uniform_int_distribution<long long> minute(0, 47'000'000);  // 1970 to about 2059
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "America/St_Johns", "Pacific/Apia", "Europe/Moscow", "Africa/Casablanca"}) {
    for (int i = 0; i < 300; ++i) {
      // Whole minutes, because a reading has no seconds and a finer instant could not be found
      // again from it.
      const Instant instant(minutes(minute(random)));
      const WallClock reading = meetingLocalTime(instant, zone);
      const auto instants = meetingInstantsForLocal(reading, zone);
      // Looks for the instant among the results instead of comparing with one, since a reading in
      // a repeated hour gives two.
      EXPECT_TRUE(std::find(instants.begin(), instants.end(), instant) != instants.end()) << zone;
      EXPECT_LE(instants.size(), 2u) << zone;
      for (const Instant found : instants)
        EXPECT_EQ(meetingLocalTime(found, zone), reading) << zone;
    }
  }
}

TEST(MeetingTime, ThreadsShareTheDatabase) {
  std::vector<std::thread> threads;
  // Sized before the first thread starts, and each thread writes its own element, so no lock is
  // needed; the values are read after all joins.
  std::vector<std::size_t> counts(4);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&counts, i] {
      counts[i] =
          meetingInstantsForLocal(WallClock(wallDate(2025, 10, 26), hours(2), minutes(30)), "Europe/Berlin")
              .size() +
          meetingTimeZones().size();
    });
  }
  for (auto& thread : threads)
    thread.join();
  // 2 is for the repeated half past two in Berlin, found by each thread; the rest is the length of
  // the zone list.
  for (std::size_t count : counts)
    EXPECT_EQ(count, 2 + meetingTimeZones().size());
}

// The machine's zone is decided once per process, so each setting of TZ is
// tried in a process of its own that sets it first.
TEST(SystemLocalZone, FollowsTheTzVariable) {
  for (const char* setting : {"America/St_Johns", ":Asia/Kolkata", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    // The block runs in a child process that can report back only by its exit status, so the
    // results are gathered in one flag and 0 means agreement. A January and a July instant make
    // both standard and summer offsets count.
    EXPECT_EXIT(
        {
          ::setenv("TZ", setting, 1);
          const auto named = zoneForTzSetting(setting);
          bool same = named != nullptr;
          for (const Instant instant :
               {utc(wallDate(2025, 1, 15), 12, 0), utc(wallDate(2025, 7, 15), 12, 0)}) {
            const sys_seconds at = floor<seconds>(instant);
            // The flag is tested first, so a null zone ends the expression before it is used.
            same = same && systemLocalZone().offsetAt(at) == named->offsetAt(at);
          }
          std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << setting;
  }
}

TEST(ZoneForTzSetting, NamesRulesAndNothing) {
  const sys_seconds summer = floor<seconds>(utc(wallDate(2025, 7, 15), 12, 0));
  // A zone name, the same name behind a colon and a written-out rule must all give Berlin's summer
  // offset.
  for (const char* setting : {"Europe/Berlin", ":Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    const auto zone = zoneForTzSetting(setting);
    ASSERT_TRUE(zone) << setting;
    EXPECT_EQ(zone->offsetAt(summer), hours(2)) << setting;
  }
  // A setting that cannot be used gives a null result here, where the meeting functions throw for
  // an unknown zone, so callers have to test for it.
  for (const char* setting : {"", ":", "Nowhere/Town", "/etc/passwd", "europe/berlin"}) {
    EXPECT_FALSE(zoneForTzSetting(setting)) << setting;
  }
}

}  // namespace
}  // namespace qavro::i18n
