// The suggestion operations of the terms section over a temporary vault
// written by the real writer: dismissing and restoring keys in the workspace
// settings (once each, sorted, nothing while busy or read-only, damaged
// settings refused), adopting a suggestion as a new term or as an alias of
// an existing one through the term dialog, and opening a sample whose
// document went stale.

#include <gtest/gtest.h>

#include <QAbstractButton>

#include "desktop_people/collection_operations.h"
#include "desktop_people/term_operations.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "people_graphs.h"
#include "people_vault.h"
#include "vardle_testkit/domain_builders.h"

namespace qavro::people {
namespace term_operation_cases {

using test::PeopleVault;
using vardle::Json;
using vardle::search_index::TermSuggestion;
using vardle::search_index::TermSuggestionSample;

// kContent is written by the test that needs it. kGone is not written by any test here, so it
// stands for an object that no longer exists.
const std::string kContent = test::personUid(301), kGone = test::personUid(302);

class TermOperationsTest : public ui::testing::UiTest {
 protected:
  TermOperationsTest() { showWindow(); }

  // Lets the pending work finish before reading. An operation that still waits for a dialog button
  // is not ready, so press the button first.
  template <typename T>
  T settled(const device::AsyncResult<T>& result) {
    settle();
    EXPECT_TRUE(result.ready());
    return result.get();
  }
  // The flush builds a dialog that has just been opened, and the settle after the click lets the
  // write it started finish. A missing button ends this helper but not the calling test.
  void press(const QString& key) {
    flush();
    auto* button = window().findChild<QAbstractButton*>(key);
    ASSERT_NE(button, nullptr) << key.toStdString();
    button->click();
    settle();
  }
  // Searches the objects by kind and gives an empty string if the vault has no settings.
  std::string settingsId() const {
    const auto graph = vault.vault.graph();
    for (const std::string& id : graph->objectIds())
      if (graph->summary(id)->kind == "workspace_settings") return id;
    return {};
  }
  // Reads the written head and not the answer of the operations. A null result means the extension
  // is absent, which differs from an empty list.
  Json dismissedOnDisk() const {
    const Json state = vault.head(settingsId());
    const Json* extensions = state.find("extensions");
    const Json* extension = extensions ? extensions->find(term_suggestions::kExtension) : nullptr;
    return extension ? (*extension)["dismissed"] : Json();
  }

  PeopleVault vault;
  // Both kinds of operations run over this one object, so the busy, read-only and error state of
  // the vault fixture applies to them alike.
  std::shared_ptr<PeopleOperations> road = vault.operations();
  std::shared_ptr<CollectionOperations> collections =
      CollectionOperations::create(vault.container, road, {.aliasesAsLinks = [] { return false; }});
  int scheduled = 0;
  std::vector<std::string> openedAt;
  std::vector<std::string> logged;
  // Declared last because members are initialised in order: `road`, `collections` and the
  // recorders used by the callbacks exist by then.
  std::shared_ptr<TermOperations> ops = TermOperations::create(
      road, collections,
      {.scheduleIndex = [this] { ++scheduled; },
       .openDocument = [this](const std::string& id,
                              const std::string& block) { openedAt.push_back(id + "#" + block); },
       .log = [this](const std::string& operation,
                     const std::string& outcome) { logged.push_back(operation + " " + outcome); }});
};

TEST_F(TermOperationsTest, DismissingAndRestoringCommitOnceEachWithSortedKeys) {
  ASSERT_FALSE(settingsId().empty());
  // Four calls but three commits, since the second "API" changes nothing. The stored order is API,
  // Zeta, b: capital letters sort before small ones.
  for (const char* key : {"b", "API", "API", "Zeta"})
    settled(ops->changeDismissed(key, true));
  EXPECT_EQ(dismissedOnDisk(), Json::array({"API", "Zeta", "b"}));
  EXPECT_FALSE(settled(ops->changeDismissed("never", false))) << "not dismissed: nothing to restore";
  EXPECT_TRUE(settled(ops->changeDismissed("Zeta", false)));
  EXPECT_EQ(dismissedOnDisk(), Json::array({"API", "b"}));
  // The failed restore of "never" leaves no entry here, so an operation without effect is not
  // committed at all.
  EXPECT_EQ(vault.operationNames(),
            (std::vector<std::string>{"dismiss_term_suggestion", "dismiss_term_suggestion",
                                      "dismiss_term_suggestion", "restore_term_suggestion"}));
  const auto keys = ops->dismissedSuggestions();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), (std::vector<std::string>{"API", "b"}));
  EXPECT_TRUE(vault.errors.empty());
}

TEST_F(TermOperationsTest, NothingIsWrittenWhileBusyOrReadOnly) {
  vault.busy = true;
  EXPECT_FALSE(settled(ops->changeDismissed("API", true)));
  // Busy is cleared first, so the second refusal can come from read-only alone.
  vault.busy = false;
  vault.readOnly = true;
  EXPECT_FALSE(settled(ops->changeDismissed("API", true)));
  EXPECT_TRUE(vault.operationNames().empty());
}

TEST_F(TermOperationsTest, DamagedSettingsAndStaleHeadsSayTheSaveFailed) {
  Json settings = vault.head(settingsId());
  // An array where an object is expected. Writing must refuse it rather than replace data it does
  // not understand.
  settings.mutableObject().set("extensions", Json::object({{term_suggestions::kExtension, Json::array({})}}));
  vault.put({settings});
  EXPECT_FALSE(settled(ops->changeDismissed("API", true)));
  EXPECT_EQ(vault.errors,
            std::vector<std::string>{"Speichern fehlgeschlagen: Einstellungen sind beschädigt."});
  EXPECT_TRUE(vault.operationNames().empty());

  // Repairs the settings and clears the messages, so the next failure can come from the injected
  // fault alone.
  settings.mutableObject().set("extensions", Json::object());
  vault.put({settings});
  vault.errors.clear();
  vault.fault = PeopleVault::Fault::staleBefore;
  EXPECT_FALSE(settled(ops->changeDismissed("API", true)));
  ASSERT_EQ(vault.errors.size(), 1u);
  // rfind with position 0 tests for a prefix. The rest of the message is left open.
  EXPECT_EQ(vault.errors.front().rfind("Speichern fehlgeschlagen: ", 0), 0u) << vault.errors.front();
  EXPECT_FALSE(dismissedOnDisk().isArray());
}

TEST_F(TermOperationsTest, MalformedSettingsFromAnotherReplicaReadAsWhatCanBeReadWithOneLogLine) {
  Json settings = vault.head(settingsId());
  // Reading is more lenient than writing: an extension or a list of the wrong type gives no keys,
  // and from a mixed list the texts are kept, so "API", 7 and an object give "API".
  const std::pair<Json, std::vector<std::string>> cases[] = {
      {Json::array({}), {}},
      {Json::object({{"dismissed", "API"}}), {}},
      {Json::object({{"dismissed", Json::array({"API", 7, Json::object()})}}), {"API"}},
  };
  for (const auto& [extension, expected] : cases) {
    settings.mutableObject().set("extensions", Json::object({{term_suggestions::kExtension, extension}}));
    vault.put({settings});
    logged.clear();
    // Three reads of the same revision may log once. Each put makes a new revision, so the next
    // case is reported again.
    for (int read = 0; read < 3; ++read) {
      const auto keys = ops->dismissedSuggestions();
      EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), expected) << extension.dump();
    }
    EXPECT_EQ(logged, std::vector<std::string>{"term_suggestions malformed"}) << "once per revision";
  }
  settings.mutableObject().set(
      "extensions",
      Json::object({{term_suggestions::kExtension, Json::object({{"dismissed", Json::array({"b"})}})}}));
  vault.put({settings});
  logged.clear();
  EXPECT_EQ(ops->dismissedSuggestions().size(), 1u);
  EXPECT_TRUE(logged.empty()) << "a well-formed list logs nothing";
}

TEST_F(TermOperationsTest, AdoptingAddsTheKeyToTheNamedTermOrMakesANewOne) {
  vault.put({newCollectionEntity("term", kContent, "2026-01-01T00:00:00.000Z", "Content Management")});
  TermSuggestion known;
  known.candidateKey = "CM";
  known.longForm = "Content Management";
  known.termId = kContent;
  known.termName = "Content Management";
  // The result stays open while the dialog is shown, hence the order: adopt, settle, press, and
  // only then read the result.
  const auto extended = ops->adopt(&window(), known);
  settle();
  press("entity-save");
  EXPECT_EQ(settled(extended), std::optional<std::string>(kContent));
  // The term keeps its name and gains the key "CM" as its alias; the returned id is that of the
  // existing term.
  ASSERT_EQ(vault.head(kContent)["data"]["aliases"].size(), 1u);
  EXPECT_EQ(vault.head(kContent)["data"]["aliases"][0]["text"], Json("CM"));

  // The named term is gone: a new term of the written-out form.
  TermSuggestion orphan = known;
  // Copied from `known`, so a term name is still present. The id decides: it points to nothing in
  // the vault, and a new term is offered.
  orphan.candidateKey = "API";
  orphan.longForm = "Application Programming Interface";
  orphan.termId = kGone;
  const auto created = ops->adopt(&window(), orphan);
  settle();
  flush();
  ASSERT_NE(window().findChild<ui::MTextField*>("entity-name"), nullptr);
  EXPECT_EQ(window().findChild<ui::MTextField*>("entity-name")->text(), "Application Programming Interface");
  press("entity-save");
  const auto id = settled(created);
  ASSERT_TRUE(id);
  EXPECT_NE(*id, kContent);
  // The written-out form became the name, so the short key is kept as an alias of the new term.
  EXPECT_EQ(vault.head(*id)["data"]["aliases"][0]["text"], Json("API"));

  // Without a written-out form the key names the term; cancelled: none.
  TermSuggestion bare;
  // Neither a written-out form nor a term id is set, which leaves the key as the proposed name.
  bare.candidateKey = "XYZ";
  const auto cancelled = ops->adopt(&window(), bare);
  settle();
  flush();
  EXPECT_EQ(window().findChild<ui::MTextField*>("entity-name")->text(), "XYZ");
  press("entity-cancel");
  // Cancelling completes the result with nullopt instead of leaving it pending.
  EXPECT_EQ(settled(cancelled), std::nullopt);
}

TEST_F(TermOperationsTest, AStaleSampleSchedulesTheIndexInsteadOfOpening) {
  TermSuggestionSample sample;
  sample.documentId = kGone;
  sample.blockId = "b1";
  // The document is not in the vault, so the sample comes from an outdated index: the user is
  // told, and one index run is scheduled.
  ops->openSample(sample);
  EXPECT_EQ(vault.errors, std::vector<std::string>{kStaleSample});
  EXPECT_EQ(scheduled, 1);
  EXPECT_TRUE(openedAt.empty());

  // The inbox exists in the vault, so the same sample now opens. The block id is handed on as
  // given, and the count of scheduled runs stays at 1.
  sample.documentId = vault.vault.inboxId;
  ops->openSample(sample);
  EXPECT_EQ(openedAt, std::vector<std::string>{vault.vault.inboxId + "#b1"});
  EXPECT_EQ(scheduled, 1);
}

}  // namespace term_operation_cases
}  // namespace qavro::people
