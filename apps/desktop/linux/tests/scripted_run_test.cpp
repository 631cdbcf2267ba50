// A scripted run clicks what a user could click: when a dialog that was just
// answered still fades out while the next one already shows the same keys,
// a click goes to the next one, and a click waits while only disabled
// widgets match.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "desktop_host/scripted_run.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::host {
namespace {

class ScriptedRunClickTest : public ui::testing::UiTest {
 protected:
  // A dialog whose button keyed "confirm-button" answers it; `answers`
  // counts its answers.
  ui::DialogRoute* showConfirmDialog(std::shared_ptr<int> answers) {
    return ui::showMDialog(
        &window(),
        [](ui::DialogRoute& route) {
          auto* content = new QWidget;
          auto* column = new QVBoxLayout(content);
          column->setContentsMargins(0, 0, 0, 0);
          auto* confirm = new QPushButton("OK");
          confirm->setObjectName("confirm-button");
          QObject::connect(confirm, &QPushButton::clicked, &route, [&route] { route.requestClose(true); });
          return new ui::MDialog({.title = "Frage", .content = content, .actions = {confirm}}, route);
        },
        {}, [answers](const QVariant& result) { *answers += result.toBool() ? 1 : 0; });
  }

  // Plays `steps` into the window until `done` holds, at most about five
  // seconds of real time; the kit's clock stands still meanwhile, so a
  // dialog that fades out stays on screen.
  bool play(const QStringList& steps, const std::function<bool()>& done) {
    QTemporaryDir folder;
    const QString file = folder.filePath("steps");
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(steps.join('\n').toUtf8());
    out.close();
    ScriptedRun run(file, {.window = &window()});
    run.start();
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(5);
    }
    return done();
  }
};

// The answered dialog fades out (disabled, still shown) while the next one
// shows: the click answers the next one, and the one that fades is not
// answered again.
TEST_F(ScriptedRunClickTest, AClickPassesOverTheAnsweredDialogThatFadesOut) {
  showWindow();
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  ui::DialogRoute* answered = showConfirmDialog(first);
  settle();
  ASSERT_TRUE(answered->requestClose(true));
  ASSERT_EQ(*first, 1);
  showConfirmDialog(second);
  flush();
  ASSERT_TRUE(answered->isVisible()) << "the answered dialog still fades out";
  EXPECT_TRUE(play({"click confirm-button"}, [&] { return *second == 1; }));
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 1);
}

// While only a disabled widget matches, the click waits (the step after it
// does not run); once an enabled one shows, it gets the click and the run
// goes on.
TEST_F(ScriptedRunClickTest, AClickWaitsWhileOnlyADisabledWidgetMatches) {
  showWindow();
  auto* column = new QVBoxLayout(&window());
  auto* greyed = new QPushButton("A", &window());
  greyed->setObjectName("pick-button");
  greyed->setEnabled(false);
  column->addWidget(greyed);
  flush();
  bool commanded = false;
  QTemporaryDir folder;
  const QString file = folder.filePath("steps");
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("click pick-button\ncommand after-click\n");
  out.close();
  ScriptedRun run(file, {.window = &window(), .command = [&commanded](const QString&) { commanded = true; }});
  run.start();
  const auto turn = [](int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(5);
    }
  };
  turn(300);
  EXPECT_FALSE(commanded) << "the click waits for a widget that takes it";
  int clicks = 0;
  auto* shown = new QPushButton("B", &window());
  shown->setObjectName("pick-button");
  QObject::connect(shown, &QPushButton::clicked, [&clicks] { ++clicks; });
  column->addWidget(shown);
  shown->show();
  for (int i = 0; i < 100 && !commanded; ++i)
    turn(50);
  EXPECT_TRUE(commanded);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace qavro::host
