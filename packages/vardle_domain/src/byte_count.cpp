#include "vardle_domain/byte_count.h"

#include <array>
#include <charconv>
#include <string_view>

namespace vardle {

std::string formatByteCount(std::int64_t bytes, char decimalSeparator) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double size = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (size >= 1024.0 && unit < kUnits.size() - 1) {
    size /= 1024.0;
    ++unit;
  }
  // to_chars ignores the process locale, so the separator is only ever ours.
  char text[64];
  const auto written =
      std::to_chars(text, text + sizeof text, size, std::chars_format::fixed, size < 10.0 ? 1 : 0);
  std::string result(text, written.ptr);
  for (char& c : result)
    if (c == '.') c = decimalSeparator;
  result += ' ';
  result += kUnits[unit];
  return result;
}

}  // namespace vardle
