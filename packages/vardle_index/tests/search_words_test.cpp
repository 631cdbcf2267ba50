/*
 * Checks how text is folded into search words and how a text is tested for holding a given set of
 * them. Folding is tested directly, the matching both through the SQL function vd_has_words on a
 * fresh index and through hasSearchWords in C++. The two sides must agree: a text is folded during
 * the match, but the words searched for must arrive already folded and parted by single spaces.
 * The last test compares hasSearchWords with a plain set lookup over seeded random input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index_test_support.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/search_words.h"

namespace vardle::search_index {
namespace {

using Words = std::vector<std::string>;

// Only the accents in the table are folded: é becomes e, while ß, ø and å stay. A combining accent
// is not joined to its letter but ends the word, so Cafe + U+0301 + s gives cafe and s. The text
// with a NUL needs its explicit length 3, or the string would stop after a, and the surrogate
// literal is split because \x80 would otherwise take in the hex digits c and d.
TEST(SearchWords, FoldingSplitsLowerCasesAndFoldsTheTableLetters) {
  const struct {
    std::string text;
    Words words;
  } cases[] = {
      {"Crème brûlée, NAÏVE-Test 42", {"creme", "brulee", "naive", "test", "42"}},
      {"Straße Ørsted", {"straße", "ørsted"}},
      {"e\u0301", {"e"}},
      {"Cafe\u0301s", {"cafe", "s"}},
      {"", {}},
      {" ,.;-!? ", {}},
      {"snake_case", {"snake", "case"}},
      {"Version 2.0", {"version", "2", "0"}},
      {"Äpfel und Birnen", {"apfel", "und", "birnen"}},
      {"ÀÁÂÄ ÒÓÔÖ ÙÚÛÜ ÈÉÊË ÌÍÎÏ Ç Ñ", {"aaaa", "oooo", "uuuu", "eeee", "iiii", "c", "n"}},
      {"åøæœãõýÿ", {"åøæœãõýÿ"}},
      {"Ἀθῆναι Москва 東京", {"ἀθῆναι", "москва", "東京"}},
      {"𝐀𝐁 x𐐀y", {"𝐀𝐁", "x𐐨y"}},  // supplementary letters; the Deseret capital lower-cases
      {"½ ٣٤ Ⅻ", {"½", "٣٤", "ⅻ"}},
      {std::string("a\0b", 3), {"a", "b"}},
      {"ab\xED\xA0\x80"
       "cd",
       {"ab", "cd"}},  // a lone surrogate ends a word
      {"Apfel Apfel", {"apfel", "apfel"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(foldSearchWords(c.text), c.words) << c.text;
}

// Capitals pass through unchanged (ÄÉÑ stays ÄÉÑ), so text has to be lower-cased before it comes
// here.
TEST(SearchWords, FoldWordReplacesOnlyTheTableLetters) {
  EXPECT_EQ(foldWord("äàáâöóòôüúùûéèêëíìîïçñ"), "aaaaoooouuuueeeeiiiicn");
  EXPECT_EQ(foldWord("ÄÉÑ"), "ÄÉÑ");
  EXPECT_EQ(foldWord("ßåøæœãõýÿ"), "ßåøæœãõýÿ");
  EXPECT_EQ(foldWord("𝐀é"), "𝐀e");
}

// Spans are half-open, Projekt being 0 to 7 and Plan 8 to 12, and they point into the original
// text, so its case survives.
TEST(SearchWords, WordSpansShareThePattern) {
  const std::string text = "Projekt-Plan 2024";
  std::vector<std::string> runs;
  for (const WordSpan& span : searchWordSpans(text))
    runs.push_back(text.substr(span.begin, span.end - span.begin));
  EXPECT_EQ(runs, (Words{"Projekt", "Plan", "2024"}));
}

// vd_has_words as a statement sees it.
class HasWordsFunction : public ::testing::Test {
 protected:
  // The parameters are bound rather than written into the SQL, so NUL characters and a missing
  // text can be passed too. The row must be stepped to before its column is read.
  std::int64_t hasWords(const std::optional<std::string>& text, const std::string& words) {
    auto statement = fresh.index.connection().prepare("SELECT vd_has_words(?, ?)");
    statement.bind(1, text).bind(2, words);
    EXPECT_TRUE(statement.step());
    return statement.integer(0);
  }
  index_test::FreshIndex fresh;
};

// Words match whole, so apfel is not found in Apfelkuchen, and they are compared as given, so
// APFEL and crème fail even where the text holds them. A leading, trailing or doubled space makes
// an empty word, which no text contains; the same goes for an empty word list. Asking twice for
// one word is harmless.
TEST_F(HasWordsFunction, AnswersTheCasesOfItsContract) {
  const struct {
    std::optional<std::string> text;
    std::string words;
    std::int64_t expected;
  } cases[] = {
      {std::nullopt, "apfel", 0},
      {std::nullopt, "", 0},
      {"Äpfel und Birnen", "apfel birnen", 1},
      {"Apfelkuchen", "apfel", 0},
      {"Apfel", "APFEL", 0},
      {"Apfel", "apfel", 1},
      {"Apfel Birne", "", 0},
      {"Apfel Birne", "apfel  birne", 0},
      {"Apfel Birne", " apfel", 0},
      {"Apfel Birne", "apfel ", 0},
      {"Projekt-Plan 2024", "plan 2024", 1},
      {"Projekt-Plan 2024", "projekt-plan", 0},
      {"Crème brûlée", "creme brulee", 1},
      {"Crème brûlée", "crème", 0},
      {"Straße", "strasse", 0},
      {"Straße", "straße", 1},
      {"Cafe\u0301", "cafe", 1},
      {std::string("x\0apfel", 7), "apfel", 1},
      {std::string("x\0apfel", 7), "x", 1},
      {"𝐀𝐁 Wort", "𝐀𝐁 wort", 1},
      {"\u212A", "k", 1},  // the Kelvin sign lower-cases to ASCII
      {"Apfel Apfel", "apfel apfel", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hasWords(c.text, c.words), c.expected) << (c.text ? *c.text : "NULL") << " / " << c.words;
}

TEST_F(HasWordsFunction, ArgumentsOfTheWrongKindFailTheStatement) {
  db::Connection& connection = fresh.index.connection();
  // The text may be text or NULL, the words only text: NULL with NULL fails because of its second
  // argument, whereas a NULL text with proper words answers 0. Numbers and blobs are refused, not
  // converted.
  for (const char* call : {"SELECT vd_has_words('text', NULL)", "SELECT vd_has_words('text', 42)",
                           "SELECT vd_has_words('text', x'6869')", "SELECT vd_has_words(42, 'a')",
                           "SELECT vd_has_words(4.5, 'a')", "SELECT vd_has_words(x'6869', 'hi')",
                           "SELECT vd_has_words(NULL, NULL)"}) {
    try {
      connection.queryInteger(call);
      ADD_FAILURE() << call << " succeeded";
    } catch (const db::SqliteError& failure) {
      // The message has to name the function, so that a failing statement shows where the error
      // arose.
      EXPECT_NE(std::string(failure.what()).find("vd_has_words"), std::string::npos) << failure.what();
    }
  }
  EXPECT_THROW(connection.queryInteger("SELECT vd_has_words('a')"), db::SqliteError);
  // The connection goes on working.
  EXPECT_EQ(connection.queryInteger("SELECT vd_has_words('a b', 'b')"), 1);
}

TEST_F(HasWordsFunction, AMegabyteTextAndTextsWithNulCharactersAnswer) {
  std::string large;
  while (large.size() < (1u << 20))
    large += "Lorem ipsum dolor sit amet Übermut ";
  // The sought word stands at the very end, so a match needs the whole text read, and fehlt is
  // refused only after the same full pass.
  large += "schluss";
  EXPECT_EQ(hasWords(large, "ubermut schluss"), 1);
  EXPECT_EQ(hasWords(large, "fehlt"), 0);
  // Here the first word alone is 1048576 letters long and the text is pure ASCII, unlike the one
  // above with its Ü.
  std::string ascii(1u << 20, 'a');
  ascii += " ende";
  EXPECT_EQ(hasWords(ascii, "ende"), 1);
  // Only spaces part the sought words, so a NUL b is one word there, while the text splits at the
  // NUL into a and b; nothing matches.
  EXPECT_EQ(hasWords(std::string("a\0b", 3), std::string("a\0b", 3)), 0);
}

// The surrogate becomes U+FFFD when stored, so the index sees another text than the one the words
// were folded from. The match holds because both characters end a word.
TEST_F(HasWordsFunction, ALoneSurrogateIsStoredAndSearchedTheSameWay) {
  // A title holding a lone surrogate between two words, as the vault may.
  const std::string title =
      "Plan\xED\xB0\x80"
      "Entwurf";
  db::Connection& connection = fresh.index.connection();
  connection.execute("CREATE TEMP TABLE titles (title TEXT)");
  connection.prepare("INSERT INTO titles VALUES (?)").bindAll(title).run();
  // Exactly one space goes between words, as a second one would count as an empty word and make
  // the match fail.
  std::string words;
  for (const std::string& word : foldSearchWords(title))
    words += (words.empty() ? "" : " ") + word;
  EXPECT_EQ(words, "plan entwurf");
  auto stored = connection.prepare("SELECT title, vd_has_words(title, ?) FROM titles");
  stored.bind(1, words);
  ASSERT_TRUE(stored.step());
  EXPECT_EQ(stored.text(0), "Plan\uFFFDEntwurf");
  EXPECT_EQ(stored.integer(1), 1);
  // Both roads into SQLite meet in the same text.
  EXPECT_EQ(db::sqliteText(title), db::sqliteText(utf16::fromUtf8(title)));
  // Binding the title once as UTF-8 and once as UTF-16 must give SQLite equal values, or a
  // comparison would depend on which way the text came in.
  auto units = connection.prepare("SELECT ? = ?");
  units.bind(1, title).bind(2, std::u16string_view(utf16::fromUtf8(title)));
  ASSERT_TRUE(units.step());
  EXPECT_EQ(units.integer(0), 1);
}

// Random texts over the interesting alphabet.
std::string randomSearchText(std::mt19937& random) {
  // The space is listed twice to make word breaks more frequent. Among the letters are some that
  // change oddly in lower case, such as the Kelvin sign, which becomes an ASCII k.
  static const std::vector<std::string> pieces = {
      "a", "b", "e", "k", "A", "E", "Z",      "0",      "7", " ", " ",      "-", "_", ".", "ä",  "Ä", "é",
      "É", "ß", "ẞ", "ø", "ñ", "ç", "\u0301", "\u0308", "𝐀", "𐐀", "\u212A", "İ", "Σ", "ς", "東", "٣"};
  std::string text;
  const int length = int(random() % 14);
  for (int i = 0; i < length; ++i)
    text += pieces[random() % pieces.size()];
  return text;
}

TEST(SearchWordsDifferential, TheFastPathNeverRejectsATrueMatch) {
  std::mt19937 random(69);
  int matches = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomSearchText(random);
    const Words folded = foldSearchWords(text);
    const std::set<std::string> set(folded.begin(), folded.end());
    // Words: some of the text's own, some random ones (folded and not).
    std::string words;
    const int count = 1 + int(random() % 3);
    for (int i = 0; i < count; ++i) {
      std::string word;
      // About two words in three come from the text itself; otherwise true matches would be rare.
      if (!folded.empty() && random() % 3 != 0) {
        word = folded[random() % folded.size()];
      } else {
        const Words other = foldSearchWords(randomSearchText(random));
        // The raw random text may hold capitals, spaces or nothing, which covers badly formed word
        // lists; the other branch gives a properly folded word that may still be absent.
        word = other.empty() || random() % 4 == 0 ? randomSearchText(random) : other.front();
      }
      words += (i == 0 ? "" : " ") + word;
    }
    // The reference result cuts at each single space, so "a  b" gives a, an empty word and b, and
    // the empty one turns the result false because it is not in the set. The last word is checked
    // before the loop ends.
    bool expected = true;
    std::size_t begin = 0;
    while (true) {
      const std::size_t space = words.find(' ', begin);
      const std::string word =
          words.substr(begin, space == std::string::npos ? std::string::npos : space - begin);
      expected = expected && set.count(word) == 1;
      if (space == std::string::npos) break;
      begin = space + 1;
    }
    matches += expected;
    // Equality covers both directions, a missed match as well as a false one. ASSERT stops at the
    // first difference and prints its input.
    ASSERT_EQ(hasSearchWords(text, words), expected) << "text '" << text << "' words '" << words << "'";
  }
  // Guards against an empty success: if nearly all 20000 rounds expected false, the test would say
  // little about true matches.
  EXPECT_GT(matches, 3000);
  EXPECT_FALSE(hasSearchWords(std::nullopt, "a"));
}

}  // namespace
}  // namespace vardle::search_index
