#pragma once

// Outside programs that read what the writers wrote: Debian's cmark-gfm for
// Markdown, pandoc and Python's zipfile and XML parser for Word packages.
// Under CI a missing program fails the test; elsewhere it skips.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qavro::document_formats::outside {

// The command's standard output; false when it could not run or failed.
inline bool runCommand(const std::string& command, std::string& output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  return pclose(pipe) == 0;
}

inline bool programPresent(const std::string& program) { return std::filesystem::exists(program); }

#define QAVRO_REQUIRE_PROGRAM(program)                                       \
  do {                                                                       \
    if (!::qavro::document_formats::outside::programPresent(program)) {      \
      if (std::getenv("CI") != nullptr) FAIL() << program << " is required"; \
      GTEST_SKIP() << program << " is not installed";                        \
    }                                                                        \
  } while (false)

inline std::string testScript(const std::string& name) {
  return std::string(QAVRO_SOURCE_DIR) + "/apps/desktop/document_formats/tests/" + name;
}

// A file of its own in a fresh folder under the temporary directory.
class OutsideFile {
 public:
  OutsideFile(const std::string& name, const std::string& bytes) {
    static int counter = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("qavro-formats-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / name).string();
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~OutsideFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace qavro::document_formats::outside
