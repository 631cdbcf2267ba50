/*
 * Finds the embedding model's folder and remembers the answer for the process. A lookup snapshot
 * yields up to two candidates; each is resolved to a real folder, then tested for the four files,
 * and the first match wins. Answers, including "none", sit in one table behind one mutex.
 */
#include "desktop_semantic/model_directory.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

namespace qavro::semantic {
namespace {

namespace fs = std::filesystem;

std::mutex& answersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::optional<fs::path>>& answers() {
  static std::map<std::string, std::optional<fs::path>> table;
  return table;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> realFolder(const fs::path& candidate) {
  // Canonical would resolve a relative path against the working folder, so such a path is refused
  // first.
  if (candidate.empty() || !candidate.is_absolute()) return std::nullopt;
  std::error_code error;
  fs::path real = fs::canonical(candidate, error);
  if (error || !fs::is_directory(real, error)) return std::nullopt;
  return real;
}

}  // namespace

ModelLookup ModelLookup::ofProcess() {
  ModelLookup lookup;
  if (const char* value = std::getenv(std::string(kModelDirectoryVariable).c_str())) lookup.variable = value;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  // On a failed read the program folder stays empty, and findModelDirectory then skips the bundled
  // candidate.
  if (!error) lookup.programFolder = program.parent_path();
  return lookup;
}

bool isModelDirectory(const fs::path& folder) {
  for (const auto name : {kRuntimeLibraryFileName, kModelFileName, kTokenizerFileName, kConfigFileName})
    if (!isRegularFile(folder / name)) return false;
  return true;
}

std::optional<fs::path> findModelDirectory(const ModelLookup& lookup) {
  std::vector<fs::path> candidates;
  if (lookup.variable && !lookup.variable->empty()) {
    // A relative value is taken from the working folder as the user typed
    // it, then made absolute and real like every candidate.
    std::error_code error;
    candidates.push_back(fs::absolute(*lookup.variable, error));
  }
  if (!lookup.programFolder.empty())
    candidates.push_back(lookup.programFolder / "data" / "qavro" / "assets" / "models" /
                         "multilingual-e5-small");
  for (const auto& candidate : candidates) {
    const auto real = realFolder(candidate);
    if (real && isModelDirectory(*real)) return real;
  }
  return std::nullopt;
}

std::optional<fs::path> semanticModelDirectory(const std::function<ModelLookup()>& lookup) {
  const ModelLookup current = lookup();
  const std::string key = current.variable.value_or("");
  // The lock is held through the search, so two threads asking for the same key search the disk
  // once.
  const std::lock_guard lock(answersMutex());
  const auto found = answers().find(key);
  if (found != answers().end()) return found->second;
  auto answer = findModelDirectory(current);
  // The program folder is not part of the key, so a test that changes only that folder must clear
  // the table first.
  answers().emplace(key, answer);
  return answer;
}

std::optional<fs::path> semanticModelDirectory() { return semanticModelDirectory(&ModelLookup::ofProcess); }

void forgetModelDirectoriesForTesting() {
  const std::lock_guard lock(answersMutex());
  answers().clear();
}

}  // namespace qavro::semantic
