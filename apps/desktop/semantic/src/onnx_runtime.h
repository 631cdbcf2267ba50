#pragma once

// ONNX Runtime, loaded at run time from the embedding model's folder and
// reached through its versioned C API: the runtime's one exported function
// gives a table of function pointers for a requested API version, whose
// entries keep their places across releases. Only the entries this program
// calls are declared here, by their place in that table.
//
// A loaded library stays loaded for the rest of the process (the runtime
// keeps threads and a process-wide environment that unloading would pull
// away); loading the same file again gives the same runtime.
//
// Failures throw vardle::StateError with the runtime's or the loader's
// message: "ONNX Runtime could not be loaded: <dlerror>", "Not an ONNX
// Runtime library: <path>", "ONNX Runtime <version> does not offer API
// version 15", and "ONNX Runtime: <message>" for a failed call.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qavro::semantic::ort {

// The C API version whose table entries are declared below.
inline constexpr std::uint32_t kApiVersion = 15;

struct Env;
struct Session;
struct SessionOptions;
struct Status;

class Runtime {
 public:
  // Loads the library at `library` (an absolute, real path) once per
  // process and prepares its environment.
  static std::shared_ptr<Runtime> load(const std::filesystem::path& library);

  std::string version() const;
  const void* const* table() const noexcept { return table_; }
  Env* env() const noexcept { return env_; }

  // Throws for a status that is not success, releasing it first.
  void check(Status* status) const;

  Runtime(const void* const* table, std::string version);

 private:
  const void* const* table_;
  std::string version_;
  Env* env_ = nullptr;
};

// What a run gives back: the first output, checked to be a float tensor of
// three dimensions, [n, L, D]. `values` points into the runtime's output,
// which lives only while the reader of `run` is called.
struct TokenStates {
  std::int64_t rows = 0, columns = 0, width = 0;
  const float* values = nullptr;  // rows × columns × width, row by row
};

// One session of a model file, with 2 intra-op threads. Used by one thread
// at a time.
class ModelSession {
 public:
  ModelSession(std::shared_ptr<Runtime> runtime, const std::filesystem::path& model);
  ~ModelSession();
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;

  // Runs the model on the three [rows, columns] tensors "input_ids",
  // "attention_mask" and "token_type_ids", asking for every output, and
  // hands the first to `read` in place. Every tensor, option and output is
  // released on every road out, `read` throwing included.
  void run(const std::vector<std::int64_t>& inputIds, const std::vector<std::int64_t>& attentionMask,
           const std::vector<std::int64_t>& tokenTypeIds, std::int64_t rows, std::int64_t columns,
           const std::function<void(const TokenStates&)>& read);

  // Releases the session, then its options; later runs throw StateError
  // "The embedding session is closed".
  void close() noexcept;

 private:
  std::shared_ptr<Runtime> runtime_;
  SessionOptions* options_ = nullptr;
  Session* session_ = nullptr;
  std::vector<std::string> outputNames_;
};

}  // namespace qavro::semantic::ort
