/*
 * Checks how attachment names are cleaned and which of them may open without a confirmation. Most
 * tests run a table of names through one function and print the name on failure, so a new case is
 * usually one more row. The first two cover the cleaned name, its characters and then its length
 * bounds; the last two cover the decision, first with tricky spellings and then against the full
 * list of known kinds. The tests share no state and can run in any order.
 */
#include "document_formats/attachment_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "document_formats/export_file_names.h"
#include "vardle_domain/utf16.h"

using namespace qavro::attachment_policy;

namespace {

struct SafeNameCase {
  std::string name;
  std::string safe;
};

struct ConfirmationCase {
  std::string name;
  bool needsConfirmation;
};

}  // namespace

TEST(AttachmentPolicy, SafeNamesFollowTheOneFileNameRuleWithTheirOwnFallback) {
  // Leading full stops and spaces go, spaces at the end go, and each forbidden or control
  // character becomes one underscore. So "../../etc/passwd" loses its first two full stops and
  // then has its three slashes replaced. A name with nothing left becomes "Anhang". Full stops at
  // the end stay, as "Bericht.pdf. . " shows.
  const SafeNameCase cases[] = {
      {"Bericht.pdf", "Bericht.pdf"},
      {"a:b/c.txt", "a_b_c.txt"},
      {"..hidden", "hidden"},
      {". . .", "Anhang"},
      {"", "Anhang"},
      {"  spaced.md  ", "spaced.md"},
      {"line\nbreak.txt", "line_break.txt"},
      {"..", "Anhang"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"q?*<>|\".txt", "q______.txt"},
      {"Bericht.pdf. . ", "Bericht.pdf. ."},
      {"\x7F\x1F.sh", "__.sh"},
      {".desktop", "desktop"},
  };
  for (const SafeNameCase& c : cases)
    EXPECT_EQ(safeAttachmentFileName(c.name), c.safe) << c.name;
}

TEST(AttachmentPolicy, ALongNameKeepsItsStartAndItsExtensionWithinTheBounds) {
  // Numbered characters, so that a test sees which ones stayed.
  const auto counted = [](std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text.push_back(static_cast<char>('a' + i % 26));
    return text;
  };
  // 117 letters and ".pdf" make 121 characters, one over the bound of 120, so the stem is expected
  // to lose one letter: 116 + 4 = 120.
  const std::string stem121 = counted(117);
  // 100 + 1 + 84 + 1 + 14 = 200 characters. The cut at 120 leaves the first full stop inside the
  // name, and the expected form has an underscore in its place.
  const std::string long200 = counted(100) + "." + counted(84) + "." + counted(14);
  std::string long200Cut = long200.substr(0, 120);
  std::replace(long200Cut.begin(), long200Cut.end(), '.', '_');
  const std::string cjk = "\xE6\x97\xA5";  // three bytes, one unit
  std::string cjk80;
  for (int i = 0; i < 80; ++i)
    cjk80 += cjk;
  // An extension of eight characters survives (111 + 9 = 120), one of ten does not. In the
  // three-byte case 65 characters and ".txt" take 199 bytes, and a 66th would make 202.
  const SafeNameCase cases[] = {
      {std::string(120, 'y'), std::string(120, 'y')},
      {stem121 + ".pdf", stem121.substr(0, 116) + ".pdf"},
      // The last full stop is followed by 14 characters: no extension kept.
      {long200, long200Cut},
      {counted(130) + ".markdown", counted(111) + ".markdown"},
      {counted(130) + ".0123456789", counted(120)},
      // 80 characters of three bytes: the start is cut to 200 bytes.
      {cjk80 + ".txt", cjk80.substr(0, 3 * 65) + ".txt"},
      {"..." + counted(125), counted(120)},
  };
  for (const SafeNameCase& c : cases) {
    const std::string safe = safeAttachmentFileName(c.name);
    EXPECT_EQ(safe, c.safe) << c.name;
    EXPECT_TRUE(qavro::document_formats::fitsNameBounds(safe)) << c.name;
  }
  // An emoji is never cut in half.
  std::string emoji;
  for (int i = 0; i < 70; ++i)
    emoji += "\xF0\x9F\x98\x80";
  const std::string cutEmoji = safeAttachmentFileName("x" + emoji);
  EXPECT_TRUE(vardle::utf16::isWellFormed(cutEmoji));
  // Here the byte bound decides: "x" and 49 emoji of four bytes are 197 bytes, and a 50th would
  // make 201.
  EXPECT_EQ(cutEmoji, "x" + emoji.substr(0, 4 * 49));
  // Bytes that are not UTF-8 never reach a file name.
  const std::string broken = safeAttachmentFileName("bad\xff\xfe.txt");
  EXPECT_EQ(broken, "bad__.txt");
}

TEST(AttachmentPolicy, OnlyKnownDocumentImageAudioAndVideoKindsOpenWithoutConfirmation) {
  // The last extension decides, in any letter case, and spaces around the name do not matter. A
  // name without an extension, or with a full stop at its end, needs confirmation. In "evil.pdf\n"
  // the line break becomes an underscore, so the cleaned name no longer ends in a known kind.
  const ConfirmationCase cases[] = {
      {"report.pdf", false},
      {"REPORT.PDF", false},
      {"notes.pdf ", false},
      {"photo.jpeg", false},
      {"song.opus", false},
      {"clip.mkv", false},
      {"sheet.numbers", false},
      {"setup", true},
      {"trailing.", true},
      {"Tool.app", true},
      {"archive.tar.gz", true},
      {"run.sh", true},
      {"script.exe", true},
      {".bashrc", true},
      {"", true},
      // The safe form decides as well: its written-out extension differs.
      {"evil.pdf\n", true},
      {"x.pdf:.sh", true},
      {".desktop", true},
      {"Start.desktop", true},
      {"install.sh", true},
      {"Werkzeug.AppImage", true},
      {"x.pdf.exe", true},
      {"Bericht.pdf.", true},
      {"Bericht.pdf. . ", true},
      {"  Bericht.pdf  ", false},
  };
  for (const ConfirmationCase& c : cases)
    EXPECT_EQ(attachmentNeedsConfirmation(c.name), c.needsConfirmation) << "'" << c.name << "'";
  EXPECT_FALSE(isExecutableAttachment("a.docx"));
  EXPECT_TRUE(isExecutableAttachment("a.docm"));
}

TEST(AttachmentPolicy, ExactlyTheFortyOneKnownKindsOpenWithoutConfirmation) {
  const std::vector<std::string> known{
      "pdf",  "txt",  "md",   "markdown", "csv",     "tsv",  "json", "log", "docx", "xlsx", "pptx",
      "odt",  "ods",  "odp",  "pages",    "numbers", "key",  "epub", "png", "jpg",  "jpeg", "gif",
      "webp", "heic", "heif", "bmp",      "tif",     "tiff", "mp3",  "m4a", "aac",  "wav",  "flac",
      "ogg",  "opus", "mp4",  "m4v",      "mov",     "webm", "mkv",  "avi"};
  ASSERT_EQ(known.size(), 41u);
  // Rules out duplicates, so the 41 entries are 41 different kinds.
  ASSERT_EQ(std::set<std::string>(known.begin(), known.end()).size(), 41u);
  // The loop also expects that a known kind plus "x", or without its first letter, is unknown.
  // Adding "doc" to the list would break that, because "docx" is known.
  for (const std::string& extension : known) {
    std::string upper = extension;
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    EXPECT_FALSE(isExecutableAttachment("Datei." + extension)) << extension;
    EXPECT_FALSE(isExecutableAttachment("Datei." + upper)) << upper;
    EXPECT_FALSE(attachmentNeedsConfirmation("archiv.tar." + extension)) << extension;
    // One letter more or less is another kind.
    EXPECT_TRUE(isExecutableAttachment("Datei." + extension + "x")) << extension;
    EXPECT_TRUE(isExecutableAttachment("Datei." + extension.substr(1))) << extension;
    // The bare word, such as "pdf", has no full stop and so no extension.
    EXPECT_TRUE(isExecutableAttachment(extension)) << extension;
  }
  for (const char* other :
       {"exe", "sh",  "desktop", "appimage", "bat", "cmd", "com", "js",  "jar", "py",  "html",
        "svg", "zip", "gz",      "dmg",      "deb", "msi", "ps1", "lnk", "app", "docm"})
    EXPECT_TRUE(isExecutableAttachment(std::string("Datei.") + other)) << other;
}
