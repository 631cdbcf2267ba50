/*
 * Checks which POSIX time zone rules are accepted and which offset they give at an instant. The
 * rule text counts offsets west of UTC as positive, while offsetAt returns them east positive, so
 * CET-1 means plus one hour.
 */
#include "posix_tz_rule.h"

#include <gtest/gtest.h>

namespace qavro::i18n {
namespace {

using namespace std::chrono;

sys_seconds at(int y, unsigned m, unsigned d, int hour, int minute = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hour) + minutes(minute);
}

TEST(PosixTzRule, OffsetsAroundTheChanges) {
  struct Case {
    const char* rule;
    sys_seconds instant;
    seconds offset;
  };
  // M3.5.0 is the last Sunday in March, at 02:00 when no time follows. Change times are local and
  // use the offset in force before the change: 02:00 at plus one and, in October, 03:00 at plus
  // two are both 01:00 UTC. An hour of -1 lies on the day before.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 3, 25, 0, 59), hours(1)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 3, 25, 1, 0), hours(2)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 10, 28, 0, 59), hours(2)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", at(2040, 10, 28, 1, 0), hours(1)},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", at(2040, 1, 10, 0), hours(11)},  // southern summer spans new year
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", at(2040, 6, 10, 0), hours(10)},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 3, 25, 0, 59), hours(-2)},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", at(2040, 3, 25, 1, 0), hours(-1)},
      {"<+0545>-5:45", at(2040, 7, 1, 0), hours(5) + minutes(45)},
      {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", at(2040, 12, 1, 0), hours(13) + minutes(45)},
      {"EST5EDT,M3.2.0,M11.1.0", at(2040, 7, 1, 0), hours(-4)},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", at(2040, 1, 1, 0), hours(-3)},
  };
  for (const Case& c : cases) {
    const auto rule = PosixTzRule::parse(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(rule->offsetAt(c.instant), c.offset) << c.rule;
  }
}

TEST(PosixTzRule, RefusesOtherForms) {
  // Some of these are valid POSIX but not supported here, such as day numbers with J or a summer
  // name without dates.
  for (const char* text : {"", "CET", "CE-1", "CET-1CEST", "CET-1CEST,J60,J300", "CET-1CEST,M13.5.0,M10.5.0",
                           "CET-1CEST,M3.6.0,M10.5.0", "CET-1CEST,M3.5.7,M10.5.0", "<+01-1", "CET-25",
                           "CET-1CEST,M3.5.0,M10.5.0/3 "}) {
    EXPECT_FALSE(PosixTzRule::parse(text)) << text;
  }
}

}  // namespace
}  // namespace qavro::i18n
