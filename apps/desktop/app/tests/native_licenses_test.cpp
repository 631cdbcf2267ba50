/*
 * Tests the licence notices at two levels: the parser with JSON text given directly, and the page
 * with a file. For the page, write() creates the file, registerNativeLicenses() makes its path
 * known, and buildLicensePage() shows the content. The registered path is shared state, so each
 * registration replaces the one before and has to come before the page is built.
 */
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "desktop_app/native_licenses.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_domain/errors.h"

namespace qavro::app {
namespace {

// Turns the type error into its message for easy comparison. Other exceptions pass through and
// fail the test.
std::string typeErrorOf(std::string_view json) {
  try {
    parseNativeLicenses(json);
  } catch (const vardle::TypeError& error) {
    return error.what();
  }
  return "no error";
}

TEST(NativeLicenses, ParseTheNoticesInOrderAndRefuseWrongTypes) {
  const auto notices = parseNativeLicenses(
      R"([{"packages": ["Qt"], "text": "LGPL", "libraries": ["libQt6Core.so.6"]},
          {"packages": ["zlib", "minizip"], "text": "zlib licence"}])");
  ASSERT_EQ(notices.size(), 2u);
  // The "libraries" entry of the input does not show up in the parsed notice.
  EXPECT_EQ(notices[0], (NativeLicense{{"Qt"}, "LGPL"}));
  EXPECT_EQ(notices[1], (NativeLicense{{"zlib", "minizip"}, "zlib licence"}));

  EXPECT_EQ(typeErrorOf(R"({"packages": []})"), "Licence notices are not a list");
  // The number in the message is the zero-based position: the first notice is good, the 3 after it
  // is notice 1.
  EXPECT_EQ(typeErrorOf(R"([{"packages": ["a"], "text": "t"}, 3])"), "Licence notice 1 is malformed");
  EXPECT_EQ(typeErrorOf(R"([{"packages": "a", "text": "t"}])"), "Licence notice 0 is malformed");
  EXPECT_EQ(typeErrorOf(R"([{"packages": [1], "text": "t"}])"), "Licence notice 0 is malformed");
  EXPECT_EQ(typeErrorOf(R"([{"packages": ["a"]}])"), "Licence notice 0 is malformed");
  // Text that is not JSON at all raises a different error type from JSON of the wrong shape.
  EXPECT_THROW(parseNativeLicenses("[{"), vardle::FormatError);
}

class LicensePageTest : public ui::testing::UiTest {
 protected:
  // The file name is the same each time, so a second call overwrites the first content. The file
  // is closed when the function returns, so a reader finds all of it.
  std::string write(const QByteArray& content) {
    const QString path = folder_.filePath("native.json");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path.toStdString();
  }
  QTemporaryDir folder_;
};

TEST_F(LicensePageTest, ListsEveryNoticeOrSaysThatLoadingFailed) {
  registerNativeLicenses(write(
      R"([{"packages": ["Qt"], "text": "LGPL"}, {"packages": ["ICU", "ICU data"], "text": "Unicode"}])"));
  std::unique_ptr<QWidget> page(buildLicensePage(&window()));
  auto* first = page->findChild<QLabel*>("license-package-0");
  auto* second = page->findChild<QLabel*>("license-package-1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->text(), "Qt");
  // Labels are numbered from 0 in the order of the notices, and the packages of one notice are
  // joined with a comma.
  EXPECT_EQ(second->text(), "ICU, ICU data");
  EXPECT_EQ(page->findChild<QLabel*>("license-failure"), nullptr);

  // A damaged file reaches only the page.
  registerNativeLicenses(write(R"([{"packages": ["Qt"]}])"));
  // The new page is built before reset() deletes the old one, so the lookups go through the page
  // and not through the window.
  page.reset(buildLicensePage(&window()));
  EXPECT_NE(page->findChild<QLabel*>("license-failure"), nullptr);
  // One notice without its text fails the whole file; no package is listed beside the failure
  // line.
  EXPECT_EQ(page->findChild<QLabel*>("license-package-0"), nullptr);

  registerNativeLicenses(folder_.filePath("missing.json").toStdString());
  // Registering a missing file is accepted; the error comes when the notices are read.
  EXPECT_THROW(nativeLicenses(), vardle::FileSystemError);
}

}  // namespace
}  // namespace qavro::app
