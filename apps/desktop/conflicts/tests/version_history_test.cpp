// The version history over a vault written version by version: the dialog's
// content, the kinds of the versions, adopting one (its state committed on
// the single head with the head's creation time and no deletion), and the
// dialog dropping a comparison that arrives for a selection no longer shown.

#include "desktop_conflicts/version_history.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <cstdio>

#include "desktop_ui/list.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::conflicts {
namespace {

using vardle::Json;
using vardle::VaultWriter;
using vault_worker::HistoryRow;
namespace tk = vardle::testkit;

const std::string kPlan = tk::numberedId(601);
const std::string kPlanBlock = tk::numberedId(602);

// The object and block ids stay the same in each call, so the states count as versions of one
// document that differ in title, text and deletion.
Json plan(const std::string& title, bool trashed = false) {
  Json state =
      tk::smallDocument(kPlan, {kPlanBlock}, {tk::paragraphBlock(kPlanBlock, title + " Text")}, title);
  if (trashed) state.mutableObject().set("deletedAt", Json("2026-03-04T05:06:07.000Z"));
  return state;
}

class VersionVault {
 public:
  // Takes the states oldest first and commits each on the heads left by the one before. A second
  // call continues the same chain.
  void write(std::vector<Json> versions) {
    for (Json& state : versions) {
      VaultWriter::ExpectedHeads heads;
      // Before the first version there are no heads, and the expectation map stays empty.
      if (auto current = headsOf(); !current.empty()) heads[kPlan] = current;
      std::vector<Json> states{state};
      vault_.writer.beginWrite().commitSnapshots(states, heads, "edit_document");
    }
  }
  std::vector<std::string> headsOf() const {
    std::vector<std::string> hashes;
    for (const auto& head : vault_.graph()->heads(kPlan))
      hashes.push_back(head->revisionHash());
    return hashes;
  }
  std::shared_ptr<vardle::VaultGraph> graph() const { return vault_.graph(); }
  VaultWriter& writer() { return vault_.writer; }

 private:
  tk::TemporaryVault vault_;
};

TEST(VersionKinds, EachVersionIsNamedAgainstTheOlderOne) {
  // The rows are newest first, so the older neighbour of row i is row i + 1. Row 0 is live above
  // the deleted row 1, hence restored; row 1 is deleted above the live row 2, hence trashed; row 4
  // has nothing older, hence created.
  const std::vector<HistoryRow> rows{{"e", false, "Wieder"},
                                     {"d", true, "Weg"},
                                     {"c", false, "Zwei"},
                                     {"b", false, "Eins"},
                                     {"a", false, "Neu"}};
  const std::vector<std::string> kinds{"Wiederhergestellt", "In den Papierkorb", "Geändert", "Geändert",
                                       "Erstellt"};
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(versionKind(rows, i), kinds[i]) << i;
  EXPECT_EQ(changedPartLabel("task.due"), "Fälligkeit");
  EXPECT_EQ(changedPartLabel("attrs"), "Eigenschaften");
  // A part without a label of its own is shown under its key.
  EXPECT_EQ(changedPartLabel("color"), "color");
}

TEST(VersionContent, TheOlderOfTheNewestTwoIsSelectedAndAConflictHasNoCurrentVersion) {
  VersionVault vault;
  vault.write({plan("Eins")});
  auto content = historyContent(*vault.graph(), kPlan, true);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->versions.size(), 1u);
  EXPECT_EQ(content->selected, 0u);
  // The chain is now Eins, Zwei, Drei. Listed newest first, Drei is at index 0 and Zwei at index
  // 1, and index 1 is preselected. With the single version above, only index 0 was possible.
  vault.write({plan("Zwei"), plan("Drei")});
  content = historyContent(*vault.graph(), kPlan, true);
  ASSERT_EQ(content->versions.size(), 3u);
  EXPECT_EQ(content->selected, 1u);
  EXPECT_EQ(content->current, vault.headsOf().front());
  EXPECT_EQ(content->versions.front().revisionHash, vault.headsOf().front()) << "newest first";
  // An id that was never written gives no content at all, rather than an empty list.
  EXPECT_FALSE(historyContent(*vault.graph(), tk::numberedId(699), true).has_value());
}

class VersionHistoryTest : public ui::testing::UiTest {
 protected:
  // The fakes answer with results that are already settled, so callbacks run at once and a whole
  // adoption finishes inside the call to `showVersionHistory`. The lambdas read the fixture's
  // fields when called, so a test may set `running`, `refuse`, `openId` or `pick` after this. They
  // capture `this` and must not be called once the fixture is gone.
  std::shared_ptr<const HistoryServices> services() {
    auto s = std::make_shared<HistoryServices>();
    s->shown = [] { return true; };
    s->running = [this] { return running; };
    s->readOnly = [] { return false; };
    s->save = [] { return device::AsyncResult<bool>::completed(true); };
    s->graph = [this]() -> std::shared_ptr<const vardle::VaultGraph> { return vault.graph(); };
    s->loaders = [](const std::string&) { return HistoryLoaders{}; };
    s->ask = [this](HistoryDialogContent content, HistoryLoaders) {
      // The content is recorded before `pick` chooses, so `asked` also counts dialogs that are
      // closed without a choice.
      asked.push_back(content);
      return device::AsyncResult<std::optional<std::string>>::completed(pick(content));
    };
    s->versionState = [this](const std::string& hash) {
      const auto graph = vault.graph();
      // The lookup is dereferenced unchecked: the hash has to come from the vault's own versions,
      // as the ones picked from the content do.
      return device::AsyncResult<Json>::completed((*graph->states().find(hash))->state());
    };
    s->openDocument = [this]() -> std::optional<std::string> { return openId; };
    s->detach = [this] {
      events.push_back("detach");
      return device::AsyncResult<void>::completed();
    };
    s->publish = [this](const std::string& id, std::function<Json(const Json&)> change,
                        std::string operation) {
      // The operation is noted before the refusal is checked, so a refused attempt still appears
      // in `events`, but nothing is committed.
      events.push_back(operation);
      if (refuse) return device::AsyncResult<bool>::completed(false);
      const auto graph = vault.graph();
      // The change is applied to the state of the first head and committed with that head as the
      // expected one. This needs a document with at least one head.
      const auto head = graph->heads(id).front();
      std::vector<Json> states{change(head->state())};
      vault.writer().beginWrite().commitSnapshots(states, {{id, {head->revisionHash()}}}, operation);
      return device::AsyncResult<bool>::completed(true);
    };
    s->showDocuments = [this] { events.push_back("documents"); };
    s->open = [this](const std::string& id) { events.push_back("open " + id); };
    s->status = [this](const std::string& message) { statuses.push_back(message); };
    // The clock stands at midnight UTC on 6 May 2026, so times taken from it do not depend on when
    // the test runs.
    s->clock = std::make_shared<vardle::worker::ManualClock>(
        vardle::worker::Instant{std::chrono::sys_days{std::chrono::year{2026} / 5 / 6}});
    return s;
  }

  VersionVault vault;
  bool running = false;
  bool refuse = false;
  std::optional<std::string> openId;
  // Without a choice of its own, a test gets a dialog that is closed with no version picked.
  std::function<std::optional<std::string>(const HistoryDialogContent&)> pick =
      [](const HistoryDialogContent&) { return std::nullopt; };
  std::vector<HistoryDialogContent> asked;
  std::vector<std::string> events;
  std::vector<std::string> statuses;
};

TEST_F(VersionHistoryTest, AdoptingTheFirstVersionBringsATrashedNoteBackAndOpensIt) {
  vault.write({plan("Eins"), plan("Zwei"), plan("Zwei", true)});
  // Read before the adoption, because afterwards the head is a different revision.
  const Json created = vault.graph()->heads(kPlan).front()->state()["createdAt"];
  openId = kPlan;
  // The versions are newest first, so the last one is "Eins".
  pick = [](const HistoryDialogContent& content) { return content.versions.back().revisionHash; };
  const auto done = showVersionHistory(services(), kPlan);
  ASSERT_TRUE(done.ready());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked.front().adoptable);
  const auto graph = vault.graph();
  const auto heads = graph->heads(kPlan);
  ASSERT_EQ(heads.size(), 1u);
  const Json state = heads.front()->state();
  EXPECT_EQ(state["data"]["title"], Json("Eins"));
  EXPECT_TRUE(state["deletedAt"].isNull());
  EXPECT_EQ(state["createdAt"], created);
  // Adopting adds a revision on top of the three written ones; it does not rewind the history.
  EXPECT_EQ(graph->revisionsOf(kPlan).size(), 4u);
  // The order matters: the open note is detached before the old state is published, and opened
  // again only after that.
  EXPECT_EQ(events, (std::vector<std::string>{"detach", kRestoreOperation, "documents", "open " + kPlan}));
  EXPECT_EQ(statuses, std::vector<std::string>{kVersionAdopted});
}

TEST_F(VersionHistoryTest, ARefusedAdoptionSaysSoAndReopensTheClosedNote) {
  vault.write({plan("Eins"), plan("Zwei")});
  openId = kPlan;
  // The refusal comes from `publish`, after the note was already detached. The events must
  // therefore match those of a successful adoption, or the user would be left without the note;
  // only the status differs.
  refuse = true;
  pick = [](const HistoryDialogContent& content) { return content.versions.back().revisionHash; };
  showVersionHistory(services(), kPlan);
  EXPECT_EQ(statuses, std::vector<std::string>{kVersionNotAdopted});
  EXPECT_EQ(events, (std::vector<std::string>{"detach", kRestoreOperation, "documents", "open " + kPlan}));
  EXPECT_EQ(vault.graph()->revisionsOf(kPlan).size(), 2u);
}

TEST_F(VersionHistoryTest, NothingHappensWhileAnOperationRunsOrWhenTheDialogIsClosed) {
  vault.write({plan("Eins"), plan("Zwei")});
  running = true;
  // With an operation running, the flow stops before the dialog, so nothing is asked.
  showVersionHistory(services(), kPlan);
  EXPECT_TRUE(asked.empty());
  running = false;
  // This time the dialog is asked, and the default `pick` closes it. The count of 1 thus comes
  // from this call alone, and neither a detach nor a publish may follow.
  showVersionHistory(services(), kPlan);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(statuses.empty());
}

TEST_F(VersionHistoryTest, TheDialogShowsTheListAtOnceAndDropsALateComparison) {
  vault.write({plan("Eins"), plan("Zwei"), plan("Drei")});
  auto content = historyContent(*vault.graph(), kPlan, true);
  ASSERT_TRUE(content.has_value());
  // Holds one open promise per comparison, in the order of the requests, so the test can answer
  // them after the selection has changed.
  std::vector<std::pair<std::optional<std::string>,
                        device::AsyncPromise<std::optional<vardle::document_history::DocumentDiff>>>>
      pending;
  HistoryLoaders loaders;
  loaders.diff = [&pending](std::optional<std::string> older, std::string) {
    pending.emplace_back(older,
                         device::AsyncPromise<std::optional<vardle::document_history::DocumentDiff>>());
    return pending.back().second.result();
  };
  // The call returns with the dialog open; `answer` settles only when the dialog is closed.
  const auto answer = askHistoryVersion(&window(), *content, loaders);
  settle();
  auto* list = window().findChild<QWidget*>("history-list");
  ASSERT_NE(list, nullptr) << "the list shows before any answer";
  // The preselected version is Zwei, so the first request compares Eins with Zwei. The click on
  // row 0 then asks for Zwei with Drei.
  ASSERT_EQ(pending.size(), 1u) << "the selected version's comparison is asked for";
  auto* newest = window().findChild<ui::MListRow*>("history-0");
  ASSERT_NE(newest, nullptr);
  QTest::mouseClick(newest, Qt::LeftButton);
  settle();
  ASSERT_EQ(pending.size(), 2u);
  // The answer for the first selection comes late: it is not shown.
  const auto graph = vault.graph();
  // This history runs oldest first, the reverse of `content->versions`: `diffOf(0, 1)` is Eins to
  // Zwei and `diffOf(1, 2)` is Zwei to Drei.
  const auto history = vardle::document_history::objectHistory(*graph, kPlan);
  const auto diffOf = [&](std::size_t older, std::size_t newer) {
    return vardle::document_history::diffDocumentStates(history[older]->state(), history[newer]->state());
  };
  pending[0].second.complete(diffOf(0, 1));
  settle();
  EXPECT_EQ(window().findChild<QWidget*>("history-diff"), nullptr);
  pending[1].second.complete(diffOf(1, 2));
  settle();
  auto* diff = window().findChild<QWidget*>("history-diff");
  ASSERT_NE(diff, nullptr);
  // Only the second comparison involves Drei, so a label with that word shows that the answer for
  // the present selection is on screen.
  bool namesThree = false;
  for (QLabel* label : diff->findChildren<QLabel*>())
    namesThree = namesThree || label->text().contains("Drei");
  EXPECT_TRUE(namesThree);
  auto* close = window().findChild<QWidget*>("history-close");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  settle();
  ASSERT_TRUE(answer.ready());
  // Closing settles the answer with no hash, which the caller takes as nothing to adopt.
  EXPECT_FALSE(answer.get().has_value());
}

// A history of 1,000 revisions whose states count their loads: building the
// dialog's content and showing the dialog with its list loads none of them.
TEST_F(VersionHistoryTest, ThousandVersionsShowWithoutLoadingAStateHere) {
  // The counter is shared with the 1,000 loaders, each of which holds its own reference to it.
  auto loads = std::make_shared<int>(0);
  vardle::RevisionStates states;
  std::string parent;
  for (int n = 0; n < 1000; ++n) {
    char hash[65];
    // The hash is the number padded with zeros to 64 digits, and the 65th character is the
    // terminator. Counting starts at n + 1, so the first hash ends in 1.
    std::snprintf(hash, sizeof hash, "%064d", n + 1);
    // Each record names the one before it as its parent, and the first has none. For n = 61 the
    // time ends in 00:01.161Z. The seconds start over after 60 records, so the times do not rise
    // along the chain; the parents alone give its order.
    const Json record =
        Json::object({{"objectId", kPlan},
                      {"revisionHash", std::string(hash)},
                      {"parents", parent.empty() ? Json::array() : Json::array({parent})},
                      {"authoredAt", "2026-01-01T00:00:" + std::string(n % 60 < 10 ? "0" : "") +
                                         std::to_string(n % 60) + "." + std::to_string(100 + n) + "Z"}});
    // The state is passed as an empty value together with a loader, so any access that needs the
    // real state runs the loader and is counted.
    states.set(hash, std::make_shared<vardle::RevisionState>(record, Json(), [loads, n] {
                 ++*loads;
                 return plan("Fassung " + std::to_string(n));
               }));
    parent = hash;
  }
  vardle::VaultGraph::Contents contents;
  contents.vaultId = "vault-history";
  contents.states = states;
  contents.baseOrder = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{kPlan});
  const auto graph = std::make_shared<vardle::VaultGraph>(std::move(contents));
  const auto content = historyContent(*graph, kPlan, true);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->versions.size(), 1000u);
  // Without a comparison loader the dialog has to manage with the list alone.
  const auto answer = askHistoryVersion(&window(), *content, HistoryLoaders{});
  settle();
  // Row 999 is the last of the 1,000, so the list is complete when the counter is read.
  EXPECT_NE(window().findChild<QWidget*>("history-999"), nullptr);
  EXPECT_EQ(*loads, 0) << "no revision state is loaded on the user-interface thread";
}

}  // namespace
}  // namespace qavro::conflicts
