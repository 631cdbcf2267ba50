#pragma once

// What the build tests share: a vault of 1,200 objects (the two genesis
// objects and documents of two blocks, committed 100 to a transaction),
// written once per test program and only read; builds on the calling thread
// with their progress collected; and readings of a finished index file.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vardle_index/db/sqlite.h"
#include "vardle_index/index_build.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/ports.h"

namespace vardle::index_build_test {

using search_index::BuildProgress;
using search_index::IndexBuildReport;
using search_index::IndexBuildSources;
using search_index::noPdfProgram;
using search_index::rebuildSearchIndex;

inline constexpr int kSharedVaultObjects = 1200;
inline constexpr int kGenesisObjects = 2;

// Commits `documents` documents of two blocks, `perTransaction` at a time.
inline void commitDocuments(testkit::VaultFolder& vault, int documents, int perTransaction = 100) {
  for (int done = 0; done < documents;) {
    std::vector<Json> revisions;
    for (; done < documents && static_cast<int>(revisions.size()) < perTransaction; ++done)
      revisions.push_back(testkit::snapshotRevision(vault.newDocument(2), {}, vault.author()));
    vault.commit(std::move(revisions));
  }
}

// A vault of `Objects` objects, made on first use and kept for the program.
template <int Objects>
const testkit::VaultFolder& sharedVaultOf() {
  static testkit::ScratchDirectory* const scratch = new testkit::ScratchDirectory();
  static testkit::VaultFolder* const vault = [] {
    auto* made = new testkit::VaultFolder(*scratch / "vault");
    commitDocuments(*made, Objects - kGenesisObjects);
    return made;
  }();
  return *vault;
}

// The vault of 1,200 objects; one of 20 documents (and the two genesis
// objects) for the tests of what goes around a build.
inline constexpr int kSmallVaultObjects = 22;
inline const testkit::VaultFolder& sharedVault() { return sharedVaultOf<kSharedVaultObjects>(); }
inline const testkit::VaultFolder& smallSharedVault() { return sharedVaultOf<kSmallVaultObjects>(); }

inline IndexBuildSources testSources() {
  IndexBuildSources sources;
  sources.pdf = noPdfProgram();
  return sources;
}

// A build on the calling thread with a reporter on a port of `loop`; the
// messages it sent arrive when the loop runs.
struct ReportedBuild {
  explicit ReportedBuild(std::shared_ptr<const worker::Clock> clock = worker::systemClock())
      : loop(clock), port(loop.executor()), progress(port.sendPort(), std::move(clock)) {
    port.listen([this](Json message) { reports.emplace_back(message[0].asInt(), message[1].asInt()); });
  }

  IndexBuildReport run(const std::string& vaultPath, const std::string& indexFolder,
                       const std::optional<CancelToken>& token, const IndexBuildSources& sources) {
    IndexBuildReport report = rebuildSearchIndex(vaultPath, indexFolder, true, token, &progress, sources);
    loop.runUntilIdle();
    return report;
  }

  worker::EventLoop loop;
  worker::ReceivePort<Json> port;
  BuildProgress progress;
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
};

inline std::string readText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Readings of an index file, opened read-only.
inline std::string quickCheck(const std::string& file) {
  db::Connection connection(file, db::OpenMode::readOnly);
  db::Statement check = connection.prepare("PRAGMA quick_check");
  return check.step() ? check.text(0) : std::string();
}

inline std::int64_t countRows(const std::string& file, const std::string& sql) {
  db::Connection connection(file, db::OpenMode::readOnly);
  return connection.queryInteger(sql);
}

inline std::vector<std::string> textColumn(const std::string& file, const std::string& sql) {
  db::Connection connection(file, db::OpenMode::readOnly);
  db::Statement statement = connection.prepare(sql);
  std::vector<std::string> values;
  while (statement.step())
    values.push_back(statement.text(0));
  return values;
}

}  // namespace vardle::index_build_test
