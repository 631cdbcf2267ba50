#pragma once

// Where the embedding model is: a folder holding all four of its files.
//
// The candidates, in order: the folder named by the environment variable
// VD_EMBEDDING_MODEL_DIR (when it is set and not empty), then
// "<program folder>/data/qavro/assets/models/multilingual-e5-small" beside the
// program. A folder counts only when it holds the runtime library, the model,
// the tokenizer and the configuration (tested in this order). Candidates are
// made absolute and real (links resolved) before they are tested, and nothing
// is looked for relative to the working folder, so a prepared working folder
// can never get its code loaded.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qavro::semantic {

inline constexpr std::string_view kModelFileName = "model_quantized.onnx";
inline constexpr std::string_view kTokenizerFileName = "tokenizer.json";
inline constexpr std::string_view kConfigFileName = "config.json";
// The runtime's shared library on Linux.
inline constexpr std::string_view kRuntimeLibraryFileName = "libonnxruntime.so.1";
inline constexpr std::string_view kModelDirectoryVariable = "VD_EMBEDDING_MODEL_DIR";

// What the search reads of the process: the variable's value (none when
// unset) and the folder of the running program.
struct ModelLookup {
  std::optional<std::string> variable;
  std::filesystem::path programFolder;

  // The process's own: the environment and /proc/self/exe.
  static ModelLookup ofProcess();
};

// True when `folder` holds all four files as regular files (links to
// regular files count).
bool isModelDirectory(const std::filesystem::path& folder);

// The first candidate that is a model folder, as an absolute, real path.
std::optional<std::filesystem::path> findModelDirectory(const ModelLookup& lookup);

// `findModelDirectory` of the process, asked once per value of the variable
// (unset counts as ""): a model installed while the program runs is found
// after a restart. Thread-safe.
std::optional<std::filesystem::path> semanticModelDirectory();

// The same, with the lookup given, for tests; the answers are kept in the
// same table, keyed by the variable's value.
std::optional<std::filesystem::path> semanticModelDirectory(const std::function<ModelLookup()>& lookup);
void forgetModelDirectoriesForTesting();

}  // namespace qavro::semantic
