#include "vardle_domain/byte_count.h"

#include <array>
#include <charconv>
#include <string_view>

namespace vardle {

namespace {

constexpr std::array<std::string_view, 4> kByteUnits = {"KB", "MB", "GB", "TB"};

// `bytes` in the largest unit up to `largest` that keeps it at or above 1,
// with `decimals(size)` digits after the separator.
template <typename Decimals>
std::string byteCountText(std::int64_t bytes, char decimalSeparator, std::size_t largest, Decimals decimals) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double size = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (size >= 1024.0 && unit < largest) {
    size /= 1024.0;
    ++unit;
  }
  // to_chars ignores the process locale, so the separator is only ever ours.
  char text[64];
  const auto written =
      std::to_chars(text, text + sizeof text, size, std::chars_format::fixed, decimals(size));
  std::string result(text, written.ptr);
  for (char& c : result)
    if (c == '.') c = decimalSeparator;
  result += ' ';
  result += kByteUnits[unit];
  return result;
}

}  // namespace

std::string formatByteCount(std::int64_t bytes, char decimalSeparator) {
  return byteCountText(bytes, decimalSeparator, kByteUnits.size() - 1,
                       [](double size) { return size < 10.0 ? 1 : 0; });
}

std::string formatByteCountOneDecimal(std::int64_t bytes, char decimalSeparator, ByteUnit largest) {
  return byteCountText(bytes, decimalSeparator, static_cast<std::size_t>(largest), [](double) { return 1; });
}

}  // namespace vardle
