// The insert-reference dialog in the window built in the test's process:
// a choice made after the acting view moved on to another document is
// dropped silently, so neither document gets the reference nor the status
// line a complaint; with the document still open the same choice is
// inserted.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop_home/home_screen.h"
#include "desktop_host/home_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace {

// The number of reference runs in a document's single head on disk.
int storedReferences(const std::string& vault, const std::string& documentId) {
  const auto graph = vardle::testkit::openGraph(vault);
  const auto heads = graph->heads(documentId);
  if (heads.size() != 1) return -1;
  int references = 0;
  const vardle::Json state = heads.front()->state();
  for (const auto& [blockId, block] : state["data"]["blocksById"].asObject())
    for (const vardle::Json& run : block["runs"].asArray())
      references += run["kind"] == vardle::Json("reference");
  return references;
}

class LinkDialogsFlowTest : public WindowInProcessTest {
 protected:
  void focusEditor() {
    auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(60, 12));
    QApplication::processEvents();
  }
  // Enter on the first recent document, then on its whole-document row.
  void chooseFirstDocument() {
    pressEnterIn("link-query");
    ASSERT_TRUE(waitFor([&] { return find("link-blocks") != nullptr; }));
    QTest::keyClick(find("link-picker"), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return find("link-blocks") == nullptr; }));
  }
  bool saved(home::HomeScreen& home) {
    return waitFor([&] { return !home.anyDirty() && !home.saveRunning() && !home.busy(); });
  }

  vardle::testkit::TemporaryVault vault;
};

TEST_F(LinkDialogsFlowTest, AChoiceAfterTheEditorChangedIsDroppedAndOtherwiseInserted) {
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  const std::string first = newNote(*home);
  ASSERT_FALSE(first.empty());
  focusEditor();
  menuCommand("link.insert");
  ASSERT_TRUE(waitFor([&] { return find("link-search") != nullptr; }));
  // Another document takes the main view while the dialog is open.
  const std::string second = newNote(*home);
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first, second);
  ASSERT_NE(find("link-search"), nullptr);
  chooseFirstDocument();
  // Dropped silently: not even tried on the other document.
  EXPECT_NE(home->statusMessage(), l10n::tr("Bitte Text in einem einzelnen Absatz auswählen."));
  menuCommand("document.saveNow");
  ASSERT_TRUE(saved(*home));
  EXPECT_EQ(storedReferences(vault.path(), first), 0);
  EXPECT_EQ(storedReferences(vault.path(), second), 0);

  // The same choice with the editor unchanged is inserted.
  focusEditor();
  menuCommand("link.insert");
  ASSERT_TRUE(waitFor([&] { return find("link-search") != nullptr; }));
  chooseFirstDocument();
  menuCommand("document.saveNow");
  ASSERT_TRUE(waitFor([&] { return storedReferences(vault.path(), second) == 1; })) << home->statusMessage();
}

}  // namespace
}  // namespace qavro::host
