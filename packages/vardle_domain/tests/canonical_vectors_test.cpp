// Canonical text of the published RFC 8785 test vectors, read with the
// strict reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/json_reader.h"
#include "vardle_testkit/outside_test_data.h"

using namespace vardle;

namespace {

// Binary mode keeps line ends untouched, since the outputs are compared byte for byte. A file that
// can't be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(CanonicalVectors, EachInputGivesExactlyItsOutputBytes) {
  const std::filesystem::path root = testkit::outsideTestData("json-canonicalization/testdata");
  QAVRO_REQUIRE_TEST_DATA(root / "input");
  json_reader::ReaderOptions options;
  // Some of the vectors have an array at the top level.
  options.requireObject = false;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root / "input")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string input = readFile(entry.path());
    const std::string expected = readFile(root / "output" / name);
    // Catches an input whose output file of the same name is missing.
    ASSERT_FALSE(expected.empty());
    const Json value = json_reader::parse(input, options);
    // The whole file counts, so even a trailing line break in the output would make this fail.
    EXPECT_EQ(canonical::canonicalJson(value), expected);
    EXPECT_EQ(canonical::jsonHash(value), digest::sha256Hex(expected));
    // Canonical text is a fixed point.
    EXPECT_EQ(canonical::canonicalJson(json_reader::parse(expected, options)), expected);
    ++count;
  }
  // Without this, an empty input directory would pass with nothing compared.
  EXPECT_GE(count, 6);
}
