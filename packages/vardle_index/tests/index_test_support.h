#pragma once

// A new index file in a scratch folder, opened in the calling thread.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vardle_index/search_index.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::index_test {

struct FreshIndex {
  testkit::ScratchDirectory scratch;
  std::filesystem::path file = scratch / "search.sqlite";
  search_index::SearchIndex index{file, db::OpenMode::createIfMissing,
                                  search_index::SearchIndex::InCallingThread{}};
};

inline std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace vardle::index_test
