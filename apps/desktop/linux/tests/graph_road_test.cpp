// The graph section through the real program, a process of its own with a
// scripted run of keys and pointer on a vault made for it (a project with
// three notes, unfiled notes): Strg+0 shows the network, the
// "Gruppen" segment the overview, a click on the collapsed project expands
// it, a click on a note selects it, the wheel zooms about the pointer, the
// arrows walk from node to node, "/" reaches the search whose hit Enter
// reveals, and Enter on the revealed note opens it in the document pane with
// the keyboard in its text. In German and English, light and dark; each run
// leaves its screenshots in "road-artefacts". The vault is unchanged and
// intact afterwards.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "desktop_device/app_preferences.h"
#include "program_home.h"
#include "stored_entities.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::testkit::numberedId;

const std::string kProject = numberedId(801);
const std::string kOffer = numberedId(811), kHotels = numberedId(812), kPacking = numberedId(813);
const std::string kLoose1 = numberedId(821), kLoose2 = numberedId(822);

Json note(const std::string& id, const std::string& title, const std::string& text,
          const std::optional<std::string>& project) {
  // The block's id: the document's with its first digit turned to 9.
  const std::string block = "9" + id.substr(1);
  Json state =
      vardle::testkit::smallDocument(id, {block}, {vardle::testkit::paragraphBlock(block, text)}, title);
  if (project) {
    Json data = state["data"];
    data = vardle::testkit::withMember(data, "primaryProjectId", Json(*project));
    data = vardle::testkit::withMember(data, "projectIds", Json::array({Json(*project)}));
    state = vardle::testkit::withMember(state, "data", data);
  }
  return state;
}

struct GraphRoadRun {
  std::string name;
  QString language;
  bool dark;
  // Texts of the run's language.
  QString collapse;
  QString saved;
};

class GraphRoadTest : public ::testing::TestWithParam<GraphRoadRun> {};

// Every "prop <name> <value>" line of the run's output, in order.
QStringList props(const QStringList& output, const QString& name) {
  QStringList values;
  for (const QString& line : output)
    if (line.startsWith("prop " + name + " ")) values << line.mid(6 + name.size());
  return values;
}

TEST_P(GraphRoadTest, TheGraphIsReachedAndWalkedByKeysAndPointer) {
  const GraphRoadRun& run = GetParam();
  ProgramHome home;
  home.useUsualWindow();
  {
    vardle::VaultWriter writer = home.rememberedVault("Graphtresor");
    std::vector<Json> owners{storedProject(kProject, "Reiseplanung")};
    writer.beginWrite().commitSnapshots(owners, {{kProject, {}}}, "create_document");
    std::vector<Json> notes{note(kOffer, "Angebot Lissabon", "Das Angebot für die Reise.", kProject),
                            note(kHotels, "Hotelliste", "Drei Hotels am Fluss.", kProject),
                            note(kPacking, "Packliste", "Koffer, Pass, Ladegerät.", kProject),
                            note(kLoose1, "Lose Gedanken", "Noch nicht zugeordnet.", std::nullopt),
                            note(kLoose2, "Einkauf", "Brot und Käse.", std::nullopt)};
    writer.beginWrite().commitSnapshots(
        notes, {{kOffer, {}}, {kHotels, {}}, {kPacking, {}}, {kLoose1, {}}, {kLoose2, {}}},
        "create_document");
  }
  const std::string vault = home.filePath("Graphtresor").toStdString();
  const auto headsOf = [&] {
    std::map<std::string, std::string> heads;
    const auto graph = vardle::testkit::openGraph(vault);
    for (const auto& id : graph->currentDocumentHeads().keys())
      heads[id] = graph->heads(id).front()->revisionHash();
    return heads;
  };
  const std::map<std::string, std::string> headsBefore = headsOf();
  if (run.dark) {
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home.path().toStdString()},
                                                 {"XDG_DATA_HOME", home.filePath("data").toStdString()}}});
    std::filesystem::create_directories(std::filesystem::path(store.preferencesFile()).parent_path());
    QFile file(QString::fromStdString(store.preferencesFile()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Json::object({{"themeMode", "dark"}}).dump().c_str());
  }
  const QString artefacts = ProgramHome::roadArtefacts();
  const auto shot = [&](const QString& name) { return "shot " + artefacts + "/" + name + ".png"; };
  const QString project = QString::fromStdString(kProject);
  const QStringList steps = {
      "wait sidebar",
      "key Ctrl+0",
      "wait graph-view",
      "gone graph-empty",
      "wait network-canvas",
      shot("1-network"),
      "prop graph-view viewName",
      // The overview: the project is a collapsed group; a click expands it.
      "click graph-mode-all",
      "wait graph-expand-all",
      "prop graph-view viewName",
      shot("2-groups"),
      "clickon graph-view " + project,
      "wait graph-toggle@" + run.collapse,
      "prop graph-view selectedId",
      // A note of the project, now shown: a click selects it.
      "clickon graph-view " + QString::fromStdString(kHotels),
      "wait graph-details-title@Hotelliste",
      shot("3-expanded"),
      // The wheel zooms about the pointer (read once the camera stands and
      // no scene is on its way: the expansion's last scene fits it anew).
      "propis graph-view loading false",
      "propis graph-view moving false",
      "prop graph-view cameraScale",
      "wheel graph-canvas -240",
      "propis graph-view moving false",
      "prop graph-view cameraScale",
      // The arrows walk from node to node.
      "focused graph-canvas",
      "key Left",
      "prop graph-view selectedId",
      "key Right",
      "prop graph-view selectedId",
      // "/" reaches the search; Enter reveals the hit.
      "key /",
      "focused graph-search-editor",
      "type Packliste",
      "wait graph-hit-" + QString::fromStdString(kPacking),
      shot("4-search"),
      "key Return",
      "gone graph-hit-" + QString::fromStdString(kPacking),
      "wait graph-details-title@Packliste",
      "focused graph-canvas",
      "prop graph-view selectedId",
      // Enter opens the note with the keyboard in its text.
      "key Return",
      "wait document-title=Packliste",
      "focused block-editor",
      // Typed text lands in the note and is saved.
      "key Ctrl+End",
      "type  Sonnencreme.",
      "status " + run.saved,
      shot("5-opened"),
      // Back in the graph, centred on the open note.
      "command graph.showDocument",
      "wait graph-trail",
      "prop graph-view viewName",
      "prop graph-view centerId",
      shot("6-surroundings"),
      // Enter on the project: its section, which has no screen yet, with the project chosen.
      "clickon graph-view " + project,
      "wait graph-details-title@Reiseplanung",
      "focused graph-canvas",
      "key Return",
      "gone graph-view",
      shot("7-project-section"),
      // Closing the vault while the graph is shown ends its view.
      "key Ctrl+0",
      "wait graph-view",
      "command vault.close",
      "gone graph-view",
      "wait start-panel",
      "quit",
  };
  const QStringList output = home.runScript(QString::fromStdString(run.name), steps, run.language);

  EXPECT_EQ(props(output, "viewName"), (QStringList{"network", "groups", "neighbourhood"}));
  const QStringList selected = props(output, "selectedId");
  ASSERT_EQ(selected.size(), 4);
  EXPECT_EQ(props(output, "centerId"), QStringList{QString::fromStdString(kPacking)})
      << "the graph centred on the acting document";
  EXPECT_EQ(selected[0], project) << "the click selected the project it expanded";
  EXPECT_NE(selected[1], QString::fromStdString(kHotels)) << "an arrow moved the selection";
  EXPECT_FALSE(selected[2].isEmpty());
  EXPECT_EQ(selected[3], QString::fromStdString(kPacking)) << "Enter on the hit revealed it";
  const QStringList scales = props(output, "cameraScale");
  ASSERT_EQ(scales.size(), 2);
  // Within 1e-4: on two loaded cores the camera was once read a hair before
  // the fit had quite settled (a ratio off by 1.6e-5); any other zoom rule
  // (another divisor, a fixed step) is off by far more.
  EXPECT_NEAR(scales[1].toDouble() / scales[0].toDouble(), std::exp(-240.0 / 400), 1e-4)
      << "a wheel turn towards the user zooms out by e^(-delta/400)";

  // The vault on disk: only the note typed into changed, nothing is damaged.
  std::map<std::string, std::string> headsAfter = headsOf();
  std::map<std::string, std::string> unchanged = headsBefore;
  EXPECT_NE(headsAfter[kPacking], unchanged[kPacking]);
  headsAfter.erase(kPacking);
  unchanged.erase(kPacking);
  EXPECT_EQ(headsAfter, unchanged);
  const Json packing = vardle::testkit::openGraph(vault)->heads(kPacking).front()->state();
  const Json& blocks = packing["data"]["blocksById"];
  bool typed = false;
  for (const auto& [id, block] : blocks.asObject())
    for (const Json& run : block["runs"].asArray())
      typed = typed || QString::fromStdString(run["text"].asString()).contains("Sonnencreme");
  EXPECT_TRUE(typed) << "the keyboard was in the note's text";
  EXPECT_TRUE(vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix()).intact());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, GraphRoadTest,
    ::testing::Values(GraphRoadRun{"de-light", "de_DE.UTF-8", false, "Zuklappen", "Änderungen gespeichert"},
                      GraphRoadRun{"de-dark", "de_DE.UTF-8", true, "Zuklappen", "Änderungen gespeichert"},
                      GraphRoadRun{"en-light", "en_US.UTF-8", false, "Collapse", "Changes saved"},
                      GraphRoadRun{"en-dark", "en_US.UTF-8", true, "Collapse", "Changes saved"}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace qavro::host
