// Web cards in the real program: "Webseite als Karte einfügen…" in a note
// asks for the address of a page on a local server, then for the leave to
// save web pages; once allowed, the card goes in after the caret and its
// page is saved through the page capture program beside the window (its
// test build, which admits the server's one port): the card takes the
// page's title and shows an excerpt of the page. Opening it shows the saved
// page in the reader, whose "Aktualisieren" saves a second version without
// asking again; in the reader the first version is chosen again and made
// the card's current one. Both versions and the card's attributes are in
// the vault after the save.
// Screenshots in German and English go to "road-artefacts".

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

#include "page_server_process.h"
#include "program_home.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;
namespace fs = std::filesystem;

// The program and the page capture test build side by side in `folder`,
// where the window looks for its capture program. Hard links when the
// file system allows them, else copies.
QString programBesideCaptureTestBuild(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto place = [&](const fs::path& from, const char* name) {
    std::error_code linked;
    fs::create_hard_link(from, folder / name, linked);
    if (linked) fs::copy_file(from, folder / name);
  };
  place(QAVRO_HOST_PROGRAM, "qavro");
  place(QAVRO_PAGE_CAPTURE_TEST_PROGRAM, "qavro-page-capture");
  return QString::fromStdString((folder / "qavro").string());
}

// A note `title` in the remembered vault "Notizen" of `home`, with a
// paragraph and a card of `url` that still shows only its host; the ids
// are numbered from `number`.
struct CardNote {
  vardle::VaultWriter vault;
  std::string note, card;
};
CardNote cardNoteIn(ProgramHome& home, int number, const std::string& title, const std::string& url) {
  CardNote made{home.rememberedVault("Notizen"), tk::numberedId(number), tk::numberedId(number + 11)};
  const std::string first = tk::numberedId(number + 10);
  const Json cardAttrs = Json::object(
      {{"url", Json(url)}, {"title", Json("127.0.0.1")}, {"snapshots", Json::array()}, {"current", Json()}});
  std::vector<Json> states{
      tk::smallDocument(made.note, {first, made.card},
                        {tk::paragraphBlock(first, "Zum Lesen"),
                         tk::blockWithRuns(made.card, "web_card", cardAttrs, Json::array())},
                        title)};
  made.vault.beginWrite().commitSnapshots(states, {}, "create_document");
  return made;
}

// Each road runs against the test page server, with the window and the
// capture test build linked into a folder of their own.
class WebCardsRoadTest : public ::testing::Test {
 protected:
  WebCardsRoadTest() { setenv("QAVRO_PAGE_CAPTURE_TEST_PORT", std::to_string(server.port()).c_str(), 1); }
  static fs::path programsFolder(const char* name) {
    return fs::path(QCoreApplication::applicationDirPath().toStdString()) / name;
  }

  page_capture::testing::PageServer server;
  const QString artefacts = ProgramHome::roadArtefacts();
};

TEST_F(WebCardsRoadTest, AnInsertedCardSavesItsPageWithConsentAndTheReaderSwitchesVersions) {
  ASSERT_GT(server.port(), 0);
  const fs::path programs = programsFolder("web-cards-road-programs");

  const struct {
    const char* language;
    const char* name;
    const char* saved;
    const char* savedAgain;
  } runs[] = {{"de_DE.UTF-8", "german", "Seite gespeichert.", "Neue Version der Seite gespeichert."},
              {"en_US.UTF-8", "english", "Page saved.", "New version of the page saved."}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    ProgramHome home;
    home.useUsualWindow();
    home.useProgram(programBesideCaptureTestBuild(programs));
    vardle::VaultWriter vault = home.rememberedVault("Notizen");
    const std::string note = tk::numberedId(901), first = tk::numberedId(911);
    const std::string url = server.url("/article");
    std::vector<Json> states{
        tk::smallDocument(note, {first}, {tk::paragraphBlock(first, "Zum Lesen")}, "Leseliste")};
    vault.beginWrite().commitSnapshots(states, {}, "create_document");

    const QString shot = "shot " + artefacts + "/Web-cards-" + run.name;
    home.runScript(QString("web-cards-") + run.name,
                   {
                       "wait structure-*@Leseliste",
                       "click structure-*@Leseliste",
                       "wait document-title=Leseliste",
                       "wait status-idle",
                       "click block-editor",
                       "focused block-editor",
                       "key Ctrl+End",
                       "command link.insertWebCard",
                       "wait web-card-address",
                       "type " + QString::fromStdString(url),
                       shot + "-0-address.png",
                       "click web-card-insert",
                       "wait page-captures-allow",
                       shot + "-0-consent.png",
                       "click page-captures-allow",
                       QString("status ") + run.saved,
                       shot + "-1-saved.png",
                       // With a version saved, the card (selected since its
                       // insertion) opens in the reader, whose "Aktualisieren"
                       // saves the second version.
                       "key Ctrl+Shift+Return",
                       "wait web-card-reader",
                       shot + "-2-reader.png",
                       "click web-card-reader-refresh",
                       "gone web-card-reader",
                       QString("status ") + run.savedAgain,
                       // The controls under the card count its versions.
                       "wait web-card-versions-*",
                       shot + "-3-second-version.png",
                       // Back to the first version, made the card's current one.
                       "key Ctrl+Shift+Return",
                       "wait web-card-reader-versions",
                       "gone web-card-reader-use",
                       "menu web-card-version-1",
                       "wait web-card-reader-use",
                       shot + "-4-first-version.png",
                       "click web-card-reader-use",
                       "gone web-card-reader",
                       "key Ctrl+S",
                       "quit",
                   },
                   run.language);

    const auto graph = tk::openGraph(vault.vaultDirectory());
    const auto heads = graph->heads(note);
    ASSERT_EQ(heads.size(), 1u);
    Json stored;
    for (const auto& [id, block] : heads.front()->state()["data"]["blocksById"].asObject())
      if (block["type"] == Json("web_card")) stored = block;
    ASSERT_EQ(stored["type"], Json("web_card")) << "the inserted card is stored";
    const Json& attrs = stored["attrs"];
    EXPECT_EQ(attrs["title"], Json("Ein Artikel")) << "a card showing its host takes the page's title";
    EXPECT_EQ(attrs["url"], Json(url));
    ASSERT_TRUE(attrs["snapshots"].isArray());
    ASSERT_EQ(attrs["snapshots"].asArray().size(), 2u);
    const Json& second = attrs["snapshots"][1];
    EXPECT_EQ(attrs["current"], attrs["snapshots"][0]["id"]) << "the first version was made current again";
    EXPECT_NE(attrs["snapshots"][0]["id"], second["id"]);
    EXPECT_EQ(second["mode"], Json("plain")) << "a page with enough text is kept as loaded";
    EXPECT_EQ(second["title"], Json("Ein Artikel"));
    for (const Json& reference : attrs["snapshots"].asArray())
      EXPECT_TRUE(vardle::vault_asset::verifyVaultAsset(*vardle::FileSystem::posix(), vault.vaultDirectory(),
                                                        reference["asset"]["hash"].asString(),
                                                        reference["asset"]["length"].asInt()))
          << "the stored record is in the vault";
  }
  fs::remove_all(programs);
}

// A card of a page that writes its article with a script: the plain page
// is thin, so the capture renders it off screen and keeps the rendered page.
TEST_F(WebCardsRoadTest, ACardOfAPageBuiltByItsScriptSavesTheRenderedPage) {
  ASSERT_GT(server.port(), 0);
  const fs::path programs = programsFolder("web-cards-rendered-road-programs");
  const struct {
    const char* language;
    const char* name;
    const char* saved;
  } runs[] = {{"de_DE.UTF-8", "german", "Seite gespeichert."}, {"en_US.UTF-8", "english", "Page saved."}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    ProgramHome home;
    home.useUsualWindow();
    home.useProgram(programBesideCaptureTestBuild(programs));
    auto [vault, note, card] = cardNoteIn(home, 921, "Skriptseiten", server.url("/render/article"));

    home.runScript(QString("web-cards-rendered-") + run.name,
                   {
                       "wait structure-*@Skriptseiten",
                       "click structure-*@Skriptseiten",
                       "wait document-title=Skriptseiten",
                       "click block-editor",
                       "key Ctrl+Home",
                       "key Down",
                       "key Ctrl+Shift+Return",
                       // The first page saved asks for consent.
                       "wait page-captures-allow",
                       "click page-captures-allow",
                       QString("status ") + run.saved,
                       "shot " + artefacts + "/Web-cards-rendered-" + run.name + ".png",
                       "key Ctrl+S",
                       "quit",
                   },
                   run.language);

    const auto graph = tk::openGraph(vault.vaultDirectory());
    const auto heads = graph->heads(note);
    ASSERT_EQ(heads.size(), 1u);
    const Json& attrs = heads.front()->state()["data"]["blocksById"][card]["attrs"];
    ASSERT_TRUE(attrs["snapshots"].isArray());
    ASSERT_EQ(attrs["snapshots"].asArray().size(), 1u);
    const Json& saved = attrs["snapshots"][0];
    EXPECT_EQ(saved["mode"], Json("rendered")) << "the thin plain page gave way to the rendered one";
    EXPECT_EQ(saved["title"], Json("Gerenderter Artikel")) << "the title the script wrote";
    EXPECT_EQ(attrs["title"], Json("Gerenderter Artikel"));
    EXPECT_TRUE(vardle::vault_asset::verifyVaultAsset(*vardle::FileSystem::posix(), vault.vaultDirectory(),
                                                      saved["asset"]["hash"].asString(),
                                                      saved["asset"]["length"].asInt()));
  }
  fs::remove_all(programs);
}

}  // namespace
}  // namespace qavro::host
