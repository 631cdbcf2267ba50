/*
 * Checks the strict JSON reader on files and on bytes in memory. The fixture gives each file test
 * a fresh temporary folder, and tables pair an input and a size cap with the expected FormatError
 * text, where nullopt means success. File system failures of another sort are expected as
 * FileSystemError with path and errno.
 */
#include "vardle_storage/strict_json.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"

using namespace vardle;

namespace {

class StrictJsonFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavro-strict-json-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and `pattern`
    // holds the real folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing out of TearDown.
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string at(const std::string& name) const { return (folder_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before a test reads it. Binary mode keeps sizes exact for the cap cases.
    std::ofstream(at(name), std::ios::binary) << bytes;
    return at(name);
  }

  // The message of the FormatError that reading throws, or nullopt on success.
  static std::optional<std::string> refusal(const std::string& path, std::size_t maxBytes) {
    // Only FormatError becomes a message. Anything else, such as a FileSystemError, escapes and
    // fails the calling test.
    try {
      strict_json::readVaultJsonFile(path, maxBytes);
      return std::nullopt;
    } catch (const FormatError& error) {
      return std::string(error.what());
    }
  }

  std::filesystem::path folder_;
};

}  // namespace

TEST_F(StrictJsonFile, ReadsARegularFile) {
  const Json parsed = strict_json::readVaultJsonFile(write("a.json", " {\"b\":[1,2.5],\"a\":\"x\"}\n"));
  EXPECT_EQ(parsed, Json::object({{"b", Json::array({1, 2.5})}, {"a", "x"}}));
  // The file has "b" before "a", so this shows that members keep their written order and are not
  // sorted.
  EXPECT_EQ(parsed.asObject().at(0).first, "b");
}

TEST_F(StrictJsonFile, RefusesWhatIsNoSmallRegularJsonObject) {
  const std::string valid = "{\"key\":\"value\"}";  // 15 bytes
  struct FileCase {
    const char* name;
    // A function rather than a path, so each file, link or FIFO is made just before its own case
    // runs.
    std::function<std::string()> make;  // returns the path to read
    std::size_t maxBytes;
    std::optional<std::string> message;
  };
  const std::vector<FileCase> cases = {
      {"exactly the cap", [&] { return write("exact.json", valid); }, valid.size(), std::nullopt},
      {"one byte over the cap", [&] { return write("over.json", valid + " "); }, valid.size(),
       "JSON exceeds size limit"},
      // Content that would fail otherwise shows that the size is judged first.
      {"over the cap, never read", [&] { return write("junk.json", "\xFF\xFF\xFF"); }, 2,
       "JSON exceeds size limit"},
      {"empty file", [&] { return write("empty.json", ""); }, 100, "Truncated JSON"},
      {"array file", [&] { return write("array.json", "[1]"); }, 100, "Expected JSON object"},
      {"trailing data", [&] { return write("trail.json", valid + "x"); }, 100, "Trailing JSON data"},
      {"missing file", [&] { return at("missing.json"); }, 100, "Expected regular JSON file"},
      {"below a file", [&] { return write("plain.json", valid) + "/inner.json"; }, 100,
       "Expected regular JSON file"},
      {"directory", [&] { return folder_.string(); }, 100, "Expected regular JSON file"},
      {"link to a valid file",
       [&] {
         // The target would parse if read, so the refusal can come only from the path being a
         // link.
         const std::string target = write("target.json", valid);
         std::filesystem::create_symlink(target, at("link.json"));
         return at("link.json");
       },
       100, "Expected regular JSON file"},
      {"dangling link",
       [&] {
         std::filesystem::create_symlink(at("nowhere.json"), at("dangling.json"));
         return at("dangling.json");
       },
       100, "Expected regular JSON file"},
      // A FIFO would block a plain open; it is refused without being opened.
      {"fifo",
       [&] {
         EXPECT_EQ(::mkfifo(at("fifo.json").c_str(), 0600), 0);
         return at("fifo.json");
       },
       100, "Expected regular JSON file"},
  };
  for (const FileCase& c : cases) {
    EXPECT_EQ(refusal(c.make(), c.maxBytes), c.message) << c.name;
  }
}

TEST_F(StrictJsonFile, ReportsFileSystemFailuresWithPathAndErrno) {
  // The name has 305 bytes. Unlike a missing file, which counts as "Expected regular JSON file",
  // this lookup failure must keep its errno.
  const std::string path = at(std::string(300, 'n') + ".json");  // name longer than any file system allows
  try {
    strict_json::readVaultJsonFile(path);
    FAIL() << "expected a FileSystemError";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.path(), path);
    EXPECT_EQ(error.osError(), ENAMETOOLONG);
  }
}

TEST(StrictJsonBytes, ParsesObjectsWithinTheCap) {
  struct BytesCase {
    std::string bytes;
    std::size_t maxBytes;
    std::optional<std::string> message;
  };
  // The text {"a":1} is 7 bytes long: a cap of 7 admits it and a cap of 6 does not, so the cap is
  // inclusive.
  const std::vector<BytesCase> cases = {
      {"{\"a\":1}", strict_json::kDefaultMaxBytes, std::nullopt},
      {"{\"a\":1}", 7, std::nullopt},
      {"{\"a\":1}", 6, "JSON exceeds size limit"},
      {"null", strict_json::kDefaultMaxBytes, "Expected JSON object"},
      {"{\"a\":1,\"a\":1}", strict_json::kDefaultMaxBytes, "Duplicate JSON key"},
  };
  for (const BytesCase& c : cases) {
    std::optional<std::string> message;
    try {
      EXPECT_EQ(strict_json::parseVaultJson(c.bytes, c.maxBytes), Json::object({{"a", 1}})) << c.bytes;
    } catch (const FormatError& error) {
      message = error.what();
    }
    // Runs for both outcomes. If a bad input were parsed, `message` would still be nullopt and
    // differ from the expected text, even where the parsed value equals {"a":1}.
    EXPECT_EQ(message, c.message) << c.bytes;
  }
}
