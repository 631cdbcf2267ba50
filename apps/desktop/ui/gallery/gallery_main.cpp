// The kit's gallery program: every control in one 1300 x 900 window.
//   --appearance light|dark|contrast   the appearance to start in
//   --dialog                           open the sample dialog at once
//   --screenshot FILE                  write a PNG of the window and exit

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "desktop_ui/icons.h"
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

// Reads the options; prints the help and exits for --help or -h.
void parseOptions(QCommandLineParser& parser, const QCoreApplication& app) {
  parser.addHelpOption();
  parser.addOptions({appearanceOption, screenshotOption, dialogOption});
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
  if (!qavro::ui::icons::ensureLoaded()) {
    std::fprintf(stderr, "the icon fonts could not be loaded\n");
    return 1;
  }
  const qavro::ui::Appearance appearance{.dark = name == "dark", .highContrast = name == "contrast"};
  QWidget* page = qavro::ui::gallery::buildGalleryPage(appearance);
  page->setWindowTitle("Qavro controls");
  page->resize(1300, 900);
  page->show();
  // Without a window manager (Xvfb) nothing activates the window; the
  // gallery does, so that focus outlines show.
  QApplication::setActiveWindow(page);
  if (parser.isSet(dialogOption)) qavro::ui::gallery::openSampleDialog(page);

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
