// Exports in the real program, driven by a scripted run of keys and
// pointer: a note with a paragraph, an image, a table and a task, exported
// as Markdown from the document list's menu and as a Word document from the
// document's action menu, each into a folder typed into the folder dialog;
// a second Markdown export takes the next free name; a share stages the
// note in the device store's "share" folder (emptied first, a planted link
// removed without following it) and, without a share menu, shows the file
// through the file manager's ShowItems on a session bus of the test's own,
// where a stand-in file manager records the call; printing writes the
// note's readable page and hands it to the desktop's opener. Checked on disk
// (the Markdown text with its table, the companion folder with the image's
// bytes, the Word package read back by the Word reader, by Python's zipfile
// and by pandoc), in German and in English; screenshots in "road-artefacts".

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include "document_formats/docx_note_reader.h"
#include "opener_on_path.h"
#include "own_session_bus.h"
#include "program_home.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

struct NoteExportLanguage {
  const char* name;
  const char* locale;
  const char* exported;
  const char* shared;
  const char* printed;
};

QByteArray exportRoadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small red picture as PNG bytes.
QByteArray exportRoadPicture() {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The file manager's ShowItems as a desktop offers it over the session
// bus: each call's URIs recorded, answered at once.
class RecordingFileManager final : public QDBusVirtualObject {
 public:
  static constexpr const char* kService = "org.freedesktop.FileManager1";
  static constexpr const char* kPath = "/org/freedesktop/FileManager1";

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kService || message.member() != "ShowItems") return false;
    shown_.push_back(message.arguments().value(0).toStringList());
    connection.send(message.createReply());
    return true;
  }
  // The URIs of each call so far.
  const std::vector<QStringList>& shown() const { return shown_; }

 private:
  std::vector<QStringList> shown_;
};

// pandoc's reading of a Word file as HTML.
QString exportRoadPandoc(const QString& path) {
  QProcess pandoc;
  pandoc.start("/usr/bin/pandoc", {"--wrap=none", "-f", "docx", "-t", "html", path});
  if (!pandoc.waitForFinished(30000) || pandoc.exitCode() != 0) return {};
  return QString::fromUtf8(pandoc.readAllStandardOutput());
}

class NoteExportRoad : public ::testing::TestWithParam<NoteExportLanguage> {
 protected:
  NoteExportRoad() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  QString shot(const QString& name) const {
    return "shot " + artefacts_ + "/Export-" + GetParam().name + "-" + name + ".png";
  }

  // A vault with the note "Reise: Bericht": a paragraph, the picture, a
  // table of two rows and two columns, a task.
  std::string fixtureVault() {
    vardle::VaultWriter writer = home_.rememberedVault("Reisen");
    const QString source = home_.filePath("Foto.png");
    QFile file(source);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(picture_);
    file.close();
    const vardle::vault_asset::VaultAsset asset = vardle::vault_asset::importVaultAsset(
        *vardle::FileSystem::posix(), writer.vaultDirectory(), source.toStdString());
    hash_ = asset.hash;
    const std::string text = tk::numberedId(811), image = tk::numberedId(812), task = tk::numberedId(813);
    const Json imageAttrs =
        Json::object({{"asset", Json::object({{"hash", Json(asset.hash)},
                                              {"length", Json(static_cast<long long>(asset.length))},
                                              {"name", Json("Foto.png")}})},
                      {"alt", Json("Strand")}});
    std::vector<Json> blocks{tk::paragraphBlock(text, "Am Meer"),
                             tk::blockWithRuns(image, "image", imageAttrs, Json::array())};
    const std::string table = tk::numberedId(814);
    std::vector<std::string> rows;
    for (int row = 0; row < 2; ++row) {
      std::vector<std::string> cells;
      for (int column = 0; column < 2; ++column) {
        const int n = 820 + 4 * row + 2 * column;
        const std::string cell = tk::numberedId(n), inner = tk::numberedId(n + 1);
        blocks.push_back(tk::paragraphBlock(inner, kCells[row][column]));
        blocks.push_back(tk::blockWithRuns(cell, "table_cell", Json::object(), Json::array(), {inner}));
        cells.push_back(cell);
      }
      rows.push_back(tk::numberedId(830 + row));
      blocks.push_back(tk::blockWithRuns(rows.back(), "table_row", Json::object(), Json::array(), cells));
    }
    blocks.push_back(tk::blockWithRuns(table, "table", Json::object(), Json::array(), rows));
    blocks.push_back(
        tk::blockWithRuns(task, "task", tk::taskAttrs({}), Json::array({tk::textRun("Koffer packen")})));
    std::vector<Json> states{
        tk::smallDocument(tk::numberedId(801), {text, image, table, task}, blocks, "Reise: Bericht")};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return writer.vaultDirectory();
  }

  static QStringList typedFolder(const QString& folder) {
    return {"wait fileNameEdit", "click fileNameEdit", "key Ctrl+A", "type " + folder, "key Return"};
  }

  static constexpr const char* kCells[2][2] = {{"Ort", "Tage"}, {"Sylt", "Vier"}};

  ProgramHome home_;
  QString artefacts_;
  QByteArray picture_ = exportRoadPicture();
  std::string hash_;
};

TEST_P(NoteExportRoad, TheListAndTheDocumentMenuWriteMarkdownAndWordFiles) {
  fixtureVault();
  QDir(home_.path()).mkpath("Ausgabe");
  const QString out = home_.filePath("Ausgabe");
  const QString done = QString("status ") + GetParam().exported + ": ";
  QStringList steps = ProgramHome::openNoteSteps("Reise: Bericht");
  // Printed (the palette's "Drucken…"): the readable page opens with the desktop's opener.
  steps << "command document.print" << QString("status ") + GetParam().printed << shot("0-printed");
  steps << "rightclick structure-*@Reise: Bericht" << shot("1-list-menu") << "menu document-menu-markdown";
  steps << typedFolder(out);
  steps << done + "Reise_ Bericht.md" << shot("2-markdown-done");
  steps << "click document-actions"
        << "menu document-export-word";
  steps << typedFolder(out);
  steps << done + "Reise_ Bericht.docx";
  // Once more: the first files stay, the new one takes the next free name.
  steps << "rightclick structure-*@Reise: Bericht"
        << "menu document-menu-markdown";
  steps << typedFolder(out);
  steps << done + "Reise_ Bericht (2).md" << shot("3-second-export");
  // Shared as Markdown: no share menu on Linux, the file is shown instead.
  steps << "rightclick structure-*@Reise: Bericht"
        << "menu document-menu-share"
        << "pause 600" << shot("4-share-menu") << "menu share-markdown"
        << QString("status ") + GetParam().shared << shot("5-shared") << "pause 200"
        << "quit";
  // The desktop's file manager on the program's own session bus.
  OwnSessionBus bus("qavro-test-file-manager");
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection connection = bus.connection();
  ASSERT_TRUE(connection.isConnected());
  RecordingFileManager fileManager;
  ASSERT_TRUE(connection.registerVirtualObject(RecordingFileManager::kPath, &fileManager));
  ASSERT_TRUE(connection.registerService(RecordingFileManager::kService));
  home_.useBus(bus.address());
  home_.serveEventsWhileRunning();
  const QString noted = home_.filePath("opened.txt");
  const OpenerOnPath opener(home_.filePath("bin"), noted);
  // What an earlier share left, with a link to a folder of the user's files.
  const QString share = home_.filePath("data/Qavro/share");
  QDir().mkpath(share + "/1");
  QDir().mkpath(home_.filePath("Eigene"));
  QFile own(home_.filePath("Eigene/bleibt.txt"));
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write("meins");
  own.close();
  ASSERT_TRUE(QFile::link(home_.filePath("Eigene"), share + "/1/Verweis"));
  home_.runScript(QString("note-export-") + GetParam().name, steps, GetParam().locale);

  // The call may still wait in this side's queue when the program is gone.
  for (const QDeadlineTimer settle(5000); fileManager.shown().empty() && !settle.hasExpired();)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  // One print folder with the page of the note alone, handed to the opener.
  const QString prints = home_.filePath("data/Qavro/print");
  const QStringList printed = QDir(prints).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(printed.size(), 1) << printed.join(", ").toStdString();
  const QString page =
      prints + "/" + printed.front() + "/documents/" + QString::fromStdString(tk::numberedId(801)) + ".html";
  EXPECT_TRUE(QString::fromUtf8(exportRoadFile(page)).contains("Am Meer"));
  EXPECT_FALSE(QFile::exists(prints + "/" + printed.front() + "/documents/" +
                             QString::fromStdString(tk::numberedId(801)) + ".txt"));
  EXPECT_EQ(QString::fromUtf8(exportRoadFile(noted)).trimmed(), QUrl::fromLocalFile(page).toString());

  // The staging folder holds the one new share; the user's files stay.
  EXPECT_EQ(exportRoadFile(home_.filePath("Eigene/bleibt.txt")), QByteArray("meins"));
  const QStringList staged = QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  ASSERT_EQ(staged.size(), 1) << staged.join(", ").toStdString();
  EXPECT_NE(staged.front(), "1");
  EXPECT_EQ(exportRoadFile(share + "/" + staged.front() + "/Reise_ Bericht Dateien/Foto.png"), picture_);
  EXPECT_TRUE(QFile::exists(share + "/" + staged.front() + "/Reise_ Bericht.md"));
  // The staged note shown selected by the file manager, and nothing opened
  // in its stead (the opener saw the print page alone).
  ASSERT_EQ(fileManager.shown().size(), 1u);
  EXPECT_EQ(fileManager.shown().front().join('\n').toStdString(),
            QUrl::fromLocalFile(share + "/" + staged.front() + "/Reise_ Bericht.md")
                .toString(QUrl::FullyEncoded)
                .toStdString());
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
            (QStringList{"Reise_ Bericht (2) Dateien", "Reise_ Bericht (2).md", "Reise_ Bericht Dateien",
                         "Reise_ Bericht.docx", "Reise_ Bericht.md"}));
  const QString markdown = QString::fromUtf8(exportRoadFile(out + "/Reise_ Bericht.md"));
  EXPECT_TRUE(markdown.startsWith("# Reise: Bericht\n\nAm Meer\n")) << markdown.toStdString();
  EXPECT_TRUE(markdown.contains("![Strand](Reise_%20Bericht%20Dateien/Foto.png)")) << markdown.toStdString();
  EXPECT_TRUE(markdown.contains("- [ ] Koffer packen")) << markdown.toStdString();
  EXPECT_TRUE(markdown.contains("| Ort | Tage |")) << markdown.toStdString();
  EXPECT_TRUE(markdown.contains("| Sylt | Vier |")) << markdown.toStdString();
  EXPECT_EQ(exportRoadFile(out + "/Reise_ Bericht Dateien/Foto.png"), picture_);
  EXPECT_EQ(exportRoadFile(out + "/Reise_ Bericht (2) Dateien/Foto.png"), picture_);
  const QByteArray word = exportRoadFile(out + "/Reise_ Bericht.docx");
  const auto read =
      document_formats::parseDocxNote(std::string_view(word.constData(), std::size_t(word.size())));
  std::vector<std::string> texts;
  for (const auto& block : read.blocks)
    texts.push_back(block.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Am Meer"), texts.end());
  // An outside reader finds the picture in the package.
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                out + "/Reise_ Bericht.docx"});
  ASSERT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(python.readAllStandardOutput())
                  .split('\n')
                  .contains("word/media/" + QString::fromStdString(hash_) + ".png"));
  // pandoc reads the text, the table's cells in their rows and the picture.
  const QString html = exportRoadPandoc(out + "/Reise_ Bericht.docx");
  EXPECT_TRUE(html.contains("Am Meer")) << html.toStdString();
  EXPECT_TRUE(html.contains("Koffer packen")) << html.toStdString();
  const QString cells = QString(html)
                            .replace(QRegularExpression(">\\s+<"), "><")
                            .remove(QRegularExpression(" class=\"[^\"]*\"|</?p>"));
  EXPECT_TRUE(cells.contains("<tr><td>Ort</td><td>Tage</td></tr>")) << html.toStdString();
  EXPECT_TRUE(cells.contains("<tr><td>Sylt</td><td>Vier</td></tr>")) << html.toStdString();
  EXPECT_TRUE(html.contains("<img src=\"media/" + QString::fromStdString(hash_) + ".png\""))
      << html.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, NoteExportRoad,
    ::testing::Values(NoteExportLanguage{"German", "de_DE.UTF-8", "Exportiert",
                                         "Kein Teilen-Menü verfügbar; die Datei wird im Ordner gezeigt.",
                                         "Druckseite geöffnet. Drucke sie dort mit dem Systemdialog."},
                      NoteExportLanguage{"English", "en_US.UTF-8", "Exported",
                                         "No share menu available; the file is shown in its folder.",
                                         "Print page opened. Print it there with the system dialog."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qavro::host
