// The reading threads share each transaction's values with the ones before
// it (snapshot blocks, revision hashes, object ids) ahead of the opening
// thread's registering. An open that does so must hold exactly what an open
// reading one file after another holds, shared exactly alike: the same
// values, the same value held in the same places, the same verdicts. Random
// histories (damaged and replaced files, children met before their parents,
// concurrent edits, packs, thinning) are opened after every step without
// workers, with workers, and with the verified cache in a new process (the
// files it vouches for read by its own reading threads).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph_open_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_testkit/random_history.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

// Where a graph's transactions hold shared values: a walk over every
// transaction (by id) numbers each string, array and object by the place
// where the walk first met it, and lists that number at every place met (with
// the place's path, to tell where two lists part). Two graphs share alike
// exactly when their lists are equal. Empty strings, lists and maps count as
// none: parsing hands out the same few empty values on each thread.
struct Pattern {
  std::vector<std::size_t> firstMet;
  std::vector<std::string> places;
};

constexpr std::size_t kEmptyValue = static_cast<std::size_t>(-1);

// The walk of `sharingPattern`, one path kept and cut back as it goes (a new
// text per place cost most of the test's time in an unoptimised build).
class PatternWalk {
 public:
  explicit PatternWalk(Pattern& pattern) : pattern_(pattern) {}

  void walkTransaction(const std::string& id, const Json& transaction) {
    path_ = id;
    walk(transaction);
  }

 private:
  void walk(const Json& value) {
    const void* identity = value.identity();
    if (identity == nullptr) return;
    pattern_.places.push_back(path_);
    if (value.size() == 0 && (value.isArray() || value.isObject() || value.asString().empty())) {
      pattern_.firstMet.push_back(kEmptyValue);
      return;
    }
    const auto [found, isNew] = numbers_.emplace(identity, pattern_.places.size() - 1);
    pattern_.firstMet.push_back(found->second);
    if (!isNew) return;
    const std::size_t length = path_.size();
    if (value.isArray()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        path_.append("/").append(std::to_string(i));
        walk(value.asArray()[i]);
        path_.resize(length);
      }
    } else if (value.isObject()) {
      for (const auto& [key, member] : value.asObject()) {
        path_.append("/").append(key);
        walk(member);
        path_.resize(length);
      }
    }
  }

  Pattern& pattern_;
  std::unordered_map<const void*, std::size_t> numbers_;
  std::string path_;
};

Pattern sharingPattern(const VaultGraph& graph) {
  Pattern pattern;
  PatternWalk walk(pattern);
  // The table hands out values; holding them keeps their identities.
  std::map<std::string, Json> byId;
  for (const auto& [id, tx] : graph.transactions())
    byId.emplace(id, tx);
  for (const auto& [id, tx] : byId)
    walk.walkTransaction(id, tx);
  return pattern;
}

struct Held {
  storage_test::OpenOutcome outcome;
  std::map<std::string, std::string> transactions;  // id to its text
  Pattern pattern;
};

Held heldBy(const std::function<std::shared_ptr<VaultGraph>()>& open) {
  Held held;
  try {
    const std::shared_ptr<VaultGraph> graph = open();
    held.outcome = storage_test::outcomeOfGraph(*graph);
    for (const auto& [id, tx] : graph->transactions())
      held.transactions.emplace(id, tx.dump());
    held.pattern = sharingPattern(*graph);
  } catch (const Error& error) {
    held.outcome.failure = error.what();
  }
  return held;
}

// Places that hold a value met at an earlier place.
std::size_t sharedPlaces(const Pattern& pattern) {
  std::size_t shared = 0;
  for (std::size_t place = 0; place < pattern.firstMet.size(); ++place)
    shared += pattern.firstMet[place] != kEmptyValue && pattern.firstMet[place] != place ? 1 : 0;
  return shared;
}

void expectHeldAlike(const Held& plain, const Held& other, const char* how) {
  ASSERT_EQ(other.outcome, plain.outcome) << how << "\n--- " << how << "\n"
                                          << storage_test::describe(other.outcome) << "\n--- plain\n"
                                          << storage_test::describe(plain.outcome);
  EXPECT_EQ(other.transactions, plain.transactions) << how;
  ASSERT_EQ(other.pattern.places, plain.pattern.places) << how;
  const auto parting = std::mismatch(plain.pattern.firstMet.begin(), plain.pattern.firstMet.end(),
                                     other.pattern.firstMet.begin());
  if (parting.first == plain.pattern.firstMet.end()) return;
  const auto placeOf = [&](std::size_t number) {
    return number == kEmptyValue ? std::string("an empty value") : plain.pattern.places[number];
  };
  ADD_FAILURE() << how << ": at " << plain.pattern.places[parting.first - plain.pattern.firstMet.begin()]
                << " the plain open holds the value of " << placeOf(*parting.first) << ", this one that of "
                << placeOf(*parting.second);
}

void openAfterEveryStep(std::uint64_t seed, int steps, testkit::RandomHistory::Options kind) {
  SCOPED_TRACE(seed);
  testkit::ScratchDirectory scratch;
  testkit::RandomHistory history(scratch.path() + "/vault", seed, kind);
  const std::string vault = history.vault().directory();
  const std::string cache = scratch.path() + "/cache";
  std::size_t shared = 0;
  for (int step = 0; step < steps; ++step) {
    const std::string what = history.step();
    SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
    Held plain;
    {
      const storage_test::Processors oneProcessor(1);
      plain = heldBy([&] { return storage_test::quietOpen(vault); });
    }
    const storage_test::Processors processors(3);
    expectHeldAlike(plain, heldBy([&] { return storage_test::quietOpen(vault); }), "with reading workers");
    // Teaches the cache (read in full, with a cache), then opens as a new
    // process would (the files the cache vouches for).
    expectHeldAlike(plain, heldBy([&] { return storage_test::quietOpen(vault, nullptr, cache); }),
                    "teaching the cache");
    expectHeldAlike(plain, heldBy([&] {
                      return storage_test::quietOpen(vault, std::make_shared<VaultGraphMemo>(), cache);
                    }),
                    "with the cache in a new process");
    if (testing::Test::HasFatalFailure()) return;
    shared = sharedPlaces(plain.pattern);
  }
  // The histories are long enough that values are shared at all.
  EXPECT_GT(shared, 0u);
}

// One random history per case, so that CTest runs the cases side by side
// (LONG_SUITES in this package's CMakeLists.txt).
struct SharingHistory {
  const char* name;
  std::uint64_t seed;
  int steps;
  testkit::RandomHistory::Options kind;
};

class SharingAheadOpen : public ::testing::TestWithParam<SharingHistory> {};

TEST_P(SharingAheadOpen, HoldsWhatAnOpenReadingOneFileAfterAnotherHolds) {
  const SharingHistory& run = GetParam();
  openAfterEveryStep(run.seed, run.steps, run.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Histories, SharingAheadOpen,
    ::testing::Values(SharingHistory{"Seed11", 11, 40, {}}, SharingHistory{"Seed12", 12, 40, {}},
                      SharingHistory{"WhileHistoryIsThinned21", 21, 40, {.thinning = true}}),
    [](const ::testing::TestParamInfo<SharingHistory>& info) { return std::string(info.param.name); });

// Reading threads take the blocks of a snapshot that read as exactly blocks
// of an earlier file of the same document. Each case writes documents with
// four snapshots each, the second one written otherwise (its blocks read
// alike but for one byte, a number, their member order, their escapes, a
// block of another document, or the file damaged), the third one back as
// the first was; the open with workers must hold exactly what the open
// reading one file after another holds.
struct BlockVariant {
  const char* name;
  // Changes the state of a document's second snapshot before it is
  // written; returns whether it changed anything.
  std::function<bool(Json& state, const Json& otherDocument)> state;
  // Changes the text of that snapshot's file after its blocks map;
  // returns whether it changed anything.
  std::function<bool(std::string& blocksText)> text;
};

void writeFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The first text of the first block that has one, as a writable value.
Json* firstRunText(Json& state) {
  JsonObject& blocks =
      state.mutableObject().findMutable("data")->mutableObject().findMutable("blocksById")->mutableObject();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Json* block = blocks.findMutable(blocks.at(i).first);
    Json* runs = block->mutableObject().findMutable("runs");
    if (runs == nullptr || runs->size() == 0) continue;
    Json* text = runs->mutableArray()[0].mutableObject().findMutable("text");
    if (text != nullptr && text->isString() && !text->asString().empty()) return text;
  }
  return nullptr;
}

bool replaceFirst(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

const BlockVariant kBlockVariants[] = {
    {"Unchanged", {}, {}},
    {"OneByteOtherInAText",
     [](Json& state, const Json&) {
       Json* text = firstRunText(state);
       if (text == nullptr) return false;
       std::string& bytes = text->mutableString();
       bytes.back() = bytes.back() == 'x' ? 'y' : 'x';
       return true;
     },
     {}},
    {"MembersOfABlockInAnotherOrder",
     [](Json& state, const Json&) {
       JsonObject& blocks = state.mutableObject()
                                .findMutable("data")
                                ->mutableObject()
                                .findMutable("blocksById")
                                ->mutableObject();
       Json* block = blocks.findMutable(blocks.at(0).first);
       JsonObject reversed;
       for (std::size_t i = block->size(); i-- > 0;)
         reversed.set(block->asObject().at(i).first, block->asObject().at(i).second);
       *block = Json(std::move(reversed));
       return true;
     },
     {}},
    {"ABlockOfAnotherDocument",
     [](Json& state, const Json& other) {
       const auto& [id, block] = other["data"]["blocksById"].asObject().at(0);
       JsonObject& data = state.mutableObject().findMutable("data")->mutableObject();
       data.findMutable("blocksById")->mutableObject().set(id, block);
       data.findMutable("rootBlockIds")->mutableArray().push_back(Json(id));
       return true;
     },
     {}},
    {"ANumberWrittenAsADecimal",
     {},
     [](std::string& text) {
       for (const char level : {'1', '2', '3'})
         if (replaceFirst(text, std::string("\"level\":") + level, std::string("\"level\":") + level + ".0"))
           return true;
       return false;
     }},
    {"TextsWrittenWithEscapes",
     {},
     [](std::string& text) {
       return replaceFirst(text, "\"type\":\"paragraph\"", "\"type\":\"p\\u0061ragraph\"");
     }},
    {"TheFileDamagedInABlock",
     {},
     [](std::string& text) {
       const std::size_t at = text.find("\"text\":\"");
       if (at == std::string::npos) return false;
       text[at + 8] = static_cast<char>(0xC0);
       return true;
     }},
};

class SharingAheadOpenBlocks : public ::testing::TestWithParam<BlockVariant> {};

TEST_P(SharingAheadOpenBlocks, HoldsWhatAnOpenReadingOneFileAfterAnotherHolds) {
  const BlockVariant& variant = GetParam();
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch.path() + "/vault", 7);
  constexpr int kDocuments = 6;
  std::vector<Json> documents;
  for (int d = 0; d < kDocuments; ++d)
    documents.push_back(vault.newDocument(10));
  int changed = 0;
  for (int d = 0; d < kDocuments; ++d) {
    std::string parent;
    for (int snapshot = 0; snapshot < 4; ++snapshot) {
      Json state = documents[d];
      state.mutableObject().set("updatedAt", vault.nextInstant());
      const bool varied = snapshot == 1;
      if (varied && variant.state && variant.state(state, documents[(d + 1) % kDocuments])) ++changed;
      std::vector<std::string> parents;
      if (!parent.empty()) parents.push_back(parent);
      const Json revision = testkit::snapshotRevision(state, parents, vault.author());
      const Json tx = vault.commit({revision}, snapshot == 0 ? "create_document" : "edit_document");
      parent = revision["revisionHash"].asString();
      if (!varied || !variant.text) continue;
      const std::string path = vault.transactionPath(tx);
      std::string text = storage_test::fileText(path);
      const std::size_t blocks = text.find("\"blocksById\":");
      ASSERT_NE(blocks, std::string::npos);
      std::string blocksText = text.substr(blocks);
      if (!variant.text(blocksText)) continue;
      writeFileText(path, text.substr(0, blocks) + blocksText);
      ++changed;
    }
  }
  if (variant.state || variant.text) {
    ASSERT_GT(changed, 0) << "no document was written otherwise";
  }

  const std::string directory = vault.directory();
  Held plain;
  {
    const storage_test::Processors oneProcessor(1);
    plain = heldBy([&] { return storage_test::quietOpen(directory); });
  }
  ASSERT_TRUE(plain.outcome.failure.empty()) << plain.outcome.failure;
  const storage_test::Processors processors(3);
  std::shared_ptr<VaultGraph> graph = storage_test::quietOpen(directory);
  expectHeldAlike(plain, heldBy([&] { return graph; }), "with reading workers");
  // The same values, of the same kinds, and blocks shared between snapshots.
  const std::shared_ptr<VaultGraph> sequential = [&] {
    const storage_test::Processors oneProcessor(1);
    return storage_test::quietOpen(directory);
  }();
  ASSERT_EQ(graph->transactions().size(), sequential->transactions().size());
  for (const auto& [id, tx] : sequential->transactions())
    EXPECT_TRUE(graph->transactions().find(id) == tx) << id;
  EXPECT_GT(sharedPlaces(plain.pattern), 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, SharingAheadOpenBlocks, ::testing::ValuesIn(kBlockVariants),
                         [](const ::testing::TestParamInfo<BlockVariant>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vardle
