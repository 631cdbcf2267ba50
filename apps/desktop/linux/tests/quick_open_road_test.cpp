// Quick open through the real program: with the index of a generated vault
// built, Strg+P, a document's title typed and Enter open that document; the
// panel with its hits is photographed in German and English.

#include <gtest/gtest.h>
#include <QFileInfo>
#include <string>

#include "search_road_vault.h"

namespace qavro::host {
namespace {

class QuickOpenRoadTest : public ::testing::Test {
 protected:
  void makeVault() { indexFile_ = makeSearchRoadVault(home_, 83); }

  ProgramHome home_;
  QString indexFile_;
};

TEST_F(QuickOpenRoadTest, StrgPATitleAndEnterOpenTheDocument) {
  makeVault();
  home_.useUsualWindow();
  home_.runScript("build", {"file " + indexFile_, "gone index-busy", "quit"}, "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(indexFile_));
  const QString title = QString::fromStdString(uniqueIndexedTitle(indexFile_).first);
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
