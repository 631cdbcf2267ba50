// The code block's language chooser: its entries with the current and the
// detected language, a choice applied as an edit of the editor it opened
// for, and a choice dropped once that editor went away.

#include "desktop_editor_integration/code_language_choice.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::editor_integration {
namespace {

namespace tk = vardle::testkit;

const std::string kCodeDoc = tk::numberedId(31);
const std::string kCodeBlock = tk::numberedId(3101);

// Builds a document with one code block whose text is "x = 1". `attrs` becomes the block's
// attributes, so an empty object gives a block without a language.
vardle::Json codeNote(const vardle::Json& attrs) {
  return tk::smallDocument(
      kCodeDoc, {kCodeBlock},
      {tk::blockWithRuns(kCodeBlock, "code", attrs, vardle::Json::array({tk::textRun("x = 1")}))});
}

TEST(CodeLanguageItems, MarkTheCurrentLanguageAndNameTheDetectedOne) {
  std::vector<home::PickItem<std::string>> items = codeLanguageItems(std::nullopt, std::nullopt);
  // Two fixed entries, `auto` and `plaintext`, come first; the other 34 fill indexes 2 (`bash`) to
  // 35 (YAML).
  ASSERT_EQ(items.size(), 36u);
  EXPECT_EQ(items[0].value, "auto");
  EXPECT_EQ(items[0].label, "Automatisch erkennen");
  EXPECT_EQ(items[0].detail, "aktuell") << "a block without a language";
  EXPECT_EQ(items[1].value, "plaintext");
  EXPECT_EQ(items[1].label, "Klartext (ohne Farben)");
  EXPECT_EQ(items[2].value, "bash");
  EXPECT_EQ(items[35].label, "YAML");
  EXPECT_EQ(codeLanguageItems(std::nullopt, "python")[0].label, "Automatisch erkennen (Python)");
  EXPECT_EQ(codeLanguageItems(std::nullopt, "cobol")[0].label, "Automatisch erkennen (cobol)")
      << "an id outside the table names itself";
  items = codeLanguageItems("plaintext", std::nullopt);
  EXPECT_EQ(items[0].detail, "");
  EXPECT_EQ(items[1].detail, "aktuell");
  // A mark on Rust adds 1 and a mark on another entry adds 100, so the total is 1 only when Rust
  // alone is marked; Rust plus one wrong mark would give 101.
  int marked = 0;
  for (const auto& item : codeLanguageItems("rust", std::nullopt))
    marked += item.detail == "aktuell" ? (item.value == "rust" ? 1 : 100) : 0;
  EXPECT_EQ(marked, 1);
}

class CodeLanguageChooserTest : public ui::testing::UiTest {
 protected:
  CodeLanguageChooserTest() { showWindow(); }

  // The `editor` hook reads the member at each call and ignores the session it is given, so
  // replacing the member changes which editor the chooser finds. `busy` is read just as late.
  CodeLanguageHooks hooks() {
    return CodeLanguageHooks{.editor = [this](const home::ActingSession&) { return editor.get(); },
                             .busy = [this] { return busy; },
                             .readOnly = [] { return false; },
                             .place = [this]() -> QWidget* { return &window(); }};
  }
  // Types `query` into the open picker and confirms with Return. The first settle lets the picker
  // appear before its field is looked up. QLineEdit emits textEdited only for user input, not for
  // setText(), so the signal is sent by hand, and the flush lets it take effect before the key
  // press.
  void choose(const QString& query) {
    settle();
    auto* field = qobject_cast<QLineEdit*>(byKey<ui::MTextField>("pick-query")->editor());
    field->setText(query);
    Q_EMIT field->textEdited(query);
    flush();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
  }
  // Null means the block carries no language attribute, which is how the automatic choice is
  // stored.
  vardle::Json language() const { return editor->document().block(kCodeBlock).attrs().get("language"); }

  std::unique_ptr<documents::DocumentEditor> editor =
      std::make_unique<documents::DocumentEditor>(codeNote(vardle::Json::object()));
  bool busy = false;
};

TEST_F(CodeLanguageChooserTest, AChoiceIsAnUndoableEditAndAutoRemovesTheLanguage) {
  (void)chooseCodeLanguage(hooks(), home::ActingSession::mainView(), kCodeBlock, std::nullopt);
  choose("Rust");
  EXPECT_EQ(language(), vardle::Json("rust"));
  (void)chooseCodeLanguage(hooks(), home::ActingSession::mainView(), kCodeBlock, "rust");
  choose("Automatisch");
  EXPECT_TRUE(language().isNull());
  // The removal is an undo step of its own, so a single undo brings "rust" back.
  editor->controller().run([](vardle::editor::EditorEngine& engine) { return engine.undo(); });
  EXPECT_EQ(language(), vardle::Json("rust")) << "undone like typing";
  (void)chooseCodeLanguage(hooks(), home::ActingSession::mainView(), kCodeBlock, std::nullopt);
  choose("Klartext");
  EXPECT_EQ(language(), vardle::Json("plaintext")) << "no highlighting is a stored choice";
  (void)chooseCodeLanguage(hooks(), home::ActingSession::mainView(), kCodeBlock, std::nullopt);
  choose("Automatisch");
  EXPECT_TRUE(language().isNull());
}

TEST_F(CodeLanguageChooserTest, AChoiceForAnEditorThatWentAwayIsDroppedAndBusyOpensNothing) {
  (void)chooseCodeLanguage(hooks(), home::ActingSession::mainView(), kCodeBlock, std::nullopt);
  settle();
  // Moving the old editor out keeps it alive: its document can still be read below, and the
  // replacement cannot be allocated at its address.
  auto previous = std::move(editor);
  editor = std::make_unique<documents::DocumentEditor>(codeNote(vardle::Json::object()));
  choose("Go");
  EXPECT_TRUE(language().isNull()) << "the new document's block is left alone";
  EXPECT_TRUE(previous->document().block(kCodeBlock).attrs().get("language").isNull());

  busy = true;
  (void)chooseCodeLanguage(hooks(), home::ActingSession::mainView(), kCodeBlock, std::nullopt);
  settle();
  EXPECT_TRUE(window().findChildren<ui::MTextField*>("pick-query").isEmpty()) << "no picker while busy";
}

}  // namespace
}  // namespace qavro::editor_integration
