// "Erwähnungen eines Begriffs prüfen…" in the real program, whose index is
// built on opening, with keys only: from the palette, the term picker, the
// mention picker (document title and excerpt) and the action picker; in
// German the mention is ignored (the mark lands in the note on disk), in
// English the same review opens the note at the mention's block. A trashed
// note's versions are reached through "Versionen eines gelöschten
// Dokuments…". Screenshots in "road-artefacts".

#include <gtest/gtest.h>

#include <string>

#include "program_home.h"
#include "stored_entities.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::host {
namespace term_mention_review_road {

using vardle::Json;
namespace kit = vardle::testkit;

const std::string kTerm = kit::numberedId(1911), kPlan = kit::numberedId(1921);
const std::string kPlanPara = kit::numberedId(1931), kAlias = kit::numberedId(1941);
const std::string kOld = kit::numberedId(1922), kOldPara = kit::numberedId(1932);

Json reviewNote(const std::string& id, const std::string& title, const std::string& blockId,
                const std::string& text, bool trashed = false) {
  Json data = kit::noteData(kit::idArray({blockId}), kit::blockMap({kit::paragraphBlock(blockId, text)}));
  data.mutableObject().set("title", title);
  data.mutableObject().set("documentType", "note");
  data.mutableObject().set("meeting", nullptr);
  Json state = kit::aggregateEnvelope(id, "document", std::move(data));
  if (trashed) state.mutableObject().set("deletedAt", "2026-03-01T10:00:00.000Z");
  return state;
}

// The ignore marks of the plan's paragraph in its one head on disk.
Json ignoredOnDisk(const std::string& vault) {
  const auto heads = kit::openGraph(vault)->heads(kPlan);
  if (heads.size() != 1) return Json();
  return ignoredMentionMarks(heads.front()->state(), kPlanPara);
}

struct ReviewRun {
  QString language;
  QString tag;
  QString paletteQuery;
  QString actionQuery;
  QString versionsQuery;
};

TEST(TermMentionReviewRoadTest, TheMentionIsIgnoredOrOpenedThroughThreePickersWithKeysOnly) {
  const ReviewRun runs[] = {
      {"en_US.UTF-8", "en", "the mentions of a term", "open", "deleted document"},
      {"de_DE.UTF-8", "de", "erwähnungen eines", "ignorieren", "gelöschten"},
  };
  for (const ReviewRun& run : runs) {
    SCOPED_TRACE(run.tag.toStdString());
    ProgramHome home;
    home.useUsualWindow();
    vardle::VaultWriter writer = home.rememberedVault("Begriffe");
    const std::string vault = writer.vaultDirectory();
    {
      std::vector<Json> states{contentManagementTerm(kTerm, kAlias),
                               reviewNote(kPlan, "Projektplan", kPlanPara, "Wir nutzen CM für die Website."),
                               reviewNote(kOld, "Alter Plan", kOldPara, "Vorher", true)};
      vardle::VaultWriter::ExpectedHeads heads;
      for (const Json& state : states)
        heads[state["id"].asString()] = {};
      writer.beginWrite().commitSnapshots(states, heads, "create_document");
    }
    const QString artefacts = ProgramHome::roadArtefacts();
    const auto shot = [&](const QString& name) {
      return "shot " + artefacts + "/term-review-" + run.tag + "-" + name + ".png";
    };
    QStringList script{"activate", "wait sidebar", "wait status-idle", "gone index-busy", "pause 300",
                       // The palette finds the row; the term picker lists the one term.
                       "key Ctrl+Shift+P", "wait command-query", "type " + run.paletteQuery,
                       "wait command-term.mentions", "key Return", "gone command-query", "wait pick-query",
                       "wait pick-0@Content Management", shot("1-term"), "key Return",
                       // The mention: the document's title and the passage.
                       "wait pick-0@Projektplan · ", "gone pick-1", shot("2-mention"), "key Return",
                       // The action picker, titled with the document.
                       "wait pick-0", "type " + run.actionQuery, "gone pick-1", shot("3-action"),
                       "key Return", "gone pick-query"};
    if (run.tag == "de")
      script << "wait status-idle"
             << "pause 500";
    else
      script << "wait document-title=Projektplan"
             << "wait status-idle" << shot("4-opened");
    // The trashed note's versions through their picker.
    script << "key Ctrl+Shift+P"
           << "wait command-query"
           << "type " + run.versionsQuery << "wait command-trash.history"
           << "key Return"
           << "gone command-query"
           << "wait pick-0@Alter Plan"
           << "gone pick-1" << shot("5-trash-versions") << "key Return"
           << "wait history-dialog" << shot("6-history") << "key Escape"
           << "gone history-dialog"
           << "quit";
    home.runScript("term-review-" + run.tag, script, run.language, 90000);

    const Json marks = ignoredOnDisk(vault);
    if (run.tag == "de") {
      ASSERT_TRUE(marks.isArray()) << "the mention's mark is on disk";
      ASSERT_EQ(marks.asArray().size(), 1u);
      EXPECT_EQ(marks[0]["termId"], Json(kTerm));
      EXPECT_EQ(marks[0]["aliasId"], Json(kAlias));
    } else {
      EXPECT_TRUE(marks.isNull()) << "opening changes nothing";
      EXPECT_EQ(kit::openGraph(vault)->revisionsOf(kPlan).size(), 1u);
    }
  }
}

}  // namespace term_mention_review_road
}  // namespace qavro::host
