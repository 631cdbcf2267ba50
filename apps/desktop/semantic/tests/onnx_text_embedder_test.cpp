/*
 * Checks the ONNX embedder against answers obtained another way: vectors recomputed here from the
 * generated model's table, and raw tensors that the Node binding gives for the same input. Each
 * fixture test builds its model folders under a root of its own by running a Python generator and
 * linking the real runtime in; copies of such a folder are then damaged or moved to provoke one
 * outcome at a time. Answers remembered by the folder lookup outlive a single test, so the fixture
 * clears them on both sides of each one.
 */
#include "desktop_semantic/onnx_text_embedder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_semantic/model_directory.h"
#include "onnx_runtime.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"

// The runtime keeps process-wide state it never frees; its allocations are
// not this program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so.1\n"; }

namespace qavro::semantic {
namespace {

namespace fs = std::filesystem;
using vardle::semantic::EmbeddingVector;

const std::string kSource = QAVRO_SOURCE_DIR;
const fs::path kRuntimePackage = QAVRO_ONNXRUNTIME_PACKAGE;
// Names the Linux x64 library inside the Node package, so the tests that link it need that
// platform.
const fs::path kRuntimeLibrary = kRuntimePackage / "bin/napi-v6/linux/x64/libonnxruntime.so.1";
// Handed to the generator and used to size the expected vectors, so both sides change together.
// One expected error text below spells the 8 out and would have to follow.
constexpr int kDimensions = 8;

// The command goes through the shell, so callers put paths in single quotes and the paths
// themselves must not contain one. Only an exit status of 0 counts as success.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A file that cannot be opened gives an empty string, not an error, so a caller notices its
// absence only in the content.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates an existing file and follows a symbolic link to its target; a caller replacing a link
// has to remove it first.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary folder per test, removed afterwards.
class EmbedderFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("qavro-embedder-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed earlier process with the same id may have left files here, and makeModel's link
    // creation throws when the name is already taken.
    fs::remove_all(root_);
    fs::create_directories(root_);
    forgetModelDirectoriesForTesting();
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a folder that resists deletion cannot fail
    // a test that passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    forgetModelDirectoriesForTesting();
  }

  // A model folder made by the generator, with the real runtime linked in.
  fs::path makeModel(const std::string& name, const std::string& options = "") {
    // The name must be new within the test. The folder is not created here: the generator has to
    // make it, or creating the link below throws.
    const fs::path folder = root_ / name;
    const bool made =
        run("/usr/bin/python3 '" + kSource + "/apps/desktop/semantic/tests/make_test_model.py' '" +
            folder.string() + "' " + std::to_string(kDimensions) + " " + options);
    // An ASSERT would not compile here, since it returns without a value and this method returns a
    // path.
    EXPECT_TRUE(made) << "the model generator needs Debian's python3-onnx (scripts/setup.sh)";
    fs::create_symlink(kRuntimeLibrary, folder / kRuntimeLibraryFileName);
    return folder;
  }

  fs::path root_;
};

// The model's table: the entry of id t in dimension d.
float tableEntry(std::int64_t id, std::size_t dimension) {
  // The remainder is 0 to 10 for ids from zero up, so entries run from -1.25 to 1.25 in quarters,
  // which a float holds exactly. For id 5 in dimension 2: 35 + 6 = 41, 41 % 11 = 8, 8 - 5 = 3,
  // times 0.25 gives 0.75.
  return static_cast<float>((7 * id + 3 * static_cast<std::int64_t>(dimension)) % 11 - 5) * 0.25f;
}

// The vector the model folder must give for a text (already prefixed):
// the mean of its ids' table rows, normalised, computed here by hand.
EmbeddingVector expectedVector(const vardle::semantic::UnigramTokenizer& tokenizer, const std::string& text) {
  // At least one id is needed, because the mean divides by their number.
  const auto ids = tokenizer.encode(text);
  EmbeddingVector vector(kDimensions, 0.0f);
  for (const auto id : ids)
    for (std::size_t d = 0; d < kDimensions; ++d)
      vector[d] += tableEntry(id, d);
  for (float& component : vector)
    component /= static_cast<float>(ids.size());
  // This step borrows the library's own function; the first test below checks it separately on
  // vectors with known results.
  vardle::semantic::text_embedder::normalizeVector(vector);
  return vector;
}

void expectNear(const EmbeddingVector& actual, const EmbeddingVector& expected, const std::string& what) {
  // The ASSERT leaves only this helper, not the calling test. It keeps the loop from indexing past
  // the end of a shorter expected vector.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << " [" << i << "]";
}

// Sums in double, so that rounding in the measurement stays far below the 1e-6 the tests allow.
double length(const EmbeddingVector& vector) {
  double sum = 0;
  for (const float component : vector)
    sum += static_cast<double>(component) * component;
  return std::sqrt(sum);
}

TEST(TextEmbedderVectors, NormalizingScalesToUnitLengthAndLeavesZero) {
  // The length of (3, 4) is 5, which gives 3/5 and 4/5.
  EmbeddingVector vector = {3, 4};
  vardle::semantic::text_embedder::normalizeVector(vector);
  EXPECT_EQ(vector, (EmbeddingVector{0.6f, 0.8f}));
  // A zero vector has length 0, and dividing by it would turn the components into NaN.
  EmbeddingVector zero = {0, 0, 0};
  vardle::semantic::text_embedder::normalizeVector(zero);
  EXPECT_EQ(zero, (EmbeddingVector{0, 0, 0}));
  // The square of 1e-30 is 1e-60, which is below the smallest float and would round to zero there.
  // A sum kept in float would therefore mistake this vector for a zero one and leave it unscaled.
  EmbeddingVector tiny = {1e-30f, 0};
  vardle::semantic::text_embedder::normalizeVector(tiny);
  EXPECT_EQ(tiny, (EmbeddingVector{1, 0}));
}

TEST_F(EmbedderFolders, EmbedsWithTheGeneratedModelsAsTheTableSays) {
  for (const std::string options : {"", "--float"}) {
    // The option is part of the folder's name, giving model and model--float, so the second pass
    // does not collide with the first one's link.
    const fs::path folder = makeModel("model" + options, options);
    auto embedder = OnnxTextEmbedder::tryOpen(folder);
    ASSERT_NE(embedder, nullptr) << options;
    EXPECT_EQ(embedder->dimensions(), kDimensions);
    const auto& tokenizer = embedder->tokenizer();

    // The embedder puts the prefix on itself, whereas expectedVector takes the text as the model
    // sees it, so the prefix is spelled out only on the expected side.
    const auto query = embedder->embedQuery("hello world");
    expectNear(query, expectedVector(tokenizer, "query: hello world"), "query " + options);
    EXPECT_NEAR(length(query), 1.0, 1e-6);

    // Nine passages of different lengths: two runs, 8 and 1, each vector at
    // its text's place; a short text beside long ones is averaged over its
    // own tokens only.
    const std::vector<std::string> passages = {"a much longer passage than the others here",
                                               "b",
                                               "hello world",
                                               "<s> spelled out",
                                               "x y z",
                                               "quite long text of many words",
                                               "k",
                                               "m n",
                                               "hello world"};
    const auto vectors = embedder->embedPassages(passages);
    ASSERT_EQ(vectors.size(), passages.size());
    EXPECT_EQ(embedder->runs(), 3u);  // the query and the two batches
    for (std::size_t i = 0; i < passages.size(); ++i)
      expectNear(vectors[i], expectedVector(tokenizer, "passage: " + passages[i]), "passage " + passages[i]);
    EXPECT_NE(vectors[2], query);  // the same text as passage and as query
    // Texts of unequal length share a batch, so shorter rows must have been filled up. Without
    // padding the comparison above would not show that filler is kept out of the mean.
    EXPECT_GT(embedder->paddedPositions(), 0u);

    // An empty list must not reach the model: the run count stays at 3.
    EXPECT_TRUE(embedder->embedPassages({}).empty());
    EXPECT_EQ(embedder->runs(), 3u);

    // A text of 1 MB gives 256 ids and one vector.
    const auto large = embedder->embedQuery(std::string(1'000'000, 'q'));
    EXPECT_NEAR(length(large), 1.0, 1e-6);

    // Closing is final: a later call has to throw and not touch the session.
    embedder->close();
    EXPECT_THROW(embedder->embedQuery("after"), vardle::StateError);
  }
}

// ONNX Runtime's own Node binding runs the same model on the same tensors;
// the first output must be the same to the bit.
TEST_F(EmbedderFolders, RunsLikeTheRuntimesNodeBinding) {
  const fs::path folder = makeModel("model");
  // Opens the session directly, below the embedder, because the comparison needs the token states
  // before pooling and normalising.
  ort::ModelSession session(ort::Runtime::load(fs::canonical(kRuntimeLibrary)), folder / kModelFileName);
  // Two rows of five, one after the other: 0 5 12 30 2 and 0 9 2 1 1. The mask switches off the
  // last two positions of the second row, so a padded row is compared too.
  const std::vector<std::int64_t> ids = {0, 5, 12, 30, 2, 0, 9, 2, 1, 1};
  const std::vector<std::int64_t> mask = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
  const std::vector<std::int64_t> types(ids.size(), 0);
  std::vector<std::int64_t> shape;
  std::vector<float> values;
  // The states are copied inside the callback, so nothing relies on the pointer after the run.
  // With 2 rows, 5 columns and width 8 that makes 80 floats.
  session.run(ids, mask, types, 2, 5, [&](const ort::TokenStates& states) {
    shape = {states.rows, states.columns, states.width};
    values.assign(states.values, states.values + states.rows * states.columns * states.width);
  });
  ASSERT_EQ(shape, (std::vector<std::int64_t>{2, 5, kDimensions}));

  const auto list = [](const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
      text += (i ? "," : "") + std::to_string(values[i]);
    return text + "]";
  };
  writeText(root_ / "inputs.json", "{\"rows\":2,\"columns\":5,\"input_ids\":" + list(ids) +
                                       ",\"attention_mask\":" + list(mask) +
                                       ",\"token_type_ids\":" + list(types) + "}");
  // Needs node on the PATH. The test stops here on failure, since there would be no output file to
  // parse.
  ASSERT_TRUE(run("node '" + kSource + "/apps/desktop/semantic/tests/run_with_node.js' '" +
                  kRuntimePackage.string() + "' '" + (folder / kModelFileName).string() + "' '" +
                  (root_ / "inputs.json").string() + "' '" + (root_ / "outputs.json").string() + "'"));
  vardle::json_reader::ReaderOptions options;
  const auto theirs = vardle::json_reader::parse(readText(root_ / "outputs.json"), options);
  ASSERT_EQ(theirs["dims"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(theirs["dims"][i].asInt(), shape[i]);
  ASSERT_EQ(theirs["data"].size(), values.size());
  // The JSON number is read as a double and narrowed back to float. A float written with enough
  // digits survives that trip unchanged, so exact equality can be demanded.
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(static_cast<float>(theirs["data"][i].asNumber()), values[i]) << i;
}

TEST_F(EmbedderFolders, FoldersThatCannotServeGiveNoneOrAnError) {
  const fs::path good = makeModel("good");
  for (const auto missing : {kRuntimeLibraryFileName, kModelFileName, kTokenizerFileName, kConfigFileName}) {
    const fs::path folder = root_ / ("without-" + std::string(missing));
    fs::create_directories(folder);
    // Links are copied as links, so the runtime stays a link to the real library and is not
    // duplicated for each case.
    for (const auto name : {kRuntimeLibraryFileName, kModelFileName, kTokenizerFileName, kConfigFileName})
      if (name != missing) fs::copy(good / name, folder / name, fs::copy_options::copy_symlinks);
    // An absent file means there is no model here, which is a null result; a file that is present
    // but unusable throws instead, as the cases further down show.
    EXPECT_EQ(OnnxTextEmbedder::tryOpen(folder), nullptr) << missing;
    // Describing a folder needs its config only, so it still works when the runtime, the model or
    // the tokenizer is absent.
    EXPECT_EQ(OnnxTextEmbedder::describe(folder).has_value(), missing != kConfigFileName) << missing;
  }
  const auto description = OnnxTextEmbedder::describe(good);
  ASSERT_TRUE(description);
  EXPECT_EQ(description->dimensions, kDimensions);
  EXPECT_EQ(description->modelId, "multilingual-e5-small/qint8/mean-pool/v1");

  // Each case: a copy of the good folder with one file replaced, and the
  // start of the error it must give.
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const fs::path&)> change;
    // Compared as a prefix, since the rest may hold a path or the runtime's own words. An empty
    // prefix accepts any vardle::Error, whatever its text.
    std::string error;
  };
  const auto replaceWith = [](std::string text) {
    // The text is captured by copy because the returned function runs long after this call's
    // parameter is gone.
    return [text](const fs::path& path) {
      // The runtime in the folder is a link. Writing without removing it would go through the link
      // and overwrite the installed library.
      fs::remove(path);
      writeText(path, text);
    };
  };
  const auto linkTo = [](fs::path target) {
    return [target](const fs::path& path) {
      // A link cannot be created over an existing name, so the old file goes first.
      fs::remove(path);
      fs::create_symlink(target, path);
    };
  };
  const std::string modelBytes = readText(good / kModelFileName);
  const std::vector<Case> cases = {
      {"hidden_size missing", std::string(kConfigFileName), replaceWith("{\"model_type\":\"x\"}"),
       "The embedding model's config.json has no integer hidden_size"},
      {"hidden_size text", std::string(kConfigFileName), replaceWith("{\"hidden_size\":\"8\"}"),
       "The embedding model's config.json has no integer hidden_size"},
      {"config not JSON", std::string(kConfigFileName), replaceWith("hidden_size: 8"), ""},
      {"tokenizer of another type", std::string(kTokenizerFileName),
       replaceWith("{\"model\":{\"type\":\"BPE\",\"vocab\":{}}}"), "Only Unigram tokenizers are supported"},
      {"empty model", std::string(kModelFileName), replaceWith(""), "ONNX Runtime: "},
      {"truncated model", std::string(kModelFileName),
       replaceWith(modelBytes.substr(0, modelBytes.size() / 2)), "ONNX Runtime: "},
      {"a text as the runtime", std::string(kRuntimeLibraryFileName), replaceWith("not a library"),
       "ONNX Runtime could not be loaded: "},
      {"a library without the entry", std::string(kRuntimeLibraryFileName),
       linkTo(QAVRO_FAKE_RUNTIME_WITHOUT_ENTRY), "Not an ONNX Runtime library: "},
      {"an older runtime", std::string(kRuntimeLibraryFileName), linkTo(QAVRO_FAKE_RUNTIME_OLD_API),
       "ONNX Runtime 1.14.1 does not offer API version 15"},
      {"dimension unlike the model's", std::string(kConfigFileName), replaceWith("{\"hidden_size\":16}"),
       "The embedding model gives vectors of 8 dimensions, its config.json says 16"},
  };
  for (const auto& c : cases) {
    // The case's position names its folder, as the case names hold spaces and an apostrophe. The
    // subtraction works only while c is a reference into the vector, not a copy.
    const fs::path folder = root_ / ("case-" + std::to_string(&c - cases.data()));
    fs::copy(good, folder, fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    c.change(folder / c.file);
    // Some faults show on opening and others only when a query runs, so both steps are inside. An
    // exception of another type escapes and ends the test.
    try {
      auto embedder = OnnxTextEmbedder::tryOpen(folder);
      ASSERT_NE(embedder, nullptr) << c.name;
      embedder->embedQuery("hello");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const vardle::Error& error) {
      EXPECT_EQ(std::string(error.what()).substr(0, c.error.size()), c.error)
          << c.name << ": " << error.what();
    }
  }

  // A model whose first output is the pooled [n, D] tensor.
  const fs::path pooledFirst = makeModel("pooled-first", "--pooled-first");
  // Opening has to succeed, as it stands outside the try: the output's shape is judged when a
  // query runs. A pooled [n, D] tensor has two dimensions where token states have three.
  auto embedder = OnnxTextEmbedder::tryOpen(pooledFirst);
  ASSERT_NE(embedder, nullptr);
  try {
    embedder->embedQuery("hello");
    ADD_FAILURE() << "a two-dimensional output was read";
  } catch (const vardle::StateError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The embedding model's output is not a float tensor of three dimensions");
  }
}

TEST_F(EmbedderFolders, TheModelFolderIsFoundInItsOrderAndRememberedPerVariable) {
  const fs::path named = makeModel("named");
  const fs::path program = root_ / "program";
  const fs::path beside = program / "data/qavro/assets/models/multilingual-e5-small";
  // The copy creates only the last folder of the path, so its parents must exist beforehand.
  fs::create_directories(beside.parent_path());
  fs::copy(named, beside, fs::copy_options::copy_symlinks | fs::copy_options::recursive);
  const fs::path incomplete = root_ / "incomplete";
  fs::copy(named, incomplete, fs::copy_options::copy_symlinks | fs::copy_options::recursive);
  fs::remove(incomplete / kConfigFileName);
  fs::create_directory_symlink(named, root_ / "link-to-named");

  struct Case {
    const char* name;
    // No value stands for an unset variable, which is distinct from one set to an empty string;
    // the lookup must treat both alike.
    std::optional<std::string> variable;
    fs::path programFolder;
    std::optional<fs::path> found;
  };
  // Expected folders are given in canonical form because the lookup resolves links, and the
  // temporary directory may itself be reached through one.
  const std::vector<Case> cases = {
      {"the variable's folder first", named.string(), program, fs::canonical(named)},
      {"an incomplete folder falls through", incomplete.string(), program, fs::canonical(beside)},
      {"unset: beside the program", std::nullopt, program, fs::canonical(beside)},
      {"empty counts as unset", std::string(), program, fs::canonical(beside)},
      {"a link is followed to the real folder", (root_ / "link-to-named").string(), program,
       fs::canonical(named)},
      {"nothing anywhere", (root_ / "nowhere").string(), root_ / "no-program", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(findModelDirectory(ModelLookup{c.variable, c.programFolder}), c.found) << c.name;

  // Nothing relative to the working folder is taken, even when the working
  // folder holds a complete model where a bundle would.
  const fs::path working = root_ / "working";
  fs::create_directories(working / "assets/models");
  fs::copy(named, working / "assets/models/multilingual-e5-small",
           fs::copy_options::copy_symlinks | fs::copy_options::recursive);
  // The working folder belongs to the whole process. The check between the two changes is an
  // EXPECT, so a failure still gets to the line that restores it.
  const fs::path before = fs::current_path();
  fs::current_path(working);
  EXPECT_EQ(findModelDirectory(ModelLookup{std::nullopt, root_ / "no-program"}), std::nullopt);
  fs::current_path(before);

  // The first answer per value of the variable holds for the run.
  int asked = 0;
  // Builds the function that the remembering lookup calls for its inputs, and counts those calls.
  // The counter is shared by reference; the inputs are copied into each function.
  const auto lookupOf = [&](std::optional<std::string> variable, fs::path programFolder) {
    return [&asked, variable, programFolder] {
      ++asked;
      return ModelLookup{variable, programFolder};
    };
  };
  EXPECT_EQ(semanticModelDirectory(lookupOf(named.string(), program)), fs::canonical(named));
  // Without its config this folder would no longer qualify, and a new search would go on to the
  // one beside the program. Getting the old answer again shows that it was remembered.
  fs::remove(named / kConfigFileName);
  EXPECT_EQ(semanticModelDirectory(lookupOf(named.string(), program)), fs::canonical(named));
  EXPECT_EQ(semanticModelDirectory(lookupOf(std::nullopt, root_ / "no-program")), std::nullopt);
  // Finding nothing is remembered as well: a complete model placed here afterwards does not change
  // the answer. It is copied from the folder beside the program because the named one has lost its
  // config.
  fs::create_directories(root_ / "no-program/data/qavro/assets/models");
  fs::copy(beside, root_ / "no-program/data/qavro/assets/models/multilingual-e5-small",
           fs::copy_options::copy_symlinks | fs::copy_options::recursive);
  EXPECT_EQ(semanticModelDirectory(lookupOf(std::nullopt, root_ / "no-program")), std::nullopt);
  // The inputs are asked for on each of the four calls, since the variable's value selects the
  // remembered answer; only the search of the folders is spared.
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace qavro::semantic
