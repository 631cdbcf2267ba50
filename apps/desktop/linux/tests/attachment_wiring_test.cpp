// The plain rules of attachments: which dropped names are image imports,
// where the text preview stops, and the pages the PDF program draws.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <string>

#include "desktop_host/attachment_text_wiring.h"
#include "desktop_host/attachment_wiring.h"
#include "hand_written_pdf.h"

namespace qavro::host {
namespace {

TEST(AttachmentRules, ImageImportsGoByTheLastExtensionInAnyCase) {
  // "/a/x.png.txt" is no image and "/a/x.txt.gif" is one, because only the last extension counts.
  // "/a.png/notes" has its dot in a folder name, and "/a/x." ends in an empty extension, so both
  // stay attachments.
  const std::pair<const char*, bool> cases[] = {
      {"/a/photo.png", true}, {"/a/photo.BMP", true},        {"/a/x.JpEg", true},    {"/a/x.webp", true},
      {"/a/notes", false},    {"/a/x.png.txt", false},       {"/a/x.txt.gif", true}, {"/a.png/notes", false},
      {"/a/x.", false},       {"C:\\\\pics\\\\y.gif", true},
  };
  for (const auto& [path, image] : cases)
    EXPECT_EQ(AttachmentWiring::imageByName(path), image) << path;
}

TEST(AttachmentRules, ABlockKeepsTheLastComponentAsWellFormedText) {
  EXPECT_EQ(AttachmentWiring::nameOfPath("/home/a/Bericht.pdf"), "Bericht.pdf");
  EXPECT_EQ(AttachmentWiring::nameOfPath("C:\\Users\\a\\x.txt"), "x.txt");
  // The line break is valid text and stays in the name as it is.
  EXPECT_EQ(AttachmentWiring::nameOfPath("/a/line\nbreak.txt"), "line\nbreak.txt");
  // 0xFF and 0xFE can't occur in UTF-8. Each bad byte gets its own U+FFFD (EF BF BD), so two bytes
  // become two replacement characters.
  EXPECT_EQ(AttachmentWiring::nameOfPath("/a/bad\xff\xfe.txt"), "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  EXPECT_EQ(AttachmentWiring::nameOfPath("/a/.."), "..");
}

TEST(AttachmentRules, ThePreviewShowsAtMostOneHundredThousandCodePoints) {
  const std::string exact(kPreviewCodePoints, 'a');
  // The second half of the pair tells whether text was cut off. A text of exactly the limit is
  // whole, and one more letter sets the flag.
  EXPECT_EQ(previewedText(exact), std::pair(exact, false));
  EXPECT_EQ(previewedText(exact + "b"), std::pair(exact, true));
  // Code points, not bytes: "ä" is two bytes and one point.
  std::string umlauts;
  for (std::size_t i = 0; i < kPreviewCodePoints; ++i)
    umlauts += "\xC3\xA4";
  // The four-byte emoji is one code point past the limit, so it's dropped whole.
  EXPECT_EQ(previewedText(umlauts + "\xF0\x9F\x98\x80"), std::pair(umlauts, true));
  EXPECT_EQ(previewedText(""), std::pair(std::string(), false));
}

TEST(AttachmentRules, ThePdfProgramDrawsTheAskedPagesAndRefusesADamagedFile) {
  const std::string folder =
      QFileInfo(QString::fromUtf8(QAVRO_PDF_TEXT_PROGRAM)).absolutePath().toStdString();
  const std::string pdf = testing_pdf::pdfOf({"eins", "zwei", "drei"});
  // Asks for up to eight pages from page 2 on. The document ends at page 3, so two come back and
  // the missing six are no error.
  const auto pages = drawPdfPages(folder, pdf, 2, 8);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);  // pages 2 and 3
  for (const std::string& png : *pages) {
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()),
                                     "PNG"));
    EXPECT_EQ(picture.width(), 800);
  }
  EXPECT_FALSE(drawPdfPages(folder, "%PDF-1.4\nbroken", 1, 1));
  // A folder without the program gives the same empty result as a damaged file.
  EXPECT_FALSE(drawPdfPages("/nonexistent", pdf, 1, 1));
}

}  // namespace
}  // namespace qavro::host
