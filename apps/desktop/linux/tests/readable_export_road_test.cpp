// The readable export in the real program, driven by a scripted run: "HTML/
// Text exportieren" from the overflow menu, two of three documents chosen,
// the parent folder typed into the folder dialog, "Export bereit" shown and
// closed; the site on disk is checked by an outside HTML parser and link
// crawler. An export that the end of the program cut off (its entry left in
// the job ledger) is offered at the next start and runs again with the
// stored choice. In German and in English; screenshots in "road-artefacts".

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "program_home.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// One language of the run. The name goes into script, screenshot and test names, and GoogleTest
// takes only letters, digits and underscores there. The last two texts are the exact status lines
// expected after the first export and after the resumed one.
struct ReadableRoadLanguage {
  const char* name;
  const char* locale;
  const char* created;
  const char* resumed;
};

// A file that cannot be opened reads as empty, so a missing export shows up as a failed comparison
// in the caller.
QString readableRoadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class ReadableExportRoad : public ::testing::TestWithParam<ReadableRoadLanguage> {
 protected:
  ReadableExportRoad() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // Builds a script step and takes no picture itself: "1-choice" in German becomes a step that
  // writes Readable-German-1-choice.png.
  QString shot(const QString& name) const {
    return "shot " + artefacts_ + "/Readable-" + GetParam().name + "-" + name + ".png";
  }

  // Three notes; "Reise" shows a picture.
  std::string fixtureVault() {
    vardle::VaultWriter writer = home_.rememberedVault("Reisen");
    const QString source = home_.filePath("Foto.png");
    QFile file(source);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The content begins like a PNG but is not one. The export is expected to store it under its
    // hash with the ending ".bin" and not ".png".
    file.write("\x89PNG not really a picture");
    // Closed before the import, so that the bytes are on disk when the file is read by its path.
    file.close();
    const vardle::vault_asset::VaultAsset asset = vardle::vault_asset::importVaultAsset(
        *vardle::FileSystem::posix(), writer.vaultDirectory(), source.toStdString());
    // Hash and length come from the import, so the block refers to exactly the stored asset.
    const Json imageAttrs =
        Json::object({{"asset", Json::object({{"hash", Json(asset.hash)},
                                              {"length", Json(static_cast<long long>(asset.length))},
                                              {"name", Json("Foto.png")}})}});
    const std::string text = tk::numberedId(811), image = tk::numberedId(812), other = tk::numberedId(813),
                      third = tk::numberedId(814);
    // The "&" in the title and the "<script>" in the text are there for the escaping checks. The
    // third document is the one left out of the choice, so its absence can be tested.
    std::vector<Json> states{
        tk::smallDocument(kTravel, {text, image},
                          {tk::paragraphBlock(text, "Am Meer <script>"),
                           tk::blockWithRuns(image, "image", imageAttrs, Json::array())},
                          "Reise & Meer"),
        tk::smallDocument(kPlan, {other}, {tk::paragraphBlock(other, "Plan")}, "Plan"),
        tk::smallDocument(kSecret, {third}, {tk::paragraphBlock(third, "Geheim")}, "Zuletzt")};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    // Kept because the tests build the expected asset path from it.
    hash_ = asset.hash;
    return writer.vaultDirectory();
  }

  // Steps for the folder dialog. Ctrl+A selects whatever the name field already holds, so the
  // typed path replaces it instead of being added to it.
  static QStringList typedFolder(const QString& folder) {
    return {"wait fileNameEdit", "click fileNameEdit", "key Ctrl+A", "type " + folder, "key Return"};
  }

  // The one "Qavro-Export-<8 hex>" folder in `parent`.
  static QString siteIn(const QString& parent) {
    // Hidden entries are listed too, so a leftover working folder beside the site would make the
    // count differ from one.
    const QStringList sites = QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(sites.size(), 1) << sites.join(", ").toStdString();
    // EXPECT does not stop the function, and front() on an empty list is undefined. The empty
    // result is caught by the callers' ASSERT.
    if (sites.size() != 1) return {};
    EXPECT_TRUE(QRegularExpression("^Qavro-Export-[0-9a-f]{8}$").match(sites.front()).hasMatch());
    return parent + "/" + sites.front();
  }

  // Runs the checker as its own process and returns its standard output. The callers compare it
  // with "ok\n", so an interpreter that fails to start or prints something else fails the test.
  static QString outsideCheck(const QString& site) {
    QProcess python;
    python.start(
        "/usr/bin/python3",
        {QString(QAVRO_SOURCE_DIR) + "/packages/vardle_storage/tests/readable_export/site_check.py", site});
    EXPECT_TRUE(python.waitForFinished(30000));
    return QString::fromUtf8(python.readAllStandardOutput());
  }

  const std::string kTravel = tk::numberedId(801);
  const std::string kPlan = tk::numberedId(802);
  const std::string kSecret = tk::numberedId(803);
  ProgramHome home_;
  QString artefacts_;
  std::string hash_;
};

TEST_P(ReadableExportRoad, TheOverflowMenuWritesTheChosenDocumentsAsASite) {
  const std::string vault = fixtureVault();
  // The folder has to exist before its path is typed into the dialog.
  QDir(home_.path()).mkpath("Ausgabe");
  const QString out = home_.filePath("Ausgabe");
  const QString secret = QString::fromStdString(kSecret);
  // Clearing the choice first gives a known start: confirm must be disabled with nothing chosen,
  // and the two clicks that follow are then the whole selection.
  QStringList steps{"wait structure-*@Plan",
                    "click toolbar-overflow",
                    "menu action-export-readable",
                    "wait readable-export",
                    shot("1-choice"),
                    "click readable-export-none",
                    "disabled readable-export-confirm",
                    "click readable-export-document-" + QString::fromStdString(kTravel),
                    "click readable-export-document-" + QString::fromStdString(kPlan),
                    "click readable-export-confirm"};
  steps << typedFolder(out);
  // The status line is awaited after the dialog is closed, and its text carries the counts: two
  // documents and one attachment.
  steps << "wait readable-export-ready" << shot("2-ready") << "click readable-export-close"
        << QString("status ") + GetParam().created << shot("3-done") << "quit";
  home_.runScript(QString("readable-export-") + GetParam().name, steps, GetParam().locale);

  const QString site = siteIn(out);
  ASSERT_FALSE(site.isEmpty());
  const QString travel = QString::fromStdString(kTravel), plan = QString::fromStdString(kPlan);
  EXPECT_TRUE(QFile::exists(site + "/documents/" + travel + ".html"));
  EXPECT_TRUE(QFile::exists(site + "/documents/" + plan + ".txt"));
  EXPECT_FALSE(QFile::exists(site + "/documents/" + secret + ".html"));
  EXPECT_TRUE(QFile::exists(site + "/assets/" + QString::fromStdString(hash_) + ".bin"));
  // The whole text file is compared, so blank lines and order count. Plain text keeps "<script>"
  // as typed, while the HTML page checked below must escape it.
  EXPECT_EQ(readableRoadFile(site + "/documents/" + travel + ".txt"),
            "Reise & Meer\nTyp: note · ID: " + travel + "\n\nAm Meer <script>\n\nBild: Foto.png (assets/" +
                QString::fromStdString(hash_) + ".bin)\n");
  EXPECT_TRUE(readableRoadFile(site + "/documents/" + travel + ".html").contains("Am Meer &lt;script&gt;"));
  EXPECT_EQ(outsideCheck(site), "ok\n");
}

TEST_P(ReadableExportRoad, AnExportCutOffByTheEndOfTheProgramIsOfferedAgain) {
  const std::string vault = fixtureVault();
  QDir(home_.path()).mkpath("Wieder");
  const QString out = home_.filePath("Wieder");
  // What a run that ended during its export left in the job ledger.
  QDir(home_.path()).mkpath("data/Qavro");
  QFile ledger(home_.filePath("data/Qavro/jobs.json"));
  ASSERT_TRUE(ledger.open(QIODevice::WriteOnly));
  // The entry carries all the resumed run needs: the vault, the parent folder and the chosen ids.
  // Only "Plan" is listed, so the result also shows that the stored choice is used and not the
  // whole vault.
  const Json job = Json::object({{"id", tk::numberedId(990)},
                                 {"kind", "export"},
                                 {"source", vault},
                                 {"parent", out.toStdString()},
                                 {"startedAt", "2026-01-03T10:00:00.000Z"},
                                 {"options", Json::object({{"ids", Json::array({Json(kPlan)})}})}});
  ledger.write(QByteArray::fromStdString(Json::array({job}).dump()));
  // The program reads the ledger as a separate process, so the file must be written out before the
  // script starts.
  ledger.close();
  // No folder dialog appears in these steps, because the parent folder comes from the ledger
  // entry.
  const QStringList steps{"wait interrupted-job-export",
                          shot("4-offer"),
                          "click interrupted-job-run",
                          "wait readable-export-ready",
                          "click readable-export-close",
                          QString("status ") + GetParam().resumed,
                          "quit"};
  home_.runScript(QString("readable-resume-") + GetParam().name, steps, GetParam().locale);
  const QString site = siteIn(out);
  ASSERT_FALSE(site.isEmpty());
  EXPECT_TRUE(QFile::exists(site + "/documents/" + QString::fromStdString(kPlan) + ".html"));
  EXPECT_TRUE(QFile::exists(site + "/documents/" + QString::fromStdString(kPlan) + ".txt"));
  // "Plan" has no picture, so not even an empty assets folder may be made. This matches the 0
  // attachments in the status line.
  EXPECT_FALSE(QFile::exists(site + "/assets"));
  EXPECT_EQ(outsideCheck(site), "ok\n");
}

// Both tests run once per language. The counts in the texts follow from the fixture: "Reise" and
// "Plan" with one picture make 2 and 1, and "Plan" alone makes 1 and 0. A change to the documents
// or the choice has to be repeated here.
INSTANTIATE_TEST_SUITE_P(
    Languages, ReadableExportRoad,
    ::testing::Values(
        ReadableRoadLanguage{"German", "de_DE.UTF-8",
                             "Export erstellt: 2 Dokumente, 1 Anhänge. HTML/Text sind nicht verlustfrei.",
                             "Export erstellt: 1 Dokumente, 0 Anhänge. HTML/Text sind nicht verlustfrei."},
        ReadableRoadLanguage{"English", "en_US.UTF-8",
                             "Export created: 2 documents, 1 attachments. HTML/text are not lossless.",
                             "Export created: 1 documents, 0 attachments. HTML/text are not lossless."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qavro::host
