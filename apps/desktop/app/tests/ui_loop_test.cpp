/*
 * Checks how work reaches the user-interface thread through UiLoop. Tasks posted from another
 * thread wait until the event loop runs, and an executor that outlives its loop refuses new work.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <thread>

#include "desktop_app/ui_loop.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::app {
namespace {

TEST(UiLoop, RunsTasksPostedFromAnyThreadOnTheUserInterfaceThread) {
  UiLoop loop;
  std::vector<QThread*> ranOn;
  std::thread poster([executor = loop.executor(), &ranOn] {
    for (int i = 0; i < 3; ++i)
      executor.post([&ranOn] { ranOn.push_back(QThread::currentThread()); });
  });
  // After the join only this thread touches the list, so it needs no lock.
  poster.join();
  EXPECT_TRUE(ranOn.empty());  // nothing runs inside the post
  QEventLoop wait;
  // An upper limit of two seconds: a lost task ends in a failed size check instead of a test that
  // hangs.
  QTimer::singleShot(2000, &wait, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
    if (ranOn.size() == 3) wait.quit();
  });
  poll.start(1);
  wait.exec();
  ASSERT_EQ(ranOn.size(), 3u);
  for (QThread* thread : ranOn)
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(UiLoop, DropsWhatIsPostedAfterItsEnd) {
  vardle::worker::Executor executor;
  {
    UiLoop loop;
    executor = loop.executor();
  }
  // The refusal is reported by the return value. Events are processed afterwards so that a task
  // wrongly left in the queue would get its chance to run.
  EXPECT_FALSE(executor.post([] {}));
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace qavro::app
