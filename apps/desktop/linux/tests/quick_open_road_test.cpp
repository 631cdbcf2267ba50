// Quick open through the real program: with the index of a generated vault
// built, Strg+P, a document's title typed and Enter open that document; the
// panel with its hits is photographed in German and English; the typed word
// lands at the start of the first block (a title hit has no block).

#include <gtest/gtest.h>
#include <QFileInfo>
#include <string>

#include "search_road_vault.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

class QuickOpenRoadTest : public ::testing::Test {
 protected:
  void makeVault() {
    indexFile_ = makeSearchRoadVault(home_, 83);
    vault_ = home_.filePath("Wissen").toStdString();
  }

  ProgramHome home_;
  QString indexFile_;
  std::string vault_;
};

TEST_F(QuickOpenRoadTest, StrgPATitleAndEnterOpenTheDocument) {
  makeVault();
  home_.useUsualWindow();
  home_.runScript("build", {"file " + indexFile_, "gone index-busy", "quit"}, "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(indexFile_));
  const QString title = QString::fromStdString(uniqueIndexedTitle(indexFile_).first);
  ASSERT_FALSE(title.isEmpty());
  const QString artefacts = ProgramHome::roadArtefacts();
  // A title hit has no block: the caret stands at the start of the first
  // block, where the typed word lands.
  for (const char* language : {"de", "en"}) {
    const QStringList output = home_.runScript(
        QString("quick-open-") + language,
        {"activate", "wait sidebar", "gone index-busy", "key Ctrl+P", "wait quick-query",
         "focused quick-query", "type " + title, "wait quick-icon-0",
         "shot " + artefacts + "/quick-open-" + language + ".png", "key Return", "gone quick-open-panel",
         "wait document-title=" + title, "focused block-editor", "type " + QString(language) + "zuerst ",
         "shot " + artefacts + "/typed-" + language + ".png", "say opened", "quit"},
        QString(language) == "de" ? "de_DE.UTF-8" : "en_US.UTF-8");
    EXPECT_TRUE(output.contains("opened")) << language << ": " << output.join('\n').toStdString();
  }
  const std::string documentId = uniqueIndexedTitle(indexFile_).second;
  const auto graph = vardle::testkit::openGraph(vault_);
  ASSERT_EQ(graph->heads(documentId).size(), 1u);
  const vardle::Json data = graph->heads(documentId).front()->state()["data"];
  const std::string first = data["rootBlockIds"][0].asString();
  std::string text;
  for (const vardle::Json& run : data["blocksById"][first]["runs"].asArray())
    text += run["text"].isString() ? run["text"].asString() : "";
  EXPECT_EQ(text.rfind("enzuerst dezuerst ", 0), 0u) << text;
}

}  // namespace
}  // namespace qavro::host
