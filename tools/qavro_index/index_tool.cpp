/*
 * Checks the number of words and the command word, then hands over to one function per command,
 * which writes its report to `out`. Exceptions from the index library are not caught there: they
 * climb to `run`, which turns them into one line on `err` and an exit status. The commands share
 * no state; `create` and `stats` each open an index of their own in the calling thread.
 */
#include "index_tool.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "search_command.h"
#include "vardle_index/index_build_service.h"
#include "vardle_index/index_schema.h"
#include "vardle_index/search_index.h"

namespace qavro::index_tool {
namespace {

using vardle::search_index::SearchIndex;

constexpr const char* kIndexToolUsage =
    "usage: qavro-index create <file> | qavro-index stats <file> | qavro-index build <vault> <index folder> "
    "| "
    "qavro-index search <index folder> <text> [--limit N] [--literal]";

int createIndexFile(const std::filesystem::path& file, std::ostream& out, std::ostream& err) {
  std::error_code error;
  // Does not follow a link, so a symlink whose target is missing still counts as taken; following
  // it would give not_found and let a file be made at the target.
  if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found) {
    err << "qavro-index: " << file.string() << " already exists\n";
    return kExitFailed;
  }
  SearchIndex index(file, vardle::db::OpenMode::createIfMissing, SearchIndex::InCallingThread{});
  // The connection is not used further. Opening and closing come before the report, so an
  // exception from either prints no "created" line.
  index.connection();
  index.close();
  out << "created " << file.string() << " (schema version " << SearchIndex::schemaVersion << ")\n";
  return kExitOk;
}

int describeIndexFile(const std::filesystem::path& file, std::ostream& out) {
  SearchIndex index(file, vardle::db::OpenMode::readOnly, SearchIndex::InCallingThread{});
  vardle::db::Connection& connection = index.connection();
  std::error_code error;
  const auto bytes = std::filesystem::file_size(file, error);
  out << "file: " << file.string() << "\n";
  out << "schema version: " << connection.queryInteger("PRAGMA user_version") << "\n";
  // On failure file_size returns the largest unsigned value, so the error decides what is printed.
  out << "bytes: " << (error ? 0 : bytes) << "\n";
  for (const auto& entity : vardle::search_index::allSchemaEntities()) {
    if (!entity.isTable()) continue;
    // SQL cannot bind a table name as a parameter, so it goes into the text as a quoted
    // identifier; it comes from the schema list, not from the user.
    out << entity.name << ": "
        << connection.queryInteger("SELECT count(*) FROM \"" + std::string(entity.name) + "\"") << "\n";
  }
  return kExitOk;
}

int buildIndex(const std::string& vaultPath, const std::string& indexFolder, std::ostream& out,
               std::ostream& err) {
  namespace search_index = vardle::search_index;
  search_index::IndexBuildSources sources;
  sources.pdf = search_index::noPdfProgram();
  sources.log = [&err](const std::string& line) { err << "qavro-index: " << line << "\n"; };
  const auto started = std::chrono::steady_clock::now();
  const search_index::IndexBuildReport report = search_index::rebuildSearchIndex(
      vaultPath, indexFolder, /*inPlaceAllowed=*/false, std::nullopt, nullptr, sources);
  // Reached only when the rebuild did not throw, so a failed build is not published. The seconds
  // reported include this step.
  search_index::publishSearchIndex(indexFolder, *sources.files);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  out << "index: " << (std::filesystem::path(indexFolder) / search_index::kPublishedIndexFile).string()
      << "\n";
  out << "documents: " << report.documents << "\n";
  out << "blocks: " << report.blocks << "\n";
  out << "skipped: " << report.skipped << "\n";
  out << "seconds: " << took.count() << "\n";
  return kExitOk;
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  const bool search = !arguments.empty() && arguments[0] == "search";
  const bool build = arguments.size() == 3 && arguments[0] == "build";
  // `search` passes with any number of words, as runSearch checks its own. {"build", "v"} has two
  // words but is neither create nor stats, so it gets the usage; an empty list stops at the size
  // test before arguments[0] is read.
  if (!search && !build && (arguments.size() != 2 || (arguments[0] != "create" && arguments[0] != "stats"))) {
    err << "qavro-index: " << kIndexToolUsage << "\n";
    return kExitFailed;
  }
  try {
    if (search) return runSearch(std::vector<std::string>(arguments.begin() + 1, arguments.end()), out, err);
    if (build) return buildIndex(arguments[1], arguments[2], out, err);
    const std::filesystem::path file(arguments[1]);
    return arguments[0] == "create" ? createIndexFile(file, out, err) : describeIndexFile(file, out);
  } catch (const vardle::search_index::UnusableIndex& unusable) {
    err << "qavro-index: " << unusable.what() << "\n";
    return kExitUnusable;
  } catch (const std::exception& failure) {
    err << "qavro-index: " << failure.what() << "\n";
    return kExitFailed;
  }
}

}  // namespace qavro::index_tool
