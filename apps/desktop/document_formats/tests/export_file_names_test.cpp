/*
 * Checks how wanted titles become file names that can be written, stay within length bounds and do
 * not clash. One group of tests works purely on strings, with a UsedFileNames set carrying the
 * names already given out from call to call. The other group looks at a real scratch directory,
 * where existing entries decide which name is free. The last test joins both sides by writing
 * files under the shortened names.
 */
#include "document_formats/export_file_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/new_file.h"
#include "vardle_testkit/scratch_directory.h"

using namespace qavro::document_formats;

namespace {

std::string repeatedText(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// What every given-out name keeps, whatever was wanted.
void expectSafeName(const std::string& name) {
  EXPECT_TRUE(fitsNameBounds(name)) << name;
  EXPECT_TRUE(vardle::utf16::isWellFormed(name)) << name;
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name.front(), '.') << name;
  EXPECT_NE(name.front(), ' ') << name;
  EXPECT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos) << name;
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise compare as
  // negative and fail the control character check.
  for (const char c : name)
    EXPECT_GE(static_cast<unsigned char>(c), 0x20) << name;
  // Room for the partial file's ".<32 hex>.partial" within 255 bytes.
  EXPECT_LE(name.size() + 41, 255u) << name;
}

}  // namespace

TEST(ExportFileNames, MakesWantedNamesSafe) {
  struct Case {
    std::string wanted;
    std::string safe;
  };
  // Forbidden and control characters each become "_", and so does a lone surrogate as a whole,
  // although it takes three bytes. Dots and spaces at the front are dropped, which turns
  // "../../etc/passwd" into "_.._etc_passwd". If nothing is left, as with "..." or a single
  // no-break space, the name is "Datei".
  const Case cases[] = {
      {"Bericht.pdf", "Bericht.pdf"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"Zeile\neins\ttab\x7F", "Zeile_eins_tab_"},
      {"  ..versteckt.md ", "versteckt.md"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"...", "Datei"},
      {"", "Datei"},
      {" \xC2\xA0 ", "Datei"},
      {"lone \xED\xA0\x80 half", "lone _ half"},
      {"Fu\xC3\x9F\xC3\xA4 \xF0\x9F\x98\x80.txt", "Fu\xC3\x9F\xC3\xA4 \xF0\x9F\x98\x80.txt"},
  };
  for (const Case& c : cases) {
    // Each case needs its own set, because several of them expect "Datei" and a shared set would
    // number the second one.
    UsedFileNames used;
    EXPECT_EQ(_safeFileName(c.wanted, used), c.safe) << c.wanted;
  }
}

TEST(ExportFileNames, KeepsTheEndOfALongNameWithinUnitsAndBytes) {
  UsedFileNames used;
  const std::string ascii = repeatedText("abcdefghij", 15);  // 150 units
  // The limit is 120 UTF-16 units and the front is cut: of 150 units the first 30 go.
  EXPECT_EQ(_safeFileName(ascii, used), ascii.substr(30));
  // 120 CJK characters are 360 bytes: the end that fits 200 bytes stays.
  const std::string cjk = repeatedText("\xE6\x97\xA5", 120) + ".md";
  const std::string cjkName = _safeFileName(cjk, used);
  // 65 characters of 3 bytes plus ".md" make 198 bytes; one more would make 201 and pass the limit
  // of 200.
  EXPECT_EQ(cjkName, repeatedText("\xE6\x97\xA5", 65) + ".md");
  expectSafeName(cjkName);
  // Emoji: never half a pair at the front.
  for (int shift = 0; shift < 2; ++shift) {
    // 70 emoji take 280 bytes, so the name is cut in both rounds. The leading "x" of the second
    // round shifts every pair by one unit.
    const std::string emoji =
        std::string(static_cast<std::size_t>(shift), 'x') + repeatedText("\xF0\x9F\x98\x80", 70);
    const std::string name = _safeFileName(emoji, used);
    expectSafeName(name);
    EXPECT_EQ(name.substr(0, 4), "\xF0\x9F\x98\x80");
  }
  // A cut that brings a full stop or a space to the front drops it.
  const std::string dotted = repeatedText("x", 30) + ". " + repeatedText("y", 119);
  // The text has 30 + 2 + 119 = 151 units. The last 120 begin with the space after the full stop,
  // and dropping it leaves the 119 letters.
  EXPECT_EQ(_safeFileName(dotted, used), repeatedText("y", 119));
  const std::string huge = repeatedText("Titel ", 1700);  // 10,200 characters
  expectSafeName(_safeFileName(huge, used));
}

TEST(ExportFileNames, NamesWithinOneExportDifferBeyondCase) {
  UsedFileNames used;
  EXPECT_EQ(_safeFileName("foto.png", used), "foto.png");
  // The clash ignores case, but the name keeps its own spelling, and the number goes before the
  // extension.
  EXPECT_EQ(_safeFileName("Foto.png", used), "Foto (2).png");
  EXPECT_EQ(_safeFileName("FOTO.PNG", used), "FOTO (3).PNG");
  EXPECT_EQ(_safeFileName("Notiz", used), "Notiz");
  EXPECT_EQ(_safeFileName("notiz", used), "notiz (2)");
  EXPECT_EQ(_safeFileName(".profile", used), "profile");
  // Names are compared after cleaning, so two different wanted names can clash once their leading
  // dots are gone.
  EXPECT_EQ(_safeFileName("..profile", used), "profile (2)");
  // Ignoring case reaches beyond ASCII: the capital and the small umlaut count as the same letter.
  EXPECT_EQ(_safeFileName("\xC3\x84pfel.txt", used), "\xC3\x84pfel.txt");
  EXPECT_EQ(_safeFileName("\xC3\xA4pfel.txt", used), "\xC3\xA4pfel (2).txt");
  // A numbered name of a long one stays within the bounds, extension kept.
  const std::string longName = repeatedText("n", 116) + ".pdf";
  EXPECT_EQ(_safeFileName(longName, used), longName);
  const std::string second = _safeFileName(longName, used);
  // The first name has exactly 116 + 4 = 120 units. To make room for " (2)" the stem gives up four
  // letters: 112 + 4 + 4 = 120.
  EXPECT_EQ(second, repeatedText("n", 112) + " (2).pdf");
  expectSafeName(second);
  // Eleven calls leave eleven entries, so numbered names are recorded as well.
  EXPECT_EQ(used.size(), 11u);
}

TEST(ExportFileNames, FreeNamesCountPastWhatExistsAndDanglingLinks) {
  vardle::testkit::ScratchDirectory scratch;
  auto& files = *vardle::FileSystem::posix();
  EXPECT_EQ(_freeName(files, scratch.path(), "Notiz", ".md"), "Notiz.md");
  std::ofstream(scratch / "Notiz.md") << "x";
  EXPECT_EQ(_freeName(files, scratch.path(), "Notiz", ".md"), "Notiz (2).md");
  // The link points nowhere, so a check that follows links would call this name free. It must
  // count as taken, and so must the directory of the next line, which makes 4 the first free
  // number.
  ASSERT_EQ(::symlink("nirgends", (scratch / "Notiz (2).md").c_str()), 0);
  std::filesystem::create_directory(scratch / "Notiz (3).md");
  EXPECT_EQ(_freeName(files, scratch.path(), "Notiz", ".md"), "Notiz (4).md");
  EXPECT_EQ(_freeName(files, scratch.path(), "Notiz", ""), "Notiz");
  const std::string name = _freeName(files, scratch.path(), repeatedText("\xE6\x97\xA5", 100), ".docx");
  EXPECT_TRUE(fitsNameBounds(name));
  EXPECT_TRUE(name.ends_with(".docx"));
}

// The partial file that new_file::writeNewFile writes beside the target
// must fit the file system's 255-byte name limit too.
TEST(ExportFileNames, LongCjkAndEmojiTitlesCanBeWrittenAsNewFiles) {
  vardle::testkit::ScratchDirectory scratch;
  UsedFileNames used;
  for (const std::string& title :
       {repeatedText("\xE6\x97\xA5", 120) + ".md", repeatedText("\xF0\x9F\x98\x80", 120) + ".docx",
        repeatedText("\xC3\xA4", 200)}) {
    const std::string name = _safeFileName(title, used);
    vardle::new_file::writeNewFile(*vardle::FileSystem::posix(), scratch / name, "x");
    EXPECT_TRUE(std::filesystem::exists(scratch / name)) << name;
  }
  // Exactly three entries means that the titles got distinct names and that no partial file stayed
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()),
                          std::filesystem::directory_iterator()),
            3);
}
