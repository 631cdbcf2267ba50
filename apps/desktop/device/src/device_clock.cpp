#include "desktop_device/device_clock.h"

#include <cstdio>

namespace qavro::device {

using namespace std::chrono;

Instant systemNow() { return time_point_cast<microseconds>(system_clock::now()); }

std::string isoUtc(Instant instant) {
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{instant - day};
  const auto micros = time.subseconds().count();
  char text[40];
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", int(date.year()),
                    unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                    int(time.minutes().count()), int(time.seconds().count()), int(micros / 1000));
  std::string result(text, static_cast<std::size_t>(length));
  if (micros % 1000 != 0) {
    std::snprintf(text, sizeof text, "%03d", int(micros % 1000));
    result += text;
  }
  result += 'Z';
  return result;
}

namespace {

// Reads exactly `count` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool take(std::string_view text, std::size_t& at, char expected) {
  if (at < text.size() && text[at] == expected) {
    ++at;
    return true;
  }
  return false;
}

// The zone suffix as an offset east of UTC; none when malformed.
std::optional<minutes> zoneOffset(std::string_view text, std::size_t& at) {
  if (at == text.size()) return minutes{0};
  if (take(text, at, 'Z')) return minutes{0};
  const char sign = text[at];
  if (sign != '+' && sign != '-') return std::nullopt;
  ++at;
  const auto hours = digits(text, at, 2);
  if (!hours || *hours > 23) return std::nullopt;
  int mins = 0;
  if (at < text.size()) {
    take(text, at, ':');
    const auto m = digits(text, at, 2);
    if (!m || *m > 59) return std::nullopt;
    mins = *m;
  }
  const minutes offset{*hours * 60 + mins};
  return sign == '-' ? -offset : offset;
}

}  // namespace

std::optional<Instant> parseIsoDateTime(std::string_view text) {
  std::size_t at = 0;
  const auto y = digits(text, at, 4);
  if (!y || !take(text, at, '-')) return std::nullopt;
  const auto mo = digits(text, at, 2);
  if (!mo || !take(text, at, '-')) return std::nullopt;
  const auto d = digits(text, at, 2);
  if (!d) return std::nullopt;
  const year_month_day date{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
  if (!date.ok()) return std::nullopt;

  microseconds timeOfDay{0};
  if (take(text, at, 'T') || take(text, at, ' ')) {
    const auto h = digits(text, at, 2);
    if (!h || *h > 23 || !take(text, at, ':')) return std::nullopt;
    const auto mi = digits(text, at, 2);
    if (!mi || *mi > 59) return std::nullopt;
    int s = 0;
    std::int64_t fraction = 0;
    if (take(text, at, ':')) {
      const auto sec = digits(text, at, 2);
      if (!sec || *sec > 59) return std::nullopt;
      s = *sec;
      if (take(text, at, '.') || take(text, at, ',')) {
        std::size_t count = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          if (count < 6) fraction = fraction * 10 + (text[at] - '0');
          ++count;
          ++at;
        }
        if (count == 0 || count > 9) return std::nullopt;
        for (std::size_t i = count; i < 6; ++i)
          fraction *= 10;
      }
    }
    timeOfDay = hours{*h} + minutes{*mi} + seconds{s} + microseconds{fraction};
  }
  const auto offset = zoneOffset(text, at);
  if (!offset || at != text.size()) return std::nullopt;
  return Instant{sys_days{date}} + timeOfDay - *offset;
}

std::int64_t millisecondsSinceEpoch(Instant instant) {
  return floor<milliseconds>(instant.time_since_epoch()).count();
}

}  // namespace qavro::device
