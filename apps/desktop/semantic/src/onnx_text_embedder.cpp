/*
 * Turns texts into normalized embedding vectors: each text is tokenized, padded into a batch, run
 * through an ONNX model, and its token states are averaged. Opening checks the model folder, reads
 * the vector width from its config, then loads the tokenizer, the runtime library and the session
 * in that order. Passages and queries share one batch routine and differ in the prefix put before
 * the text. Once the session is closed, further embedding throws StateError.
 */
#include "desktop_semantic/onnx_text_embedder.h"

#include <algorithm>
#include <fstream>
#include <numeric>

#include "desktop_semantic/model_directory.h"
#include "onnx_runtime.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"

namespace qavro::semantic {
namespace {

namespace fs = std::filesystem;
using vardle::semantic::EmbeddingVector;

// The most rows in one model run: 20 passages make runs of 8, 8 and 4.
constexpr std::size_t kPassageBatch = 8;

vardle::Json readJsonFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw vardle::FileSystemError("Could not read " + path.filename().string(), path.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vardle::json_reader::parse(bytes);
}

// A missing, non-integer, zero, negative or too large size ends in the same FormatError. The upper
// bound also keeps the cast to int lossless.
int hiddenSize(const fs::path& folder) {
  const vardle::Json config = readJsonFile(folder / kConfigFileName);
  const vardle::Json* size = config.find("hidden_size");
  if (size == nullptr || !size->isInt() || size->asInt() <= 0 || size->asInt() > 65536)
    throw vardle::FormatError("The embedding model's config.json has no integer hidden_size");
  return static_cast<int>(size->asInt());
}

// Resolves symbolic links too. Canonical paths exist only for existing files, so nullopt also
// covers a path that is not there.
std::optional<fs::path> realPath(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(fs::absolute(path, error), error);
  if (error) return std::nullopt;
  return real;
}

}  // namespace

// Gives null when the folder, its model files or the runtime library are not there, but throws
// when a file is present and cannot be used, such as a config.json without a valid hidden_size.
std::unique_ptr<OnnxTextEmbedder> OnnxTextEmbedder::tryOpen(const fs::path& folder) {
  const auto real = realPath(folder);
  if (!real || !isModelDirectory(*real)) return nullptr;
  const int dimensions = hiddenSize(*real);
  auto tokenizer = vardle::semantic::UnigramTokenizer::fromJson(readJsonFile(*real / kTokenizerFileName));
  // Resolved on its own because the library may be a link inside the folder, and Runtime::load
  // needs its absolute, real path.
  const auto library = realPath(*real / kRuntimeLibraryFileName);
  if (!library) return nullptr;
  auto runtime = ort::Runtime::load(*library);
  auto session = std::make_unique<ort::ModelSession>(std::move(runtime), *real / kModelFileName);
  return std::make_unique<OnnxTextEmbedder>(dimensions, std::move(tokenizer), std::move(session));
}

// Reads config.json alone, so the dimensions are known without loading the tokenizer, the runtime
// or the model.
std::optional<ModelDescription> OnnxTextEmbedder::describe(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_regular_file(folder / kConfigFileName, error)) return std::nullopt;
  return ModelDescription{hiddenSize(folder), std::string(vardle::semantic::kEmbeddingModelId)};
}

OnnxTextEmbedder::OnnxTextEmbedder(int dimensions, vardle::semantic::UnigramTokenizer tokenizer,
                                   std::unique_ptr<ort::ModelSession> session)
    : dimensions_(dimensions), tokenizer_(std::move(tokenizer)), session_(std::move(session)) {}

OnnxTextEmbedder::~OnnxTextEmbedder() = default;

void OnnxTextEmbedder::close() noexcept {
  if (session_) session_->close();
}

// Rows are as wide as the longest text. Texts of 3 and 5 tokens give 2 rows of 5 columns: the
// first mask row is 1 1 1 0 0, paddedPositions_ grows by 2 and totalPositions_ by 10.
std::vector<EmbeddingVector> OnnxTextEmbedder::embedBatch(const std::vector<std::string>& texts) {
  const auto rows = texts.size();
  std::vector<std::vector<std::int64_t>> encoded;
  encoded.reserve(rows);
  std::size_t columns = 0;
  for (const auto& text : texts) {
    encoded.push_back(tokenizer_.encode(text));
    columns = std::max(columns, encoded.back().size());
  }
  // Every cell starts as padding with mask 0; the loop then overwrites the front of each row.
  std::vector<std::int64_t> ids(rows * columns, tokenizer_.paddingId());
  std::vector<std::int64_t> mask(rows * columns, 0);
  const std::vector<std::int64_t> types(rows * columns, 0);
  for (std::size_t row = 0; row < rows; ++row) {
    std::copy(encoded[row].begin(), encoded[row].end(),
              ids.begin() + static_cast<std::ptrdiff_t>(row * columns));
    std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(row * columns), encoded[row].size(), 1);
    paddedPositions_ += columns - encoded[row].size();
  }
  totalPositions_ += rows * columns;
  ++runs_;
  std::vector<EmbeddingVector> vectors;
  vectors.reserve(rows);
  // The averaging happens inside the reader because the states it is given are gone once it
  // returns.
  session_->run(ids, mask, types, static_cast<std::int64_t>(rows), static_cast<std::int64_t>(columns),
                [&](const ort::TokenStates& states) {
                  const auto width = static_cast<std::size_t>(states.width);
                  if (width != static_cast<std::size_t>(dimensions_))
                    throw vardle::StateError("The embedding model gives vectors of " + std::to_string(width) +
                                             " dimensions, its config.json says " +
                                             std::to_string(dimensions_));
                  // The mean of each text's own token rows; padding never counts.
                  for (std::size_t row = 0; row < rows; ++row) {
                    EmbeddingVector vector(width, 0.0f);
                    const std::size_t tokens = encoded[row].size();
                    for (std::size_t token = 0; token < tokens; ++token) {
                      // With 5 columns and width 4, token 2 of row 1 starts at (5 + 2) * 4 = 28.
                      const float* state = states.values + (row * columns + token) * width;
                      for (std::size_t d = 0; d < width; ++d)
                        vector[d] += state[d];
                    }
                    for (float& component : vector)
                      component /= static_cast<float>(tokens);
                    vardle::semantic::text_embedder::normalizeVector(vector);
                    vectors.push_back(std::move(vector));
                  }
                });
  return vectors;
}

// Embeds texts of similar length together, which keeps padding low, and returns the vectors in the
// order of the input. The UTF-16 length stands in for the token count, so no text is tokenized
// just for sorting.
std::vector<EmbeddingVector> OnnxTextEmbedder::embedPassages(const std::vector<std::string>& texts) {
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::size_t> lengths(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    lengths[i] = vardle::utf16::length(texts[i]);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });

  std::vector<EmbeddingVector> vectors(texts.size());
  for (std::size_t first = 0; first < order.size(); first += kPassageBatch) {
    const std::size_t last = std::min(first + kPassageBatch, order.size());
    std::vector<std::string> batch;
    for (std::size_t i = first; i < last; ++i)
      batch.push_back("passage: " + texts[order[i]]);
    auto embedded = embedBatch(batch);
    // Puts each vector back at its text's place: lengths 9, 2, 5 sort to the order 1, 2, 0, so the
    // batch's first vector goes to vectors[1].
    for (std::size_t i = first; i < last; ++i)
      vectors[order[i]] = std::move(embedded[i - first]);
  }
  return vectors;
}

// A batch of one row has no padding.
EmbeddingVector OnnxTextEmbedder::embedQuery(std::string_view text) {
  return std::move(embedBatch({"query: " + std::string(text)}).front());
}

}  // namespace qavro::semantic
