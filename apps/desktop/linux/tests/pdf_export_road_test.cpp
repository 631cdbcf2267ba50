// The note as a PDF in the real program, driven by a scripted run of keys
// and pointer: a note with a paragraph (its abbreviation written out from
// the vault's search index), a picture, a table and a task saved
// as PDF from the document list's menu and from the document's action menu
// (the second takes the next free name), and shared as PDF, which stages it
// in the device store's "share" folder. The files are read back by
// poppler's pdftotext and pdfinfo (A4 in German, US Letter in English) and
// checked by qpdf; screenshots in "road-artefacts".

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include "desktop_device/local_device_store.h"
#include "program_home.h"
#include "stored_entities.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

struct PdfRoadLanguage {
  const char* name;
  const char* locale;
  const char* exported;
  const char* shared;
  const char* pageOf;      // the footer of the one page
  const char* paper;       // pdfinfo's page size
  const char* inProgress;  // the task's info line
};

// An outside program's standard output; empty when it failed.
QString pdfRoadOutput(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

QByteArray pdfRoadPicture() {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class PdfExportRoad : public ::testing::TestWithParam<PdfRoadLanguage> {
 protected:
  PdfExportRoad() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  QString shot(const QString& name) const {
    return "shot " + artefacts_ + "/Pdf-" + GetParam().name + "-" + name + ".png";
  }

  // The note "Reise: Bericht": a paragraph naming the term "Arbeitsgruppe"
  // by its abbreviation, the picture, a table, a task.
  void fixtureVault() {
    vardle::VaultWriter writer = home_.rememberedVault("Reisen");
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home_.path().toStdString()},
                                                 {"XDG_DATA_HOME", home_.filePath("data").toStdString()}}});
    index_ = QString::fromStdString(store.vaultState(writer.vaultId(), writer.vaultDirectory())) +
             "/search.sqlite";
    const QString source = home_.filePath("Foto.png");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdfRoadPicture());
    file.close();
    const vardle::vault_asset::VaultAsset asset = vardle::vault_asset::importVaultAsset(
        *vardle::FileSystem::posix(), writer.vaultDirectory(), source.toStdString());
    const std::string text = tk::numberedId(831), image = tk::numberedId(832), table = tk::numberedId(833),
                      task = tk::numberedId(834);
    const Json imageAttrs =
        Json::object({{"asset", Json::object({{"hash", Json(asset.hash)},
                                              {"length", Json(static_cast<long long>(asset.length))},
                                              {"name", Json("Foto.png")}})},
                      {"alt", Json("Strand")}});
    std::vector<Json> blocks{tk::paragraphBlock(text, "Am Meer mit der AG"),
                             tk::blockWithRuns(image, "image", imageAttrs, Json::array())};
    std::vector<std::string> rows;
    for (int row = 0; row < 2; ++row) {
      std::vector<std::string> cells;
      for (int column = 0; column < 2; ++column) {
        const int n = 840 + row * 10 + column * 2;
        const std::string cell = tk::numberedId(n), inner = tk::numberedId(n + 1);
        blocks.push_back(tk::paragraphBlock(
            inner, row == 0 ? (column == 0 ? "Ort" : "Tage") : (column == 0 ? "Sylt" : "Vier")));
        blocks.push_back(tk::blockWithRuns(cell, "table_cell", Json::object(), Json::array(), {inner}));
        cells.push_back(cell);
      }
      rows.push_back(tk::numberedId(860 + row));
      blocks.push_back(tk::blockWithRuns(rows.back(), "table_row", Json::object(), Json::array(), cells));
    }
    blocks.push_back(tk::blockWithRuns(table, "table", Json::object(), Json::array(), rows));
    blocks.push_back(tk::blockWithRuns(task, "task", tk::taskAttrs({.status = "in_progress"}),
                                       Json::array({tk::textRun("Koffer packen")})));
    std::vector<Json> states{
        tk::smallDocument(tk::numberedId(830), {text, image, table, task}, blocks, "Reise: Bericht"),
        abbreviatedTerm(tk::numberedId(870), "Arbeitsgruppe", "agr", tk::numberedId(871))};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }

  static QStringList typedFolder(const QString& folder) {
    return {"wait fileNameEdit", "click fileNameEdit", "key Ctrl+A", "type " + folder, "key Return"};
  }

  // What the outside readers make of one written PDF.
  void expectReadable(const QString& path) {
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    const QString text = pdfRoadOutput("/usr/bin/pdftotext", {"-enc", "UTF-8", path, "-"});
    const QStringList order{"Reise: Bericht",
                            "Am Meer mit der AG (Arbeitsgruppe)",
                            "Strand",
                            "Ort",
                            "Sylt",
                            "Koffer packen",
                            GetParam().inProgress,
                            GetParam().pageOf};
    qsizetype at = 0;
    for (const QString& fragment : order) {
      const qsizetype found = text.indexOf(fragment, at);
      EXPECT_GE(found, 0) << fragment.toStdString() << " after " << at << " in\n" << text.toStdString();
      if (found >= 0) at = found + fragment.size();
    }
    const QString info = pdfRoadOutput("/usr/bin/pdfinfo", {path});
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
    EXPECT_TRUE(info.contains(GetParam().paper)) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Creator:\\s+Qavro"))) << info.toStdString();
    EXPECT_FALSE(pdfRoadOutput("/usr/bin/qpdf", {"--check", path}).isEmpty());
  }

  ProgramHome home_;
  QString artefacts_;
  QString index_;  // the vault's search index, whose terms the exports write out
};

TEST_P(PdfExportRoad, TheListAndTheDocumentMenuSaveTheNoteAsPdf) {
  fixtureVault();
  QDir(home_.path()).mkpath("Ausgabe");
  const QString out = home_.filePath("Ausgabe");
  const QString done = QString("status ") + GetParam().exported + ": ";
  QStringList steps = ProgramHome::openNoteSteps("Reise: Bericht");
  // The abbreviations are written out from the published index.
  steps << "file " + index_;
  steps << "rightclick structure-*@Reise: Bericht" << shot("1-list-menu") << "menu document-menu-pdf";
  steps << typedFolder(out);
  steps << done + "Reise_ Bericht.pdf" << shot("2-pdf-done");
  steps << "click document-actions" << shot("3-action-menu") << "menu document-export-pdf";
  steps << typedFolder(out);
  steps << done + "Reise_ Bericht (2).pdf";
  steps << "rightclick structure-*@Reise: Bericht"
        << "menu document-menu-share"
        << "pause 600" << shot("4-share-menu") << "menu share-pdf" << QString("status ") + GetParam().shared
        << shot("5-shared") << "quit";
  home_.runScript(QString("pdf-export-") + GetParam().name, steps, GetParam().locale);

  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
            (QStringList{"Reise_ Bericht (2).pdf", "Reise_ Bericht.pdf"}));
  expectReadable(out + "/Reise_ Bericht.pdf");
  expectReadable(out + "/Reise_ Bericht (2).pdf");
  const QString share = home_.filePath("data/Qavro/share");
  const QStringList staged = QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  ASSERT_EQ(staged.size(), 1) << staged.join(", ").toStdString();
  expectReadable(share + "/" + staged.front() + "/Reise_ Bericht.pdf");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PdfExportRoad,
    ::testing::Values(PdfRoadLanguage{"German", "de_DE.UTF-8", "Exportiert",
                                      "Kein Teilen-Menü verfügbar; die Datei wird im Ordner gezeigt.",
                                      "Seite 1 von 1", "(A4)", "in Arbeit"},
                      PdfRoadLanguage{"English", "en_US.UTF-8", "Exported",
                                      "No share menu available; the file is shown in its folder.",
                                      "Page 1 of 1", "(letter)", "in progress"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qavro::host
