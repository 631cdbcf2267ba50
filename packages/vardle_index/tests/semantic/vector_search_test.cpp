/*
 * Tests how float vectors become int8 values with one scale each, and how passages stored that way
 * are searched. The tests write documents to a store in a scratch directory, load its rows into a
 * matrix, and query that matrix with a map of current revisions, a limit and a minimum score. Rows
 * are fixed at load time, while previews still come from the store at search time, so the order of
 * storing, loading, removing and closing matters. A last test compares the ranking with float
 * cosine over random vectors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_index/semantic/vector_index.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::semantic {
namespace {

using Floats = std::vector<float>;

TEST(QuantizedVectorOf, RoundsHalvesAwayFromZeroAndScalesByTheLargestComponent) {
  struct Case {
    const char* name;
    Floats input;
    std::vector<std::int8_t> values;
    double scale;
  };
  // The scale is the largest absolute component divided by 127, and each value is the component
  // divided by the scale, then rounded. In the worked example 0.5 * 127 = 63.5 becomes 64 and 0.25
  // * 127 = 31.75 becomes 32. The second case has a largest component of 127, so its scale is 1
  // and its halves reach the rounding unchanged. Zero and empty vectors have no largest component
  // to divide by and get scale 1.
  const std::vector<Case> cases = {
      {"the worked example", {0.5f, -1.0f, 0.25f}, {64, -127, 32}, 1.0 / 127},
      {"halves go away from zero", {127.f, 2.5f, -2.5f, 0.5f, -0.5f, 126.4f}, {127, 3, -3, 1, -1, 126}, 1.0},
      {"a negative largest component", {-2.f, 1.f}, {-127, 64}, 2.0 / 127},
      {"the zero vector", {0.f, 0.f, -0.f}, {0, 0, 0}, 1.0},
      {"the empty vector", {}, {}, 1.0},
  };
  for (const auto& c : cases) {
    const QuantizedVector quantized = QuantizedVector::of(c.input);
    EXPECT_EQ(quantized.values, c.values) << c.name;
    EXPECT_DOUBLE_EQ(quantized.scale, c.scale) << c.name;
  }
  // One component that is not finite is enough to refuse the whole vector.
  EXPECT_THROW(QuantizedVector::of(Floats{1.f, NAN}), ArgumentError);
  EXPECT_THROW(QuantizedVector::of(Floats{INFINITY}), ArgumentError);
}

// Derives every text field from the id, so an expectation on a block id or preview shows which
// passage was found: "c1" gives "block-c1" and "preview c1".
StoredChunk passageOf(const std::string& id, const Floats& vector) {
  StoredChunk chunk;
  chunk.chunkId = id;
  chunk.firstBlockId = "block-" + id;
  chunk.sourceHash = "hash-" + id;
  chunk.preview = "preview " + id;
  chunk.vector = QuantizedVector::of(vector);
  return chunk;
}

Floats normalised(Floats vector) {
  double sum = 0;
  for (const float v : vector)
    sum += static_cast<double>(v) * v;
  // A zero vector has no direction; the inverse of 0 leaves it zero instead of dividing by zero.
  const double inverse = sum > 0 ? 1 / std::sqrt(sum) : 0;
  for (float& v : vector)
    v = static_cast<float>(v * inverse);
  return vector;
}

// Each test gets its own directory and a store of 4 dimensions. The directory must be declared
// before the store: the store's path is built from it, and members are destroyed in reverse order,
// so the store goes before the directory does.
class VectorSearchTest : public ::testing::Test {
 protected:
  testkit::ScratchDirectory scratch;
  VectorIndex store = VectorIndex::open(std::filesystem::path(scratch.path()) / "vectors.sqlite", 4, "vault");
};

// Keeps the order of the results, so comparing with a list of ids checks the ranking as well as
// the selection.
std::vector<std::string> documentsOf(const std::vector<SimilarPassage>& passages) {
  std::vector<std::string> ids;
  for (const auto& passage : passages)
    ids.push_back(passage.documentId);
  return ids;
}

TEST_F(VectorSearchTest, OnlyCurrentRevisionsCountAndEachDocumentGivesItsBestPassage) {
  const Floats query = {1, 0, 0, 0};
  store.replaceDocument("current", "r1",
                        {passageOf("c0", {0.9f, 0.43f, 0, 0}), passageOf("c1", {1, 0.1f, 0, 0}),
                         passageOf("c2", {0.95f, 0.3f, 0, 0})});
  store.replaceDocument("stale", "r1", {passageOf("s0", {1, 0, 0, 0})});
  store.replaceDocument("gone", "r1", {passageOf("g0", {1, 0, 0, 0})});
  store.replaceDocument("below", "r1", {passageOf("b0", {0.5f, 0.86f, 0, 0})});
  // "stale" was stored as r1 but its head is r2, and "gone" has no head. Both hold the query
  // vector itself, so they would rank at the top if the revision were not checked.
  const RevisionMap heads = {{"current", "r1"}, {"stale", "r2"}, {"below", "r1"}};
  const auto matrix = store.loadMatrix();
  // Loading takes in the rows of stale and unlisted documents too, 3 + 1 + 1 + 1; the heads are
  // applied by the search.
  ASSERT_EQ(matrix.rows(), 6u);

  // A score is the dot product of the quantised values times both scales, without division by the
  // lengths. The passages c0, c1 and c2 score about 0.9, 1.0 and 0.95, so c1 stands for its
  // document, while b0 scores about 0.5 and misses the minimum.
  const auto found = matrix.search(query, heads, 8, 0.82);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].documentId, "current");
  EXPECT_EQ(found[0].blockId, "block-c1");
  EXPECT_EQ(found[0].preview, "preview c1");
  // Row c1 quantises to [127, 13, 0, 0] with scale 1/127; the query to
  // [127, 0, 0, 0] with scale 1/127.
  EXPECT_DOUBLE_EQ(found[0].score, 127.0 * 127 * static_cast<double>(static_cast<float>(1.0 / 127)) / 127);

  // With a minimum of -1 the document "below" comes in, but the two without a matching head stay
  // out. The next lines each empty the result by one argument: a minimum above the best score, a
  // limit of 0, and no heads.
  EXPECT_EQ(documentsOf(matrix.search(query, heads, 8, -1)), (std::vector<std::string>{"current", "below"}));
  EXPECT_TRUE(matrix.search(query, heads, 8, 1.5).empty());
  EXPECT_TRUE(matrix.search(query, heads, 0, -1).empty());
  EXPECT_TRUE(matrix.search(query, {}, 8, -1).empty());
  // A minimum equal to a score lets it count.
  EXPECT_EQ(matrix.search(query, heads, 8, found[0].score).size(), 1u);
  // The first D components of a longer query; a shorter one fails.
  EXPECT_EQ(matrix.search(Floats{1, 0, 0, 0, 9, 9}, heads, 8, 0.82), found);
  EXPECT_THROW(matrix.search(Floats{1, 0, 0}, heads, 8, 0.82), ArgumentError);
}

TEST_F(VectorSearchTest, TheBestDocumentsUpToTheLimitInScoreOrder) {
  RevisionMap heads;
  for (int d = 0; d < 12; ++d) {
    const std::string id = "doc-" + std::to_string(d);
    // As 5 and 12 share no factor, (d * 5) % 12 takes each value from 0 to 11 once, in an order
    // unlike the order of storing: documents 0, 1, 2 and 3 get 0, 5, 10 and 3. Closeness thus runs
    // from 0.83 to 0.94, and the minimum of 0.82 lets all twelve through, which leaves the cut to
    // the limit.
    const float closeness = 0.83f + 0.01f * static_cast<float>((d * 5) % 12);
    // The second component brings the vector to length 1, so its product with the query is the
    // closeness itself.
    store.replaceDocument(
        id, "r", {passageOf(id + "-p", normalised({closeness, std::sqrt(1 - closeness * closeness), 0, 0}))});
    heads[id] = "r";
  }
  const auto found = store.loadMatrix().search(Floats{1, 0, 0, 0}, heads, 8, 0.82);
  ASSERT_EQ(found.size(), 8u);
  for (std::size_t i = 1; i < found.size(); ++i)
    EXPECT_GE(found[i - 1].score, found[i].score);
  // The four left out are the four least close.
  for (const auto& passage : found) {
    // Skips the four characters of "doc-" to get the number back.
    const int d = std::stoi(passage.documentId.substr(4));
    EXPECT_GE((d * 5) % 12, 4) << passage.documentId;
  }
}

TEST_F(VectorSearchTest, ZeroVectorsScoreZero) {
  store.replaceDocument("zero", "r", {passageOf("z", {0, 0, 0, 0})});
  const auto matrix = store.loadMatrix();
  // The scale of 1 given to a zero vector survives storing and loading.
  EXPECT_EQ(matrix.scale(0), 1.0f);
  // A score of 0 is a real result that meets a minimum of 0; a minimum of 0.01 drops it. A zero
  // query behaves the same way.
  const auto found = matrix.search(Floats{0.5f, 0.5f, 0.5f, 0.5f}, {{"zero", "r"}}, 8, 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].score, 0.0);
  EXPECT_TRUE(matrix.search(Floats{0.5f, 0.5f, 0.5f, 0.5f}, {{"zero", "r"}}, 8, 0.01).empty());
  EXPECT_EQ(matrix.search(Floats{0, 0, 0, 0}, {{"zero", "r"}}, 8, 0).size(), 1u);
}

TEST_F(VectorSearchTest, APassageThatLeftTheStoreAfterLoadingIsLeftOut) {
  // The heads keep naming "r" for all three documents, so the revision check alone would still
  // accept the old rows of "b" and "c".
  const RevisionMap heads = {{"a", "r"}, {"b", "r"}, {"c", "r"}};
  store.replaceDocument("a", "r", {passageOf("a0", {1, 0, 0, 0})});
  store.replaceDocument("b", "r", {passageOf("b0", {0.99f, 0.1f, 0, 0})});
  store.replaceDocument("c", "r", {passageOf("c0", {0.98f, 0.2f, 0, 0})});
  const auto matrix = store.loadMatrix();
  // The same revision stored again with other passages (a sync that was
  // cut short and repeated), and one document removed.
  store.replaceDocument("b", "r", {passageOf("b1", {0, 1, 0, 0})});
  store.remove({"c"});
  const auto found = matrix.search(Floats{1, 0, 0, 0}, heads, 8, 0.5);
  // The loaded row b0 scores about 0.99, but its passage is no longer stored, and b1 came too late
  // for this matrix.
  EXPECT_EQ(documentsOf(found), (std::vector<std::string>{"a"}));

  // The snapshot keeps its rows; a store that is closed cannot give previews.
  EXPECT_EQ(matrix.rows(), 3u);
  store.close();
  // Here a row reaches the minimum and needs its preview, so the search throws. With a minimum of
  // 1.5 no row qualifies, and the result is empty even though the store is closed.
  EXPECT_THROW(matrix.search(Floats{1, 0, 0, 0}, heads, 8, 0.5), StateError);
  EXPECT_TRUE(matrix.search(Floats{1, 0, 0, 0}, heads, 8, 1.5).empty());
}

// --- Against float32 cosine over the same vectors ------------------------------

double floatCosine(const Floats& a, const Floats& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  // A zero vector on either side gives 0, as the quantised search does.
  return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0;
}

// How far a quantised score may lie from the float one: |q·r − q̂·r̂| is at
// most ‖q‖₁·s_r/2 + ‖r̂‖₁·s_q/2 for unit vectors, plus the rounding of the
// stored scale to a float.
double quantisationBound(const Floats& query, const Floats& row) {
  const QuantizedVector q = QuantizedVector::of(query);
  const QuantizedVector r = QuantizedVector::of(row);
  // The difference splits into q·(r − r̂) + (q − q̂)·r̂, which is why the query's sum uses its
  // floats and the row's sum its quantised values. Rounding moves a component by at most half a
  // scale: 0.25 stored as 32/127 is off by about 0.002, under the half step of 0.0039.
  double queryNorm1 = 0, rowNorm1 = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    queryNorm1 += std::fabs(query[i]);
    rowNorm1 += std::fabs(r.values[i] * r.scale);
  }
  return queryNorm1 * r.scale / 2 + rowNorm1 * q.scale / 2 + 1e-5;
}

TEST(VectorSearchDifferential, TopDocumentsAgreeWithFloatCosineWithinTheQuantisationError) {
  constexpr int kDimensions = 384;
  constexpr std::size_t kLimit = 8;
  testkit::ScratchDirectory scratch;
  auto store =
      VectorIndex::open(std::filesystem::path(scratch.path()) / "vectors.sqlite", kDimensions, "vault");
  testkit::Rng rng(1219);
  // Six uniforms average 3 in sum, so subtracting 3 centres the result on zero, between -3 and 3.
  const auto gaussian = [&] {
    // Sum of uniforms: close enough to a normal distribution here.
    double sum = 0;
    for (int i = 0; i < 6; ++i)
      sum += static_cast<double>(rng.below(1'000'000)) / 1'000'000.0;
    return static_cast<float>(sum - 3);
  };
  const auto randomVector = [&] {
    Floats vector(kDimensions);
    for (float& v : vector)
      v = gaussian();
    return normalised(vector);
  };
  // Random directions in 384 dimensions are almost at right angles. Rows and queries lean towards
  // these shared centres, as otherwise hardly any pair would come near a cosine of 0.82.
  std::vector<Floats> centres;
  for (int c = 0; c < 6; ++c)
    centres.push_back(randomVector());

  // The float vector of each stored passage, kept for the brute-force ranking.
  struct Row {
    std::string document;
    Floats vector;
  };
  std::vector<Row> rows;
  RevisionMap heads;
  for (int d = 0; d < 300; ++d) {
    const std::string id = "doc-" + std::to_string(d);
    std::vector<StoredChunk> passages;
    const int count = rng.between(1, 4);
    for (int p = 0; p < count; ++p) {
      const Floats& centre = centres[rng.below(centres.size())];
      const Floats noise = randomVector();
      // The weight runs from 0.2 to just under 0.8, which puts the cosine between row and centre
      // at roughly 0.24 to 0.97, so scores fall on both sides of the minimum.
      const float weight = 0.2f + 0.6f * static_cast<float>(rng.below(1000)) / 1000.f;
      Floats vector(kDimensions);
      for (int i = 0; i < kDimensions; ++i)
        vector[i] = weight * centre[i] + (1 - weight) * noise[i];
      vector = normalised(vector);
      rows.push_back({id, vector});
      passages.push_back(passageOf(id + "-" + std::to_string(p), vector));
    }
    store.replaceDocument(id, "rev-1", passages);
    const int fate = rng.between(0, 9);
    if (fate == 0) continue;                    // not in the heads: deleted, in conflict
    heads[id] = fate == 1 ? "rev-2" : "rev-1";  // rev-2: changed since it was stored
  }
  const auto matrix = store.loadMatrix();
  ASSERT_EQ(matrix.rows(), rows.size());

  // Counts the rounds in which both rankings pick the same documents; of the 24 rounds at least 16
  // must.
  int exact = 0;
  int rounds = 0;
  // A cosine cannot fall below -1, so with -2.0 the minimum drops nothing and the limit alone
  // decides.
  for (const double minimum : {0.82, -2.0}) {
    for (int q = 0; q < 12; ++q, ++rounds) {
      SCOPED_TRACE("minimum " + std::to_string(minimum) + ", query " + std::to_string(q));
      Floats query(kDimensions);
      const Floats& centre = centres[static_cast<std::size_t>(q) % centres.size()];
      const Floats noise = randomVector();
      for (int i = 0; i < kDimensions; ++i)
        query[i] = 0.8f * centre[i] + 0.2f * noise[i];
      query = normalised(query);

      std::map<std::string, double> floatBest;
      double bound = 0;
      for (const Row& row : rows) {
        const auto head = heads.find(row.document);
        if (head == heads.end() || head->second != "rev-1") continue;
        const double score = floatCosine(query, row.vector);
        bound = std::max(bound, quantisationBound(query, row.vector));
        // Rows slightly under the minimum are kept, because quantising may lift a float score of
        // 0.8195 over 0.82, and the lookups in floatBest below would throw if that document were
        // absent. This holds while the bound stays under 0.1.
        if (score < minimum - 0.1) continue;
        auto [best, added] = floatBest.try_emplace(row.document, score);
        if (!added) best->second = std::max(best->second, score);
      }
      std::vector<std::pair<double, std::string>> floatRanked;
      for (const auto& [document, score] : floatBest)
        if (score >= minimum) floatRanked.emplace_back(score, document);
      // Sorting through reverse iterators puts the highest score first.
      std::sort(floatRanked.rbegin(), floatRanked.rend());
      if (floatRanked.size() > kLimit) floatRanked.resize(kLimit);

      const auto found = matrix.search(query, heads, kLimit, minimum);
      ASSERT_LE(found.size(), kLimit);
      for (const auto& passage : found) {
        ASSERT_EQ(heads.at(passage.documentId), "rev-1") << "a row of another revision";
        // Each side reports a document's best passage. If no row's score moves by more than the
        // bound, neither does the best of them, even when another passage wins.
        EXPECT_NEAR(passage.score, floatBest.at(passage.documentId), bound) << passage.documentId;
        EXPECT_GE(passage.score, minimum);
      }
      for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_GE(found[i - 1].score, found[i].score);

      // The score a document had to beat: that of the last one admitted if the list is full,
      // otherwise the minimum.
      const double quantisedCut = found.size() == kLimit ? found.back().score : minimum;
      const double floatCut = floatRanked.size() == kLimit ? floatRanked.back().first : minimum;
      std::vector<std::string> floatDocuments;
      for (const auto& [score, document] : floatRanked)
        floatDocuments.push_back(document);
      const auto quantisedDocuments = documentsOf(found);
      // A document left out by the quantised search scored no more than its cut there, so its
      // float score can exceed that cut by one bound at most.
      for (const auto& [score, document] : floatRanked)
        if (std::find(quantisedDocuments.begin(), quantisedDocuments.end(), document) ==
            quantisedDocuments.end())
          EXPECT_LE(score, quantisedCut + bound) << document << " missing";
      // Two bounds here, since both the document's own score and the cut may have shifted. With a
      // bound of 0.02 and a float cut of 0.90, an extra document may have a float score as low as
      // 0.86.
      for (const auto& document : quantisedDocuments)
        if (std::find(floatDocuments.begin(), floatDocuments.end(), document) == floatDocuments.end())
          EXPECT_GE(floatBest.at(document), floatCut - 2 * bound) << document << " extra";
      // Sorted copies compare the selections alone; two close documents that swap places still
      // count as agreement.
      std::vector<std::string> sortedFloat = floatDocuments, sortedQuantised = quantisedDocuments;
      std::sort(sortedFloat.begin(), sortedFloat.end());
      std::sort(sortedQuantised.begin(), sortedQuantised.end());
      if (sortedFloat == sortedQuantised) ++exact;
    }
  }
  // The error allowance is not what makes them agree.
  EXPECT_GE(exact, rounds * 2 / 3) << exact << " of " << rounds;
}

}  // namespace
}  // namespace vardle::semantic
