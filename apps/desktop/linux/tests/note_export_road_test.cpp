// Exports in the real program, driven by a scripted run of keys and
// pointer: a note with an image and a task, exported as Markdown from the
// document list's menu and as a Word document from the document's action
// menu, each into a folder typed into the folder dialog; a second Markdown
// export takes the next free name; a share stages the note in the device
// store's "share" folder (emptied first, a planted link removed without
// following it) and, without a share menu, says so; printing writes the note's readable page and hands it to
// the desktop's opener. Checked on disk (the Markdown text, the companion folder with the image's bytes, the
// Word package read back by the Word reader and by Python's zipfile), in German and in English; screenshots
// in "road-artefacts".

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QUrl>

#include "document_formats/docx_note_reader.h"
#include "opener_on_path.h"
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

class NoteExportRoad : public ::testing::TestWithParam<NoteExportLanguage> {
 protected:
  NoteExportRoad() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  QString shot(const QString& name) const {
    return "shot " + artefacts_ + "/Export-" + GetParam().name + "-" + name + ".png";
  }

  // A vault with the note "Reise: Bericht": a paragraph, the picture, a task.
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
    const std::vector<Json> blocks{
        tk::paragraphBlock(text, "Am Meer"), tk::blockWithRuns(image, "image", imageAttrs, Json::array()),
        tk::blockWithRuns(task, "task", tk::taskAttrs({}), Json::array({tk::textRun("Koffer packen")}))};
    std::vector<Json> states{
        tk::smallDocument(tk::numberedId(801), {text, image, task}, blocks, "Reise: Bericht")};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return writer.vaultDirectory();
  }

  static QStringList typedFolder(const QString& folder) {
    return {"wait fileNameEdit", "click fileNameEdit", "key Ctrl+A", "type " + folder, "key Return"};
  }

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
        << QString("status ") + GetParam().shared << shot("5-shared") << "quit";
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
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
            (QStringList{"Reise_ Bericht (2) Dateien", "Reise_ Bericht (2).md", "Reise_ Bericht Dateien",
                         "Reise_ Bericht.docx", "Reise_ Bericht.md"}));
  const QString markdown = QString::fromUtf8(exportRoadFile(out + "/Reise_ Bericht.md"));
  EXPECT_TRUE(markdown.startsWith("# Reise: Bericht\n\nAm Meer\n")) << markdown.toStdString();
  EXPECT_TRUE(markdown.contains("![Strand](Reise_%20Bericht%20Dateien/Foto.png)")) << markdown.toStdString();
  EXPECT_TRUE(markdown.contains("- [ ] Koffer packen")) << markdown.toStdString();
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
