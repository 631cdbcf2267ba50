/*
 * Checks the text made from byte counts around the sizes where unit or decimals change.
 */
#include "vardle_domain/byte_count.h"

#include <gtest/gtest.h>

namespace vardle {
namespace {

TEST(ByteCount, UnitsDecimalsAndTheCallersSeparator) {
  struct Case {
    std::int64_t bytes;
    const char* comma;
  };
  // Unit and decimals follow the unrounded size: 10239 / 1024 is 9.999, hence "10,0 KB", and
  // 1048575 stays "1024 KB".
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1,0 KB"},
      {10239, "10,0 KB"},
      {10240, "10 KB"},
      {1048575, "1024 KB"},
      {1048576, "1,0 MB"},
      {std::int64_t{3} << 30, "3,0 GB"},
      {std::int64_t{2048} << 40, "2048 TB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatByteCount(c.bytes, ','), c.comma) << c.bytes;
  EXPECT_EQ(formatByteCount(1536, '.'), "1.5 KB");
}

}  // namespace
}  // namespace vardle
