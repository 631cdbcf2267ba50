// References in the real program: in a note whose paragraph links a block of
// another note, Ctrl+Shift+Return at the link opens that note at the block;
// in a new note "@Mül" offers "Jürgen Müller" and Enter inserts a reference
// to the person, which is on disk after the save. Screenshots in German and
// English go to "road-artefacts".

#include <gtest/gtest.h>

#include "desktop_device/local_device_store.h"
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

// Each run has two halves: following the seeded link, then inserting a person in a note created on
// the spot. The id of that new note is not known to the test, so the check at the end searches the
// whole vault for references to the person.
TEST(ReferencesRoadTest, ALinkOpensItsBlockAndTheAtMenuInsertsAPerson) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string source = tk::numberedId(601), target = tk::numberedId(602), block = tk::numberedId(612);
  const std::string person = tk::numberedId(603);
  // The reference is the last run of the paragraph, so the End key puts the caret at the link. It
  // carries the id of the block and not that of its note; arriving in "Zielnotiz" shows that the
  // note was found through the block.
  const Json link = tk::blockWithRuns(
      tk::numberedId(611), "paragraph", Json::object(),
      Json::array({tk::textRun("Siehe "), tk::referenceRun({.id = tk::numberedId(621),
                                                            .targetId = block,
                                                            .targetKind = "block",
                                                            .fallbackLabel = "Zweiter Absatz"})}));
  // The generated person gets a fixed id, which the menu row is addressed by, and a name that
  // "@Mül" matches. The id sits at the top of the state, the name inside its data.
  Json ada = tk::aggregate("person", 7);
  ada.mutableObject().set("id", Json(person));
  ada = tk::withDataMember(std::move(ada), "name", Json("Jürgen Müller"));
  std::vector<Json> states{tk::smallDocument(source, {tk::numberedId(611)}, {link}, "Quelle"),
                           tk::smallDocument(target, {tk::numberedId(613), block},
                                             {tk::paragraphBlock(tk::numberedId(613), "Erster Absatz"),
                                              tk::paragraphBlock(block, "Zweiter Absatz")},
                                             "Zielnotiz"),
                           ada};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  // No text on screen is compared here, so the runs differ in language and artefact name alone.
  const struct {
    const char* language;
    const char* name;
  } runs[] = {{"de_DE.UTF-8", "german"}, {"en_US.UTF-8", "english"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/References-" + run.name;
    // The new note is waited for by the old title going away; typing earlier could put the text
    // into "Zielnotiz". The menu row has to vanish after Enter, which shows the choice was taken
    // before the program quits. No step saves, so the check below also relies on the text being on
    // disk once the program has quit.
    home.runScript(QString("references-") + run.name,
                   {
                       "wait structure-*@Quelle",
                       "click structure-*@Quelle",
                       "wait document-title=Quelle",
                       "click block-editor",
                       "key End",
                       "key Ctrl+Shift+Return",
                       "wait document-title=Zielnotiz",
                       shot + "-1-block-opened.png",
                       "click action-new-note",
                       "gone document-title=Zielnotiz",
                       "wait block-editor",
                       "click block-editor",
                       "type Mit @Mül",
                       "wait slash-item-link." + QString::fromStdString(person),
                       shot + "-2-at-menu.png",
                       "key Return",
                       "gone slash-item-link." + QString::fromStdString(person),
                       "quit",
                   },
                   run.language);
  }
  // Each run's new note holds a reference to the person.
  const auto graph = tk::openGraph(vault.vaultDirectory());
  // Summed over all notes and both runs, since the new notes are told apart by nothing but their
  // content.
  int referencing = 0;
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    // The seeded notes are left out, so a hit can come from nowhere but a note made in a run. An
    // object without exactly one head has no single state to read and is passed over.
    if (heads.size() != 1 || id == source || id == target) continue;
    const Json state = heads.front()->state();
    // The vault also holds other kinds of objects, the person among them, which have no blocks to
    // walk through.
    if (state["kind"] != Json("document") || !state["data"]["blocksById"].isObject()) continue;
    for (const auto& [blockId, stored] : state["data"]["blocksById"].asObject())
      for (const Json& run : stored["runs"].asArray())
        if (run["kind"] == Json("reference") && run["targetId"] == Json(person) &&
            run["targetKind"] == Json("person"))
          ++referencing;
  }
  // One insertion in each run; a lost one gives less, a doubled one more.
  EXPECT_EQ(referencing, 2);
}

// Once the opened vault's index is built, the inspector's links show the
// notes that link the open one.
TEST(ReferencesRoadTest, TheInspectorListsTheNotesThatLinkTheOpenOne) {
  // The steps change nothing in the vault, so both languages look for the same single backlink.
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  // The third id belongs to the reference run inside the paragraph, not to a note. The inspector's
  // row is addressed by it, which is why it is fixed here.
  const std::string source = tk::numberedId(701), target = tk::numberedId(702), run = tk::numberedId(721);
  const Json link = tk::blockWithRuns(
      tk::numberedId(711), "paragraph", Json::object(),
      Json::array({tk::textRun("Mehr in "),
                   tk::referenceRun(
                       {.id = run, .targetId = target, .targetKind = "document", .fallbackLabel = "Ziel"})}));
  std::vector<Json> states{tk::smallDocument(source, {tk::numberedId(711)}, {link}, "Quelle"),
                           tk::smallDocument(target, {tk::numberedId(712)},
                                             {tk::paragraphBlock(tk::numberedId(712), "Ziel")}, "Ziel")};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  // The store gets the program home's folders as its environment, so it works out the paths there
  // and not in the home of whoever runs the test.
  const device::LocalDeviceStore store(
      device::DeviceStoreSeams{.environment = {{"HOME", home.path().toStdString()},
                                               {"XDG_DATA_HOME", home.filePath("data").toStdString()}}});
  // The folder is worked out from the vault's id and its directory together; the index lies on the
  // device's side, not in the vault.
  const QString index =
      QString::fromStdString(store.vaultState(vault.vaultId(), vault.vaultDirectory())) + "/search.sqlite";
  // std::pair deduces const char* for both members, so the two entries share one type although
  // their texts differ in length.
  for (const auto& [language, name] :
       {std::pair{"de_DE.UTF-8", "german"}, std::pair{"en_US.UTF-8", "english"}}) {
    SCOPED_TRACE(name);
    // The index file is asked for before "index-busy" has to be gone: right after the start
    // nothing may be busy yet, and that step alone could pass before the build begins. The home is
    // kept between the runs, so the second one can find the file already there.
    home.runScript(QString("backlinks-") + name,
                   {
                       "file " + index,
                       "gone index-busy",
                       "wait structure-*@Ziel",
                       "click structure-*@Ziel",
                       "wait document-title=Ziel",
                       "command view.inspector.links",
                       "wait backlink-" + QString::fromStdString(run),
                       "shot " + artefacts + "/Backlinks-" + name + ".png",
                       "quit",
                   },
                   language);
  }
}

}  // namespace
}  // namespace qavro::host
