// Similar passages through the real program: with a tiny generated
// embedding model named by VD_EMBEDDING_MODEL_DIR and the index of a
// generated vault built, the semantic sync runs in the background; quick
// open then appends passages close in meaning to a typed phrase, each with
// its similarity, and Enter opens one. Without a model the literal search
// works alone and the state says so.

#include <gtest/gtest.h>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop_semantic/model_directory.h"
#include "desktop_semantic/semantic_worker.h"
#include "program_home.h"
#include "vardle_index/search_index.h"
#include "vardle_index/semantic/chunker.h"
#include "vardle_testkit/vault_generation.h"

namespace qavro::host {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable of this process (the program inherits it)
// for the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const QString& value) : name_(name) { qputenv(name, value.toUtf8()); }
  ~ScopedVariable() { qunsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

class SemanticRoadTest : public ::testing::Test {
 protected:
  void makeVault() {
    const ProgramHome::GeneratedHomeVault vault = home_.rememberedGeneratedVault(
        "Wissen", {.documents = 40, .documentsPerSave = 40, .editSaves = 0, .maxBlocks = 4, .seed = 85});
    indexFile_ = vault.stateFolder + "/search.sqlite";
    vectorFile_ =
        vault.stateFolder + "/" + QString::fromStdString(std::string(semantic::kVectorStoreFileName));
    phrase_ = scrambledPassage(vault.folder, vault.generated.documentIds);
  }

  // The tiny model of the semantic tests beside the runtime's library (or
  // beside `runtime`).
  QString makeModel(const fs::path& runtime = fs::path(QAVRO_ONNXRUNTIME_PACKAGE) /
                                              "bin/napi-v6/linux/x64/libonnxruntime.so.1") const {
    const fs::path model = home_.filePath("model").toStdString();
    fs::create_directories(model);
    const std::string generator =
        std::string(QAVRO_SOURCE_DIR) + "/apps/desktop/semantic/tests/make_test_model.py";
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + generator + "' '" + model.string() + "' 8").c_str()), 0)
        << "the model generator needs Debian's python3-onnx (scripts/setup.sh)";
    fs::create_symlink(runtime, model / semantic::kRuntimeLibraryFileName);
    return QString::fromStdString(model.string());
  }

  // A title that one document of the built index alone carries, with no
  // character the scripted typing would split (outside the basic plane).
  QString someTitle() const {
    vardle::search_index::SearchIndex index(indexFile_.toStdString(), vardle::db::OpenMode::existing,
                                            vardle::search_index::SearchIndex::InCallingThread{});
    vardle::db::Statement pick = index.connection().prepare(
        "SELECT title FROM indexed_documents WHERE length(title) > 3 GROUP BY title_key HAVING count(*) = 1 "
        "ORDER BY length(title)");
    while (pick.step()) {
      const QString title = QString::fromStdString(pick.text(0));
      if (std::none_of(title.begin(), title.end(), [](QChar unit) { return unit.isSurrogate(); }))
        return title;
    }
    ADD_FAILURE() << "no title to type";
    return {};
  }

  // The shortest passage of the vault with every word's letters after the
  // first reversed: no document holds its words, yet with the tiny model
  // (whose vectors depend only on the letters of a text) it lies as close to
  // that passage as the passage itself.
  static QString scrambledPassage(const std::string& folder, const std::vector<std::string>& ids) {
    std::string shortest;
    for (const std::string& id : ids)
      for (const auto& chunk : vardle::semantic::chunker::chunkDocument(
               id, vardle::testkit::readCurrentDocument(folder, id).state))
        if (chunk.text.size() >= 16 && (shortest.empty() || chunk.text.size() < shortest.size()))
          shortest = chunk.text;
    QStringList words = QString::fromStdString(shortest).simplified().split(' ');
    for (QString& word : words)
      if (word.size() > 2) std::reverse(word.begin() + 1, word.end());
    return words.join(' ');
  }

  // With the model folder `modelFolder`: the index built in a first run,
  // then in a second a title typed into quick open, whose literal hits show
  // without any similar passage while the semantic state reads `state`.
  QStringList literalSearch(const QString& modelFolder, const QString& state) {
    makeVault();
    home_.useUsualWindow();
    const ScopedVariable model(semantic::kModelDirectoryVariable.data(), modelFolder);
    const ScopedVariable testMode("QAVRO_INDEX_TEST_MODE", QStringLiteral("1"));
    home_.runScript("build", {"file " + indexFile_, "gone index-busy", "quit"}, "de_DE.UTF-8");
    EXPECT_TRUE(QFileInfo::exists(indexFile_));
    const QString title = someTitle();
    return home_.runScript(
        "literal",
        {"activate", "wait sidebar", "gone index-busy", "propis home semanticState " + state, "key Ctrl+P",
         "wait quick-query", "type " + title, "wait quick-icon-0", "gone quick-side*@ %",
         "propis home semanticState " + state, "say searched", "quit"},
        "de_DE.UTF-8");
  }

  ProgramHome home_;
  QString indexFile_;
  QString vectorFile_;
  QString phrase_;
};

TEST_F(SemanticRoadTest, AfterTheSyncQuickOpenAppendsSimilarPassagesAndEnterOpensOne) {
  makeVault();
  home_.useUsualWindow();
  const ScopedVariable model(semantic::kModelDirectoryVariable.data(), makeModel());
  const ScopedVariable testMode("QAVRO_INDEX_TEST_MODE", QStringLiteral("1"));
  const QStringList built =
      home_.runScript("build",
                      {"file " + indexFile_, "gone index-busy", "file " + vectorFile_,
                       "propis home semanticState complete", "prop home semanticIndexed", "quit"},
                      "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(vectorFile_)) << built.join('\n').toStdString();
  const QString artefacts = ProgramHome::roadArtefacts();
  for (const char* language : {"de", "en"}) {
    const bool german = QString(language) == "de";
    const QStringList output =
        home_.runScript(QString("similar-") + language,
                        {"activate", "wait sidebar", "gone index-busy", "propis home semanticState complete",
                         "key Ctrl+P", "wait quick-query", "focused quick-query", "type " + phrase_,
                         "wait quick-side*@ %", "wait quick-side-0@ %", "prop quick-side-0 accessibleName",
                         "shot " + artefacts + "/similar-" + language + ".png", "key Return",
                         "gone quick-open-panel", "focused block-editor", "say opened", "quit"},
                        german ? "de_DE.UTF-8" : "en_US.UTF-8");
    EXPECT_TRUE(output.contains("opened")) << language << ": " << output.join('\n').toStdString();
    const QString similarity =
        german ? "Inhaltlich ähnlich (Vorschlag) · " : "Similar in content (suggestion) · ";
    bool labelled = false;
    for (const QString& line : output)
      labelled = labelled ||
                 (line.startsWith("prop accessibleName") && line.contains(similarity) && line.endsWith(" %"));
    EXPECT_TRUE(labelled) << language << ": " << output.join('\n').toStdString();
  }
}

TEST_F(SemanticRoadTest, WithoutAModelTheLiteralSearchWorksAndTheStateSaysSo) {
  const QStringList output = literalSearch(home_.filePath("no-model"), "noModel");
  EXPECT_TRUE(output.contains("searched")) << output.join('\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(vectorFile_)) << "no sync runs without a model";
}

TEST_F(SemanticRoadTest, ARuntimeThatCannotLoadFailsTheSyncOnceAndTheLiteralSearchStays) {
  const QStringList output = literalSearch(makeModel(QAVRO_FAKE_RUNTIME_WITHOUT_ENTRY), "failed");
  EXPECT_TRUE(output.contains("searched")) << output.join('\n').toStdString();
  // The failure is in the diagnostic log, once in each run: no retry follows.
  QFile log(home_.filePath("data/Qavro/logs/app.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString lines = QString::fromUtf8(log.readAll());
  const QString lastRun = lines.mid(lines.lastIndexOf("\"operation\":\"open_vault\""));
  EXPECT_EQ(lastRun.count("\"operation\":\"semantic_sync\",\"outcome\":\"error\""), 1) << lines.toStdString();
}

}  // namespace
}  // namespace qavro::host
