/*
 * Computes the date of a numbered occurrence in a recurring series and derives repeatable ids for
 * occurrences. Dates are counted from the rule's anchor, not from the previous occurrence, so an
 * index can be asked for on its own. Ids are SHA-1 name-based UUIDs over a fixed namespace, the
 * vault, the series and a key, so equal inputs give equal ids with nothing stored.
 */
#include "vardle_domain/task_recurrence.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>

#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/outside_text.h"

namespace vardle::task_recurrence {
namespace {

// Any step count beyond this lands far outside years 1..9999 whatever the
// anchor, so larger counts are refused before the calendar arithmetic could
// overflow.
constexpr std::int64_t kMaxDaySteps = 10'000LL * 366;
constexpr std::int64_t kMaxMonthSteps = 10'000LL * 12;

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

// A non-negative integer member, or the fallback when absent; false for a
// member of another kind or a negative one.
bool readNonNegativeInt(const Json& record, std::string_view key, std::int64_t fallback, std::int64_t& out) {
  const Json* member = record.find(key);
  if (member == nullptr) {
    out = fallback;
    return true;
  }
  if (!member->isInt() || member->asInt() < 0) return false;
  out = member->asInt();
  return true;
}

std::string formatDate(const std::chrono::year_month_day& date) {
  const int year = static_cast<int>(date.year());
  // The step limits still let some years past 9999 through, so the result is checked here too.
  if (year < 1 || year > 9999) fail("Recurrence date is outside format v1");
  return iso8601::writeDate(date);
}

// Lower-case hexadecimal digits only: the ids are lower-case UUIDs.
int lowerHexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : text::hexDigitValue(c); }

// The 16 bytes of a lower-case UUID text; false when it is not one.
bool uuidBytes(std::string_view text, std::array<unsigned char, 16>& out) {
  std::size_t count = 0;
  int high = -1;
  for (char c : text) {
    if (c == '-') continue;
    const int value = lowerHexValue(c);
    // Without the count test, digits after the 32nd would be written past the array's 16 bytes.
    if (value < 0 || count >= 32) return false;
    if (high < 0) {
      high = value;
    } else {
      out[count / 2] = static_cast<unsigned char>(high * 16 + value);
      high = -1;
    }
    ++count;
  }
  return count == 32;
}

}  // namespace

// The anchor date belongs to occurrence `anchorIndex`, and earlier ones are refused. With
// anchorIndex 2, interval 3 and index 4, the step count is 3 * (4 - 2) = 6 days, weeks or months.
std::string recurrenceDate(const Json& recurrence, std::int64_t index) {
  using namespace std::chrono;
  std::int64_t anchorIndex = 0;
  const Json& interval = recurrence["interval"];
  const Json& anchorDate = recurrence["anchorDate"];
  if (index < 0 || !readNonNegativeInt(recurrence, "anchorIndex", 0, anchorIndex) || index < anchorIndex ||
      !interval.isInt() || interval.asInt() <= 0 || !anchorDate.isString() ||
      !iso8601::readDateFields(anchorDate.asString())) {
    fail("Invalid recurrence rule");
  }
  const year_month_day anchor = *iso8601::readDateFields(anchorDate.asString());
  // A lenient parser would roll 2023-02-30 into March; such dates are refused.
  if (!anchor.ok()) fail("Invalid anchor date");

  std::int64_t steps = 0;
  // Both factors are non-negative by now, so an overflow can only go upwards. Saturating keeps the
  // count large enough for the limits below to refuse it.
  if (__builtin_mul_overflow(interval.asInt(), index - anchorIndex, &steps)) {
    steps = INT64_MAX;
  }

  const Json& frequency = recurrence["frequency"];
  const std::string_view kind = frequency.isString() ? std::string_view(frequency.asString()) : "";
  if (kind == "daily" || kind == "weekly") {
    const std::int64_t factor = kind == "weekly" ? 7 : 1;
    // Dividing the limit avoids a multiplication that could overflow; weekly counts may reach
    // 3660000 / 7 = 522857.
    if (steps > kMaxDaySteps / factor) fail("Recurrence date is outside format v1");
    return formatDate(year_month_day{sys_days{anchor} + days{steps * factor}});
  }
  if (kind == "monthly") {
    if (steps > kMaxMonthSteps) fail("Recurrence date is outside format v1");
    // Months are counted from zero so that division and remainder can split them again. From
    // 2024-01-31, one step gives 2024 * 12 + 0 + 1 = 24289, which is year 2024 with remainder 1,
    // so February, and the day drops to 29.
    const std::int64_t monthNumber =
        static_cast<int>(anchor.year()) * 12LL + (static_cast<unsigned>(anchor.month()) - 1) + steps;
    const year targetYear{static_cast<int>(monthNumber / 12)};
    const month targetMonth{static_cast<unsigned>(monthNumber % 12) + 1};
    // Every occurrence starts from the anchor's day, so a month-end anchor
    // returns to the 31st after a short month.
    const day lastDay = year_month_day_last{targetYear, month_day_last{targetMonth}}.day();
    const day targetDay = anchor.day() < lastDay ? anchor.day() : lastDay;
    return formatDate(year_month_day{targetYear, targetMonth, targetDay});
  }
  fail("Invalid recurrence frequency");
}

std::string recurringInstanceId(std::string_view vaultId, std::string_view seriesId, std::string_view key) {
  if (key.empty()) fail("Empty occurrence key");
  std::array<unsigned char, 16> scratch{};
  // The ids are parsed for validation alone; the hash below takes their text, not these bytes.
  if (!uuidBytes(vaultId, scratch) || !uuidBytes(seriesId, scratch)) fail("Invalid recurrence UUID");

  std::array<unsigned char, 16> space{};
  uuidBytes(kOccurrenceNamespace, space);
  std::string name;
  name.append(vaultId).append("/").append(seriesId).append("/").append(key);

  // The namespace goes in as 16 raw bytes and the name as text. Changing the separators or the
  // order of the parts would change the ids of existing occurrences.
  std::string message(reinterpret_cast<const char*>(space.data()), space.size());
  message += name;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(message.data(), message.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1 ||
      digestLength < 16) {
    throw StateError("SHA-1 unavailable");
  }
  // The high four bits of byte 6 become version 5, and the top two bits of byte 8 become the UUID
  // variant. A value of C7 turns into 57 in byte 6 and into 87 in byte 8.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

// Index 3 gives the key "task/3"; the prefix keeps these ids apart from those made with other
// keys.
std::string recurringTaskId(std::string_view vaultId, std::string_view seriesId, std::int64_t index) {
  if (index < 0) fail("Negative occurrence index");
  return recurringInstanceId(vaultId, seriesId, "task/" + std::to_string(index));
}

}  // namespace vardle::task_recurrence
