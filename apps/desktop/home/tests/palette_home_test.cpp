// The palette over a real home screen: it lists the registry's commands for
// the acting session, gives the editor its selection back before it runs
// the chosen command, and runs nothing once the home screen is gone.

#include <QLineEdit>
#include <QVBoxLayout>

#include "desktop_home/command_palette.h"
#include "desktop_home/command_runner.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_command_host.h"
#include "desktop_home/home_fakes.h"
#include "desktop_home/home_screen.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::home {
namespace {

using vardle::editor::DocPosition;
using vardle::editor::DocSelection;

// Drives the palette with a real home screen, runner and command table. The select hook, the
// runner's status texts and the save command all append to `steps`, so one list shows both what
// ran and in which order.
class PaletteHomeTest : public ui::testing::UiTest {
 protected:
  PaletteHomeTest() {
    HomeDependencies deps = fakes.dependencies();
    // The runner goes into the dependencies before the screen is built; its host needs the
    // finished screen, so it is attached further down.
    deps.commands = runner;
    home = new HomeScreen(std::move(deps), &window());
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home);
    showWindow();
    flush();
    fakes.openVault("/vaults/a");
    session = fakes.openDocument("doc-a");
    host = std::make_shared<HomeCommandHost>(
        *home, table,
        HomeCommandHooks{
            .editorFacts = [this](const state::DocumentSession& of) -> std::optional<EditorFacts> {
              // Sessions are compared by address: facts exist only for the one document opened
              // here, and any other session gets none.
              if (&of != session.get()) return std::nullopt;
              EditorFacts facts;
              facts.selection = selection;
              return facts;
            },
            .select =
                [this](const state::DocumentSession& of, const DocSelection& restored) {
                  // The block id of the restored anchor is logged, so a test can tell "b7" from a
                  // selection made later.
                  steps.push_back("select " + of.id() + " " + restored.anchor.blockId);
                  return true;
                }});
    runner->attach(host,
                   CommandRunnerHooks{.status = [this](const std::string& text) { steps.push_back(text); },
                                      .describe = [](std::exception_ptr) { return std::string("Fehler"); },
                                      .commandTarget = [this] { return host->commandTarget(); },
                                      .openPalette = [this] { openCommandPalette(*home, host, *runner); }});
    save = table->add("document.saveNow", [this] { steps.push_back("save"); });
  }
  // The body runs before the members are destroyed, so the screen goes while the fakes, runner and
  // host still exist. Deleting it also takes it off its parent window, which then does not delete
  // it again.
  ~PaletteHomeTest() override { delete home; }

  QLineEdit* field() { return qobject_cast<QLineEdit*>(byKey<ui::MTextField>("command-query")->editor()); }
  // QLineEdit emits textEdited only for user edits, not for setText, so the signal is sent by
  // hand.
  void type(const QString& text) {
    field()->setText(text);
    Q_EMIT field()->textEdited(text);
    flush();
  }

  HomeFakes fakes;
  std::shared_ptr<CommandTable> table = std::make_shared<CommandTable>();
  std::shared_ptr<CommandRunner> runner = std::make_shared<CommandRunner>();
  std::shared_ptr<HomeCommandHost> host;
  HomeScreen* home = nullptr;
  state::DocumentSessionPtr session;
  // The editorFacts hook reads this at each call, so a test can move the selection by assigning to
  // it.
  DocSelection selection{DocPosition{"b7", 2}, DocPosition{"b7", 5}};
  CommandTable::Registration save;
  std::vector<std::string> steps;
};

TEST_F(PaletteHomeTest, EnterOnJetztSpeichernRestoresTheSelectionFirstThenSaves) {
  runner->run("commands.open");
  settle();
  type("jetzt speichern");
  // The editor's selection moves while the palette is open.
  selection = DocSelection::collapsed(DocPosition{"b1", 0});
  // The palette opened with the anchor in b7 and the live selection is now in b1. Logging "b7"
  // therefore shows that the selection from the opening is restored, and its place before "save"
  // shows the order.
  key(field(), Qt::Key_Return);
  settle();
  EXPECT_EQ(steps, (std::vector<std::string>{"select doc-a b7", "save"}));
}

TEST_F(PaletteHomeTest, ACommandChosenAfterTheHomeScreenWentAwayDoesNotRun) {
  runner->run("commands.open");
  settle();
  type("jetzt speichern");
  home->tearDown();
  key(field(), Qt::Key_Return);
  settle();
  // An empty list also rules out a restored selection and a status text, not just the save.
  EXPECT_TRUE(steps.empty());
}

TEST_F(PaletteHomeTest, TheRegistryGoesWithTheHomeScreen) {
  // Running through the registry directly skips the palette, so no "select" step is logged. The
  // second run finds no command, which leaves the single "save" of the first.
  EXPECT_EQ(runner->registry().run("document.saveNow"), CommandOutcome::ran);
  home->tearDown();
  EXPECT_EQ(runner->registry().run("document.saveNow"), CommandOutcome::unknown);
  EXPECT_EQ(steps, std::vector<std::string>{"save"});
}

}  // namespace
}  // namespace qavro::home
