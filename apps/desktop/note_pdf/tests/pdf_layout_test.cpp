#include "note_pdf/note_pdf_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf_test_support.h"

namespace {

using namespace qavro::note_pdf;
using namespace qavro::note_pdf::testing;
using namespace qavro::document_formats::fixtures;

[[maybe_unused]] auto* const kPdfUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);

constexpr std::int64_t kCreated = 1'700'000'000'000'000;

TEST(PdfLayout, AShortNoteReadsBackWithItsFooter) {
  QAVRO_REQUIRE_PROGRAM("/usr/bin/pdftotext");
  const Json data =
      noteOf("Bericht", {"a", "b"}, {said("a", "paragraph", "Erster Absatz"), said("b", "heading", "Kopf")});
  const OutsideFile file("a.pdf", documentToPdf(data, {}, systemFaces(), kA4, PdfLabels{}, {}, kCreated));
  const std::string text = pdfText(file.path());
  EXPECT_NE(text.find("Erster Absatz"), std::string::npos) << text;
  EXPECT_NE(text.find("Seite 1 von 1"), std::string::npos) << text;
}

}  // namespace
