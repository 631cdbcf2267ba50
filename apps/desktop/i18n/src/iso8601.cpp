#include "desktop_i18n/iso8601.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;

// A cursor over the text with the few steps the grammar needs.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool takeAny(std::string_view set) {
    if (at_ < text_.size() && set.find(text_[at_]) != std::string_view::npos) {
      ++at_;
      return true;
    }
    return false;
  }
  bool digitAhead() const { return at_ < text_.size() && isDigit(text_[at_]); }
  // Exactly `count` digits as a number; nullopt (and nothing taken) otherwise.
  std::optional<int> number(std::size_t count) {
    if (at_ + count > text_.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at_; i < at_ + count; ++i) {
      if (!isDigit(text_[i])) return std::nullopt;
      value = value * 10 + (text_[i] - '0');
    }
    at_ += count;
    return value;
  }
  // One or more digits as a fraction of a second, cut to milliseconds.
  std::optional<milliseconds> fraction() {
    if (!digitAhead()) return std::nullopt;
    int value = 0;
    int scale = 100;
    while (digitAhead()) {
      value += (text_[at_++] - '0') * scale;
      scale /= 10;
    }
    return milliseconds(value);
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<year_month_day> readDate(Scanner& in) {
  const auto y = in.number(4);
  if (!y) return std::nullopt;
  const bool hyphens = in.take('-');
  const auto m = in.number(2);
  if (!m || (hyphens && !in.take('-'))) return std::nullopt;
  const auto d = in.number(2);
  if (!d) return std::nullopt;
  const year_month_day day{year(*y), month(unsigned(*m)), std::chrono::day(unsigned(*d))};
  if (!day.ok()) return std::nullopt;
  return day;
}

// hh, hh:mm, hh:mm:ss[.fff] or the same without colons.
std::optional<milliseconds> readTime(Scanner& in) {
  const auto h = in.number(2);
  if (!h) return std::nullopt;
  int m = 0;
  int s = 0;
  milliseconds fraction{0};
  const bool colons = in.take(':');
  if (colons || in.digitAhead()) {
    const auto minutesRead = in.number(2);
    if (!minutesRead) return std::nullopt;
    m = *minutesRead;
    if (colons ? in.take(':') : in.digitAhead()) {
      const auto secondsRead = in.number(2);
      if (!secondsRead) return std::nullopt;
      s = *secondsRead;
      if (in.takeAny(".,")) {
        const auto read = in.fraction();
        if (!read) return std::nullopt;
        fraction = *read;
      }
    }
  }
  const bool endOfDay = *h == 24 && m == 0 && s == 0 && fraction == milliseconds{0};
  if ((*h > 23 && !endOfDay) || m > 59 || s > 59) return std::nullopt;
  return hours(*h) + minutes(m) + seconds(s) + fraction;
}

// "Z", or a sign with hh, hh:mm or hhmm; nullopt when the text has none.
struct Zone {
  bool valid;
  std::optional<seconds> offset;
};
Zone readZone(Scanner& in) {
  const bool blank = in.take(' ');
  if (in.takeAny("Zz")) return {true, seconds{0}};
  int sign = 0;
  if (in.take('+'))
    sign = 1;
  else if (in.take('-'))
    sign = -1;
  if (sign == 0) return {!blank, std::nullopt};
  const auto h = in.number(2);
  if (!h) return {false, std::nullopt};
  int m = 0;
  if (in.take(':') || in.digitAhead()) {
    const auto minutesRead = in.number(2);
    if (!minutesRead) return {false, std::nullopt};
    m = *minutesRead;
  }
  if (*h > 23 || m > 59) return {false, std::nullopt};
  return {true, sign * (hours(*h) + minutes(m))};
}

}  // namespace

std::optional<IsoReading> readIso8601(std::string_view text) {
  Scanner in(text);
  const auto day = readDate(in);
  if (!day) return std::nullopt;
  milliseconds time{0};
  std::optional<seconds> offset;
  if (in.takeAny("Tt ")) {
    const auto read = readTime(in);
    if (!read) return std::nullopt;
    time = *read;
    const Zone zone = readZone(in);
    if (!zone.valid) return std::nullopt;
    offset = zone.offset;
  }
  if (!in.atEnd()) return std::nullopt;
  return IsoReading{LocalFields(local_days(*day).time_since_epoch() + time), offset};
}

}  // namespace qavro::i18n
