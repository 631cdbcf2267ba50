#pragma once

// Outside test data: the JSON test suite, the canonicalization vectors and
// the number vectors, and the Unicode character database. The build names
// their folders in the QAVRO_TESTDATA_DIR and QAVRO_UNICODE_DATA_DIR
// definitions of every test executable, the one place tests learn them from.
//
// A test that needs a file of it starts with QAVRO_REQUIRE_TEST_DATA(path):
// on a developer's machine without the data the test is skipped (and the test
// command lists it with the reason); under CI, which always has the data, the
// test fails instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vardle::testkit {

inline std::filesystem::path outsideTestData(const std::string& relative) {
  return std::filesystem::path(QAVRO_TESTDATA_DIR) / relative;
}

// A file of the Unicode character database (the build's
// QAVRO_UNICODE_DATA_DIR), under the same rule as the outside test data.
inline std::filesystem::path unicodeData(const std::string& relative) {
  return std::filesystem::path(QAVRO_UNICODE_DATA_DIR) / relative;
}

inline bool runningUnderCi() {
  const char* value = std::getenv("CI");
  return value != nullptr && *value != '\0';
}

}  // namespace vardle::testkit

#define QAVRO_REQUIRE_TEST_DATA(path)                                                             \
  do {                                                                                            \
    if (!std::filesystem::exists(path)) {                                                         \
      if (::vardle::testkit::runningUnderCi()) FAIL() << "outside test data missing: " << (path); \
      GTEST_SKIP() << "outside test data missing: " << (path);                                    \
    }                                                                                             \
  } while (false)
