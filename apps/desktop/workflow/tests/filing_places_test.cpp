/*
 * Covers two sources of quick filing places: suggestions worked out from a document's parent and
 * references, and the list of recently used places kept per vault. The suggestion tests are plain
 * function calls on a built graph and a map from place id to kind. The recent places tests read
 * the open vault from a state container and keep their list in preferences stored under a
 * temporary folder, so a vault has to be opened before places can be remembered.
 */
#include "desktop_workflow/filing_places.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "desktop_device/local_device_store.h"
#include "desktop_state/vault_session.h"

#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::entity;
using test::GraphBuilder;
using vardle::Json;

// Builds document data with one paragraph holding one reference per target. Extra fields such as
// the filing or the parent are kept, except that title and blocksById are overwritten.
Json referencing(std::vector<std::string> targets, Json extra = Json::object({})) {
  vardle::JsonArray runs;
  for (const std::string& target : targets)
    runs.push_back(Json::object({{"kind", "reference"}, {"targetId", target}, {"text", "x"}}));
  vardle::JsonObject data = extra.asObject();
  data.set("title", Json("Doc"));
  data.set("blocksById",
           Json::object({{"b1", Json::object({{"id", "b1"}, {"type", "paragraph"}, {"runs", Json(runs)}})}}));
  return Json(std::move(data));
}

// Plays the part of the vault's structure: an id missing here, such as "Gone", has no kind and
// cannot be suggested.
const std::map<std::string, std::string> kKinds{
    {"P", "project"}, {"T", "topic"}, {"alpha", "topic"}, {"Beta", "topic"}, {"Filed", "project"}};

TEST(FilingSuggestions, ParentFilingOutweighsAReferencedNotesFiling) {
  GraphBuilder history;
  history.put(entity("P", "project", "Projekt"));
  history.put(entity("T", "topic", "Thema"));
  history.put(document("parent", Json::object({{"title", "Oben"}, {"projectIds", Json::array({"P"})}})));
  history.put(document("note", Json::object({{"title", "Notiz"}, {"topicIds", Json::array({"T"})}})));
  // P is reached through the parent and T through the referenced note, one place each, so the
  // order shows which route weighs more.
  history.put(document("doc", referencing({"note"}, Json::object({{"parentDocumentId", "parent"}}))));
  EXPECT_EQ(filingSuggestionsIn(*history.graph(), kKinds, "doc"), (std::vector<std::string>{"P", "T"}));
}

TEST(FilingSuggestions, FiledPlacesAndUnknownIdsAreNeverSuggested) {
  GraphBuilder history;
  history.put(entity("Filed", "project", "Schon da"));
  history.put(entity("Gone", "project", "Nicht mehr in der Struktur"));
  history.put(entity("alpha", "topic", "alpha"));
  history.put(entity("Beta", "topic", "Beta"));
  // "Filed" drops out as already filed and "Gone" as unknown. Beta is referenced before alpha and
  // also sorts first by bytes, so only a comparison that ignores case puts alpha first.
  history.put(document("doc", referencing({"Filed", "Gone", "Beta", "alpha"},
                                          Json::object({{"projectIds", Json::array({"Filed"})}}))));
  // Equal scores in lower-case name order.
  EXPECT_EQ(filingSuggestionsIn(*history.graph(), kKinds, "doc"),
            (std::vector<std::string>{"alpha", "Beta"}));
}

TEST(FilingSuggestions, ADocumentInConflictGetsNone) {
  GraphBuilder history;
  history.put(entity("P", "project", "Projekt"));
  history.put(document("doc", referencing({"P"})));
  history.fork(document("doc", referencing({"P"})));
  EXPECT_TRUE(filingSuggestionsIn(*history.graph(), kKinds, "doc").empty());
  EXPECT_TRUE(filingSuggestionsIn(*history.graph(), kKinds, "unknown").empty());
}

// The recent places of the open vault in the preferences of a device folder
// of the test's own.
class RecentPlacesTest : public ::testing::Test {
 protected:
  // Opens a vault `vaultId` whose projects and topics are `places`.
  void open(const std::string& vaultId, const std::vector<std::string>& places) {
    GraphBuilder history;
    auto contents = std::make_shared<state::VaultContents>();
    for (const std::string& id : places) {
      history.put(entity(id, "project", "Ort " + id));
      contents->projects.push_back(id);
    }
    // The vault id goes into the graph, while the session below gets the same folder for every
    // vault. Separate lists can therefore come only from this id.
    contents->graph = history.graph(vaultId);
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<state::VaultSession>(folder.path().toStdString(), nullptr, nullptr, nullptr,
                                                   contents));
  }

  // Declared first because the store reads its path while being built; the members below likewise
  // depend on those above them.
  QTemporaryDir folder;
  std::shared_ptr<device::LocalDeviceStore> store = std::make_shared<device::LocalDeviceStore>(
      device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", folder.path().toStdString()}}});
  std::shared_ptr<device::PreferencesController> preferences =
      std::make_shared<device::PreferencesController>(*store);
  state::Container container;
  RecentPlaces places{&container, preferences};
};

TEST_F(RecentPlacesTest, NewestFirstAtMostEightAndNothingWrittenForTheNewestAgain) {
  std::vector<std::string> ids;
  // Nine places, one more than the list keeps, so the last one has to push out p1.
  for (int i = 1; i <= 9; ++i)
    ids.push_back("p" + std::to_string(i));
  open("vault-a", ids);
  EXPECT_TRUE(places.list().empty());
  for (int i = 1; i <= 8; ++i)
    places.remember("p" + std::to_string(i));
  const auto before = preferences->state();
  places.remember("p8");
  EXPECT_EQ(preferences->state(), before) << "the newest place again changes nothing";
  places.remember("p9");
  EXPECT_EQ(places.list(), (std::vector<std::string>{"p9", "p8", "p7", "p6", "p5", "p4", "p3", "p2"}));
}

TEST_F(RecentPlacesTest, APlaceThatLeftTheStructureIsSkippedButStaysStored) {
  open("vault-a", {"kept", "gone"});
  places.remember("gone");
  places.remember("kept");
  // Reopens the same vault without "gone". The filter applies when listing, so the stored list
  // keeps the id.
  open("vault-a", {"kept"});
  EXPECT_EQ(places.list(), std::vector<std::string>{"kept"});
  EXPECT_EQ(places.stored(), (std::vector<std::string>{"kept", "gone"}));
}

TEST_F(RecentPlacesTest, EachVaultKeepsItsOwnListAndNoVaultNone) {
  // With no vault open there is no list to add to, so nothing may reach the preferences.
  places.remember("nowhere");
  EXPECT_TRUE(places.list().empty());
  EXPECT_TRUE(preferences->state().values().recentPlaces.empty());
  // Both vaults contain both ids, so skipping unknown places cannot be what keeps the two lists
  // apart.
  open("vault-a", {"a1", "b1"});
  places.remember("a1");
  open("vault-b", {"a1", "b1"});
  places.remember("b1");
  EXPECT_EQ(places.list(), std::vector<std::string>{"b1"});
  open("vault-a", {"a1", "b1"});
  EXPECT_EQ(places.list(), std::vector<std::string>{"a1"});
}

}  // namespace
}  // namespace qavro::workflow
