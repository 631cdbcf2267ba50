// Term and person marks through the real program, whose index is built on
// opening: a note mentions the term "CM" and the person "Anna Berg"; opened
// from the terms section, pointing at the term shows its card, pointing at
// the person shows hers; Ctrl+Shift+J at the term and Ctrl-click on it open
// the terms section on it; "Dieses Vorkommen ignorieren" writes the mark into the note, and the
// reopened note shows no term card any more. The vault on disk is checked
// after the run; the cards are photographed in German and English.

#include <gtest/gtest.h>

#include <string>

#include "program_home.h"
#include "stored_entities.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::host {
namespace term_marks_road {

using vardle::Json;
namespace kit = vardle::testkit;

const std::string kTerm = kit::numberedId(1911), kPlan = kit::numberedId(1921);
const std::string kPara = kit::numberedId(1931), kAlias = kit::numberedId(1941);
const std::string kAnna = kit::numberedId(1951);

Json anna() {
  return kit::aggregateEnvelope(kAnna, "person",
                                Json::object({{"name", "Anna Berg"},
                                              {"role", "Redaktion"},
                                              {"team", "Web"},
                                              {"email", nullptr},
                                              {"descriptionDocumentId", nullptr},
                                              {"archived", false}}));
}

Json plan() {
  Json data = kit::noteData(kit::idArray({kPara}),
                            kit::blockMap({kit::paragraphBlock(kPara, "Wir nutzen CM mit Anna Berg.")}));
  data.mutableObject().set("title", "Projektplan");
  data.mutableObject().set("documentType", "note");
  data.mutableObject().set("meeting", nullptr);
  return kit::aggregateEnvelope(kPlan, "document", std::move(data));
}

// The ignore marks of the plan's paragraph as stored.
Json ignoredOnDisk(const std::string& vault) {
  const auto graph = kit::openGraph(vault);
  const auto heads = graph->heads(kPlan);
  if (heads.size() != 1) return Json();
  return ignoredMentionMarks(heads.front()->state(), kPara);
}

void runRoad(const QString& language, const QString& tag) {
  ProgramHome home;
  home.useUsualWindow();
  vardle::VaultWriter writer = home.rememberedVault("Marken");
  const std::string vault = writer.vaultDirectory();
  {
    std::vector<Json> states{contentManagementTerm(kTerm, kAlias), anna(), plan()};
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states)
      heads[state["id"].asString()] = {};
    writer.beginWrite().commitSnapshots(states, heads, "create_document");
  }
  const QString artefacts = ProgramHome::roadArtefacts();
  const QString para = QString::fromStdString(kPara);
  const QString mention = QString::fromStdString("term-mention-" + kPara + "-11-CM");
  const QString stopIgnoring = language.startsWith("de") ? "Ignorieren aufheben" : "Stop ignoring";
  const QStringList output = home.runScript(
      "term-marks-" + tag,
      {"activate", "wait sidebar", "key Ctrl+7", "wait term-detail-name=Content Management",
       "gone index-busy", "wait " + mention,
       // The passage opens the plan; the term's card shows over the mention.
       "click occurrence-open-" + mention, "gone term-view", "wait document-title=Projektplan",
       "hovertext " + para + " 12", "wait term-hover-title@Content Management",
       "wait term-hover-text@Inhalte", "shot " + artefacts + "/term-marks-term-" + tag + ".png",
       "say termcard",
       // The person's card.
       "hovertext " + para + " 20", "wait term-hover-title@Anna Berg", "wait term-hover-text@Redaktion · Web",
       "shot " + artefacts + "/term-marks-person-" + tag + ".png", "say personcard",
       // Ctrl+Shift+J with the caret in the term, and Ctrl-click on it, open it in the terms section.
       "hovertext " + para + " 2", "gone term-hover-card", "clicktext " + para + " 12", "key Ctrl+Shift+J",
       "wait term-view", "wait term-detail-name=Content Management", "say atcursor", "key Ctrl+1",
       "gone term-view", "wait document-title=Projektplan", "ctrlclicktext " + para + " 12", "wait term-view",
       "wait term-detail-name=Content Management", "say opened",
       // The mention is ignored; the note holds the mark.
       "wait " + mention, "click term-mention-ignore", "wait term-mention-ignore@" + stopIgnoring,
       "say ignored",
       // Back at the plan (reopened on its new revision), the term has no card any more.
       "key Ctrl+1", "gone term-view", "wait document-title=Projektplan", "pause 400",
       "hovertext " + para + " 20", "wait term-hover-title@Anna Berg", "hovertext " + para + " 12",
       "gone term-hover-card", "say unmarked", "quit"},
      language);
  for (const char* said : {"termcard", "personcard", "atcursor", "opened", "ignored", "unmarked"})
    EXPECT_TRUE(output.contains(said)) << said << ": " << output.join('\n').toStdString();

  const Json marks = ignoredOnDisk(vault);
  ASSERT_TRUE(marks.isArray()) << marks.dump();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["termId"], Json(kTerm));
  EXPECT_EQ(marks[0]["aliasId"], Json(kAlias));
  EXPECT_EQ(marks[0]["startOffset"], Json(std::int64_t{11}));
  EXPECT_EQ(marks[0]["endOffset"], Json(std::int64_t{13}));
}

TEST(TermMarksRoadTest, MarksCardsAndIgnoringInGerman) { runRoad("de_DE.UTF-8", "de"); }

TEST(TermMarksRoadTest, MarksCardsAndIgnoringInEnglish) { runRoad("en_US.UTF-8", "en"); }

}  // namespace term_marks_road
}  // namespace qavro::host
