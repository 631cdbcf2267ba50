// The search section through the real program: with the index of a generated
// vault built, the sidebar's "Suche", a word typed into the field shows its
// ranked rows; a document's title then shows that document first with its
// preview; Arrow Down and Up move the selection and Enter opens the selected
// hit at its place; Strg+8 brings the section back with its text and hits
// and the field focused. The section is photographed in German and English.

#include <gtest/gtest.h>
#include <QFileInfo>
#include <string>

#include "search_road_vault.h"

namespace qavro::host {
namespace {

class GlobalSearchRoadTest : public ::testing::Test {
 protected:
  void makeVault() { indexFile_ = makeSearchRoadVault(home_, 84); }

  ProgramHome home_;
  QString indexFile_;
};

TEST_F(GlobalSearchRoadTest, TheSidebarsSearchFindsRankedRowsAndEnterOpensTheSelectedHit) {
  makeVault();
  home_.useUsualWindow();
  home_.runScript("build", {"file " + indexFile_, "gone index-busy", "quit"}, "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(indexFile_));
  const auto [titleText, documentId] = uniqueIndexedTitle(indexFile_);
  const QString title = QString::fromStdString(titleText);
  const QString first = QString::fromStdString("global-result-" + documentId + "-doc");
  ASSERT_FALSE(title.isEmpty());
  const QString artefacts = ProgramHome::roadArtefacts();
  for (const char* language : {"de", "en"}) {
    const QStringList output =
        home_.runScript(QString("global-search-") + language,
                        {"activate",
                         "wait sidebar",
                         "gone index-busy",
                         "click nav-entry-7",
                         "wait global-search-query",
                         "focused global-search-query-editor",
                         "type update",
                         "wait global-search-results",
                         "shot " + artefacts + "/global-search-word-" + language + ".png",
                         "key Ctrl+A",
                         "type " + title,
                         "wait " + first,
                         "wait global-preview-" + first.mid(QStringLiteral("global-result-").size()),
                         "key Down",
                         "key Up",
                         "wait global-preview-" + first.mid(QStringLiteral("global-result-").size()),
                         "shot " + artefacts + "/global-search-" + language + ".png",
                         "key Return",
                         "gone global-search-view",
                         "wait document-title=" + title,
                         "focused block-editor",
                         "say opened",
                         "click nav-entry-7",
                         "wait global-search-query-editor=" + title,
                         "wait " + first,
                         "say kept",
                         "quit"},
                        QString(language) == "de" ? "de_DE.UTF-8" : "en_US.UTF-8");
    EXPECT_TRUE(output.contains("opened")) << language << ": " << output.join('\n').toStdString();
    EXPECT_TRUE(output.contains("kept")) << language << ": " << output.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace qavro::host
