/*
 * Checks how a stored attachment becomes text or a status, with a scratch vault on disk and a fake
 * PDF program that answers what the test sets. AssetTextTest carries the shared steps: store
 * writes bytes under their SHA-256 name, and extract runs extractTextAsset on them. A table of
 * cases covers the statuses, and single tests cover texts, size caps, file system failures and bad
 * hashes. CrashGuardTest adds the guard folder, where a marker file per asset counts parses that
 * did not finish. Replies, tampering and prepared markers must be in place before extract is
 * called.
 */
#include "vardle_index/asset_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "docx_builder.h"
#include "fake_pdf_program.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_index/extraction_guard.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::asset_text {
namespace {

namespace fs = std::filesystem;
using pdf_text::FakePdfProgram;
using pdf_text::replyOf;

void writeFile(const std::string& path, std::string_view bytes) {
  // Lets tests write into the asset store or guard folder before anything has created it.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as "", so a missing marker shows up as a failed comparison
// with "1" or "2".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A vault folder with assets written straight into its asset store.
class AssetTextTest : public testing::Test {
 protected:
  // The length is kept apart from the file, so a test can expect a size the file does not have.
  struct Stored {
    std::string hash;
    std::int64_t length = 0;
  };

  // Hash and length describe the bytes given here; changing the file afterwards leaves both as
  // they were, which is what the tampering cases rely on.
  Stored store(std::string_view bytes) {
    const std::string hash = digest::sha256Hex(bytes);
    writeFile(vault_asset::assetFile(vault(), hash), bytes);
    return {hash, static_cast<std::int64_t>(bytes.size())};
  }

  std::string vault() const { return scratch_ / "vault"; }
  std::string guard() const { return scratch_ / "index/extraction-guard"; }
  std::string pathOf(const Stored& asset) const { return vault_asset::assetFile(vault(), asset.hash); }

  // Without a crashGuard the PDF is parsed with no marker kept.
  AssetText extract(std::string_view name, const Stored& asset, std::optional<std::string> crashGuard = {}) {
    return extractTextAsset(ExtractionTools{*files_, pdf_}, vault(), asset.hash, asset.length, name,
                            crashGuard);
  }

  // GoogleTest builds a new fixture for each test, so files, replies and run counts do not carry
  // over.
  testkit::ScratchDirectory scratch_;
  std::shared_ptr<FileSystem> files_ = FileSystem::posix();
  FakePdfProgram pdf_;
};

std::string pageOf(std::size_t length) { return std::string(length, 'p'); }

// One case of the status table: an asset (or its absence), how the PDF
// program answers, the name, and the status that must come out.
struct StatusCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string attachment;
  // A function, so the bytes are built when the case runs and not while the table is being
  // initialised.
  std::function<std::string()> bytes;
  std::string reply = replyOf("ready", {"page"});
  // Runs after the asset is stored, so it changes the file but not the expected hash or length.
  std::function<void(const std::string& assetPath)> tamper = {};
  void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

  // Added to the expected length only; the file keeps its size.
  std::int64_t lengthChange = 0;
  bool finishes = true;
  const char* status = "ready";
};

std::string docxWith(std::string_view text) {
  return docx_builder::docxOf("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>");
}

// The values are positional, so a case that only needs another status still has to spell out
// reply, tamper, lengthChange and finishes before it. Cases that stop early take the defaults: a
// one-page reply and "ready".
const StatusCase kStatusCases[] = {
    {"Word", "Report.docx", [] { return docxWith("hello"); }},
    {"WordInCapitals", "REPORT.DOCX", [] { return docxWith("hello"); }},
    {"Text", "notes.txt", [] { return std::string("plain"); }},
    {"Pdf", "paper.pdf", [] { return std::string("%PDF-1.4"); }},
    {"PdfAllBlank",
     "paper.pdf",
     [] { return std::string("%PDF-1.4"); },
     replyOf("ready", {"", " \n"}),
     {},
     0,
     true,
     "no_text_layer"},
    {"PdfWithoutPages",
     "paper.pdf",
     [] { return std::string("%PDF-1.4"); },
     replyOf("ready"),
     {},
     0,
     true,
     "no_text_layer"},
    {"OldWord", "old.doc", [] { return std::string("doc"); }, {}, {}, 0, true, "unsupported"},
    {"NoEnding", "README", [] { return std::string("text"); }, {}, {}, 0, true, "unsupported"},
    {"WordWithMacros",
     "m.docx",
     [] {
       // The archive also has a proper main part, so only the vbaProject.bin entry can be the
       // cause of "unsupported".
       return docx_builder::zipOf({docx_builder::ZipEntry{"word/vbaProject.bin", "x"},
                                   docx_builder::mainPart(docx_builder::documentXml(""))});
     },
     {},
     {},
     0,
     true,
     "unsupported"},
    {"TextWithLoneFF",
     "t.txt",
     [] { return std::string("ab\xFF"); },
     {},
     {},
     0,
     true,
     "unsupported_encoding"},
    {"TextWithSurrogate",
     "t.txt",
     [] { return std::string("\xED\xA0\x80"); },
     {},
     {},
     0,
     true,
     "unsupported_encoding"},
    {"Missing",
     "a.txt",
     [] { return std::string("gone"); },
     {},
     [](const std::string& p) { fs::remove(p); },
     0,
     true,
     "missing"},
    {"SymbolicLinkInPlace",
     "a.txt",
     [] { return std::string("linked"); },
     {},
     [](const std::string& p) {
       // The link's target holds the very bytes that were stored, so length and hash would match;
       // only the link itself can make the asset invalid.
       writeFile(p + ".real", "linked");
       fs::remove(p);
       fs::create_symlink(p + ".real", p);
     },
     0,
     true,
     "invalid"},
    {"FolderInPlace",
     "a.txt",
     [] { return std::string("x"); },
     {},
     [](const std::string& p) {
       // A folder now stands under the asset's name, so the path exists but is no regular file.
       fs::remove(p);
       fs::create_directory(p);
     },
     0,
     true,
     "invalid"},
    {"OneByteShort",
     "a.txt",
     [] { return std::string("abcdef"); },
     {},
     [](const std::string& p) { fs::resize_file(p, 5); },
     0,
     true,
     "invalid"},
    {"OtherContent",
     "a.txt",
     [] { return std::string("abcdef"); },
     {},
     [](const std::string& p) { writeFile(p, "abcdeF"); },
     0,
     true,
     "invalid"},
    {"ExpectedLengthDiffers", "a.txt", [] { return std::string("abcdef"); }, {}, {}, 1, true, "invalid"},
    {"BrokenWord", "b.docx", [] { return std::string("PK not a zip"); }, {}, {}, 0, true, "invalid"},
    {"PdfProgramCrashed", "c.pdf", [] { return std::string("%PDF"); }, "", {}, 0, false, "invalid"},
    {"PdfReplyUnreadable",
     "c.pdf",
     [] { return std::string("%PDF"); },
     "ready\n1\n99\nshort",
     {},
     0,
     true,
     "invalid"},
    {"PdfCannotBeRead",
     "c.pdf",
     [] { return std::string("garbage"); },
     replyOf("invalid"),
     {},
     0,
     true,
     "invalid"},
    {"TextAboveItsCap",
     "big.txt",
     [] { return std::string("x"); },
     {},
     [](const std::string& p) { fs::resize_file(p, 8'388'609); },
     8'388'608,
     true,
     "too_large"},
    {"WordBomb",
     "bomb.docx",
     [] {
       // The entry declares 100 bytes while the part holds 9,000,000, so the declared size cannot
       // be what leads to "too_large".
       docx_builder::ZipEntry part = docx_builder::mainPart(std::string(9'000'000, ' '));
       part.declaredUncompressed = 100;
       return docx_builder::zipOf({part});
     },
     {},
     {},
     0,
     true,
     "too_large"},
    {"EncryptedWord",
     "e.docx",
     [] {
       // Bit 0 of a ZIP entry's flags marks it as encrypted. The main part is left readable, which
       // shows that one encrypted entry elsewhere is enough for the status.
       docx_builder::ZipEntry secret{"word/secret.xml", "x"};
       secret.flags = 1;
       return docx_builder::zipOf({secret, docx_builder::mainPart(docx_builder::documentXml(""))});
     },
     {},
     {},
     0,
     true,
     "password_protected"},
    {"PdfWithPassword",
     "p.pdf",
     [] { return std::string("%PDF"); },
     replyOf("password_protected"),
     {},
     0,
     true,
     "password_protected"},
    {"Pdf513Pages",
     "p.pdf",
     [] { return std::string("%PDF"); },
     replyOf("ready", std::vector<std::string>(513, "p")),
     {},
     0,
     true,
     "too_many_pages"},
    {"PdfProgramSaysTooManyPages",
     "p.pdf",
     [] { return std::string("%PDF"); },
     replyOf("too_many_pages"),
     {},
     0,
     true,
     "too_many_pages"},
    {"PdfPageAbove100000",
     "p.pdf",
     [] { return std::string("%PDF"); },
     replyOf("ready", {pageOf(100'001)}),
     {},
     0,
     true,
     "too_much_text"},
    {"PdfPagesAboveTheBudget",
     "p.pdf",
     [] { return std::string("%PDF"); },
     replyOf("ready", std::vector<std::string>(21, pageOf(100'000))),
     {},
     0,
     true,
     "too_much_text"},
};

class AssetStatus : public AssetTextTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(AssetStatus, AttachmentGivesItsStatus) {
  const StatusCase& c = GetParam();
  Stored asset = store(c.bytes());
  if (c.tamper) c.tamper(pathOf(asset));
  // Keeps size and expectation in step where the case wants that: TextAboveItsCap stores 1 byte,
  // grows the file to 8,388,609 and adds 8,388,608, so the lengths agree and only the cap can
  // refuse it. ExpectedLengthDiffers adds 1 to an untouched file instead.
  asset.length += c.lengthChange;
  pdf_.reply = c.reply;
  pdf_.finishes = c.finishes;
  const AssetText result = extract(c.attachment, asset);
  EXPECT_EQ(result.status, c.status);
  // "no_text_layer" keeps its blank pages, as TextsOfEachKind shows; the other failures must carry
  // neither text nor pages.
  if (result.status != "ready" && result.status != "no_text_layer") {
    EXPECT_EQ(result.text, "");
    EXPECT_TRUE(result.pages.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, AssetStatus, testing::ValuesIn(kStatusCases),
                         [](const testing::TestParamInfo<StatusCase>& info) {
                           // Uses the case name in place of an index, so a failure names its row
                           // in the table.
                           return std::string(info.param.name);
                         });

TEST_F(AssetTextTest, TextsOfEachKind) {
  // Entities are resolved: &#xFC; comes out as the two UTF-8 bytes C3 BC.
  EXPECT_EQ(extract("a.docx", store(docxWith("Hallo &amp; Tsch&#xFC;ss"))).text, "Hallo & Tsch\xC3\xBCss");
  // Only the byte order mark at the start is dropped; the same three bytes later in the text stay.
  EXPECT_EQ(extract("a.txt", store("\xEF\xBB\xBFline\n\xEF\xBB\xBF")).text, "line\n\xEF\xBB\xBF");
  pdf_.reply = replyOf("ready", {"one", "", "three"});
  const AssetText pdf = extract("a.pdf", store("%PDF-1.7 bytes"));
  // Pages are joined by one line break each, so the empty middle page leaves two in a row between
  // "one" and "three".
  EXPECT_EQ(pdf, (AssetText{"ready", "one\n\nthree", {"one", "", "three"}}));
  EXPECT_EQ(pdf_.lastInput, "%PDF-1.7 bytes");
  pdf_.reply = replyOf("ready", {" ", "\n"});
  // Blank pages change the status, not the content: " " and "\n" joined by a line break give "
  // \n\n".
  EXPECT_EQ(extract("b.pdf", store("%PDF-1.7 blank")), (AssetText{"no_text_layer", " \n\n", {" ", "\n"}}));
}

// File and expected length are both 25,165,825 bytes, which is 24 MiB plus one, so no mismatch can
// hide the cap's refusal.
TEST_F(AssetTextTest, ExpectedLengthAboveTheCapIsRefusedWithoutReading) {
  testkit::FaultyFileSystem faulty(scratch_.path());
  Stored asset = store("x");
  fs::resize_file(pathOf(asset), 25'165'825);
  asset.length = 25'165'825;
  // An attempted read would turn the status into "unavailable", so "too_large" proves that the
  // size was judged first.
  faulty.failCall(testkit::FaultyFileSystem::Call::read, 1, EIO);  // a read would fail
  EXPECT_EQ(readVerifiedAssetBytes(faulty, vault(), asset.hash, asset.length, kLargestDocumentAsset).status,
            "too_large");
  EXPECT_EQ(
      extractTextAsset(ExtractionTools{faulty, pdf_}, vault(), asset.hash, asset.length, "x.pdf", {}).status,
      "too_large");
  EXPECT_EQ(pdf_.runs, 0);
}

// The expected 100 bytes pass the cap of 200, and the file grows to 300,000 just before the first
// read. The cap therefore has to hold during reading as well, not only against the expected
// length.
TEST_F(AssetTextTest, VerifiedReadStopsWhenTheFileGrowsPastTheCap) {
  testkit::FaultyFileSystem faulty(scratch_.path());
  const Stored asset = store(std::string(100, 'a'));
  faulty.beforeCall(testkit::FaultyFileSystem::Call::read, 1,
                    [&] { writeFile(pathOf(asset), std::string(300'000, 'a')); });
  EXPECT_EQ(readVerifiedAssetBytes(faulty, vault(), asset.hash, asset.length, 200).status, "too_large");
}

TEST_F(AssetTextTest, VerifiedReadGivesTheBytesOrItsStatus) {
  const Stored asset = store("image bytes");
  // The text is 11 bytes long and the cap is inclusive: 11 lets it through, while 10 below gives
  // "too_large" and no bytes.
  const VerifiedAssetBytes read = readVerifiedAssetBytes(*files_, vault(), asset.hash, asset.length, 11);
  EXPECT_EQ(read.status, "ready");
  EXPECT_EQ(read.bytes, "image bytes");
  EXPECT_EQ(readVerifiedAssetBytes(*files_, vault(), asset.hash, asset.length, 10).status, "too_large");
  EXPECT_FALSE(readVerifiedAssetBytes(*files_, vault(), asset.hash, asset.length, 10).bytes);
}

// A failed call says nothing about the asset itself, so the status must differ from "missing" and
// "invalid", which are findings about the file.
TEST_F(AssetTextTest, FileSystemFailuresAreUnavailable) {
  const Stored asset = store("text");
  testkit::FaultyFileSystem faulty(scratch_.path());
  faulty.failCall(testkit::FaultyFileSystem::Call::read, 1, EIO);
  EXPECT_EQ(
      extractTextAsset(ExtractionTools{faulty, pdf_}, vault(), asset.hash, asset.length, "a.txt", {}).status,
      "unavailable");
  // Fails the status call this time, to cover the check that comes from asking about the file as
  // well as the one from reading it.
  faulty.failCall(testkit::FaultyFileSystem::Call::status, 1, EACCES);
  EXPECT_EQ(readVerifiedAssetBytes(faulty, vault(), asset.hash, asset.length, 100).status, "unavailable");
}

// The marker has to be on disk before the program starts; otherwise a crash would leave no trace.
// When it cannot be created, the PDF is therefore not parsed at all, which the run count of 0
// confirms.
TEST_F(AssetTextTest, MarkerThatCannotBeWrittenIsUnavailable) {
  const Stored asset = store("%PDF");
  testkit::FaultyFileSystem faulty(scratch_.path());
  fs::create_directories(guard());
  faulty.failCall(testkit::FaultyFileSystem::Call::create, 1, ENOSPC);
  EXPECT_EQ(
      extractTextAsset(ExtractionTools{faulty, pdf_}, vault(), asset.hash, asset.length, "a.pdf", guard())
          .status,
      "unavailable");
  EXPECT_EQ(pdf_.runs, 0);
}

TEST_F(AssetTextTest, HashThatNamesNoAssetIsTheCallersError) {
  // The first hash is too short and the second has capitals. The last two are 64 characters long,
  // 63 + 1 and 3 + 61, so a length check alone would let through names that contain path
  // separators.
  for (const std::string& hash :
       {std::string("abc"), std::string(64, 'A'), std::string(63, 'a') + "/", "../" + std::string(61, 'a')}) {
    try {
      extractTextAsset(ExtractionTools{*files_, pdf_}, vault(), hash, 1, "a.txt", {});
      // Reached only when no exception was thrown.
      ADD_FAILURE() << hash;
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), "Invalid asset hash");
    }
    EXPECT_THROW(readVerifiedAssetBytes(*files_, vault(), hash, 1, 10), FormatError);
  }
}

// --- The crash guard ----------------------------------------------------------

class CrashGuardTest : public AssetTextTest {
 protected:
  std::string markerOf(const Stored& asset) const {
    return extraction_guard::markerFile(guard(), asset.hash);
  }
};

// The marker exists only while the program runs, so it is read from within onRun: it holds "1"
// during the first parse and is gone after the return.
TEST_F(CrashGuardTest, ParseThatReturnsLeavesNoMarker) {
  const Stored asset = store("%PDF one");
  std::string markerDuringParse;
  pdf_.onRun = [&] { markerDuringParse = readFile(markerOf(asset)); };
  EXPECT_EQ(extract("a.pdf", asset, guard()).status, "ready");
  EXPECT_EQ(markerDuringParse, "1");
  EXPECT_FALSE(fs::exists(markerOf(asset)));
}

TEST_F(CrashGuardTest, MarkerOneIsParsedAgainAndHoldsTwoMeanwhile) {
  const Stored asset = store("%PDF one");
  // The space and line break around the number must not keep it from being read as 1.
  writeFile(markerOf(asset), " 1\n");
  std::string markerDuringParse;
  pdf_.onRun = [&] { markerDuringParse = readFile(markerOf(asset)); };
  EXPECT_EQ(extract("a.pdf", asset, guard()).status, "ready");
  // One unfinished parse came before, so the new attempt is written as the second before the
  // program starts.
  EXPECT_EQ(markerDuringParse, "2");
  EXPECT_FALSE(fs::exists(markerOf(asset)));
}

// Two unfinished parses use up the asset's attempts. The marker stays as it is, so later runs
// refuse the PDF too.
TEST_F(CrashGuardTest, MarkerTwoIsRefusedWithoutParsing) {
  const Stored asset = store("%PDF one");
  writeFile(markerOf(asset), "2");
  EXPECT_EQ(extract("a.pdf", asset, guard()), (AssetText{"too_large", "", {}}));
  EXPECT_EQ(pdf_.runs, 0);
  EXPECT_EQ(readFile(markerOf(asset)), "2");
}

// Text that is no number counts as no earlier attempt, so the PDF is parsed.
TEST_F(CrashGuardTest, MarkerThatIsNoNumberCountsNothing) {
  const Stored asset = store("%PDF one");
  writeFile(markerOf(asset), "two");
  EXPECT_EQ(extract("a.pdf", asset, guard()).status, "ready");
  EXPECT_EQ(pdf_.runs, 1);
}

// Three assets with unfinished parses stop PDFs that have no marker yet. The refused one gets no
// marker of its own, or each refusal would add to the count.
TEST_F(CrashGuardTest, ThreeUnfinishedMarkersBlockANewPdfButNotAnOldOne) {
  for (const char* other : {"a", "b", "c"})
    writeFile(guard() + "/" + std::string(64, *other) + ".v3", "1");
  writeFile(guard() + "/" + std::string(64, 'd') + ".v2", "1");  // another version's marker
  const Stored fresh = store("%PDF fresh");
  EXPECT_EQ(extract("a.pdf", fresh, guard()).status, "too_large");
  EXPECT_EQ(pdf_.runs, 0);
  EXPECT_FALSE(fs::exists(markerOf(fresh)));

  // This PDF already has a marker, so only its own count of 1 matters: it is parsed although four
  // current markers now lie in the folder.
  const Stored old = store("%PDF old");
  writeFile(markerOf(old), "1");
  EXPECT_EQ(extract("b.pdf", old, guard()).status, "ready");
  EXPECT_EQ(pdf_.runs, 1);
}

// Together with the test above, this fixes the limit: two markers let a new PDF through, three do
// not.
TEST_F(CrashGuardTest, TwoUnfinishedMarkersLetANewPdfThrough) {
  for (const char* other : {"a", "b"})
    writeFile(guard() + "/" + std::string(64, *other) + ".v3", "1");
  fs::create_directory(guard() + "/" + std::string(64, 'c') + ".v3");  // a folder is no marker
  EXPECT_EQ(extract("a.pdf", store("%PDF"), guard()).status, "ready");
}

TEST_F(CrashGuardTest, WithoutAGuardFolderPdfsAreParsedUnguarded) {
  writeFile(scratch_ / "elsewhere/" + std::string(64, 'a') + ".v3", "9");
  const Stored asset = store("%PDF");
  EXPECT_EQ(extract("a.pdf", asset).status, "ready");
  // Parsing without a guard must not create the folder either.
  EXPECT_FALSE(fs::exists(guard()));
}

// The first crash leaves "1", the second "2", and the third call is refused before the program
// starts, hence two runs for three calls. A crash is reported as "invalid", the refusal as
// "too_large".
TEST_F(CrashGuardTest, CrashingProgramLeavesItsMarkerUntilThePdfIsRefused) {
  const Stored asset = store("%PDF crash");
  pdf_.finishes = false;
  EXPECT_EQ(extract("a.pdf", asset, guard()).status, "invalid");
  EXPECT_EQ(readFile(markerOf(asset)), "1");
  EXPECT_EQ(extract("a.pdf", asset, guard()).status, "invalid");
  EXPECT_EQ(readFile(markerOf(asset)), "2");
  EXPECT_EQ(extract("a.pdf", asset, guard()).status, "too_large");
  EXPECT_EQ(pdf_.runs, 2);
}

TEST_F(CrashGuardTest, TwoIndexersDoNotCountEachOthersParse) {
  // Two markers are left: a parse running elsewhere would be the third.
  for (const char* other : {"a", "b"})
    writeFile(guard() + "/" + std::string(64, *other) + ".v3", "1");
  const Stored first = store("%PDF first");
  const Stored second = store("%PDF second");
  // A program of its own keeps the second parse from calling onRun again and lets its runs be
  // counted apart.
  FakePdfProgram otherProgram;
  AssetText secondResult;
  std::thread otherIndexer;
  // Starts the second indexer while the first marker is on disk. Counted with the two left over,
  // that marker would make three and the second PDF would come back "too_large".
  pdf_.onRun = [&] {
    otherIndexer = std::thread([&] {
      secondResult = extractTextAsset(ExtractionTools{*files_, otherProgram}, vault(), second.hash,
                                      second.length, "b.pdf", guard());
    });
    // Give the other indexer every chance to run while this parse is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  EXPECT_EQ(extract("a.pdf", first, guard()).status, "ready");
  // Joined only after the first extraction has returned: joining inside onRun would hang if the
  // second indexer waits for the first parse to end.
  otherIndexer.join();
  EXPECT_EQ(secondResult.status, "ready");
  EXPECT_EQ(otherProgram.runs, 1);
}

// Of the four entries only x.v3 counts: the .next and .lock files have other endings, and y.v3 is
// a symbolic link. An empty and an absent folder both give 0.
TEST_F(CrashGuardTest, MarkersAreCountedByName) {
  fs::create_directories(guard());
  EXPECT_EQ(extraction_guard::unfinishedMarkers(*files_, guard()), 0u);
  writeFile(guard() + "/x.v3", "1");
  writeFile(guard() + "/x.v3.next", "1");
  writeFile(guard() + "/parse.lock", "");
  fs::create_symlink(guard() + "/x.v3", guard() + "/y.v3");
  EXPECT_EQ(extraction_guard::unfinishedMarkers(*files_, guard()), 1u);
  EXPECT_EQ(extraction_guard::unfinishedMarkers(*files_, scratch_ / "none"), 0u);
}

}  // namespace
}  // namespace vardle::asset_text
