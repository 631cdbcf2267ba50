// The real PDF program over PDFs written by hand, and stand-ins for a PDF
// program that crashes or hangs, through the attachment text of the index.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_host/attachment_text_wiring.h"
#include "hand_written_pdf.h"
#include "vardle_domain/digest.h"
#include "vardle_index/asset_text.h"
#include "vardle_index/extraction_guard.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::host {
namespace {

namespace fs = std::filesystem;
using qavro::testing_pdf::pdfOf;

// Runs PDF text extraction through a separate program, first directly on small PDFs built in
// memory, then as the text of an attachment in a scratch vault. The direct cases compare the whole
// layer, status and pages together. The attachment tests also watch a marker file kept per content
// hash: a run that crashes or hangs leaves it behind with a count, a run that returns removes it,
// and a count of two blocks further attempts. Their order of runs within a test therefore matters.
vardle::bridge::ProcessCommand realProgram() {
  return pdfTextCommand(fs::path(QAVRO_PDF_TEXT_PROGRAM).parent_path().string());
}

vardle::pdf_text::PdfTextLayer layerOf(const std::string& pdf) {
  ProcessPdfTextProgram program(realProgram());
  return vardle::pdf_text::extractPdfText(pdf, program);
}

// The PDF is a function, so each document is built only when its case runs.
struct PdfCase {
  const char* name;
  std::function<std::string()> pdf;
  vardle::pdf_text::PdfTextLayer layer;
};
// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const PdfCase& c, std::ostream* out) { *out << c.name; }

// One page with text is enough for "ready", and blank pages keep their place as empty strings. If
// every page is blank, the status is "no_text_layer", still with one entry per page. The last two
// cases mark the limit: 512 pages are read, while 513 give "too_many_pages" and no pages at all.
const PdfCase kPdfCases[] = {
    {"TwoPages",
     [] {
       return pdfOf({"Hello PDF", "Second (page)"});
     },
     {"ready", {"Hello PDF", "Second (page)"}}},
    {"BlankAndText",
     [] {
       return pdfOf({"", "Only here"});
     },
     {"ready", {"", "Only here"}}},
    {"AllBlank",
     [] {
       return pdfOf({"", ""});
     },
     {"no_text_layer", {"", ""}}},
    {"Password", [] { return pdfOf({"Secret"}, "user"); }, {"password_protected", {}}},
    {"Garbage", [] { return std::string("this is no PDF at all\n"); }, {"invalid", {}}},
    {"Pages512",
     [] { return pdfOf(std::vector<std::string>(512, "")); },
     {"no_text_layer", std::vector<std::string>(512)}},
    {"Pages513", [] { return pdfOf(std::vector<std::string>(513, "p")); }, {"too_many_pages", {}}},
};

class RealPdfProgram : public testing::TestWithParam<PdfCase> {};

TEST_P(RealPdfProgram, GivesThePagesOrItsStatus) { EXPECT_EQ(layerOf(GetParam().pdf()), GetParam().layer); }

INSTANTIATE_TEST_SUITE_P(HandWritten, RealPdfProgram, testing::ValuesIn(kPdfCases),
                         [](const testing::TestParamInfo<PdfCase>& info) {
                           return std::string(info.param.name);
                         });

// A vault with one PDF attachment and the guard folder of its index.
class PdfAttachment : public testing::Test {
 protected:
  // The asset lies under the SHA-256 of its content, so the hash must be taken before the path can
  // be built. The temporary stream closes at the end of its statement, so the file is complete
  // before a test reads it.
  PdfAttachment() {
    hash_ = vardle::digest::sha256Hex(pdf_);
    const std::string path = vardle::vault_asset::assetFile(vault(), hash_);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << pdf_;
  }

  std::string vault() const { return scratch_ / "vault"; }
  std::string guard() const { return scratch_ / "index/extraction-guard"; }
  std::string marker() const { return vardle::extraction_guard::markerFile(guard(), hash_); }
  // Gives an empty string if there is no marker.
  std::string markerText() const {
    std::ifstream in(marker());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the whole attachment path with the given program. The upper-case ending of the name must
  // still count as a PDF.
  vardle::asset_text::AssetText extract(vardle::bridge::ProcessCommand command) {
    ProcessPdfTextProgram program(std::move(command));
    return vardle::asset_text::extractTextAsset({*vardle::FileSystem::posix(), program}, vault(), hash_,
                                                static_cast<std::int64_t>(pdf_.size()), "Paper.PDF", guard());
  }

  vardle::testkit::ScratchDirectory scratch_;
  std::string pdf_ = pdfOf({"Attached text"});
  std::string hash_;
};

TEST_F(PdfAttachment, RealProgramGivesTheTextAndLeavesNoMarker) {
  const vardle::asset_text::AssetText text = extract(realProgram());
  EXPECT_EQ(text, (vardle::asset_text::AssetText{"ready", "Attached text", {"Attached text"}}));
  EXPECT_FALSE(fs::exists(marker()));
}

// The first crash leaves "1", the second "2". The third run uses the working program on the same
// intact PDF and is still refused, because the count belongs to the content and not to the
// program.
TEST_F(PdfAttachment, ProgramThatCrashesMidParseLeavesItsMarker) {
  const vardle::bridge::ProcessCommand crashing{QAVRO_PDF_CRASH_STANDIN, {}};
  EXPECT_EQ(extract(crashing).status, "invalid");
  EXPECT_EQ(markerText(), "1");
  EXPECT_EQ(extract(crashing).status, "invalid");
  EXPECT_EQ(markerText(), "2");
  EXPECT_EQ(extract(realProgram()).status, "too_large");  // refused now, whatever the program
}

TEST_F(PdfAttachment, ProgramThatHangsIsStoppedAtItsTimeLimit) {
  vardle::bridge::ProcessCommand hanging{"/bin/sleep", {"60"}};
  // The program would sleep for 60 s; the limit ends it after 200 ms, and that counts as an
  // unfinished run just like a crash.
  hanging.limits.time = std::chrono::milliseconds(200);
  EXPECT_EQ(extract(hanging).status, "invalid");
  EXPECT_EQ(markerText(), "1");
  // A later run that returns clears it.
  EXPECT_EQ(extract(realProgram()).status, "ready");
  EXPECT_FALSE(fs::exists(marker()));
}

// Neither a missing file nor a relative path gives a running program; both end as "invalid"
// instead of throwing.
TEST_F(PdfAttachment, ProgramThatCannotStartDidNotFinish) {
  EXPECT_EQ(extract(vardle::bridge::ProcessCommand{scratch_ / "no-such-program", {}}).status, "invalid");
  EXPECT_EQ(extract(vardle::bridge::ProcessCommand{"relative/program", {}}).status, "invalid");
}

}  // namespace
}  // namespace qavro::host
