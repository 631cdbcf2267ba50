// Templates and document types in the real program, a process of its own
// with a scripted run of keyboard and pointer steps: the open note saved as a
// template from the pane's menu; in "Neues Dokument" a custom meeting type
// made with that template as its default, then a document of that type
// filed under a project made from the dialog; then its type changed back to
// a note. The vault on disk holds each object and is intact; the run leaves
// screenshots in "road-artefacts" beside the test program, in German and in
// English.

#include <gtest/gtest.h>

#include <algorithm>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

// The note's title doubles as the expected template name. The name dialog is accepted with Return
// and nothing typed into it, so a changed title here changes the status text and the stored names
// the first test expects.
const QString kSourceTitle = "Projektplan";

// Fixture for both tests. GoogleTest builds a new instance for each test, so each starts with its
// own program home, and a vault written by one test is not seen by the other. The members hold
// what the script steps and the later checks on disk must agree on.
class TemplatesRoadTest : public ::testing::Test {
 protected:
  TemplatesRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // Commits one note with a single paragraph before the program starts and returns the vault's
  // directory. The tests pass that path to openGraph after the run, so their checks read stored
  // data, not the state of the program.
  std::string vaultWithOneNote() {
    vardle::VaultWriter writer = home_.rememberedVault("Vorlagen");
    const std::string block = vardle::testkit::numberedId(951);
    std::vector<vardle::Json> states{vardle::testkit::smallDocument(
        sourceId_, {block}, {vardle::testkit::paragraphBlock(block, "Meilensteine")},
        kSourceTitle.toStdString())};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return writer.vaultDirectory();
  }

  // Builds a script step and takes no picture itself. The screenshot belongs to the point where
  // the step stands in the list, so it has to follow the wait for whatever it should show.
  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  // The live objects of `kind` with their single head states.
  static std::vector<vardle::Json> objectsOf(const vardle::VaultGraph& graph, const std::string& kind) {
    // An object with several heads (a conflict) or with none is left out, not reported. In the
    // tests it then shows up as a wrong count, which is why the callers assert the size before
    // they use front().
    std::vector<vardle::Json> out;
    for (const std::string& id : graph.objectIds()) {
      const auto heads = graph.heads(id);
      if (heads.size() == 1 && heads.front()->state()["kind"] == vardle::Json(kind))
        out.push_back(heads.front()->state());
    }
    return out;
  }

  ProgramHome home_;
  QString artefacts_;
  // Id of the source note. Its one block has the neighbouring number 951, which the first test
  // uses again to tell copied blocks from the original one.
  const std::string sourceId_ = vardle::testkit::numberedId(950);
};

TEST_F(TemplatesRoadTest, ATemplateBecomesATypesDefaultAndADocumentOfItChangesTypeBack) {
  const std::string vault = vaultWithOneNote();
  // The steps build on each other: the template must be saved before the new-document dialog can
  // offer it as the type's default, and the type must exist before a document of it is created.
  // Waiting for the status text and then for idle keeps the next command from overtaking the
  // previous one. The wildcards in the waits stand for ids that are not known until the program
  // has made them.
  home_.runScript("templates-and-types",
                  {
                      "wait @" + kSourceTitle,
                      "click @" + kSourceTitle,
                      "wait document-title=" + kSourceTitle,
                      "wait status-idle",
                      "click document-actions",
                      "wait m-menu",
                      "menu document-save-template",
                      "wait name-dialog-field",
                      shot("templates-1-save-de"),
                      "key Return",
                      "status Vorlage „" + kSourceTitle + "“ gespeichert.",
                      "wait status-idle",
                      "command document.newFromTemplate",
                      "wait new-doc-template:*",
                      shot("templates-2-dialog-de"),
                      // A custom meeting type whose default is the new template.
                      "click new-custom-type",
                      "wait custom-type-name",
                      "type Protokoll",
                      "click custom-type-icon-gavel",
                      "click custom-type-base",
                      "wait m-menu",
                      "menu custom-type-base-meeting",
                      "gone m-menu",
                      "click custom-type-template",
                      "wait m-menu",
                      "key Down",
                      "key Return",
                      "gone m-menu",
                      shot("templates-3-custom-type-de"),
                      "click custom-type-create",
                      "status Typ „Protokoll“ angelegt.",
                      "gone custom-type-name",
                      "wait new-doc-type:custom-*",
                      // A title and a new project, then the document of the new type.
                      "click new-doc-title",
                      "type Wochenrunde",
                      "click new-doc-project",
                      "wait m-menu",
                      "menu new-doc-new-project",
                      "wait name-dialog-field",
                      "type Neubau",
                      "key Return",
                      "gone name-dialog-field",
                      "propis new-doc-project accessibleDescription Projekt: Neubau",
                      shot("templates-4-new-document-de"),
                      "click new-doc-create",
                      "wait document-title=Wochenrunde",
                      "wait status-idle",
                      // A document of a custom meeting type has the meeting's details.
                      "wait meeting-details-toggle",
                      shot("templates-5-created-de"),
                      // Back to a plain note.
                      "command document.changeType",
                      "wait type-option-note",
                      shot("templates-6-change-type-de"),
                      "click type-option-note",
                      "status Typ geändert. Meetingangaben bleiben gespeichert.",
                      "wait document-title=Wochenrunde",
                      "wait status-idle",
                      "gone meeting-details-toggle",
                      "quit",
                  },
                  "de_DE.UTF-8", 120000);

  const auto graph = vardle::testkit::openGraph(vault);
  const auto templatesFound = objectsOf(*graph, "template");
  ASSERT_EQ(templatesFound.size(), 1u);
  // A reference into templatesFound, which therefore has to outlive the checks below, including
  // the comparison with the type's template id.
  const vardle::Json& made = templatesFound.front();
  EXPECT_EQ(made["data"]["name"], vardle::Json(kSourceTitle.toStdString()));
  EXPECT_EQ(made["data"]["blueprint"]["title"], vardle::Json(kSourceTitle.toStdString()));
  const auto types = objectsOf(*graph, "document_type");
  // The custom type is expected to be the one stored type. Note and knowledge, which the type
  // choice also offers, are not held as document_type objects.
  ASSERT_EQ(types.size(), 1u);
  const vardle::Json& type = types.front()["data"];
  const std::string typeId = types.front()["id"].asString();
  // The key is derived from the object's own id: "custom-" and its first eight characters. An id
  // starting with 1234abcd would give custom-1234abcd.
  EXPECT_EQ(type["key"], vardle::Json("custom-" + typeId.substr(0, 8)));
  EXPECT_EQ(type["name"], vardle::Json("Protokoll"));
  EXPECT_EQ(type["baseType"], vardle::Json("meeting"));
  EXPECT_EQ(type["iconId"], vardle::Json("gavel"));
  EXPECT_EQ(type["templateId"], made["id"]);
  const auto projects = objectsOf(*graph, "project");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects.front()["data"]["name"], vardle::Json("Neubau"));
  // Holds a copy, because the vector returned by objectsOf is gone once the loop ends. The vault
  // also holds the source note, so the document is picked by its title and not by position.
  std::optional<vardle::Json> created;
  for (const vardle::Json& document : objectsOf(*graph, "document"))
    if (document["data"]["title"] == vardle::Json("Wochenrunde")) created = document;
  ASSERT_TRUE(created);
  const vardle::Json& data = (*created)["data"];
  EXPECT_EQ(data["documentType"], vardle::Json("note")) << "changed back";
  EXPECT_FALSE(data["meeting"].isNull()) << "the meeting of the meeting type is kept";
  // Comparing the whole array also rules out a second project next to the one made in the dialog.
  EXPECT_EQ(data["projectIds"], vardle::Json::array({projects.front()["id"]}));
  // rootBlockIds gives the order and blocksById the content, so the first block is reached through
  // its id.
  const vardle::Json& first = data["blocksById"][data["rootBlockIds"][0].asString()];
  EXPECT_EQ(first["runs"][0]["text"], vardle::Json("Meilensteine")) << "the template's blueprint";
  EXPECT_NE(data["rootBlockIds"][0], vardle::Json(vardle::testkit::numberedId(951))) << "fresh block ids";
  EXPECT_EQ(graph->revisionsOf((*created)["id"].asString()).size(), 2u) << "created, then its type changed";
  std::vector<std::string> operations;
  // Transactions without a textual operation kind are skipped. The list serves to show that an
  // operation took place; order and number are not compared.
  for (const auto& [id, transaction] : graph->transactions())
    if (const vardle::Json& kind = transaction["operation"]["kind"]; kind.isString())
      operations.push_back(kind.asString());
  for (const char* operation :
       {"create_template", "create_document_type", "create_document", "change_document_type"})
    EXPECT_NE(std::find(operations.begin(), operations.end(), operation), operations.end()) << operation;
  // The fixture's commit is the single revision, so saving the note as a template must not have
  // written to the note.
  EXPECT_EQ(graph->revisionsOf(sourceId_).size(), 1u) << "the source note is not changed";
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact());
  EXPECT_EQ(report.conflicts(), 0);

  // In English: the dialog with the template and the custom type, and the type choice.
  home_.runScript("templates-english",
                  {
                      "wait @Wochenrunde",
                      "click @Wochenrunde",
                      "wait document-title=Wochenrunde",
                      "wait status-idle",
                      "command document.newFromTemplate",
                      "wait new-doc-template:*",
                      "wait new-doc-type:custom-*",
                      shot("templates-7-dialog-en"),
                      "key Escape",
                      "gone new-doc-dialog",
                      "command document.changeType",
                      "wait type-option-note",
                      shot("templates-8-change-type-en"),
                      "key Escape",
                      "gone type-option-note",
                      "quit",
                  },
                  "en_US.UTF-8", 60000);
  // The vault is opened again because `graph` dates from before the English run. The count stays
  // at the two revisions from the German run.
  EXPECT_EQ(vardle::testkit::openGraph(vault)->revisionsOf((*created)["id"].asString()).size(), 2u)
      << "closing the dialogs wrote nothing";
}

TEST_F(TemplatesRoadTest, WhatIsTypedRightBeforeTheTypeChangeIsKept) {
  const std::string vault = vaultWithOneNote();
  // In the typing step the first space ends the step's word and the second is typed, giving "
  // erreicht". The preedit step leaves "ok" as an uncommitted composition, and the type change
  // follows with no wait for idle, so the text is still unsaved when the command arrives.
  home_.runScript("type-change-keeps-input",
                  {
                      "wait @" + kSourceTitle,
                      "click @" + kSourceTitle,
                      "wait document-title=" + kSourceTitle,
                      "wait status-idle",
                      "click block-editor",
                      "key End",
                      "type  erreicht",
                      "preedit ok",
                      "command document.changeType",
                      "wait type-option-knowledge",
                      "click type-option-knowledge",
                      "status Typ geändert; Inhalt unverändert.",
                      "wait document-title=" + kSourceTitle,
                      "wait status-idle",
                      "quit",
                  },
                  "de_DE.UTF-8", 60000);
  const auto graph = vardle::testkit::openGraph(vault);
  ASSERT_EQ(graph->heads(sourceId_).size(), 1u) << "no conflict";
  // Copied by value, since the list of heads is a temporary that ends with this statement. The
  // size check above makes front() valid.
  const vardle::Json head = graph->heads(sourceId_).front()->state();
  EXPECT_EQ(head["data"]["documentType"], vardle::Json("knowledge"));
  const vardle::Json& data = head["data"];
  // Reads the first run alone, so the comparison also expects the added text to have joined the
  // existing run: "Meilensteine" + " erreicht" + "ok".
  const std::string text =
      data["blocksById"][data["rootBlockIds"][0].asString()]["runs"][0]["text"].asString();
  EXPECT_EQ(text, "Meilensteine erreichtok")
      << "the typed text and the composition, committed when the choice opened";
  // Saved before the type change, not recovered from a draft after it:
  // created, edited, changed.
  EXPECT_EQ(graph->revisionsOf(sourceId_).size(), 3u);
  std::vector<std::string> operations;
  for (const auto& [id, transaction] : graph->transactions())
    if (const vardle::Json& kind = transaction["operation"]["kind"]; kind.isString())
      operations.push_back(kind.asString());
  // Three revisions alone do not tell how the text got into the note, so the operation kinds are
  // checked for a draft recovery as well.
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "recover_local_draft"), 0);
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact());
}

}  // namespace
}  // namespace qavro::host
