// The kit's gallery program: every control in one 1300 x 900 window.
//   --appearance light|dark|contrast   the appearance to start in
//   --page main|menus                  the page to show
//   --dialog                           open the sample dialog at once
//   --menu, --select, --date, --zone   on the menus page: open the sample
//                                      menu, the select's menu, the date
//                                      picker or the zone list at once
//   --icons                            on the menus page: open the icon
//                                      catalogue picker
//   --screenshot FILE                  write a PNG of the window and exit

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "desktop_ui/icons.h"
#include "desktop_ui/texts.h"
#include "gallery_page.h"

namespace {

// The gallery uses the DejaVu font when it is installed, so screenshots look
// the same on every machine.
void useGalleryFont() {
  const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  if (id < 0) return;
  QFont font(QFontDatabase::applicationFontFamilies(id).front());
  font.setPixelSize(13);
  QApplication::setFont(font);
}

const QCommandLineOption appearanceOption("appearance", "light, dark or contrast", "name", "light");
const QCommandLineOption screenshotOption("screenshot", "write a PNG of the window and exit", "file");
const QCommandLineOption dialogOption("dialog", "open the sample dialog");
const QCommandLineOption pageOption("page", "main or menus", "name", "main");
const QCommandLineOption menuOption("menu", "open the sample menu");
const QCommandLineOption selectOption("select", "open the sample select");
const QCommandLineOption dateOption("date", "open the date picker");
const QCommandLineOption zoneOption("zone", "type into the zone field");
const QCommandLineOption iconsOption("icons", "open the icon catalogue picker");

// Reads the options; prints the help and exits for --help or -h.
void parseOptions(QCommandLineParser& parser, const QCoreApplication& app) {
  parser.addHelpOption();
  parser.addOptions({appearanceOption, screenshotOption, dialogOption, pageOption, menuOption, selectOption,
                     dateOption, zoneOption, iconsOption});
  parser.process(app);
}

// Whether the arguments ask for the help, which needs no display: a window
// application cannot even start without one.
bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "--help-all") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parseOptions(parser, app);  // exits
  }
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parseOptions(parser, app);

  const QString name = parser.value(appearanceOption);
  if (name != "light" && name != "dark" && name != "contrast") {
    std::fprintf(stderr, "unknown appearance \"%s\": use light, dark or contrast\n", qPrintable(name));
    return 2;
  }
  useGalleryFont();
  if (!qavro::ui::installQtTranslations(qavro::l10n::AppLanguage::de))
    std::fprintf(stderr, "Qt's German texts are missing (package qt6-translations-l10n)\n");
  if (!qavro::ui::icons::ensureLoaded()) {
    std::fprintf(stderr, "the icon fonts could not be loaded\n");
    return 1;
  }
  const qavro::ui::Appearance appearance{.dark = name == "dark", .highContrast = name == "contrast"};
  namespace gallery = qavro::ui::gallery;
  const QString pageName = parser.value(pageOption);
  QWidget* page =
      pageName == "menus" ? gallery::buildMenusPage(appearance) : gallery::buildGalleryPage(appearance);
  page->setWindowTitle("Qavro controls");
  page->resize(1300, 900);
  page->show();
  // Without a window manager (Xvfb) nothing activates the window; the
  // gallery does, so that focus outlines show.
  QApplication::setActiveWindow(page);
  if (parser.isSet(dialogOption)) gallery::openSampleDialog(page);
  if (parser.isSet(menuOption)) gallery::openSampleMenu(page);
  if (parser.isSet(selectOption)) gallery::openSampleSelect(page);
  if (parser.isSet(dateOption)) gallery::openSampleDate(page);
  if (parser.isSet(zoneOption)) gallery::openSampleZoneList(page);
  if (parser.isSet(iconsOption)) gallery::openSampleIconPicker(page);

  if (parser.isSet(screenshotOption)) {
    const QString file = parser.value(screenshotOption);
    // Shot after the dialog's transition and the first layouts have settled.
    QTimer::singleShot(400, [page, file] {
      const bool saved = page->grab().save(file, "PNG");
      if (!saved) std::fprintf(stderr, "could not write %s\n", qPrintable(file));
      QApplication::exit(saved ? 0 : 1);
    });
  }
  const int status = app.exec();
  delete page;
  return status;
}
