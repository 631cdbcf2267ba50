#include "document_formats/attachment_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "document_formats/export_file_names.h"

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
  };
  for (const SafeNameCase& c : cases)
    EXPECT_EQ(safeAttachmentFileName(c.name), c.safe) << c.name;
}

TEST(AttachmentPolicy, ALongNameIsCutWithinTheBoundsAndKeepsItsExtension) {
  const std::string stem(300, 'x');
  const std::string safe = safeAttachmentFileName(stem + ".pdf");
  EXPECT_EQ(safe.size(), 120u);
  EXPECT_TRUE(safe.ends_with(".pdf"));
  EXPECT_TRUE(qavro::document_formats::fitsNameBounds(safe));
  EXPECT_EQ(safeAttachmentFileName(std::string(120, 'y')), std::string(120, 'y'));
  // Bytes that are not UTF-8 never reach a file name.
  const std::string broken = safeAttachmentFileName("bad\xff\xfe.txt");
  EXPECT_EQ(broken, "bad__.txt");
}

TEST(AttachmentPolicy, OnlyKnownDocumentImageAudioAndVideoKindsOpenWithoutConfirmation) {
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
  };
  for (const ConfirmationCase& c : cases)
    EXPECT_EQ(attachmentNeedsConfirmation(c.name), c.needsConfirmation) << "'" << c.name << "'";
  EXPECT_FALSE(isExecutableAttachment("a.docx"));
  EXPECT_TRUE(isExecutableAttachment("a.docm"));
}
