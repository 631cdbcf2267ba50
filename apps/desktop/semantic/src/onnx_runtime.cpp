/*
 * Drives ONNX Runtime through its C function table, taken from a library opened with dlopen.
 * Runtime::load gives one shared Runtime per library path, and a ModelSession uses it to open a
 * model and read its output names. A run wraps the caller's arrays as tensors, executes the model,
 * checks the first output and lends it to a callback. Each status passes through Runtime::check,
 * which turns a failure into a StateError, so handles are freed by Releases in a run and by close
 * in a session.
 */
#include "onnx_runtime.h"

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "vardle_domain/errors.h"

namespace qavro::semantic::ort {
namespace {

// Declared but never defined: these handles are only passed around as pointers, and separate types
// keep the compiler from accepting one in place of another.
struct MemoryInfo;
struct Value;
struct RunOptions;
struct TensorTypeAndShapeInfo;
struct Allocator;

// The runtime's exported entry: a table of two functions.
struct ApiBase {
  const void* (*getApi)(std::uint32_t version);
  const char* (*getVersionString)();
};
using GetApiBase = const ApiBase* (*)();

// Places in the function table of API version 15, and the signatures of the
// entries there.
enum class Entry : std::size_t {
  // Each number is an index into the table of pointers, not a byte offset: GetErrorMessage reads
  // table[2]. Neither the index nor the signature paired with it is checked by the compiler, so a
  // wrong one would call some other function or pass wrong arguments.
  GetErrorMessage = 2,
  CreateEnv = 3,
  CreateSession = 7,
  Run = 9,
  CreateSessionOptions = 10,
  SetIntraOpNumThreads = 24,
  SessionGetOutputCount = 31,
  SessionGetOutputName = 37,
  CreateRunOptions = 39,
  CreateTensorWithDataAsOrtValue = 49,
  GetTensorMutableData = 51,
  GetTensorElementType = 60,
  GetDimensionsCount = 61,
  GetDimensions = 62,
  GetTensorTypeAndShape = 65,
  CreateCpuMemoryInfo = 69,
  AllocatorFree = 76,
  GetAllocatorWithDefaultOptions = 78,
  ReleaseStatus = 93,
  ReleaseMemoryInfo = 94,
  ReleaseSession = 95,
  ReleaseValue = 96,
  ReleaseRunOptions = 97,
  ReleaseTensorTypeAndShapeInfo = 99,
  ReleaseSessionOptions = 100,
};

using GetErrorMessageFn = const char* (*)(const Status*);
using CreateEnvFn = Status* (*)(int level, const char* logId, Env** out);
using CreateSessionFn = Status* (*)(const Env*, const char* modelPath, const SessionOptions*, Session** out);
using RunFn = Status* (*)(Session*, const RunOptions*, const char* const* inputNames,
                          const Value* const* inputs, std::size_t inputCount, const char* const* outputNames,
                          std::size_t outputCount, Value** outputs);
using CreateSessionOptionsFn = Status* (*)(SessionOptions** out);
using SetIntraOpNumThreadsFn = Status* (*)(SessionOptions*, int threads);
using SessionGetOutputCountFn = Status* (*)(const Session*, std::size_t* out);
using SessionGetOutputNameFn = Status* (*)(const Session*, std::size_t index, Allocator*, char** out);
using CreateRunOptionsFn = Status* (*)(RunOptions** out);
using CreateTensorWithDataFn = Status* (*)(const MemoryInfo*, void* data, std::size_t bytes,
                                           const std::int64_t* shape, std::size_t shapeLength,
                                           int elementType, Value** out);
using GetTensorMutableDataFn = Status* (*)(Value*, void** out);
using GetTensorElementTypeFn = Status* (*)(const TensorTypeAndShapeInfo*, int* out);
using GetDimensionsCountFn = Status* (*)(const TensorTypeAndShapeInfo*, std::size_t* out);
using GetDimensionsFn = Status* (*)(const TensorTypeAndShapeInfo*, std::int64_t* values, std::size_t count);
using GetTensorTypeAndShapeFn = Status* (*)(const Value*, TensorTypeAndShapeInfo** out);
using CreateCpuMemoryInfoFn = Status* (*)(int allocatorType, int memoryType, MemoryInfo** out);
using AllocatorFreeFn = Status* (*)(Allocator*, void*);
using GetAllocatorWithDefaultOptionsFn = Status* (*)(Allocator** out);
// Release entries return no status, so their calls do not go through check.
template <typename T>
using ReleaseFn = void (*)(T*);

constexpr int kLoggingLevelError = 3;
constexpr int kElementFloat = 1;
constexpr int kElementInt64 = 7;
constexpr int kArenaAllocator = 1;
constexpr int kMemoryTypeDefault = 0;

template <typename Function>
Function entry(const void* const* table, Entry place) {
  // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
  // function pointer; the assertion makes sure that both have the same size.
  Function function;
  static_assert(sizeof(function) == sizeof(void*));
  std::memcpy(&function, &table[static_cast<std::size_t>(place)], sizeof(function));
  return function;
}

// Calls `release` on leaving the scope, whichever way.
class Releases {
 public:
  Releases() = default;
  Releases(const Releases&) = delete;
  Releases& operator=(const Releases&) = delete;
  ~Releases() {
    // Last added, first released. In a run this frees the shape information, the outputs, the run
    // options, the input tensors and finally the memory description that the tensors were made
    // with.
    for (auto release = releases_.rbegin(); release != releases_.rend(); ++release)
      (*release)();
  }
  void add(std::function<void()> release) { releases_.push_back(std::move(release)); }

 private:
  std::vector<std::function<void()>> releases_;
};

}  // namespace

Runtime::Runtime(const void* const* table, std::string version)
    : table_(table), version_(std::move(version)) {
  // The check reads table_ to fetch an error's text, so the table has to be set before this call.
  // A failure leaves by exception, and load then stores nothing.
  check(entry<CreateEnvFn>(table_, Entry::CreateEnv)(kLoggingLevelError, "qavro", &env_));
}

std::string Runtime::version() const { return version_; }

void Runtime::check(Status* status) const {
  // A null status is how the runtime reports success.
  if (status == nullptr) return;
  // The text belongs to the status, so it is copied before the status is released.
  std::string message = entry<GetErrorMessageFn>(table_, Entry::GetErrorMessage)(status);
  entry<ReleaseFn<Status>>(table_, Entry::ReleaseStatus)(status);
  throw vardle::StateError("ONNX Runtime: " + message);
}

std::shared_ptr<Runtime> Runtime::load(const std::filesystem::path& library) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Runtime>> loaded;
  // Held for the whole load, so threads asking for the same path at once share one Runtime and one
  // environment. Failures are not stored, and the next call tries again.
  const std::lock_guard lock(mutex);
  if (const auto found = loaded.find(library.string()); found != loaded.end()) return found->second;

  // Never closed: see the header.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading the message also clears it, so it is fetched once and kept; it may be null.
    const char* error = ::dlerror();
    throw vardle::StateError(std::string("ONNX Runtime could not be loaded: ") +
                             (error ? error : library.string()));
  }
  void* symbol = ::dlsym(handle, "OrtGetApiBase");
  if (symbol == nullptr) throw vardle::StateError("Not an ONNX Runtime library: " + library.string());
  GetApiBase getApiBase;
  std::memcpy(&getApiBase, &symbol, sizeof(getApiBase));
  const ApiBase* base = getApiBase();
  if (base == nullptr || base->getApi == nullptr || base->getVersionString == nullptr)
    throw vardle::StateError("Not an ONNX Runtime library: " + library.string());
  const char* versionText = base->getVersionString();
  // A std::string must not be built from a null pointer, so a missing version becomes an empty
  // text.
  const std::string version = versionText ? versionText : "";
  const void* api = base->getApi(kApiVersion);
  if (api == nullptr)
    throw vardle::StateError("ONNX Runtime " + version + " does not offer API version " +
                             std::to_string(kApiVersion));
  auto runtime = std::make_shared<Runtime>(static_cast<const void* const*>(api), version);
  // The table keeps its own share, so the Runtime outlives the last session and serves the next
  // one.
  loaded.emplace(library.string(), runtime);
  return runtime;
}

ModelSession::ModelSession(std::shared_ptr<Runtime> runtime, const std::filesystem::path& model)
    : runtime_(std::move(runtime)) {
  const auto* table = runtime_->table();
  // The destructor does not run when a constructor throws, so the handler has to release what was
  // already created. The close method skips null handles and therefore fits a failure at any step.
  try {
    runtime_->check(entry<CreateSessionOptionsFn>(table, Entry::CreateSessionOptions)(&options_));
    // The options are read when the session is created, so the thread count must be set before
    // that.
    runtime_->check(entry<SetIntraOpNumThreadsFn>(table, Entry::SetIntraOpNumThreads)(options_, 2));
    runtime_->check(entry<CreateSessionFn>(table, Entry::CreateSession)(runtime_->env(), model.c_str(),
                                                                        options_, &session_));
    // The default allocator belongs to the runtime and is not released here.
    Allocator* allocator = nullptr;
    runtime_->check(
        entry<GetAllocatorWithDefaultOptionsFn>(table, Entry::GetAllocatorWithDefaultOptions)(&allocator));
    std::size_t outputs = 0;
    runtime_->check(entry<SessionGetOutputCountFn>(table, Entry::SessionGetOutputCount)(session_, &outputs));
    for (std::size_t i = 0; i < outputs; ++i) {
      char* name = nullptr;
      runtime_->check(
          entry<SessionGetOutputNameFn>(table, Entry::SessionGetOutputName)(session_, i, allocator, &name));
      // The name was allocated by the runtime, so it is copied first and then returned to the same
      // allocator.
      outputNames_.emplace_back(name);
      runtime_->check(entry<AllocatorFreeFn>(table, Entry::AllocatorFree)(allocator, name));
    }
    // A run reads outputs[0], which needs at least one name.
    if (outputNames_.empty()) throw vardle::StateError("ONNX Runtime: the embedding model has no output");
  } catch (...) {
    close();
    throw;
  }
}

ModelSession::~ModelSession() { close(); }

// Handles are set to null after release, so a second call, such as the destructor's after an
// explicit close, does nothing. The null session is also what makes a later run throw.
void ModelSession::close() noexcept {
  const auto* table = runtime_->table();
  if (session_ != nullptr) entry<ReleaseFn<Session>>(table, Entry::ReleaseSession)(session_);
  session_ = nullptr;
  if (options_ != nullptr) entry<ReleaseFn<SessionOptions>>(table, Entry::ReleaseSessionOptions)(options_);
  options_ = nullptr;
}

// Each array must hold rows × columns numbers, one row after another. For 8 texts padded to 20
// tokens that is 160 numbers, or 1280 bytes per tensor.
void ModelSession::run(const std::vector<std::int64_t>& inputIds,
                       const std::vector<std::int64_t>& attentionMask,
                       const std::vector<std::int64_t>& tokenTypeIds, std::int64_t rows, std::int64_t columns,
                       const std::function<void(const TokenStates&)>& read) {
  if (session_ == nullptr) throw vardle::StateError("The embedding session is closed");
  const auto* table = runtime_->table();
  const auto check = [&](Status* status) { runtime_->check(status); };
  // Every handle lives longer than the releases that free it.
  MemoryInfo* memory = nullptr;
  Value* values[3] = {nullptr, nullptr, nullptr};
  RunOptions* runOptions = nullptr;
  std::vector<Value*> outputs(outputNames_.size(), nullptr);
  TensorTypeAndShapeInfo* info = nullptr;
  Releases releases;

  check(entry<CreateCpuMemoryInfoFn>(table, Entry::CreateCpuMemoryInfo)(kArenaAllocator, kMemoryTypeDefault,
                                                                        &memory));
  releases.add([&] { entry<ReleaseFn<MemoryInfo>>(table, Entry::ReleaseMemoryInfo)(memory); });

  const std::int64_t shape[] = {rows, columns};
  const std::vector<std::int64_t>* inputs[] = {&inputIds, &attentionMask, &tokenTypeIds};
  // Registered before the loop, so that when the second tensor fails the first is still freed and
  // the null entries are skipped.
  releases.add([&] {
    for (Value* value : values)
      if (value != nullptr) entry<ReleaseFn<Value>>(table, Entry::ReleaseValue)(value);
  });
  for (std::size_t i = 0; i < 3; ++i) {
    // The runtime reads the caller's buffer in place and never writes it.
    void* data = const_cast<std::int64_t*>(inputs[i]->data());
    // The tensor borrows the vector's memory, so the vectors must stay alive and unchanged until
    // the run ends; releasing the tensor does not free them. The size is given in bytes, and 2 is
    // the length of the shape.
    check(entry<CreateTensorWithDataFn>(table, Entry::CreateTensorWithDataAsOrtValue)(
        memory, data, inputs[i]->size() * sizeof(std::int64_t), shape, 2, kElementInt64, &values[i]));
  }

  check(entry<CreateRunOptionsFn>(table, Entry::CreateRunOptions)(&runOptions));
  releases.add([&] { entry<ReleaseFn<RunOptions>>(table, Entry::ReleaseRunOptions)(runOptions); });

  // Names and values are matched by position, so this order must stay that of the inputs array
  // above.
  const char* inputNames[] = {"input_ids", "attention_mask", "token_type_ids"};
  // These pointers lead into outputNames_, which must not change during the run. All outputs are
  // requested, though only the first is read.
  std::vector<const char*> outputNames;
  for (const auto& name : outputNames_)
    outputNames.push_back(name.c_str());
  // Null entries ask the runtime to allocate the outputs itself. The release is registered before
  // the run so that whatever it filled in is freed even if a later check throws.
  releases.add([&] {
    for (Value* output : outputs)
      if (output != nullptr) entry<ReleaseFn<Value>>(table, Entry::ReleaseValue)(output);
  });
  check(entry<RunFn>(table, Entry::Run)(session_, runOptions, inputNames, values, 3, outputNames.data(),
                                        outputNames.size(), outputs.data()));
  if (outputs[0] == nullptr) throw vardle::StateError("ONNX Runtime: the embedding model gave no output");

  check(entry<GetTensorTypeAndShapeFn>(table, Entry::GetTensorTypeAndShape)(outputs[0], &info));
  releases.add(
      [&] { entry<ReleaseFn<TensorTypeAndShapeInfo>>(table, Entry::ReleaseTensorTypeAndShapeInfo)(info); });
  int elementType = 0;
  check(entry<GetTensorElementTypeFn>(table, Entry::GetTensorElementType)(info, &elementType));
  std::size_t dimensions = 0;
  check(entry<GetDimensionsCountFn>(table, Entry::GetDimensionsCount)(info, &dimensions));
  // This must come before the shape and the data are read: shape3 has room for exactly three
  // sizes, and the data is later cast to float without another check.
  if (elementType != kElementFloat || dimensions != 3)
    throw vardle::StateError("The embedding model's output is not a float tensor of three dimensions");
  std::int64_t shape3[3] = {0, 0, 0};
  check(entry<GetDimensionsFn>(table, Entry::GetDimensions)(info, shape3, 3));
  // Rows and columns must equal the input's, so that each state lines up with the token at the
  // same position. For an input of 8 × 20, [8, 20, 16] passes and [8, 19, 16] throws; the last
  // size must lie between 1 and 65536.
  if (shape3[0] != rows || shape3[1] != columns || shape3[2] <= 0 || shape3[2] > 65536)
    throw vardle::StateError("The embedding model's output has the shape [" + std::to_string(shape3[0]) +
                             ", " + std::to_string(shape3[1]) + ", " + std::to_string(shape3[2]) +
                             "], not [" + std::to_string(rows) + ", " + std::to_string(columns) + ", D]");
  void* data = nullptr;
  check(entry<GetTensorMutableDataFn>(table, Entry::GetTensorMutableData)(outputs[0], &data));
  // The callback gets a pointer into the output tensor, which is freed when this method returns,
  // so it must copy whatever it keeps. If it throws, the releases still run.
  read(TokenStates{rows, columns, shape3[2], static_cast<const float*>(data)});
}

}  // namespace qavro::semantic::ort
