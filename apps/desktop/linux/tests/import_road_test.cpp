// Imports in the real program, driven by a scripted run of keys and
// pointer: "Ordner … importieren" from the overflow menu scans a fixture
// folder, the preview lists every file with its note or its reason, and
// confirming creates the notes; "Markdown- oder Word-Datei importieren"
// previews one file and opens the new note. Checked in the vault on disk,
// in German and in English; screenshots in "road-artefacts".

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <map>

#include "desktop_host/import_wiring.h"
#include "program_home.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using html_note_import::ImportedNote;
using vardle::Json;

// One run of the road test. `name` goes into the script, screenshot and test names, `locale`
// starts the program in that language, and `imported` is the exact status line awaited after the
// folder import, so its 3 must match the number of importable fixtures in the folder.
struct ImportRoadLanguage {
  const char* name;
  const char* locale;
  const char* imported;
};

// The `ASSERT_TRUE` leaves only this helper, not the calling test. The file is flushed and closed
// when `file` goes out of scope, so the bytes are on disk before the program starts.
void writeImportFixture(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class ImportRoad : public ::testing::TestWithParam<ImportRoadLanguage> {
 protected:
  ImportRoad() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }
  // Builds a script step, such as "shot <artefacts>/Import-German-3-opened.png"; the language in
  // the name keeps the two runs from overwriting each other's pictures.
  QString shot(const QString& name) const {
    return "shot " + artefacts_ + "/Import-" + GetParam().name + "-" + name + ".png";
  }

  ProgramHome home_;
  QString artefacts_;
};

TEST_P(ImportRoad, AFolderAndAMarkdownFileBecomeNotesAfterTheirPreviews) {
  // The script has no step that opens a vault, so it relies on this one being remembered before
  // the program starts.
  const vardle::VaultWriter created = home_.rememberedVault("Wissen");
  const std::string vault = created.vaultDirectory();
  QDir(home_.path()).mkpath("Quellen");
  const QString sources = home_.filePath("Quellen");
  // File name and front matter title differ, so finding "Reisebericht" below shows that the title
  // came from the front matter.
  writeImportFixture(sources + "/Reise.md",
                     "---\ntitle: Reisebericht\n---\n\n## Ankunft\n\nDer Zug kam **spät**.\n");
  writeImportFixture(sources + "/Liste.txt", "Brot\nMilch\n\nKäse");
  writeImportFixture(sources + "/Seite.html",
                     "<title>Preise</title><h1>Preise</h1><table><tr><th>Ware</th><th>Preis</th></tr>"
                     "<tr><td>Brot</td><td>3</td></tr></table><script>alert(1)</script>");
  // A lone E9 byte followed by "<" is not valid UTF-8, so this file must be refused rather than
  // imported with a damaged word.
  writeImportFixture(sources + "/kaputt.html", "<p>caf\xE9</p>");
  // Two letters are not a ZIP archive, which a .docx has to be.
  writeImportFixture(sources + "/Brief.docx", "PK");
  writeImportFixture(sources + "/Foto.png", "\x89PNG");
  // Lies beside "Quellen", not in it, so the folder import doesn't count it and only the second
  // import can create its note.
  writeImportFixture(home_.filePath("Einzeln.md"), "# Einzelne Notiz\n\n- eins\n- zwei\n");

  // Each click waits for its dialog first, and Ctrl+A makes the typed path replace whatever the
  // name field holds. The first preview must be gone before the menu opens again. Of the six files
  // in the folder, Reise.md, Liste.txt and Seite.html become notes, which gives the awaited 3.
  const QStringList steps = {
      "activate",
      "wait action-new-note",
      "click toolbar-overflow",
      "menu action-import-folder",
      "wait fileNameEdit",
      "click fileNameEdit",
      "key Ctrl+A",
      "type " + sources,
      "key Return",
      "wait folder-import-preview",
      "wait folder-import-files",
      shot("1-folder-preview"),
      "click folder-import-confirm",
      "gone folder-import-preview",
      QString("status ") + GetParam().imported,
      "click toolbar-overflow",
      "menu action-import-document",
      "wait fileNameEdit",
      "click fileNameEdit",
      "key Ctrl+A",
      "type " + home_.filePath("Einzeln.md"),
      "key Return",
      "wait document-import-preview",
      shot("2-document-preview"),
      "click document-import-confirm",
      "wait document-title=Einzelne Notiz",
      shot("3-opened"),
      "quit",
  };
  home_.runScript(QString("import-") + GetParam().name, steps, GetParam().locale);

  const auto graph = vardle::testkit::openGraph(vault);
  // Keyed by title, so the counts below can only be 0 or 1.
  std::map<std::string, Json> byTitle;
  for (const auto& id : graph->currentDocumentHeads().keys()) {
    const Json state = graph->heads(id).front()->state();
    byTitle[state["data"]["title"].asString()] = state["data"];
  }
  // These must stop the test: `byTitle[...]` further down would insert an empty entry for a
  // missing title.
  ASSERT_EQ(byTitle.count("Reisebericht"), 1u);
  ASSERT_EQ(byTitle.count("Liste"), 1u);
  ASSERT_EQ(byTitle.count("Preise"), 1u);
  ASSERT_EQ(byTitle.count("Einzelne Notiz"), 1u);
  EXPECT_EQ(byTitle.count("kaputt"), 0u);
  EXPECT_EQ(byTitle.count("Brief"), 0u);
  // Gives "type:text" for each root block in order, using the first run only; a block without runs
  // ends at the colon, as in "table:".
  const auto typesAndTexts = [](const Json& data) {
    std::vector<std::string> out;
    for (const Json& root : data["rootBlockIds"].asArray()) {
      const Json& block = data["blocksById"][root.asString()];
      const Json& runs = block["runs"];
      out.push_back(block["type"].asString() + ":" +
                    (runs.asArray().empty() ? "" : runs[0]["text"].asString()));
    }
    return out;
  };
  EXPECT_EQ(typesAndTexts(byTitle["Reisebericht"]),
            (std::vector<std::string>{"heading:Ankunft", "paragraph:Der Zug kam spät."}));
  // The blank line between "Milch" and "Käse" is kept as an empty paragraph, so four lines give
  // four blocks.
  EXPECT_EQ(typesAndTexts(byTitle["Liste"]),
            (std::vector<std::string>{"paragraph:Brot", "paragraph:Milch", "paragraph:", "paragraph:Käse"}));
  // Exactly two roots: the script element left no block behind.
  EXPECT_EQ(typesAndTexts(byTitle["Preise"]), (std::vector<std::string>{"heading:Preise", "table:"}));
  // The "# Einzelne Notiz" line became the title and is not repeated as a heading block.
  EXPECT_EQ(typesAndTexts(byTitle["Einzelne Notiz"]),
            (std::vector<std::string>{"bullet_item:eins", "bullet_item:zwei"}));
  // The table's rows of cells of paragraphs.
  const Json& preise = byTitle["Preise"];
  // Root 0 is the heading, root 1 the table. Children are ids, so each level is looked up in
  // `blocksById` again.
  const Json& table = preise["blocksById"][preise["rootBlockIds"][1].asString()];
  ASSERT_EQ(table["children"].asArray().size(), 2u);
  // Row 0 holds "Ware" and "Preis"; row 1 starts with "Brot".
  const Json& row = preise["blocksById"][table["children"][1].asString()];
  const Json& cell = preise["blocksById"][row["children"][0].asString()];
  EXPECT_EQ(cell["type"].asString(), "table_cell");
  EXPECT_EQ(preise["blocksById"][cell["children"][0].asString()]["runs"][0]["text"].asString(), "Brot");
  // The sources are unchanged.
  QFile source(sources + "/Liste.txt");
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  EXPECT_EQ(source.readAll(), QByteArray("Brot\nMilch\n\nKäse"));
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact());
}

INSTANTIATE_TEST_SUITE_P(Languages, ImportRoad,
                         ::testing::Values(ImportRoadLanguage{"German", "de_DE.UTF-8",
                                                              "3 Notizen importiert."},
                                           ImportRoadLanguage{"English", "en_US.UTF-8", "3 notes imported."}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder import creates its notes one after another and stops at the
// first that fails; the count names what exists.
TEST(ImportNotesInOrder, StopsAtTheFirstFailureAndCountsWhatWasCreated) {
  std::vector<ImportedNote> notes(5);
  for (int i = 0; i < 5; ++i)
    notes[std::size_t(i)].title = "n" + std::to_string(i);
  // With 2, the third creation is refused and the report is 2 of 5; -1 never equals a size, so all
  // five succeed.
  for (const int failing : {2, -1}) {
    std::vector<std::string> made;
    std::optional<std::pair<int, int>> reported;
    importNotesInOrder(
        notes,
        [&](const ImportedNote& note) {
          if (int(made.size()) == failing) return device::AsyncResult<bool>::completed(false);
          made.push_back(note.title);
          return device::AsyncResult<bool>::completed(true);
        },
        [] { return true; }, [&](int created, int total) { reported = std::pair(created, total); });
    ASSERT_TRUE(reported);
    EXPECT_EQ(*reported, failing == 2 ? std::pair(2, 5) : std::pair(5, 5));
    EXPECT_EQ(made.size(), failing == 2 ? 2u : 5u);
  }
  // A creation that fails with an error counts like a refusal; a screen
  // that went away hears nothing.
  std::optional<std::pair<int, int>> reported;
  importNotesInOrder(
      notes,
      [](const ImportedNote&) {
        return device::AsyncResult<bool>::failed(std::make_exception_ptr(std::runtime_error("x")));
      },
      [] { return true; }, [&](int created, int total) { reported = std::pair(created, total); });
  EXPECT_EQ(reported, std::pair(0, 5));
  // Clears the pair from the case above, which would otherwise look like a report here.
  reported.reset();
  importNotesInOrder(
      notes, [](const ImportedNote&) { return device::AsyncResult<bool>::completed(true); },
      [] { return false; }, [&](int created, int total) { reported = std::pair(created, total); });
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace qavro::host
