#pragma once

// The file behind a `VectorIndex`: its connection, the check of its meta
// rows, and starting afresh (files deleted inside the store's folder, schema
// and meta rows written) when the file does not match or turns out damaged.
// See vector_index.h for the contract.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "vardle_index/db/sqlite.h"

namespace vardle::semantic {

// A stored row that no statement failed on but that cannot be what this
// store wrote (a `vec` shorter than D): the file is treated as damaged.
class DamagedVectorStore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VectorStoreFile {
 public:
  // Opens the store, recreating it when it does not match.
  VectorStoreFile(const std::filesystem::path& file, int dimensions, std::string vaultId);

  db::Connection& connection();
  void close() noexcept { connection_.reset(); }
  bool isOpen() const noexcept { return connection_.has_value(); }
  int dimensions() const noexcept { return dimensions_; }
  const std::filesystem::path& file() const noexcept { return file_; }
  int recreations() const noexcept { return recreations_; }

  // Runs `work` with the connection; when it finds the file damaged or its
  // tables not what this store creates, the store starts afresh and `work`
  // runs once more on the empty store.
  template <typename Work>
  auto healing(Work&& work) -> decltype(work(std::declval<db::Connection&>())) {
    try {
      return work(connection());
    } catch (const db::SqliteError& failure) {
      if (!db::isDamagedDatabase(failure) && !db::isSchemaMismatch(failure)) throw;
    } catch (const DamagedVectorStore&) {
    }
    startAfresh();
    return work(connection());
  }

 private:
  void openMatching();
  bool metaMatches();
  void startAfresh();
  void recreate();
  void deleteFiles() const;
  void checkFolder() const;
  // A store file or companion that is a link, a folder or anything but a
  // regular file: never opened, the store starts afresh.
  bool hasForeignEntries() const;
  void useWriteAheadLog();

  std::filesystem::path file_;
  std::filesystem::path folder_;
  int dimensions_;
  std::string vaultId_;
  std::optional<db::Connection> connection_;
  int recreations_ = 0;
};

}  // namespace vardle::semantic
