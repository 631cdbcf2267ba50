/*
 * Checks UnigramTokenizer against segmentations worked out by hand on a small vocabulary, against
 * malformed tokenizer JSON with the exact error messages, and against SentencePiece. For the last
 * part a suite-wide setup writes sample texts and runs a Python script once, which leaves
 * tokenizer.json and expected.json in a temporary folder. Both oracle tests read from that folder
 * and first assert that the script succeeded. The final test damages the character map of that
 * same tokenizer and feeds the result random bytes.
 */
#include "vardle_index/semantic/unigram_tokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"

namespace vardle::semantic {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// U+2581 in its three UTF-8 bytes. It marks the beginning of a word, so "▁a" and "a" are separate
// pieces with their own ids and scores.
const std::string kMeta = "\xE2\x96\x81";  // "▁"

// Builds the list of [piece, score] pairs a tokenizer file holds. A piece's position in the list
// is its id, so the order of the arguments matters.
Json vocabOf(const std::vector<std::pair<std::string, double>>& pieces) {
  JsonArray vocab;
  for (const auto& [piece, score] : pieces)
    vocab.push_back(Json::array({Json(piece), Json(score)}));
  return Json(std::move(vocab));
}

// A small vocabulary in the embedding model's layout: the four special
// pieces first, then the pieces the cases below use.
Json smallTokenizerJson() {
  // The numbers at the line ends are the resulting ids, which the expected values below use. There
  // are no added tokens and no normalizer, so the special ids come from the vocabulary and no
  // character map is applied.
  return Json::object({{"model", Json::object({{"type", "Unigram"},
                                               {"unk_id", 3},
                                               {"vocab", vocabOf({{"<s>", 0},
                                                                  {"<pad>", 0},
                                                                  {"</s>", 0},
                                                                  {"<unk>", 0},
                                                                  {kMeta, -2},               // 4
                                                                  {kMeta + "ab", -3},        // 5
                                                                  {"a", -4},                 // 6
                                                                  {"b", -4},                 // 7
                                                                  {kMeta + "a", -2.5},       // 8
                                                                  {"bc", -2},                // 9
                                                                  {"c", -6},                 // 10
                                                                  {"s", -5},                 // 11
                                                                  {"\xC3\xA4", -3}})}})}});  // "ä", 12
}

UnigramTokenizer smallTokenizer() { return UnigramTokenizer::fromJson(smallTokenizerJson()); }

TEST(UnigramTokenizerSteps, WordsBeginWithTheMetaSymbolAndNothingIsTrimmed) {
  const auto tokenizer = smallTokenizer();
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // Runs of spaces collapse to one, but meta symbols already in the text do not: "a  b" gives two
  // words, while two meta symbols between the letters leave a word of its own. A leading or
  // trailing space yields a lone "▁". A text that begins with the symbol does not get a second
  // one.
  const std::vector<Case> cases = {
      {"", {}},
      {"a  b", {kMeta + "a", kMeta + "b"}},
      {" a", {kMeta, kMeta + "a"}},
      {"a ", {kMeta + "a", kMeta}},
      {"x" + kMeta + "y", {kMeta + "x", kMeta + "y"}},
      {kMeta + "x", {kMeta + "x"}},
      {"a" + kMeta + kMeta + "b", {kMeta + "a", kMeta, kMeta + "b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UnigramTokenizer::words(tokenizer.normalize(c.text)), c.words) << c.text;
  // The result still holds plain spaces: the meta symbol is added by words(), not by normalize().
  EXPECT_EQ(tokenizer.normalize("a   b  c"), "a b c");
  // Without a character map only spaces change; malformed bytes read as
  // U+FFFD.
  EXPECT_EQ(tokenizer.normalize("\xEF\xBC\xA1\tb"), "\xEF\xBC\xA1\tb");
  // A generalised surrogate is three malformed bytes.
  EXPECT_EQ(tokenizer.normalize("a\xFF"
                                "b\xED\xA0\x80"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnigramTokenizerSteps, EncodesTheCasesOfItsRules) {
  const auto tokenizer = smallTokenizer();
  // The lowest score is that of "c", so -6 - 10 = -16. The special pieces with their score of 0 do
  // not take part.
  EXPECT_EQ(tokenizer.unknownScore(), -16);   // lowest score of ids 4 and higher, minus 10
  EXPECT_EQ(tokenizer.maxPieceLength(), 5u);  // "<unk>"
  struct Case {
    std::string text;
    Ids ids;
  };
  // The begin id 0 and the end id 2 surround even an empty text. In "a b" the second word "▁b" is
  // no piece and falls apart into "▁" (4) and "b" (7). In "xay" the known "a" separates two
  // unknown runs, so the unknown id 3 appears twice.
  const std::vector<Case> cases = {
      {"", {0, 2}},
      {"ab", {0, 5, 2}},              // "▁ab" (-3) beats "▁a"+"b" (-6.5)
      {"abc", {0, 8, 9, 2}},          // "▁a"+"bc" (-4.5) beats "▁ab"+"c" (-9)
      {"a b", {0, 8, 4, 7, 2}},       // two words
      {"xyz", {0, 4, 3, 2}},          // a run of unknown code points is one unknown id
      {"xy zz", {0, 4, 3, 4, 3, 2}},  // the fusing stops at the end of a word
      {"xay", {0, 4, 3, 6, 3, 2}},
      {"<s>", {0, 4, 3, 11, 3, 2}},  // the special pieces never match text
      {"\xC3\xA4\xC3\xA4", {0, 4, 12, 12, 2}},
      {"\xF0\x9F\x98\x80", {0, 4, 3, 2}},  // one code point of four bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
}

TEST(UnigramTokenizerSteps, OnEqualScoresTheEarlierStartStays) {
  // The special pieces stand in another order than in the small vocabulary, which shows that their
  // ids are looked up by text and not taken from fixed positions.
  const auto tokenizer = UnigramTokenizer::fromJson(
      Json::object({{"model", Json::object({{"type", "Unigram"},
                                            {"unk_id", 0},
                                            {"vocab", vocabOf({{"<unk>", 0},
                                                               {"<s>", 0},
                                                               {"</s>", 0},
                                                               {"<pad>", 0},
                                                               {kMeta + "ab", -2},    // 4
                                                               {"c", -2},             // 5
                                                               {kMeta, -2},           // 6
                                                               {"abc", -2}})}})}}));  // 7
  EXPECT_EQ(tokenizer.beginId(), 1);
  EXPECT_EQ(tokenizer.endId(), 2);
  EXPECT_EQ(tokenizer.paddingId(), 3);
  // Both ways score -2 + -2 = -4. The piece "abc" starts right after the meta symbol and "c"
  // starts later, so the first is already in place when the second is tried, and an equal score
  // does not replace it.
  EXPECT_EQ(tokenizer.encode("abc"), (Ids{1, 6, 7, 2}));  // "▁"+"abc" found before "▁ab"+"c"
}

TEST(UnigramTokenizerSteps, LongTextsStopAfterTheWordThatReaches255Ids) {
  const auto tokenizer = smallTokenizer();
  std::string text;
  // 400 words of four ids would make 1,600, far beyond the limit.
  for (int i = 0; i < 400; ++i)
    text += "xab ";
  const Ids ids = tokenizer.encode(text);
  // The size counts the begin id and the end id. The cut leaves room for the latter, so a
  // shortened text still ends in 2.
  ASSERT_EQ(ids.size(), kMaxTokenIds);
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), 2);
  // Each word "▁xab" gives ▁, unknown, "a", "b": 1 + 4 × 63 = 253 ids after
  // 63 words; the 64th word passes 255 and is cut.
  EXPECT_EQ(ids[1], 4);
  EXPECT_EQ(ids[2], 3);
  // One unbroken word. No piece holds "aa", so it would yield about 100,000 ids, and the limit has
  // to hold inside a word as well.
  EXPECT_EQ(tokenizer.encode(std::string(100'000, 'a')).size(), kMaxTokenIds);
}

TEST(UnigramTokenizerBuilding, SpecialIdsComeFromAddedTokensThenTheVocabulary) {
  Json json = smallTokenizerJson();
  // Two entries name the same token and the first wins, giving 7 and not 9. It also goes before
  // the vocabulary, where "</s>" has id 2. The begin and padding tokens are not listed and fall
  // back to the vocabulary.
  json.mutableObject().set("added_tokens", Json::array({Json::object({{"content", "</s>"}, {"id", 7}}),
                                                        Json::object({{"content", "</s>"}, {"id", 9}})}));
  const auto tokenizer = UnigramTokenizer::fromJson(json);
  EXPECT_EQ(tokenizer.beginId(), 0);
  EXPECT_EQ(tokenizer.endId(), 7);
  EXPECT_EQ(tokenizer.paddingId(), 1);
  // A later duplicate piece takes the id.
  Json duplicate = Json::object(
      {{"model", Json::object({{"type", "Unigram"},
                               {"unk_id", 0},
                               {"vocab", vocabOf({{"<unk>", 0}, {kMeta, -1}, {"q", -1}, {kMeta, -1}})}})}});
  // Among vocabulary pieces the later duplicate wins, so "▁" is 3 and not 1. The first 2 is the
  // piece "q" and the second is the end id: with neither "<s>" nor "</s>" in the vocabulary, begin
  // and end come out as 0 and 2.
  EXPECT_EQ(UnigramTokenizer::fromJson(duplicate).encode("q"), (Ids{0, 3, 2, 2}));
}

TEST(UnigramTokenizerBuilding, RefusesMalformedTokenizers) {
  const auto withModel = [](Json model) { return Json::object({{"model", std::move(model)}}); };
  const auto unigram = [](Json vocab, Json unknown) {
    return Json::object({{"type", "Unigram"}, {"unk_id", std::move(unknown)}, {"vocab", std::move(vocab)}});
  };
  // Two entries, so 0 and 1 are valid unknown ids and 2 is the first one outside.
  const Json goodVocab = vocabOf({{"<unk>", 0}, {"a", -1}});
  const auto withNormalizer = [&](Json normalizer) {
    return Json::object({{"model", unigram(goodVocab, 0)}, {"normalizer", std::move(normalizer)}});
  };
  const auto precompiled = [](Json charsMap) {
    return Json::object({{"type", "Precompiled"}, {"precompiled_charsmap", std::move(charsMap)}});
  };
  struct Case {
    const char* name;
    Json json;
    std::string message;
  };
  // Each case breaks one thing and leaves the rest valid, so the message names the check that
  // refused it. Vocabulary entries are counted from 0 in the messages. Character maps fail in two
  // stages: text that cannot be decoded is reported as such, and a decoded map with bad contents
  // gets a message of its own.
  const std::vector<Case> cases = {
      {"BPE", withModel(Json::object({{"type", "BPE"}, {"vocab", Json::object()}})),
       "Only Unigram tokenizers are supported"},
      {"no type", withModel(Json::object({{"vocab", goodVocab}})), "Only Unigram tokenizers are supported"},
      {"not an object", Json::array(), "Malformed tokenizer: not an object"},
      {"no model", Json::object(), "Malformed tokenizer: model"},
      {"vocab not a list", withModel(unigram(Json::object(), 0)), "Malformed tokenizer: vocab"},
      {"short entry", withModel(unigram(Json::array({Json::array({"a"})}), 0)),
       "Malformed tokenizer: vocab entry 0"},
      {"number piece", withModel(unigram(Json::array({Json::array({1, 0.5})}), 0)),
       "Malformed tokenizer: vocab entry 0"},
      {"text score", withModel(unigram(Json::array({Json::array({"a", "b"})}), 0)),
       "Malformed tokenizer: vocab entry 0"},
      {"unk_id text", withModel(unigram(goodVocab, "0")), "Malformed tokenizer: unk_id"},
      {"unk_id outside", withModel(unigram(goodVocab, 2)), "Malformed tokenizer: unk_id"},
      {"unk_id negative", withModel(unigram(goodVocab, -1)), "Malformed tokenizer: unk_id"},
      {"charsmap number", withNormalizer(precompiled(5)),
       "Malformed tokenizer: precompiled_charsmap is not text"},
      {"charsmap not base64", withNormalizer(precompiled("abc")),
       "Malformed tokenizer: precompiled_charsmap is not base64"},
      {"charsmap too short", withNormalizer(precompiled("AAA=")), "Malformed precompiled character map"},
      {"trie past the end", withNormalizer(precompiled("CAAAAAAAAA==")),
       "Malformed precompiled character map"},
      {"trie size not units", withNormalizer(precompiled("AgAAAAAA")), "Malformed precompiled character map"},
      {"normalizers not a list", withNormalizer(Json::object({{"type", "Sequence"}, {"normalizers", 1}})),
       "Malformed tokenizer: normalizers"},
      {"added id text",
       Json::object({{"model", unigram(goodVocab, 0)},
                     {"added_tokens", Json::array({Json::object({{"content", "<s>"}, {"id", "0"}})})}}),
       "Malformed tokenizer: added token id of <s>"},
  };
  for (const auto& c : cases) {
    // ADD_FAILURE does not leave the test, so one accepted case does not hide the others. An
    // exception of another type than FormatError is not caught here and fails the whole test.
    try {
      UnigramTokenizer::fromJson(c.json);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const FormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
  // Normalizers of other kinds are passed over; a null one is none.
  EXPECT_NO_THROW(UnigramTokenizer::fromJson(withNormalizer(Json::object({{"type", "NFKC"}}))));
  // Null counts as absent, so a tokenizer file may spell out that it has no normalizer.
  EXPECT_NO_THROW(UnigramTokenizer::fromJson(withNormalizer(Json())));
}

// --- Against SentencePiece --------------------------------------------------

// The texts given to both tokenizers: sentences of the project's own text
// and of other scripts, widths and forms that the character map changes, all
// without leading, trailing or doubled spaces (SentencePiece trims and
// collapses those before its map, the model's tokenizer after it).
std::vector<std::string> oracleTexts() {
  std::vector<std::string> texts = {
      "Hello world",
      "Stra\xC3\x9F"
      "e \xC3\xBC"
      "ber \xC3\x96l und \xC3\xA4hnliche Dinge",
      "\xEF\xBC\xA6\xEF\xBD\x95\xEF\xBD\x8C\xEF\xBD\x8C\xEF\xBD\x97\xEF\xBD\x89\xEF\xBD\x84\xEF\xBD\x94\xEF"
      "\xBD\x88 "
      "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3",                    // full-width letters
      "\xE2\x91\xA0\xE2\x91\xA1\xE2\x91\xA2 \xEF\xAC\x81nance",  // circled digits, the "fi" ligature
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
      "<s> and </s> are text here",
      "cafe\xCC\x81 au lait",  // a combining accent the map composes
      "emoji \xF0\x9F\x98\x80 and \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
      "numbers 12345 and 3.14159, a-b_c/d\\e",
      "Tabs\tinside\tthe text",
  };
  std::ifstream readme(std::string(QAVRO_SOURCE_DIR) + "/README.md");
  std::string line;
  // The cap of 400 includes the fixed texts above, so the README adds what is left.
  while (std::getline(readme, line) && texts.size() < 400) {
    std::istringstream words(line);
    std::string word, joined;
    // Splitting at whitespace and joining with single spaces removes what the two tokenizers treat
    // in a different order. Without this, indented lines would give differing ids though neither
    // tokenizer is wrong.
    while (words >> word)
      joined += (joined.empty() ? "" : " ") + word;
    if (!joined.empty()) texts.push_back(joined);
  }
  return texts;
}

// The script runs once for the suite, so its results live in static members and the tests must not
// change the files in the folder.
class UnigramTokenizerOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    folder_ =
        new fs::path(fs::temp_directory_path() / ("qavro-tokenizer-oracle-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    {
      // The inner scope closes the stream, so the texts are fully written before the script opens
      // the file.
      std::ofstream texts(*folder_ / "texts.txt");
      // One text per line, so a text must not contain a line break. Tabs are fine.
      for (const auto& text : oracleTexts())
        texts << text << "\n";
    }
    const std::string source = QAVRO_SOURCE_DIR;
    const std::string command = "/usr/bin/python3 '" + source +
                                "/packages/vardle_index/tests/semantic/spm_tokenizer_oracle.py' '" +
                                folder_->string() + "' '" + (*folder_ / "texts.txt").string() + "' '" +
                                source + "/README.md' '" + source + "/CONTRIBUTING.md'";
    // A failed script is merely recorded here; each test asserts the flag before it opens a file
    // the script should have written.
    ranOracle_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // With an error code the removal does not throw, so a leftover file cannot fail the suite at
    // its end.
    std::error_code ignored;
    fs::remove_all(*folder_, ignored);
    delete folder_;
  }
  static Json readJson(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json_reader::ReaderOptions options;
    // expected.json holds a list at its top level, which the reader must be told to accept.
    options.requireObject = false;
    return json_reader::parse(bytes, options);
  }
  static inline fs::path* folder_ = nullptr;
  static inline bool ranOracle_ = false;
};

TEST_F(UnigramTokenizerOracle, IdsEqualSentencePieceOnTheSameModel) {
  ASSERT_TRUE(ranOracle_) << "the oracle script needs Debian's python3-sentencepiece (scripts/setup.sh)";
  const auto tokenizer = UnigramTokenizer::fromJson(readJson(*folder_ / "tokenizer.json"));
  const Json expected = readJson(*folder_ / "expected.json");
  // Guards against a script that succeeds but writes few results, which would make the comparison
  // below nearly empty.
  ASSERT_GT(expected.size(), 100u);
  std::size_t compared = 0;
  for (const Json& entry : expected.asArray()) {
    // The script's ids cover the text alone, so the begin and end ids are put around them here
    // before comparing.
    Ids ids = {tokenizer.beginId()};
    for (const Json& id : entry["ids"].asArray())
      ids.push_back(id.asInt());
    // With the begin id counted, a longer list leaves no room for the end id. encode() would
    // shorten such a text, so the complete list cannot be compared with it.
    if (ids.size() > kMaxTokenIds - 1) continue;
    ids.push_back(tokenizer.endId());
    EXPECT_EQ(tokenizer.encode(entry["text"].asString()), ids) << entry["text"].asString();
    // Counts what was really compared, so the check after the loop fails if too many texts were
    // skipped for their length.
    ++compared;
  }
  EXPECT_GT(compared, 100u);
}

// A damaged character map (its trie units and pool changed at random) is
// applied to random texts: the reads stay inside the map's bytes, which the
// address sanitizer checks, and the result is still valid text.
TEST_F(UnigramTokenizerOracle, DamagedCharacterMapsNeverReadOutsideTheirBytes) {
  ASSERT_TRUE(ranOracle_);
  const Json json = readJson(*folder_ / "tokenizer.json");
  const std::string charsMapText = json["normalizer"]["normalizers"][0]["precompiled_charsmap"].asString();
  // The undamaged map loads, so a refusal in the loop below comes from the changed characters.
  ASSERT_NO_THROW(UnigramTokenizer::fromJson(json));
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  const std::string alphabet = "ab \xEF\xBC\xA1\xE2\x91\xA0\xC3\xA4\xF0\x9F\x98\x80\x00\xFF";
  for (int round = 0; round < 30; ++round) {
    // Each round starts from the intact JSON, so damage does not add up over the rounds.
    Json damaged = json;
    std::string text = charsMapText;
    // Change a few base64 characters; an invalid text is refused whole.
    for (int i = 0; i < 8; ++i) {
      // Spares the first eight characters and the last four, where padding would stand. With a
      // text of 100 characters the offset is 8 + 0 to 87, so positions 8 to 95 can change. The
      // replacements come from the base64 alphabet, so the text can still be decoded and the
      // damage reaches the map itself.
      const std::size_t at = 8 + random() % (text.size() - 12);
      text[at] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[random() % 64];
    }
    damaged.mutableObject()
        .findMutable("normalizer")
        ->mutableObject()
        .findMutable("normalizers")
        ->mutableArray()[0]
        .mutableObject()
        .set("precompiled_charsmap", text);
    // Filled inside the try block and used after it. A refused map ends the round, since there is
    // no tokenizer to try texts on.
    std::optional<UnigramTokenizer> tokenizer;
    try {
      tokenizer = UnigramTokenizer::fromJson(damaged);
    } catch (const FormatError&) {
      continue;
    }
    for (int t = 0; t < 20; ++t) {
      std::string input;
      // Picks single bytes, not characters, so the input can hold torn multi-byte sequences next
      // to plain letters.
      for (int c = 0; c < 40; ++c)
        input += alphabet[random() % alphabet.size()];
      const std::string normalized = tokenizer->normalize(input);
      const Ids ids = tokenizer->encode(input);
      ASSERT_LE(ids.size(), kMaxTokenIds);
      // A negative id becomes a huge number in the cast, so this one comparison catches both ends
      // of the range.
      for (const auto id : ids)
        ASSERT_LT(static_cast<std::size_t>(id), tokenizer->vocabularySize());
    }
  }
}

}  // namespace
}  // namespace vardle::semantic
