/*
 * Compares the inline Markdown scanner with a separate Python reference on thousands of generated
 * texts. The texts are written to a scratch file as one hex line each, the reference reads that
 * file and prints its results the same way, and both sides are then compared by index. Input and
 * output must therefore keep the same order and number of lines.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document_formats/markdown_note_reader.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::document_formats {
namespace {

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char would give a negative index into the
  // digits for values above 0x7F.
  for (const unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string bytesOf(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so 2a0a becomes an asterisk and a line break. An empty line gives
  // an empty text, and a single last digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Short texts dense in the inline syntax: markers, brackets, escapes,
// look-around neighbours (letters, spaces, a no-break space, line breaks).
std::vector<std::string> randomTexts(std::uint32_t seed, int count) {
  // Pieces listed twice, such as the asterisk, the letter a, the space and the double equals sign,
  // are drawn twice as often. A length of 0 is possible, so empty texts can occur too.
  static const std::vector<std::string> kPieces = {"*",      "*",        "**",
                                                   "_",      "__",       "~~",
                                                   "==",     "`",        "[",
                                                   "]",      "[[",       "]]",
                                                   "(",      ")",        "!",
                                                   "<",      ">",        "\\",
                                                   "\"",     "a",        "b",
                                                   "a",      " ",        " ",
                                                   "\n",     "\xC2\xA0", "|",
                                                   "#",      "x_y",      "<br>",
                                                   "<BR />", "http://h", "https://s.t/p",
                                                   "](",     "](u)",     "](u \"t\")",
                                                   "==",     "1"};
  std::mt19937 random(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    const int length = std::uniform_int_distribution<int>(0, 14)(random);
    std::string text;
    for (int k = 0; k < length; ++k)
      text += kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(random)];
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(MarkdownInlineModel, RandomTextsAgreeWithABacktrackingReference) {
  const std::vector<std::string> texts = randomTexts(20261219, 4000);
  const vardle::testkit::ScratchDirectory folder;
  {
    // The inner scope closes the stream, so the file is complete before the reference opens it.
    std::ofstream input(folder / "texts.hex");
    for (const std::string& text : texts)
      input << hexOf(text) << "\n";
  }
  const std::string command = "/usr/bin/python3 " + std::string(QAVRO_SOURCE_DIR) +
                              "/apps/desktop/document_formats/tests/markdown_inline_reference.py < " +
                              (folder / "texts.hex");
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n = 0; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  // The output has been read to its end before this call, so the child is not left blocked on a
  // full pipe. A missing interpreter shows up here as a nonzero status, since popen itself only
  // starts a shell.
  ASSERT_EQ(pclose(pipe), 0) << "the reference did not run";
  std::istringstream lines(output);
  std::string line;
  std::size_t index = 0;
  int disagreements = 0;
  while (std::getline(lines, line) && index < texts.size()) {
    const std::string expected = bytesOf(line);
    const std::string actual = markdownInlineText(texts[index]);
    // Each difference is counted, but only the first ten are printed in full.
    if (actual != expected && ++disagreements <= 10)
      ADD_FAILURE() << "text [" << texts[index] << "]\n  reference [" << expected << "]\n  scanner   ["
                    << actual << "]";
    ++index;
  }
  // Catches a reference that printed fewer lines than it was given texts.
  EXPECT_EQ(index, texts.size());
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace qavro::document_formats
