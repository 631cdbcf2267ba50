// The inspector in the real program: in a note of 1,600 blocks the outline
// lists its headings with their open tasks; a click on the heading 1,500
// blocks down brings it into the editor with the keyboard focus there, so
// typing lands in it; the details count the typed words, also while they
// are shown, and a new title
// typed into the title field is on disk after the save. Screenshots in
// German and English go to "road-artefacts".

#include <gtest/gtest.h>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

constexpr int kInspectorBlocks = 1600;
constexpr int kTargetHeading = 1500;

std::string inspectorBlockId(int index) { return tk::numberedId(10000 + index); }

// The text of a stored block, its runs joined.
std::string storedText(const Json& block) {
  std::string text;
  for (const Json& part : block["runs"].asArray())
    text += part["text"].asString();
  return text;
}

// "Anfang" (H1), paragraphs "Absatz <n>", at 1,500 "Ziel" (H2) and an open
// task under it: 3,198 words.
Json longNote(const std::string& id) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (int i = 0; i < kInspectorBlocks; ++i) {
    const std::string block = inspectorBlockId(i);
    roots.push_back(block);
    if (i == 0 || i == kTargetHeading) {
      blocks.push_back(tk::blockWithRuns(block, "heading", Json::object({{"level", i == 0 ? 1 : 2}}),
                                         Json::array({tk::textRun(i == 0 ? "Anfang" : "Ziel")})));
    } else if (i == kTargetHeading + 1) {
      blocks.push_back(
          tk::blockWithRuns(block, "task", tk::taskAttrs({}), Json::array({tk::textRun("Aufgabe offen")})));
    } else {
      blocks.push_back(tk::paragraphBlock(block, "Absatz " + std::to_string(i)));
    }
  }
  return tk::smallDocument(id, roots, blocks, "Langes Dokument");
}

TEST(InspectorRoadTest, TheOutlineJumpsToAHeadingAndTheDetailsFollowTheEdits) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string note = tk::numberedId(801);
  std::vector<Json> states{longNote(note)};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  const QString target = QString::fromStdString(inspectorBlockId(kTargetHeading));

  const struct {
    const char* language;
    const char* name;
    const char* words;      // the details' text row after the run's first word
    const char* moreWords;  // and after the word typed while they are shown
    const char* shownAs;    // the note's title in the list when the run starts
    const char* title;
  } runs[] = {{"de_DE.UTF-8", "german", "3199 Wörter", "3200 Wörter", "Langes Dokument", "Neuer Titel"},
              {"en_US.UTF-8", "english", "3201 words", "3202 words", "Neuer Titel", "New title"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/Inspector-" + run.name;
    home.runScript(QString("inspector-") + run.name,
                   {
                       QString("wait structure-*@") + run.shownAs,
                       QString("click structure-*@") + run.shownAs,
                       "wait block-editor",
                       "command view.inspector.outline",
                       "wait outline-" + target,
                       "wait outline-open-" + target,
                       shot + "-1-outline.png",
                       "click outline-" + target,
                       "focused block-editor",
                       "type Neu ",
                       "command view.inspector.details",
                       QString("wait details-text@") + run.words,
                       "focused block-editor",
                       "type mehr ",
                       QString("wait details-text@") + run.moreWords,
                       "wait details-tasks",
                       shot + "-2-details.png",
                       "click document-title",
                       "key Ctrl+A",
                       QString("type ") + run.title,
                       "wait document-title=" + QString(run.title),
                       "quit",
                   },
                   run.language);
  }
  // The second run's title and both runs' words are on disk.
  const auto graph = tk::openGraph(vault.vaultDirectory());
  ASSERT_EQ(graph->heads(note).size(), 1U);
  const Json state = graph->heads(note).front()->state();
  EXPECT_EQ(state["data"]["title"], Json("New title"));
  EXPECT_EQ(storedText(state["data"]["blocksById"][inspectorBlockId(kTargetHeading)]),
            "Neu mehr Neu mehr Ziel");
}

// With a short note in the main view and the long one in the second view,
// the inspector describes the view the keyboard is in: the main note's
// words, then, after a click into the second view, the long note's, which
// follow a word typed there; its outline's heading 1,500 blocks down is revealed in the second view with
// the keyboard there, so the typed word lands in the long note, saved from
// there, while the main note stays as it was.
TEST(InspectorRoadTest, TheInspectorDescribesAndActsInTheFocusedSecondView) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string shortNote = tk::numberedId(811), longOne = tk::numberedId(812);
  const std::string shortBlock = tk::numberedId(813);
  std::vector<Json> states{tk::smallDocument(shortNote, {shortBlock},
                                             {tk::paragraphBlock(shortBlock, "Eins zwei drei")}, "Kurznotiz"),
                           longNote(longOne)};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  const QString target = QString::fromStdString(inspectorBlockId(kTargetHeading));
  const QString firstBlock = QString::fromStdString(inspectorBlockId(1));

  const struct {
    const char* language;
    const char* name;
    const char* mainWords;
    const char* secondWords;  // when the second view takes the keyboard
    const char* typedWords;   // after a word typed there, while they are shown
  } runs[] = {{"de_DE.UTF-8", "german", "3 Wörter", "3198 Wörter", "3199 Wörter"},
              {"en_US.UTF-8", "english", "3 words", "3200 words", "3201 words"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/Inspector-second-" + run.name;
    home.runScript(QString("inspector-second-") + run.name,
                   {
                       "wait structure-*@Kurznotiz",
                       "click structure-*@Kurznotiz",
                       "wait block-editor",
                       "wait status-idle",
                       "command view.openSecond",
                       "wait supersede-" + QString::fromStdString(longOne),
                       "click supersede-" + QString::fromStdString(longOne),
                       "wait second-subtitle",
                       "wait status-idle",
                       "command view.inspector.details",
                       QString("wait details-text@") + run.mainWords,
                       "clicktext " + firstBlock + " 0",
                       QString("wait details-text@") + run.secondWords,
                       "type Neu ",
                       QString("wait details-text@") + run.typedWords,
                       shot + "-1-details.png",
                       "command view.inspector.outline",
                       "wait outline-" + target,
                       "click outline-" + target,
                       "focused block-editor",
                       "type Neu ",
                       "key Ctrl+S",
                       "wait status-idle",
                       shot + "-2-outline.png",
                       "quit",
                   },
                   run.language);
  }
  const auto graph = tk::openGraph(vault.vaultDirectory());
  ASSERT_EQ(graph->heads(longOne).size(), 1U);
  const Json& stored = graph->heads(longOne).front()->state()["data"]["blocksById"];
  EXPECT_EQ(storedText(stored[inspectorBlockId(kTargetHeading)]), "Neu Neu Ziel")
      << "both runs typed into the second view's heading";
  EXPECT_EQ(storedText(stored[inspectorBlockId(1)]), "Neu Neu Absatz 1");
  ASSERT_EQ(graph->heads(shortNote).size(), 1U);
  const Json kept = graph->heads(shortNote).front()->state()["data"];
  EXPECT_EQ(kept["rootBlockIds"], Json::array({Json(shortBlock)}));
  EXPECT_EQ(storedText(kept["blocksById"][shortBlock]), "Eins zwei drei") << "the main note stays as it was";
}

// The header above a note derived from another, with a parent, filed under
// a project (its place, in the breadcrumb) and a topic ("Auch in"): the parent's "Unterdokumente" line opens
// the child, whose details' "Übergeordnet" opens the parent again, and "Herkunft" the origin; following them
// edits nothing on disk.
TEST(InspectorRoadTest, TheHeaderLinesOpenTheOriginParentAndChild) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string origin = tk::numberedId(901), parent = tk::numberedId(902), child = tk::numberedId(903);
  const std::string topic = tk::numberedId(904), project = tk::numberedId(905);
  Json projectState = tk::aggregate("project", 10);
  projectState.mutableObject().set("id", Json(project));
  projectState = tk::withDataMember(std::move(projectState), "name", Json("Urlaub"));
  Json topicState = tk::aggregate("topic", 9);
  topicState.mutableObject().set("id", Json(topic));
  topicState = tk::withDataMember(std::move(topicState), "name", Json("Reisen"));
  Json childState = tk::smallDocument(child, {tk::numberedId(913)},
                                      {tk::paragraphBlock(tk::numberedId(913), "Kindtext")}, "Kindnotiz");
  childState = tk::withDataMember(std::move(childState), "parentDocumentId", Json(parent));
  childState = tk::withDataMember(std::move(childState), "topicIds", Json::array({Json(topic)}));
  childState = tk::withDataMember(std::move(childState), "projectIds", Json::array({Json(project)}));
  childState = tk::withDataMember(std::move(childState), "primaryProjectId", Json(project));
  childState = tk::withDataMember(std::move(childState), "relations",
                                  Json::array({Json::object({{"id", tk::numberedId(920)},
                                                             {"kind", "derived_from"},
                                                             {"targetId", origin},
                                                             {"targetKind", "document"}})}));
  std::vector<Json> states{
      tk::smallDocument(origin, {tk::numberedId(911)}, {tk::paragraphBlock(tk::numberedId(911), "Quelltext")},
                        "Quellnotiz"),
      tk::smallDocument(parent, {tk::numberedId(912)},
                        {tk::paragraphBlock(tk::numberedId(912), "Elterntext")}, "Elternnotiz"),
      childState, topicState, projectState};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  const auto headsOf = [&vault] {
    std::vector<std::string> hashes;
    const auto graph = tk::openGraph(vault.vaultDirectory());
    for (const std::string& id : graph->objectIds())
      for (const auto& head : graph->heads(id))
        hashes.push_back(id + " " + head->revisionHash());
    return hashes;
  };
  const std::vector<std::string> before = headsOf();
  const auto q = [](const std::string& id) { return QString::fromStdString(id); };
  for (const auto& [language, name] :
       {std::pair{"de_DE.UTF-8", "german"}, std::pair{"en_US.UTF-8", "english"}}) {
    SCOPED_TRACE(name);
    const QString shot = "shot " + artefacts + "/Header-" + name;
    home.runScript(QString("header-") + name,
                   {
                       "wait structure-*@Elternnotiz",
                       "click structure-*@Elternnotiz",
                       "wait document-title=Elternnotiz",
                       "wait document-child-link-" + q(child),
                       shot + "-1-parent.png",
                       "click document-child-link-" + q(child),
                       "wait document-title=Kindnotiz",
                       "wait document-origin-link-" + q(origin),
                       "wait metadata-chip-" + q(topic),
                       "gone metadata-chip-" + q(project),
                       "command view.inspector.details",
                       "wait details-parent",
                       shot + "-2-child.png",
                       "click details-parent",
                       "wait document-title=Elternnotiz",
                       "click document-child-link-" + q(child),
                       "wait document-title=Kindnotiz",
                       "click document-origin-link-" + q(origin),
                       "wait document-title=Quellnotiz",
                       "quit",
                   },
                   language);
  }
  EXPECT_EQ(headsOf(), before);
}

}  // namespace
}  // namespace qavro::host
