/*
 * Checks the strict reading of JSON files: only a regular file within a size cap that holds
 * exactly one object is accepted. Refusals arrive as FormatError with a fixed message, other file
 * system failures as FileSystemError with path and errno. The same cases run through the real file
 * system and through the interface's default reading, so both must refuse alike. Further tests
 * cover sizes around buffer limits, one buffer reused for many files, and parsing from bytes in
 * memory.
 */
#include "vardle_storage/file_system/strict_json.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_testkit/forwarding_file_system.h"

using namespace vardle;

namespace {

// Gives each test a temporary folder of its own. at() and write() build their paths from `folder_`
// at the time of the call, so changing it redirects the files made afterwards.
class StrictJsonFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qavro-strict-json-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // name. A fatal failure here keeps the test body from running with an empty `folder_`.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The overload with an error code does not throw for file system errors, so a folder that
    // cannot be removed does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string at(const std::string& name) const { return (folder_ / name).string(); }

  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of the statement, so the bytes can be read back as
    // soon as the path is returned. An existing file of that name is replaced.
    std::ofstream(at(name), std::ios::binary) << bytes;
    return at(name);
  }

  // The message of the FormatError that reading throws, or nullopt on success.
  static std::optional<std::string> refusal(FileSystem& files, const std::string& path,
                                            std::size_t maxBytes) {
    // Only FormatError becomes a message. A FileSystemError passes through and fails the test, so
    // it cannot be mistaken for a refusal.
    try {
      strict_json::readVaultJsonFile(files, path, maxBytes);
      return std::nullopt;
    } catch (const FormatError& error) {
      return std::string(error.what());
    }
  }

  // Binds a local socket at `path` and closes it again; the entry stays.
  static std::string socketAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array, and the path must leave room for the closing zero. copy()
    // writes none; it comes from the zero-initialised structure.
    EXPECT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    return path;
  }

  std::filesystem::path folder_;
};

// Reads every file through the general reading the file system interface
// offers by default (the entry's status, then the read), which the real file
// system's direct reading must match refusal for refusal.
class StatusThenRead final : public testkit::ForwardingFileSystem {
 public:
  // The qualified call runs the base interface's own reading, whose status and read calls then go
  // through this forwarding object.
  CappedFileRead readCappedRegularFile(const std::string& path, std::size_t maxBytes) override {
    return FileSystem::readCappedRegularFile(path, maxBytes);
  }
};

}  // namespace

TEST_F(StrictJsonFile, ReadsARegularFile) {
  const Json parsed = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(),
                                                     write("a.json", " {\"b\":[1,2.5],\"a\":\"x\"}\n"));
  EXPECT_EQ(parsed, Json::object({{"b", Json::array({1, 2.5})}, {"a", "x"}}));
  // The object keeps the order of the file: "b" comes first although "a" would sort before it.
  EXPECT_EQ(parsed.asObject().at(0).first, "b");
}

TEST_F(StrictJsonFile, RefusesWhatIsNoSmallRegularJsonObject) {
  const std::string valid = "{\"key\":\"value\"}";  // 15 bytes
  // `make` runs inside the loop, once for each reader, so the entry is created just before it is
  // read. A `message` of nullopt means the file must be accepted.
  struct FileCase {
    const char* name;
    std::function<std::string()> make;  // returns the path to read
    std::size_t maxBytes;
    std::optional<std::string> message;
  };
  // The cap is inclusive: 15 bytes pass with a cap of 15, and one added space makes 16 and is
  // refused. Entries that are no regular file, or do not exist, share one message, whatever the
  // reason.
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
         // The target is valid JSON, so following the link would succeed; the refusal shows that
         // the link itself is judged.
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
      {"socket", [&] { return socketAt(at("socket.json")); }, 100, "Expected regular JSON file"},
      {"link to a folder",
       [&] {
         std::filesystem::create_directory(at("inner"));
         std::filesystem::create_directory_symlink(at("inner"), at("folder-link.json"));
         return at("folder-link.json");
       },
       100, "Expected regular JSON file"},
      {"vanished file",
       [&] {
         const std::string path = write("vanished.json", valid);
         std::filesystem::remove(path);
         return path;
       },
       100, "Expected regular JSON file"},
      {"link over the cap",
       [&] {
         // The target has 115 bytes against a cap of 100. If the link were followed, the complaint
         // would be about size, so the expected message shows that the kind of entry is judged
         // first.
         const std::string target = write("large.json", valid + std::string(100, ' '));
         std::filesystem::create_symlink(target, at("large-link.json"));
         return at("large-link.json");
       },
       100, "Expected regular JSON file"},
  };
  const std::filesystem::path base = folder_;
  StatusThenRead statusThenRead;
  const std::vector<std::pair<const char*, FileSystem*>> readers = {{"real", FileSystem::posix().get()},
                                                                    {"status then read", &statusThenRead}};
  for (const auto& [label, files] : readers) {
    SCOPED_TRACE(label);
    // Each reader gets its own subfolder because the cases use fixed names; a second mkfifo or
    // bind on the same path would fail with the entry already there.
    folder_ = base / label;
    std::filesystem::create_directory(folder_);
    for (const FileCase& c : cases) {
      EXPECT_EQ(refusal(*files, c.make(), c.maxBytes), c.message) << c.name;
    }
  }
  // TearDown removes `folder_`, so it must point at the whole temporary folder again, or the first
  // reader's files would stay behind.
  folder_ = base;
}

TEST_F(StrictJsonFile, ReadsFilesWholeWhateverTheirSizeUnderTheCap) {
  // Sizes around the first read's buffer and the growth steps of the reader.
  for (const std::size_t padding : {0, 1, 4095, 4096, 65'536, 1'000'000}) {
    const std::string bytes = "{\"a\":\"" + std::string(padding, 'x') + "\"}";
    const std::string path = write("sized.json", bytes);
    // The text around the padding takes 8 bytes, so padding 0 gives a file of 8: accepted with a
    // cap of 8, refused with 7. Each size is tried at both sides of that edge.
    EXPECT_EQ(strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path, bytes.size()),
              Json::object({{"a", std::string(padding, 'x')}}))
        << padding;
    EXPECT_EQ(refusal(*FileSystem::posix(), path, bytes.size() - 1), "JSON exceeds size limit") << padding;
  }
}

// Many files read one after another through one buffer, as the open reads
// the files a cache vouches for: each read gives exactly that file's bytes
// and status, whether the file is larger or smaller than the one before, on
// the real file system and through the interface's default reading.
TEST_F(StrictJsonFile, ReadingWithStatusThroughOneBufferGivesEachFileWhole) {
  // Large and small files alternate: after 70,000 bytes come 3 and then 0, so bytes left from an
  // earlier file would show, as would a buffer that fails to grow again.
  const std::vector<std::size_t> sizes = {70'000, 3, 0, 4096, 1'000'000, 12, 65'537};
  testkit::ForwardingFileSystem byDefault;
  for (FileSystem* files : {FileSystem::posix().get(), static_cast<FileSystem*>(&byDefault)}) {
    std::string buffer = "left over from an earlier read";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string bytes(sizes[i], '\0');
      // The letters depend on the file's index as well as the position: file 1 starts with 'b',
      // file 3 with 'd'. Content left over from the previous file is therefore not mistaken for
      // this one's.
      for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>('a' + (k * 7 + i) % 26);
      const std::string path = write("file-" + std::to_string(i), bytes);
      const std::optional<EntryStatus> expected = files->status(path);
      const std::optional<EntryStatus> read =
          files->readRegularFileWithStatus(path, strict_json::kDefaultMaxBytes, buffer);
      // An empty file still has a status; only the buffer is empty. The missing value is the
      // answer for something that is no regular file, such as the folder below.
      ASSERT_TRUE(read.has_value()) << sizes[i];
      EXPECT_EQ(buffer, bytes) << sizes[i];
      EXPECT_EQ(read->type, EntryType::regularFile) << sizes[i];
      EXPECT_EQ(read->size, expected->size) << sizes[i];
      EXPECT_EQ(read->modifiedMicros, expected->modifiedMicros) << sizes[i];
    }
    std::filesystem::create_directory(at("folder"));
    EXPECT_FALSE(files->readRegularFileWithStatus(at("folder"), strict_json::kDefaultMaxBytes, buffer));
    std::filesystem::remove(at("folder"));
  }
}

TEST_F(StrictJsonFile, ReportsFileSystemFailuresWithPathAndErrno) {
  const std::string path = at(std::string(300, 'n') + ".json");  // name longer than any file system allows
  try {
    // A name that is too long is not the same as a missing file: it must surface as
    // FileSystemError with its errno, not as the "Expected regular JSON file" refusal.
    strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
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
  // The first text is 7 bytes long, so a cap of 7 accepts it and 6 does not. "null" is valid JSON
  // but no object, and a repeated key is refused even when both values are equal.
  const std::vector<BytesCase> cases = {
      {"{\"a\":1}", strict_json::kDefaultMaxBytes, std::nullopt},
      {"{\"a\":1}", 7, std::nullopt},
      {"{\"a\":1}", 6, "JSON exceeds size limit"},
      {"null", strict_json::kDefaultMaxBytes, "Expected JSON object"},
      {"{\"a\":1,\"a\":1}", strict_json::kDefaultMaxBytes, "Duplicate JSON key"},
  };
  for (const BytesCase& c : cases) {
    // Stays empty when parsing succeeds. A text that should be refused but is parsed therefore
    // fails the comparison after the try block, as does a refusal with the wrong message.
    std::optional<std::string> message;
    try {
      EXPECT_EQ(strict_json::parseVaultJson(c.bytes, c.maxBytes), Json::object({{"a", 1}})) << c.bytes;
    } catch (const FormatError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message) << c.bytes;
  }
}
