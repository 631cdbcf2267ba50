/*
 * Feeds Word archives assembled in memory to `extractDocxText` and compares the text, or the
 * status word of the DocxFailure thrown, with what each test expects. A table of named cases
 * drives one parameterized test; its rows choose entries and declared values for the builder or
 * patch fields of a finished archive at their ZIP offsets. Separate tests check the text rules,
 * the text limit through `wordText` and the directory facts through `wordPart`. A seeded generator
 * writes a body and its expected text side by side, and damaged copies of its archives check that
 * failures stay within four status words.
 */
#include "vardle_index/docx_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "docx_builder.h"

namespace vardle::docx_text {
namespace {

using docx_builder::contentTypes;
using docx_builder::documentXml;
using docx_builder::docxOf;
using docx_builder::mainPart;
using docx_builder::ZipEntry;
using docx_builder::zipOf;

// The status a Word file gives: "ready" or its failure's status word.
std::string statusOf(const std::string& bytes) {
  // The extracted text is dropped here. Only DocxFailure becomes a word, so another kind of
  // exception leaves the function and fails the calling test.
  try {
    extractDocxText(bytes);
    return "ready";
  } catch (const DocxFailure& failure) {
    return failure.status();
  }
}

std::string textOf(const std::string& bytes) { return extractDocxText(bytes); }

std::string paragraph(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// The main part goes last and its default body is sound, so a failure status comes from the
// entries in `others`. No content types entry is added; the "ready" cases show that none is
// needed.
std::string withMain(std::vector<ZipEntry> others, std::string xml = documentXml(paragraph("x"))) {
  others.push_back(mainPart(std::move(xml)));
  return zipOf(others);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Takes the archive by value, so patching leaves the shared `kSimple` untouched. The length does
// not change, so `kEnd` still fits when one patch wraps another.
std::string patched16(std::string zip, std::size_t at, std::uint32_t value) {
  docx_builder::putU16(zip, at, value);
  return zip;
}
std::string patched32(std::string zip, std::size_t at, std::uint32_t value) {
  docx_builder::putU32(zip, at, value);
  return zip;
}

// `documentXml` adds two levels of its own, `w:document` and `w:body`, so 62 levels here make a
// depth of 64, which is accepted, and 63 make 65, which is not.
std::string nestedIn(std::size_t levels, std::string_view inner) {
  return repeated("<w:x>", levels) + std::string(inner) + repeated("</w:x>", levels);
}

// `bytes` is a function so that an archive is built only when its test runs, which matters for
// rows such as the one with 9,000,000 letters.
struct DocxCase {
  const char* name;
  std::function<std::string()> bytes;
  const char* status;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const DocxCase& c, std::ostream* out) { *out << c.name; }

class DocxStatus : public testing::TestWithParam<DocxCase> {};

TEST_P(DocxStatus, ArchiveGivesItsStatus) { EXPECT_EQ(statusOf(GetParam().bytes()), GetParam().status); }

// Has to stay above `kEnd`, which measures it: objects at namespace scope in one source file are
// initialized in the order of their definitions.
const std::string kSimple = docxOf(paragraph("x"));
// The cases count field offsets from here: disk numbers at +4 and +6, the two entry counts at +8
// and +10, the directory's size at +12 and its offset at +16.
const std::size_t kEnd = docx_builder::endRecordOf(kSimple);

// Events of documentXml(body) besides the body's own: the declaration, the
// line break after it, and the start and end tags of document and body.
constexpr std::size_t kFrameEvents = 6;

// Several limits are tested from both sides. For events, 199,994 empty elements plus the six of
// the frame make exactly 200,000, and one more is refused. Rows about a wrong entry count patch
// both count fields alike, since counts that differ already give "unsupported".
const DocxCase kDocxCases[] = {
    {"Plain", [] { return kSimple; }, "ready"},
    {"StoredMainPart",
     [] {
       ZipEntry part = mainPart(documentXml(paragraph("x")));
       part.deflate = false;
       return zipOf({part});
     },
     "ready"},
    {"NoEndRecord", [] { return std::string("PK\x03\x04 not really an archive at all"); }, "invalid"},
    {"Empty", [] { return std::string(); }, "invalid"},
    {"CommentLengthMissesTheEnd",
     [] {
       // Four comment bytes follow the end record but it declares three, so record and comment end
       // one byte before the file does.
       return zipOf({contentTypes(), mainPart(documentXml(""))}, "note", 3);
     },
     "invalid"},
    {"BytesAfterTheEndRecord", [] { return kSimple + "x"; }, "invalid"},
    {"CommentReachesTheEnd",
     [] {
       return zipOf({contentTypes(), mainPart(documentXml(""))}, "note");
     },
     "ready"},
    {"OtherDisk", [] { return patched16(kSimple, kEnd + 4, 1); }, "invalid"},
    {"DirectoryOnOtherDisk", [] { return patched16(kSimple, kEnd + 6, 1); }, "invalid"},
    {"CountsDisagree", [] { return patched16(kSimple, kEnd + 8, 3); }, "unsupported"},
    {"NoEntries", [] { return patched16(patched16(kSimple, kEnd + 8, 0), kEnd + 10, 0); }, "unsupported"},
    {"DirectoryPastTheEndRecord",
     [] { return patched32(kSimple, kEnd + 12, static_cast<std::uint32_t>(kSimple.size())); }, "unsupported"},
    {"MoreEntriesThanTheDirectoryHolds",
     [] { return patched16(patched16(kSimple, kEnd + 8, 3), kEnd + 10, 3); }, "invalid"},
    {"EntriesPastTheDirectory",
     [] {
       // The directory takes 128 bytes: two headers of 46 and names of 19 and 17. Declaring 118
       // makes the second entry run past the declared end while the count stays right.
       std::string zip = kSimple;
       // The mask undoes sign extension: where char is signed, the byte 128 reads as -128, and `&
       // 0xFF` makes it 128 again. Two of the field's four bytes are enough for so small a
       // directory.
       const std::uint32_t size = static_cast<std::uint32_t>(zip[kEnd + 12] & 0xFF) |
                                  static_cast<std::uint32_t>(zip[kEnd + 13] & 0xFF) << 8;
       return patched32(zip, kEnd + 12, size - 10);
     },
     "invalid"},
    {"FewerEntriesThanTheDirectoryHolds",
     [] { return patched16(patched16(kSimple, kEnd + 8, 1), kEnd + 10, 1); }, "invalid"},
    {"Entries512",
     [] {
       std::vector<ZipEntry> entries;
       // 511 empty entries and the main part make 512, the largest count accepted.
       for (int i = 0; i < 511; ++i)
         entries.push_back(ZipEntry{"f" + std::to_string(i), "", false});
       return withMain(entries);
     },
     "ready"},
    {"Entries513",
     [] {
       std::vector<ZipEntry> entries;
       for (int i = 0; i < 512; ++i)
         entries.push_back(ZipEntry{"f" + std::to_string(i), "", false});
       return withMain(entries);
     },
     "unsupported"},
    {"Name240",
     [] {
       return withMain({ZipEntry{std::string(240, 'n'), "a"}});
     },
     "ready"},
    {"Name241",
     [] {
       return withMain({ZipEntry{std::string(241, 'n'), "a"}});
     },
     "unsupported"},
    {"Zip64Size",
     [] {
       ZipEntry e{"big", "a"};
       // In a ZIP header, all ones in a 32-bit size means that the real size stands in a Zip64
       // extra field.
       e.declaredUncompressed = 0xFFFFFFFF;
       return withMain({e});
     },
     "unsupported"},
    {"EntryAbove32MiB",
     [] {
       ZipEntry e{"big", "a"};
       // One byte above 32 MiB (33,554,432). The entry really holds one letter, so the refusal
       // rests on the declared number alone.
       e.declaredUncompressed = 33'554'433;
       return withMain({e});
     },
     "unsupported"},
    {"AllEntriesAbove64MiB",
     [] {
       std::vector<ZipEntry> entries;
       for (int i = 0; i < 3; ++i) {
         ZipEntry e{"big" + std::to_string(i), "a"};
         // Each entry stays below 32 MiB, but three declare 67,200,000 bytes together, above the
         // 67,108,864 of 64 MiB; two would reach only 44,800,000.
         e.declaredUncompressed = 22'400'000;
         entries.push_back(e);
       }
       return withMain(entries);
     },
     "too_large"},
    {"OtherMethod",
     [] {
       ZipEntry e{"bz", "a"};
       // The builder writes this method into both headers, so they agree and the refusal is about
       // the method itself, unlike in LocalMethodDiffers.
       e.declaredMethod = 12;
       return withMain({e});
     },
     "unsupported"},
    {"SymbolicLink",
     [] {
       ZipEntry e{"link", "target", false};
       // The upper 16 bits carry the Unix mode: 0xA000 is the symbolic link type and 0x1FF the
       // permissions. The `u` keeps the shift unsigned, as the result does not fit a 32-bit int.
       e.externalAttributes = 0xA1FFu << 16;
       return withMain({e});
     },
     "unsupported"},
    {"EncryptedEntry",
     [] {
       ZipEntry e{"secret", "a"};
       // Bit 0 of the ZIP flags marks an encrypted entry. The data is ordinary deflate output, so
       // the flag alone decides the status.
       e.flags = 1;
       return withMain({e});
     },
     "password_protected"},
    {"NonAsciiName",
     [] {
       return withMain({ZipEntry{"caf\xC3\xA9", "a"}});
     },
     "unsupported"},
    {"ControlInName",
     [] {
       return withMain({ZipEntry{"a\tb", "a"}});
     },
     "unsupported"},
    {"DuplicateName",
     [] {
       return withMain({ZipEntry{"a", "1"}, ZipEntry{"a", "2"}});
     },
     "invalid"},
    {"DuplicateMainPart", [] { return withMain({mainPart(documentXml(""))}); }, "invalid"},
    {"DotDotPart",
     [] {
       return withMain({ZipEntry{"word/../x", "a"}});
     },
     "invalid"},
    {"DotDotAlone",
     [] {
       return withMain({ZipEntry{"..", "a"}});
     },
     "invalid"},
    {"DotDotLast",
     [] {
       return withMain({ZipEntry{"a/..", "a"}});
     },
     "invalid"},
    {"DotsInAName",
     [] {
       // Neither "..b" nor "c..." is exactly "..", so dots within a path component are accepted.
       return withMain({ZipEntry{"a/..b/c...", "a"}});
     },
     "ready"},
    {"LeadingSlash",
     [] {
       return withMain({ZipEntry{"/etc/x", "a"}});
     },
     "invalid"},
    {"Backslash",
     [] {
       return withMain({ZipEntry{"a\\b", "a"}});
     },
     "invalid"},
    {"Colon",
     [] {
       return withMain({ZipEntry{"c:x", "a"}});
     },
     "invalid"},
    {"MacroProject",
     [] {
       return withMain({ZipEntry{"word/vbaProject.bin", "a"}});
     },
     "unsupported"},
    {"MacroProjectCapitals",
     [] {
       return withMain({ZipEntry{"WORD/VBAPROJECT.BIN", "a"}});
     },
     "unsupported"},
    {"MainPartDeclaredAbove8MiB",
     [] {
       ZipEntry part = mainPart(documentXml(""));
       // One byte above 8 MiB but far below the 32 MiB an entry may declare, so this is the main
       // part's own limit.
       part.declaredUncompressed = 8'388'609;
       return zipOf({part});
     },
     "too_large"},
    {"NoMainPart", [] { return zipOf({contentTypes()}); }, "invalid"},
    {"MainPartInOtherCase",
     [] {
       // The main part's name has to match in case, whereas the macro project is recognized in
       // capitals too.
       return zipOf({ZipEntry{"Word/Document.xml", documentXml("")}});
     },
     "invalid"},
    {"LocalHeaderSignature", [] { return patched32(zipOf({mainPart(documentXml(""))}), 0, 0x12345678); },
     "invalid"},
    {"LocalHeaderPastTheEnd",
     [] {
       // The central directory's offset of the main part (second entry).
       std::string zip = kSimple;
       const std::size_t directory =
           static_cast<std::uint8_t>(zip[kEnd + 16]) | static_cast<std::uint8_t>(zip[kEnd + 17]) << 8;
       // Steps over the first directory entry, which is 46 fixed bytes and the name; the builder
       // writes no extra field or entry comment.
       const std::size_t second = directory + 46 + contentTypes().name.size();
       // The local header's offset stands at +42 of a directory entry. The new value leaves ten
       // bytes before the end of the file, fewer than the 30 a local header needs.
       return patched32(zip, second + 42, static_cast<std::uint32_t>(zip.size() - 10));
     },
     "invalid"},
    {"LocalMethodDiffers",
     [] {
       std::string zip = zipOf({mainPart(documentXml(""))});
       // The only entry's local header starts at byte 0 and holds its method at byte 8. The
       // directory still says deflate.
       return patched16(zip, 8, 0);
     },
     "invalid"},
    {"LocalNameDiffers",
     [] {
       std::string zip = zipOf({mainPart(documentXml(""))});
       // Byte 30 is the first of the name, right after the fixed part of the local header; the
       // directory keeps the small letter.
       zip[30] = 'W';
       return zip;
     },
     "invalid"},
    {"CrcMismatch",
     [] {
       ZipEntry part = mainPart(documentXml(paragraph("x")));
       // Both headers carry this value, so the mismatch shows only against the checksum of the
       // inflated bytes.
       part.declaredCrc = 1234;
       return zipOf({part});
     },
     "invalid"},
    {"LengthMismatch",
     [] {
       ZipEntry part = mainPart(documentXml(paragraph("x")));
       part.declaredUncompressed = 10;
       return zipOf({part});
     },
     "invalid"},
    {"InflateError",
     [] {
       ZipEntry part = mainPart(documentXml(""));
       // Deflate reads a block header from the lowest three bits of the first byte. All ones mean
       // a last block of type 3, which is reserved, so inflating fails at once.
       part.storedBytes = std::string("\xff\xff\xff\xff\xff\xff", 6);
       return zipOf({part});
     },
     "invalid"},
    {"TruncatedDeflateStream",
     [] {
       ZipEntry part = mainPart(documentXml(paragraph(std::string(5000, 'a'))));
       const std::string deflated = docx_builder::rawDeflate(part.data);
       // Without its last four bytes the stream never reaches its end marker. The headers give the
       // shortened length as the compressed size, so nothing but the stream itself is at odds.
       part.storedBytes = deflated.substr(0, deflated.size() - 4);
       return zipOf({part});
     },
     "invalid"},
    {"BombDeclaringSmallSize",
     [] {
       ZipEntry part = mainPart(documentXml(paragraph(std::string(9'000'000, 'a'))));
       // The 9,000,000 letters pass the 8,388,608 limit although the declared size does not.
       // Expecting "too_large", not the "invalid" of LengthMismatch, requires the limit to be
       // applied to the bytes as they are inflated.
       part.declaredUncompressed = 1000;
       return zipOf({part});
     },
     "too_large"},
    {"MainPartNotUtf8", [] { return zipOf({mainPart(documentXml(paragraph("\xC3\x28")))}); }, "invalid"},
    {"Doctype", [] { return zipOf({mainPart("<?xml version=\"1.0\"?><!DOCTYPE w:document><w:document/>")}); },
     "invalid"},
    {"DoctypeInsideAComment", [] { return zipOf({mainPart(documentXml("<!-- <!DOCTYPE x> -->"))}); },
     "invalid"},
    {"DoctypeAsText", [] { return zipOf({mainPart(documentXml(paragraph("<!DOCTYPE")))}); }, "invalid"},
    {"Entity", [] { return zipOf({mainPart(documentXml("<!-- <!ENTITY a \"b\"> -->"))}); }, "invalid"},
    {"Events200000",
     [] { return zipOf({mainPart(documentXml(repeated("<w:x/>", 200'000 - kFrameEvents)))}); }, "ready"},
    {"Events200001",
     [] { return zipOf({mainPart(documentXml(repeated("<w:x/>", 200'001 - kFrameEvents)))}); }, "too_large"},
    {"Nesting64", [] { return zipOf({mainPart(documentXml(nestedIn(62, "")))}); }, "ready"},
    {"Nesting65", [] { return zipOf({mainPart(documentXml(nestedIn(63, "")))}); }, "too_large"},
    {"UnclosedElement", [] { return zipOf({mainPart("<w:document><w:body>")}); }, "invalid"},
    {"MismatchedEndTag", [] { return zipOf({mainPart("<w:document><w:body></w:document></w:body>")}); },
     "invalid"},
    {"TwoRoots", [] { return zipOf({mainPart("<a/><b/>")}); }, "invalid"},
    {"UnknownEntity", [] { return zipOf({mainPart(documentXml(paragraph("&nbsp;")))}); }, "invalid"},
    {"BareAmpersand", [] { return zipOf({mainPart(documentXml(paragraph("a & b")))}); }, "invalid"},
    {"SurrogateReference", [] { return zipOf({mainPart(documentXml(paragraph("&#xD800;")))}); }, "invalid"},
    {"ReferenceAboveUnicode", [] { return zipOf({mainPart(documentXml(paragraph("&#x110000;")))}); },
     "invalid"},
    {"ReferenceWithoutDigits", [] { return zipOf({mainPart(documentXml(paragraph("&#x;")))}); }, "invalid"},
    {"AttributeWithoutQuotes", [] { return zipOf({mainPart("<w:document a=b/>")}); }, "invalid"},
};

// The last argument names each test after its row instead of its index, so row names must be
// unique and fit for a GoogleTest name.
INSTANTIATE_TEST_SUITE_P(Archives, DocxStatus, testing::ValuesIn(kDocxCases),
                         [](const testing::TestParamInfo<DocxCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DocxText, TabsAndTrailingParagraphsAsTheDocumentShowsThem) {
  // The line breaks of the first paragraph and of the empty one both fall at the end of the text,
  // where they are trimmed.
  EXPECT_EQ(textOf(docxOf("<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p><w:p/>")), "a\tb");
}

TEST(DocxText, ReferencesAndEntitiesBecomeTheirCharacters) {
  // The expected literal is split because a hex escape takes every hex digit that follows: "\xA4A"
  // would be read as one escape.
  EXPECT_EQ(textOf(docxOf(paragraph("&#228;&#x41;&amp;&lt;&gt;&quot;&apos;"))),
            "\xC3\xA4"
            "A&<>\"'");
}

TEST(DocxText, OnlyTextElementsInsideParagraphsCount) {
  // Of this body only the `w:t` texts in the paragraph and the `w:br` show up. Text outside it,
  // field instructions and CDATA are left out, and the spaces around "one" stay, as trimming
  // touches only the end of the whole text.
  const std::string body =
      "<w:t>outside</w:t><w:p><w:pPr><w:rPr><w:b w:val=\"1\"/></w:rPr></w:pPr><w:r><w:t "
      "xml:space=\"preserve\"> one </w:t></w:r><w:r><w:instrText>no</w:instrText><w:br/><w:t/>"
      "<w:t><![CDATA[skipped]]>two</w:t></w:r></w:p><w:tab/>";
  EXPECT_EQ(textOf(docxOf(body)), " one \ntwo");
}

TEST(DocxText, TextLongerThanTheLimitIsTooLarge) {
  // The main part's byte limit keeps an archive below the text limit, so the
  // text step is driven directly.
  const std::string within =
      documentXml("<w:p><w:r><w:t>" + std::string(8'388'607, 'a') + "</w:t></w:r></w:p>");
  // With the paragraph's line break the text reaches 8,388,608 units, exactly the limit; the break
  // is then trimmed, so the result is one shorter.
  EXPECT_EQ(wordText(within).size(), 8'388'607u);
  const std::string beyond =
      documentXml("<w:p><w:r><w:t>" + std::string(8'388'609, 'a') + "</w:t></w:r></w:p>");
  EXPECT_THROW(wordText(beyond), DocxFailure);
}

TEST(DocxText, TextLimitCountsUtf16UnitsNotBytes) {
  const auto wrapped = [](const std::string& text) {
    return documentXml("<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>");
  };
  const auto repeatedCharacter = [](std::string_view character, std::size_t times) {
    std::string out;
    out.reserve(character.size() * times);
    for (std::size_t i = 0; i < times; ++i)
      out += character;
    return out;
  };
  // Two bytes and one unit each: 8 MiB of bytes, 4 Mi units.
  EXPECT_NO_THROW(wordText(wrapped(repeatedCharacter("\xC3\xA4", 4'194'304))));
  // Four bytes and two units each, with the paragraph's line break: one
  // unit below the limit, and one past it.
  EXPECT_NO_THROW(wordText(wrapped(repeatedCharacter("\xF0\x9F\x98\x80", 4'194'303))));
  // 4,194,304 characters of two units are 8,388,608, and the paragraph's line break makes
  // 8,388,609.
  EXPECT_THROW(wordText(wrapped(repeatedCharacter("\xF0\x9F\x98\x80", 4'194'304))), DocxFailure);
  // Units counted from the moment the bytes pass the limit on.
  EXPECT_THROW(wordText(wrapped(repeatedCharacter("\xC3\xA4", 8'388'609))), DocxFailure);
}

TEST(DocxText, MainPartFactsComeFromTheCentralDirectory) {
  const std::string xml = documentXml(paragraph("facts"));
  const std::string zip = zipOf({contentTypes(), mainPart(xml)});
  // The main part is the second entry, so its local header offset is not zero and a reading that
  // ignored the directory would fail below.
  const WordPart part = wordPart(zip);
  EXPECT_EQ(part.method, 8);
  EXPECT_EQ(part.uncompressedSize, xml.size());
  EXPECT_EQ(part.crc32, docx_builder::crcOf(xml));
  EXPECT_EQ(part.compressedSize, docx_builder::rawDeflate(xml).size());
  EXPECT_EQ(zip.substr(part.localHeaderOffset, 4), "PK\x03\x04");
}

// Random valid documents against the text their generator expects.
class WordGenerator {
 public:
  explicit WordGenerator(std::uint32_t seed) : random_(seed) {}

  // Appends to both strings in step: whatever adds markup to `body` adds to `expected` just what a
  // reader should get from it. Neither string is cleared first.
  void build(std::string& body, std::string& expected) {
    const int paragraphs = pick(0, 8);
    for (int p = 0; p < paragraphs; ++p) {
      if (pick(0, 5) == 0) {
        body += "<w:p/>";
        expected += "\n";
        continue;
      }
      body += "<w:p w:rsidR=\"00A1\">";
      // The escaped ampersand sits in an attribute, which has to parse but adds nothing to the
      // expected text.
      if (pick(0, 2) == 0) body += "<w:pPr><w:pStyle w:val=\"Heading&amp;1\"/></w:pPr>";
      const int runs = pick(0, 4);
      for (int r = 0; r < runs; ++r)
        run(body, expected);
      body += "</w:p>";
      expected += "\n";
      if (pick(0, 3) == 0) body += "<w:sectPr><w:t>not in a paragraph</w:t></w:sectPr>";
    }
  }

 private:
  // Both ends are included. Each call advances `random_`, so adding or reordering calls changes
  // the documents that all seeds give.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  void run(std::string& body, std::string& expected) {
    body += "<w:r>";
    if (pick(0, 2) == 0) body += "<w:rPr><w:i/></w:rPr>";
    const int pieces = pick(1, 4);
    for (int i = 0; i < pieces; ++i) {
      // Values 3 to 5 share the default branch, so about half of the pieces are text elements.
      switch (pick(0, 5)) {
        case 0:
          body += "<w:tab/>";
          expected += "\t";
          break;
        case 1:
          body += "<w:br/>";
          expected += "\n";
          break;
        case 2:
          body += "<w:t/>";
          break;
        default:
          body += "<w:t xml:space=\"preserve\">";
          text(body, expected);
          body += "</w:t>";
      }
    }
    body += "</w:r>";
  }

  void text(std::string& body, std::string& expected) {
    struct Piece {
      const char* written;
      const char* reads;
    };
    // A bare ">" and a bare quote are legal in XML text. As no piece contains "]", the forbidden
    // sequence "]]>" cannot arise.
    static const Piece kPieces[] = {
        {"a", "a"},
        {"Z", "Z"},
        {" ", " "},
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {">", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        {"\"", "\""},
        {"&#228;", "\xC3\xA4"},
        {"&#x41;", "A"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"\xC3\xBC", "\xC3\xBC"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"&#10;", "\n"},
        {"&#x9;", "\t"},
    };
    // Zero pieces are possible and give an empty `w:t` with separate start and end tags, unlike
    // the self-closing one in `run`.
    const int count = pick(0, 12);
    for (int i = 0; i < count; ++i) {
      const Piece& piece = kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
      body += piece.written;
      expected += piece.reads;
    }
  }

  std::mt19937 random_;
};

// Applies the extractor's trimming to the generator's text, which ends in a line break after any
// paragraph and may end in spaces or tabs from the pieces.
std::string trimmedAtTheEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
    text.pop_back();
  return text;
}

TEST(DocxText, RandomDocumentsGiveTheGeneratorsText) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    WordGenerator generator(seed);
    std::string body;
    std::string expected;
    generator.build(body, expected);
    const std::string bytes = zipOf({contentTypes(), mainPart(documentXml(body))});
    // Stops at the first seed that differs and prints it with the body, which is enough to replay
    // the case alone.
    ASSERT_EQ(textOf(bytes), trimmedAtTheEnd(expected)) << "seed " << seed << "\n" << body;
  }
}

// The inputs a fuzzer would try, replayed from fixed seeds: damaged copies of
// valid archives and random bytes. Each gives text or a known status.
TEST(DocxText, DamagedArchivesOnlyEverGiveAStatus) {
  // "ready" is missing because `extractDocxText` reports success by returning; the word comes from
  // `statusOf`, which this test does not use.
  const std::set<std::string> statuses = {"invalid", "unsupported", "too_large", "password_protected"};
  std::mt19937 random(71);
  std::vector<std::string> seeds;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    WordGenerator generator(seed);
    std::string body;
    std::string expected;
    generator.build(body, expected);
    seeds.push_back(zipOf({contentTypes(), mainPart(documentXml(body))}));
  }
  for (int round = 0; round < 3000; ++round) {
    // Works on a copy, so damage does not add up from round to round.
    std::string bytes = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = std::uniform_int_distribution<int>(1, 6)(random);
    // Cutting at position 0 empties the string. The check then ends the loop before `bytes.size()
    // - 1` would wrap around to a huge upper bound.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random);
      switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0:
          bytes[at] = static_cast<char>(random());
          break;
        case 1:
          bytes.resize(at);
          break;
        case 2:
          bytes.insert(at, 1, static_cast<char>(random()));
          break;
        default:
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
      }
    }
    // Every tenth round discards the damaged archive for 0 to 300 random bytes, 300 of the 3,000
    // rounds in all.
    if (round % 10 == 0) {
      bytes.resize(std::uniform_int_distribution<std::size_t>(0, 300)(random));
      for (char& c : bytes)
        c = static_cast<char>(random());
    }
    // Returned text is accepted unchecked, as an edit may leave the archive readable. An exception
    // of another type is not caught and fails the test.
    try {
      extractDocxText(bytes);
    } catch (const DocxFailure& failure) {
      ASSERT_TRUE(statuses.count(failure.status())) << failure.status();
    }
  }
}

}  // namespace
}  // namespace vardle::docx_text
