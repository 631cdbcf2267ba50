/*
 * Tests the PDF export end to end in a scratch vault and output folder, then the helpers for
 * fonts, code points, image limits, paper size and file stems on their own. In the fixture,
 * stored() puts an asset into the vault, image() builds a block that refers to it and exported()
 * runs the export through a file system that counts reads and a locator that records fallbacks;
 * the tests then inspect those records and the folder. The clock is fixed, so two exports can be
 * compared byte for byte. Several tests depend on installed fonts and on the programs pdftotext
 * and pdffonts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "note_pdf/note_pdf.h"
#include "pdf_test_support.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/new_file.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace {

using namespace qavro::note_pdf;
using namespace qavro::note_pdf::testing;
using namespace qavro::document_formats::fixtures;
namespace fs = std::filesystem;

// Counts the reads of each path and tells a fixed time.
class CountingFiles final : public vardle::testkit::ForwardingFileSystem {
 public:
  // Counted before forwarding, so a read that fails counts too. The key is the path as spelled, so
  // readsOf() needs the same spelling the exporter used.
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    ++reads[path];
    return ForwardingFileSystem::readRegularFile(path, maxBytes);
  }
  std::int64_t currentTimeMicros() override { return 1'700'000'000'000'000; }
  int readsOf(const std::string& path) const {
    const auto found = reads.find(path);
    return found == reads.end() ? 0 : found->second;
  }
  std::map<std::string, int> reads;
};

// The system's faces, with the paths it handed out remembered.
class RecordingLocator final : public FontLocator {
 public:
  std::vector<std::string> facePaths(FontFace face) override { return system_->facePaths(face); }
  // `fallbacks` stays empty until the exporter asks for them, which lets a test tell that they
  // were never looked up.
  std::vector<std::string> fallbackPaths() override {
    fallbacks = system_->fallbackPaths();
    return fallbacks;
  }
  std::vector<std::string> fallbacks;

 private:
  std::shared_ptr<FontLocator> system_ = systemFontLocator();
};

class NotePdfExport : public ::testing::Test {
 protected:
  // Creates the output folder but not the vault; stored() makes the vault's folders when a test
  // needs an asset.
  NotePdfExport() { fs::create_directories(target()); }

  std::string vault() const { return scratch_ / "vault"; }
  std::string target() const { return scratch_ / "out"; }

  // The digest of the bytes decides the path, so storing equal bytes twice ends in one file.
  std::string stored(const std::string& bytes) {
    const std::string hash = vardle::digest::sha256Hex(bytes);
    const std::string path = vardle::vault_asset::assetFile(vault(), hash);
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the hash is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return hash;
  }

  // Hash and length are passed separately from the stored bytes so that a test can state a wrong
  // one.
  static BlockSpec image(const std::string& id, const std::string& hash, std::int64_t length) {
    return BlockSpec{id,
                     "image",
                     {},
                     {},
                     Json::object({{"asset", Json::object({{"hash", Json(hash)},
                                                           {"length", Json(static_cast<long long>(length))},
                                                           {"name", Json("bild.png")}})}})};
  }

  std::string exported(const Json& data, const std::string& stem = "Bericht") {
    return exportNotePdf(files_, locator_,
                         {.vaultDirectory = vault(), .data = data, .stem = stem, .targetFolder = target()});
  }

  std::vector<std::string> namesInTarget() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target()))
      names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  vardle::testkit::ScratchDirectory scratch_;
  CountingFiles files_;
  RecordingLocator locator_;
};

TEST_F(NotePdfExport, WritesUnderTheFirstFreeNameAndADanglingLinkCountsAsTaken) {
  const Json data = noteOf("Bericht", {"p"}, {said("p", "paragraph", "Text")});
  std::ofstream(target() + "/Bericht (2).pdf") << "alt";
  // fs::exists follows links and would report this one as absent, so the export reaches "(3)" only
  // if it looks at the link itself. "(2)" is taken by an ordinary file, whose content must
  // survive.
  fs::create_symlink(scratch_ / "nirgends", target() + "/Bericht.pdf");
  EXPECT_EQ(exported(data), target() + "/Bericht (3).pdf");
  EXPECT_EQ(readFile(target() + "/Bericht (2).pdf"), "alt");
  EXPECT_TRUE(readFile(target() + "/Bericht (3).pdf").starts_with("%PDF-"));
  // The same note at the same time: the same bytes.
  EXPECT_EQ(readFile(exported(data)), readFile(target() + "/Bericht (3).pdf"));
}

TEST_F(NotePdfExport, EachPictureIsReadOnceAndUnreachableOnesNotAtAll) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdftotext");
  const std::string picture = pictureBytes(30, 20);
  const std::string hash = stored(picture);
  const std::string damaged = stored("x");
  // Blocks "a" and "b" share one hash, hence the single read expected. "lost" is not among the
  // listed ids; its stated length of 99 for a one-byte file would make the export fail if the
  // asset were checked.
  const Json data =
      noteOf("Bilder", {"a", "b"},
             {image("a", hash, static_cast<std::int64_t>(picture.size())),
              image("b", hash, static_cast<std::int64_t>(picture.size())), image("lost", damaged, 99)});
  const std::string written = exported(data);
  EXPECT_EQ(files_.readsOf(vardle::vault_asset::assetFile(vault(), hash)), 1);
  EXPECT_EQ(files_.readsOf(vardle::vault_asset::assetFile(vault(), damaged)), 0);
  EXPECT_EQ(pdfText(written).find("[Bild"), std::string::npos) << "both pictures shown";
}

TEST_F(NotePdfExport, ADamagedOrMissingAssetWritesNothing) {
  const std::string picture = pictureBytes(30, 20);
  const std::string hash = stored(picture);
  struct Case {
    const char* name;
    BlockSpec block;
    const char* error;
  };
  // The first case states 5 bytes for a picture that is stored, the second uses a well-formed hash
  // of 64 digits with no file behind it, and the third a malformed hash, which is reported with a
  // message of its own.
  for (const Case& c :
       {Case{"other length", image("a", hash, 5), "Eine Datei der Notiz ist beschädigt"},
        Case{"missing", image("a", std::string(64, 'f'), 5), "Eine Datei der Notiz ist beschädigt"},
        Case{"bad hash", image("a", "ABC", 5), "Invalid asset hash"}}) {
    try {
      exported(noteOf("Kaputt", {"a"}, {c.block}));
      // Reached only when the export returns normally. The catch takes FormatError alone, so
      // another kind of exception fails the test as well.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const vardle::FormatError& error) {
      EXPECT_STREQ(error.what(), c.error) << c.name;
    }
    // Checked inside the loop, so a leftover is reported with the case that caused it.
    EXPECT_TRUE(namesInTarget().empty()) << c.name;
  }
}

TEST_F(NotePdfExport, AFolderThatCannotBeWrittenFailsAndLeavesNothing) {
  // A file where the folder should be: nothing can be created below it
  // (for root as well, whom permissions do not stop).
  std::ofstream(target() + "/Datei") << "x";
  EXPECT_THROW(exportNotePdf(files_, locator_,
                             {.vaultDirectory = vault(),
                              .data = noteOf("X", {}, {}),
                              .stem = "X",
                              .targetFolder = target() + "/Datei"}),
               vardle::FileSystemError);
  // The file the test put there is the sole entry, so no partial file was left beside it.
  EXPECT_EQ(namesInTarget(), std::vector<std::string>{"Datei"});
}

// Another writer takes the chosen name while the bytes are written.
class RacedFiles final : public vardle::testkit::ForwardingFileSystem {
 public:
  explicit RacedFiles(std::string taken) : taken_(std::move(taken)) {}
  std::unique_ptr<vardle::NewFile> createNew(const std::string& path) override {
    // The exporter writes to a partial file under another name first. Creating that file is the
    // moment the foreign one appears: after the name was found free and before the finished bytes
    // are moved to it.
    if (path != taken_) std::ofstream(taken_) << "fremd";
    return ForwardingFileSystem::createNew(path);
  }

 private:
  std::string taken_;
};

TEST_F(NotePdfExport, ANameTakenMeanwhileIsNeverReplaced) {
  RacedFiles raced(target() + "/Bericht.pdf");
  // Caught by hand rather than with EXPECT_THROW because the message matters: it must say that the
  // target appeared, not report some other file error.
  try {
    exportNotePdf(raced, locator_,
                  {.vaultDirectory = vault(),
                   .data = noteOf("X", {}, {}),
                   .stem = "Bericht",
                   .targetFolder = target()});
    FAIL() << "no failure";
  } catch (const vardle::FileSystemError& error) {
    EXPECT_STREQ(error.what(), vardle::new_file::kTargetAppeared);
  }
  // The content shows that the foreign file was not overwritten, the listing that the exporter
  // removed its own partial file.
  EXPECT_EQ(readFile(target() + "/Bericht.pdf"), "fremd");
  EXPECT_EQ(namesInTarget(), std::vector<std::string>{"Bericht.pdf"}) << "the partial file is gone";
}

TEST_F(NotePdfExport, ATargetFolderRemovedMeanwhileFails) {
  // The fixture's constructor made the folder, so it has to be removed here. The export must fail
  // and must not create it again.
  fs::remove_all(target());
  EXPECT_THROW(exported(noteOf("X", {}, {})), vardle::FileSystemError);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(NotePdfExport, TheFallbackFacesAreReadOnlyWhenTheRegularOneMissesACharacter) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdffonts");
  // Latin text and the signs of lists and tasks: the regular face holds them all.
  exported(noteOf("Grüße", {"b"}, {said("b", "bullet_item", "Äpfel → Birnen · € – “ok”")}));
  // Must come before the second export: the recorder is not reset between the two, so a later
  // check could not tell which one asked.
  EXPECT_TRUE(locator_.fallbacks.empty()) << "the fallback faces were not even looked up";
  // A web card's arrow "↗" lies outside it: the layout's own signs count.
  const Json card =
      noteOf("Karte", {"w"},
             {BlockSpec{"w", "web_card", {}, {}, Json::object({{"url", Json("https://example.org")}})}});
  const std::string written = exported(card, "Karte");
  // An assertion that stops the test, since front() on an empty vector below would be undefined.
  ASSERT_FALSE(locator_.fallbacks.empty());
  EXPECT_EQ(files_.readsOf(locator_.fallbacks.front()), 1);
  // pdffonts lists PostScript names, which have no spaces, hence "DejaVuSans" for the family
  // "DejaVu Sans".
  EXPECT_NE(outputOf("/usr/bin/pdffonts '" + written + "'").find("DejaVuSans"), std::string::npos);
}

TEST(PdfFonts, CoverageLooksAtPrintingCharactersOnly) {
  auto locator = systemFontLocator();
  const std::optional<std::string> regular =
      _readFont(*vardle::FileSystem::posix(), locator->facePaths(FontFace::regular));
  ASSERT_TRUE(regular.has_value()) << "Liberation Sans is installed with the program";
  EXPECT_FALSE(fontMissesAny(*regular, {U'A', U'ß', U'€', U'→'}));
  // Tab, newline, space and 0x1F (31) all lie below 33, the first code point fontMissesAny looks
  // up, so they do not count as missing.
  EXPECT_FALSE(fontMissesAny(*regular, {U'\t', U'\n', U' ', 0x1F}));
  EXPECT_TRUE(fontMissesAny(*regular, {U'A', U'漢'}));
  EXPECT_TRUE(fontMissesAny(*regular, {U'↗'}));
  // Bytes that are no font must throw rather than count as a font lacking every character.
  EXPECT_THROW(fontMissesAny("keine Schrift", {U'A'}), vardle::FormatError);
  EXPECT_EQ(fontFamilyName(*regular), "Liberation Sans");
  EXPECT_THROW(fontFamilyName("keine Schrift"), vardle::FormatError);
  // The faces are the metric twins of the design's, each in its own style.
  for (const FontFace face : {FontFace::regular, FontFace::bold, FontFace::italic, FontFace::boldItalic,
                              FontFace::mono, FontFace::monoBold}) {
    const std::vector<std::string> paths = locator->facePaths(face);
    ASSERT_FALSE(paths.empty());
    // Holds when the Liberation families are installed, as they stand first in both family lists.
    EXPECT_NE(paths.front().find("Liberation"), std::string::npos) << paths.front();
  }
  // An unreadable first path is passed over, so the bytes equal those read from the bold face
  // directly.
  EXPECT_EQ(
      _readFont(*vardle::FileSystem::posix(), {"/nirgends.ttf", locator->facePaths(FontFace::bold).front()}),
      _readFont(*vardle::FileSystem::posix(), locator->facePaths(FontFace::bold)));
  // One path does not exist and the other is a directory. With nothing readable the answer is
  // nullopt, not an exception.
  EXPECT_EQ(_readFont(*vardle::FileSystem::posix(), {"/nirgends.ttf", "/"}), std::nullopt);
  // A face reached through a link, as font packages install them.
  const vardle::testkit::ScratchDirectory scratch;
  fs::create_symlink(locator->facePaths(FontFace::bold).front(), scratch / "Verweis.ttf");
  EXPECT_EQ(_readFont(*vardle::FileSystem::posix(), {scratch / "Verweis.ttf"}),
            _readFont(*vardle::FileSystem::posix(), locator->facePaths(FontFace::bold)));
}

TEST(PdfFonts, TheCodePointsComeFromEveryTextTheDocumentShows) {
  // Each place that holds text gets a letter of its own, so a forgotten one shows up as a missing
  // letter. The block is not in the list of ids, yet its text is expected to count.
  const Json data = noteOf(
      "Aß", {},
      {BlockSpec{"x",
                 "paragraph",
                 {textRunOf("b"),
                  Json::object({{"kind", "reference"}, {"label", Json("c")}, {"fallbackLabel", Json("d")}})},
                 {},
                 Json::object({{"alt", Json("e")}, {"asset", Json::object({{"name", Json("f")}})}})}});
  // "g" comes from the value of the extra entry. Its key "id", the block's id "x" and its kind
  // "paragraph" add nothing; otherwise "i", "x" or "p" would be in the set.
  EXPECT_EQ(pdfCodePoints(data, {{"id", "g"}}), (CodePoints{U'A', U'ß', U'b', U'c', U'd', U'e', U'f', U'g'}));
}

TEST(PdfImageLimits, SidesAndPixelsAreBoundedByTheHeaderAlone) {
  const auto png = [](std::uint32_t width, std::uint32_t height) {
    // The length 16 is explicit because the literal contains zero bytes: 8 for the signature, 4
    // for the chunk length and 4 for "IHDR".
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores each side as four bytes, highest first: 16384 is 0x4000 and becomes 00 00 40 00.
    for (const std::uint32_t side : {width, height})
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((side >> shift) & 0xFF);
    // The data ends after these five header fields, at 29 bytes, with no checksum and no pixels,
    // so the verdict can rest on nothing but the header.
    return bytes + std::string("\x08\x06\0\0\0", 5);
  };
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool within;
  };
  // 16384 x 6103 is 99,991,552 pixels and passes, 16384 x 6104 is 100,007,936 and does not, so the
  // pixel bound lies between them. 16385 x 1 has few pixels and fails on its side alone; a side of
  // zero fails too.
  for (const Case& c :
       {Case{1, 1, true}, Case{16384, 6103, true}, Case{16384, 6104, false}, Case{16385, 1, false},
        Case{30000, 10, false}, Case{0, 5, false}, Case{2000, 1000, true}})
    EXPECT_EQ(pdfImageWithinLimits(png(c.width, c.height)), c.within) << c.width << " x " << c.height;
  // Empty input and a cut-off header of another format are refused without an exception.
  EXPECT_FALSE(pdfImageWithinLimits(""));
  EXPECT_FALSE(pdfImageWithinLimits("GIF8"));
}

TEST(PdfPaper, LetterWhereTheLocaleNamesItsCountries) {
  struct Case {
    const char* locale;
    bool letter;
  };
  // "en" names no country and gives false. "es-mx" requires that a hyphen and small letters are
  // accepted, and "fil_PH.UTF-8" that the country is found after a three-letter language and
  // before an encoding.
  for (const Case& c :
       {Case{"en_US", true}, Case{"de_DE.UTF-8", false}, Case{"en", false}, Case{"es-mx", true},
        Case{"fr_CA", true}, Case{"fil_PH.UTF-8", true}, Case{"C", false}, Case{"", false}})
    EXPECT_EQ(letterPaper(c.locale), c.letter) << c.locale;
}

TEST(PdfStem, TheTitleMadeSafeWithoutFinalDots) {
  struct Case {
    const char* title;
    const char* stem;
  };
  // A blank title takes the fallback "Notiz", but one of dots alone becomes "Anhang". In "a/b: c"
  // the slash and the colon each turn into "_" while the space stays.
  for (const Case& c : {Case{"Bericht", "Bericht"}, Case{"  ", "Notiz"}, Case{"Ende...", "Ende"},
                        Case{"a/b: c", "a_b_ c"}, Case{"...", "Anhang"}})
    EXPECT_EQ(pdfStem(noteOf(c.title, {}, {}), "Notiz"), c.stem) << c.title;
  // A long title keeps its start; without an extension to keep, its full
  // stops become "_" so the stem does not end in a false one.
  const std::string words = "Version 1.2 des Plans " + std::string(130, 'x');
  // The start up to the first "x" has 22 characters, so 98 of the 130 remain and the stem is cut
  // at 120.
  EXPECT_EQ(pdfStem(noteOf(words, {}, {}), "Notiz"), "Version 1_2 des Plans " + std::string(98, 'x'));
  std::string cjk;
  for (int i = 0; i < 90; ++i)
    cjk += "\xE6\x97\xA5";
  // Each character takes three bytes in UTF-8, so the 66 kept make 198 bytes, well short of 120
  // characters: here the size in bytes sets the limit. The cut must fall between characters, not
  // inside one.
  EXPECT_EQ(pdfStem(noteOf(cjk, {}, {}), "Notiz"), cjk.substr(0, 3 * 66));
}

}  // namespace
