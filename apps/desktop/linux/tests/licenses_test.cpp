// The licence page names exactly the libraries the program links: the
// program's dynamic section, read here with readelf, against the page built
// from the notices file the build wrote beside the program.

#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <fstream>
#include <set>
#include <sstream>

#include "desktop_app/native_licenses.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_domain/json_reader.h"

namespace qavro::host {
namespace {

std::string fileText(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The libraries the program needs, as the loader sees them.
std::vector<std::string> neededLibraries() {
  QProcess readelf;
  readelf.start("readelf", {"-d", "--wide", QAVRO_HOST_PROGRAM});
  EXPECT_TRUE(readelf.waitForFinished(20000));
  std::vector<std::string> needed;
  const QRegularExpression entry(R"(\(NEEDED\).*\[([^\]]+)\])");
  for (const QString& line : QString::fromUtf8(readelf.readAllStandardOutput()).split('\n')) {
    const QRegularExpressionMatch match = entry.match(line);
    if (match.hasMatch()) needed.push_back(match.captured(1).toStdString());
  }
  return needed;
}

std::string libraryName(const std::string& soname) { return soname.substr(0, soname.find(".so")); }

class LicensesTest : public ui::testing::UiTest {};

TEST_F(LicensesTest, ThePageNamesExactlyTheLinkedLibraries) {
  const vardle::Json table = vardle::json_reader::parse(fileText(QAVRO_NOTICES));
  std::set<std::string> runtime;
  for (const vardle::Json& name : table.find("systemRuntime")->asArray())
    runtime.insert(name.asString());

  // Every package whose notice covers a linked library, and the built-in ones.
  std::set<std::string> expected;
  const std::vector<std::string> needed = neededLibraries();
  ASSERT_FALSE(needed.empty());
  for (const std::string& soname : needed) {
    if (runtime.count(libraryName(soname))) continue;
    bool covered = false;
    for (const vardle::Json& notice : table.find("notices")->asArray()) {
      const vardle::Json* libraries = notice.find("libraries");
      if (libraries == nullptr) continue;
      for (const vardle::Json& library : libraries->asArray()) {
        if (library.asString() != libraryName(soname)) continue;
        covered = true;
        for (const vardle::Json& package : notice.find("packages")->asArray())
          expected.insert(package.asString());
      }
    }
    EXPECT_TRUE(covered) << soname << " has no notice";
  }
  for (const vardle::Json& notice : table.find("notices")->asArray()) {
    if (const vardle::Json* builtIn = notice.find("builtIn");
        builtIn != nullptr && builtIn->isBool() && builtIn->asBool())
      for (const vardle::Json& package : notice.find("packages")->asArray())
        expected.insert(package.asString());
  }
  EXPECT_TRUE(expected.count("Qt"));
  EXPECT_TRUE(expected.count("ICU"));
  EXPECT_TRUE(expected.count("Material Icons"));

  app::registerNativeLicenses(QAVRO_NATIVE_LICENSES);
  std::unique_ptr<QWidget> page(app::buildLicensePage(&window()));
  std::set<std::string> shown;
  for (QLabel* heading : page->findChildren<QLabel*>(QRegularExpression("^license-package-")))
    for (const QString& name : heading->text().split(", "))
      shown.insert(name.toStdString());
  EXPECT_EQ(shown, expected);

  // The build recorded the same link line.
  std::istringstream recorded(fileText(QAVRO_LINKED_LIBRARIES));
  std::vector<std::string> recordedLines;
  for (std::string line; std::getline(recorded, line);)
    if (!line.empty()) recordedLines.push_back(line);
  EXPECT_EQ(recordedLines, needed);

  // Every notice carries its licence text.
  for (const app::NativeLicense& notice : app::nativeLicenses())
    EXPECT_GT(notice.text.size(), 200u) << notice.packages[0];
}

}  // namespace
}  // namespace qavro::host
