// Quick open through the real program: with the index of a generated vault
// built, Strg+P, a document's title typed and Enter open that document; the
// panel with its hits is photographed in German and English.

#include <gtest/gtest.h>
#include <QFileInfo>
#include <string>

#include "program_home.h"
#include "vardle_index/search_index.h"

namespace qavro::host {
namespace {

class QuickOpenRoadTest : public ::testing::Test {
 protected:
  void makeVault() {
    const ProgramHome::GeneratedHomeVault vault = home_.rememberedGeneratedVault(
        "Wissen", {.documents = 60, .documentsPerSave = 60, .editSaves = 0, .maxBlocks = 6, .seed = 83});
    indexFile_ = vault.stateFolder + "/search.sqlite";
  }

  // A title that one document alone carries.
  std::string uniqueTitle() const {
    vardle::search_index::SearchIndex index(indexFile_.toStdString(), vardle::db::OpenMode::existing,
                                            vardle::search_index::SearchIndex::InCallingThread{});
    vardle::db::Statement pick = index.connection().prepare(
        "SELECT title FROM indexed_documents WHERE length(title) > 3 GROUP BY title_key HAVING count(*) = 1 "
        "ORDER BY title LIMIT 1");
    EXPECT_TRUE(pick.step());
    return pick.text(0);
  }

  ProgramHome home_;
  QString indexFile_;
};

TEST_F(QuickOpenRoadTest, StrgPATitleAndEnterOpenTheDocument) {
  makeVault();
  home_.useUsualWindow();
  home_.runScript("build", {"file " + indexFile_, "gone index-busy", "quit"}, "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(indexFile_));
  const QString title = QString::fromStdString(uniqueTitle());
  ASSERT_FALSE(title.isEmpty());
  const QString artefacts = ProgramHome::roadArtefacts();
  for (const char* language : {"de", "en"}) {
    const QStringList output = home_.runScript(
        QString("quick-open-") + language,
        {"activate", "wait sidebar", "gone index-busy", "key Ctrl+P", "wait quick-query",
         "focused quick-query", "type " + title, "wait quick-icon-0",
         "shot " + artefacts + "/quick-open-" + language + ".png", "key Return", "gone quick-open-panel",
         "wait document-title=" + title, "focused document-content*", "say opened", "quit"},
        QString(language) == "de" ? "de_DE.UTF-8" : "en_US.UTF-8");
    EXPECT_TRUE(output.contains("opened")) << language << ": " << output.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace qavro::host
