// The block actions menu and the quick-insert dialog in the window built in
// the test's process: a choice made after the main view moved on to another
// document is dropped, so neither document changes; with the document still
// open the same choice is applied.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace {

// The block types and texts of a document's single head on disk, in root order.
std::vector<std::string> storedBlockKinds(const std::string& vault, const std::string& documentId) {
  const auto graph = vardle::testkit::openGraph(vault);
  const auto heads = graph->heads(documentId);
  if (heads.size() != 1) return {"no single head"};
  std::vector<std::string> blocks;
  const vardle::Json data = heads.front()->state()["data"];
  for (const vardle::Json& id : data["rootBlockIds"].asArray()) {
    const vardle::Json& block = data["blocksById"][id.asString()];
    std::string text;
    for (const vardle::Json& run : block["runs"].asArray())
      if (run["text"].isString()) text += run["text"].asString();
    blocks.push_back(block["type"].asString() + ":" + text);
  }
  return blocks;
}

class BlockCommandsFlowTest : public WindowInProcessTest {
 protected:
  void typeInEditor(const QString& text) {
    auto* editor = find<vardle::editor::BlockEditorView>("block-editor");
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(60, 12));
    QApplication::processEvents();
    QTest::keyClicks(editor, text);
    QApplication::processEvents();
  }
  // A key to `key`'s widget (the open menu's card), else to the widget that
  // has the keyboard focus (the open dialog's row).
  void keyTo(Qt::Key pressed, const std::string& key = {}) {
    QWidget* target = key.empty() ? QApplication::focusWidget() : find(key);
    ASSERT_NE(target, nullptr) << key;
    QTest::keyClick(target, pressed);
    QApplication::processEvents();
  }
  bool saved(home::HomeScreen& home) {
    menuCommand("document.saveNow");
    return waitFor([&] { return !home.anyDirty() && !home.saveRunning() && !home.busy(); });
  }

  vardle::testkit::TemporaryVault vault;
};

TEST_F(BlockCommandsFlowTest, AMenuOrDialogChoiceAfterTheDocumentChangedIsDroppedAndOtherwiseApplied) {
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  const std::string first = newNote(*home);
  ASSERT_FALSE(first.empty());
  typeInEditor("Eins");

  // The block menu opened on the first note; "Als Aufgabe" (its last entry)
  // chosen after the second note took the main view and the first came back.
  menuCommand("block.menu");
  ASSERT_TRUE(waitFor([&] { return find("m-menu") != nullptr; }));
  const std::string second = newNote(*home);
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first, second);
  // Back on the first note, now in an editor of its own.
  menuCommand("navigation.back");
  ASSERT_TRUE(waitFor([&] {
    const auto now = home->documentSessions().active();
    return now && now->id() == first && !home->busy();
  }));
  ASSERT_NE(find("m-menu"), nullptr);
  keyTo(Qt::Key_End, "m-menu");
  keyTo(Qt::Key_Return, "m-menu");
  ASSERT_TRUE(waitFor([&] { return find("m-menu") == nullptr; }));

  // The quick-insert dialog opened on the first note, chosen on the second.
  menuCommand("document.insertPlaceholder");
  ASSERT_TRUE(waitFor([&] { return find("insert-date") != nullptr; }));
  menuCommand("navigation.forward");
  ASSERT_TRUE(waitFor([&] {
    const auto now = home->documentSessions().active();
    return now && now->id() == second && !home->busy();
  }));
  ASSERT_NE(find("quick-insert-dialog"), nullptr);
  keyTo(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return find("quick-insert-dialog") == nullptr; }));
  ASSERT_TRUE(saved(*home));
  EXPECT_EQ(storedBlockKinds(vault.path(), first), (std::vector<std::string>{"paragraph:Eins"}));
  EXPECT_EQ(storedBlockKinds(vault.path(), second), (std::vector<std::string>{"paragraph:"}));

  // The same choices with the document unchanged are applied.
  typeInEditor("Zwei");
  menuCommand("block.menu");
  ASSERT_TRUE(waitFor([&] { return find("m-menu") != nullptr; }));
  keyTo(Qt::Key_End, "m-menu");
  keyTo(Qt::Key_Return, "m-menu");
  ASSERT_TRUE(waitFor([&] { return find("m-menu") == nullptr; }));
  menuCommand("document.insertPlaceholder");
  ASSERT_TRUE(waitFor([&] { return find("insert-date") != nullptr; }));
  keyTo(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return find("quick-insert-dialog") == nullptr; }));
  ASSERT_TRUE(saved(*home));
  const std::vector<std::string> applied = storedBlockKinds(vault.path(), second);
  ASSERT_EQ(applied.size(), 1u);
  // The menu leaves the caret at the block's start, where the date goes in.
  EXPECT_TRUE(applied[0].starts_with("task:") && applied[0].ends_with("Zwei") && applied[0].size() > 12)
      << applied[0];
}

}  // namespace
}  // namespace qavro::host
