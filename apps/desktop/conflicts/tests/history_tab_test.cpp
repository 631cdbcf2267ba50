// The inspector's history tab over a note with many versions: 30 rows, the
// kinds from the marks once they arrive, and a late answer for another
// document dropped.

#include "desktop_conflicts/history_tab.h"

#include <gtest/gtest.h>

#include "desktop_ui_testing/harness.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::conflicts {
namespace {

using vardle::Json;
using vault_worker::HistoryMark;
namespace tk = vardle::testkit;

const std::string kLong = tk::numberedId(801);
const std::string kShort = tk::numberedId(802);
const std::string kTabBlock = tk::numberedId(803);

class HistoryTabTest : public ui::testing::UiTest {
 protected:
  void write(const std::string& id, int versions, int trashedAt = -1) {
    // Commits the versions one by one, each on the heads read just before it, so they form a
    // single chain. `n` starts at 1, so the default `trashedAt` of -1 matches no version.
    for (int n = 1; n <= versions; ++n) {
      const std::string block = id == kLong ? kTabBlock : tk::numberedId(804);
      Json state = tk::smallDocument(id, {block}, {tk::paragraphBlock(block, std::to_string(n))},
                                     "Fassung " + std::to_string(n));
      // Only this version carries the deletion. The next state is built afresh without the field,
      // which makes version `trashedAt` + 1 the restore.
      if (n == trashedAt) state.mutableObject().set("deletedAt", Json("2026-03-04T05:06:07.000Z"));
      vardle::VaultWriter::ExpectedHeads heads;
      std::vector<std::string> current;
      for (const auto& head : vault.graph()->heads(id))
        current.push_back(head->revisionHash());
      // A document's first version has no heads, and then no expectation is passed for it.
      if (!current.empty()) heads[id] = current;
      std::vector<Json> states{state};
      vault.writer.beginWrite().commitSnapshots(states, heads, "edit_document");
    }
  }

  std::shared_ptr<HistoryTab> tab() {
    // Each request leaves an unsettled promise in `replies`, at the same index as its id in
    // `asked`, so a test decides when and in which order the answers arrive.
    return HistoryTab::create({.requestMarks =
                                   [this](const std::string& documentId) {
                                     asked.push_back(documentId);
                                     replies.emplace_back();
                                     return replies.back().result();
                                   },
                               .changed = [this] { ++changes; },
                               .openHistory = {},
                               .running = {},
                               .formatTime = {}});
  }

  // The marks the worker would answer: the newest `count` revisions.
  std::vector<HistoryMark> marksOf(const std::string& id, std::size_t count) {
    return vault_worker::historyMarksOf(*vault.graph(), id, count);
  }

  tk::TemporaryVault vault;
  std::vector<std::string> asked;
  std::vector<device::AsyncPromise<std::vector<HistoryMark>>> replies;
  int changes = 0;
};

TEST_F(HistoryTabTest, FortyFiveVersionsShowThirtyRowsAndTheMarksNameTheTrashAndTheRestore) {
  write(kLong, 45, 43);  // the 43rd version is a deletion, the 44th a restore
  const auto graph = std::shared_ptr<const vardle::VaultGraph>(vault.graph());
  auto history = tab();
  std::vector<std::string> kinds = history->kinds(graph, kLong);
  // Rows run from the newest down: row 0 is version 45, row 1 is version 44 and row 2 is version
  // 43. The last of the 30 rows is version 16, so it has an older version before it.
  ASSERT_EQ(kinds.size(), kHistoryTabRows);
  for (const std::string& kind : kinds)
    EXPECT_EQ(kind, "Geändert") << "no marks yet, and the oldest row is not the first version";
  ASSERT_EQ(asked, std::vector<std::string>{kLong});
  // One mark more than there are rows, so the oldest row can also be compared with the version
  // before it.
  replies.front().complete(marksOf(kLong, kHistoryTabRows + 1));
  EXPECT_EQ(changes, 1);
  kinds = history->kinds(graph, kLong);
  EXPECT_EQ(kinds[1], "Wiederhergestellt");
  EXPECT_EQ(kinds[2], "In den Papierkorb");
  EXPECT_EQ(kinds[0], "Geändert");
  EXPECT_EQ(asked.size(), 1u) << "one request per graph and document";
  QWidget* body = history->body(graph, kLong, &window());
  // Row names count from 0, so 29 is the thirtieth row and 30 would be one too many.
  EXPECT_NE(body->findChild<QWidget*>("inspector-history-29"), nullptr);
  EXPECT_EQ(body->findChild<QWidget*>("inspector-history-30"), nullptr);
}

TEST_F(HistoryTabTest, ALateReplyForAnotherDocumentIsDropped) {
  write(kLong, 3, 2);
  write(kShort, 3);
  const auto graph = std::shared_ptr<const vardle::VaultGraph>(vault.graph());
  auto history = tab();
  history->kinds(graph, kLong);
  // Asking for the second document makes it the current one while the first request is still open.
  // All three versions fit here, so the last row is the creation even without marks.
  const std::vector<std::string> shortKinds = history->kinds(graph, kShort);
  EXPECT_EQ(shortKinds.back(), "Erstellt");
  ASSERT_EQ(asked.size(), 2u);
  // The long note's marks (a deletion in them) come after the switch.
  replies[0].complete(marksOf(kLong, 31));
  // Had the answer been taken, the deletion in version 2 of the long note would have renamed rows
  // of the short one.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(history->kinds(graph, kShort), (std::vector<std::string>{"Geändert", "Geändert", "Erstellt"}));
  replies[1].complete(marksOf(kShort, 31));
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace qavro::conflicts
