/*
 * Checks how the main window picks, restores and saves its place, and when it closes or becomes
 * visible. The first three tests call the window_frame functions directly with rectangles and
 * strings. The others build a MainWindow, mostly over a MemoryFrameStore, so a test chooses the
 * saved text the window starts from and reads back what closing wrote.
 */
#include <QTemporaryDir>

#include "desktop_host/main_window.h"
#include "desktop_host/window_frame.h"
#include "desktop_ui_testing/harness.h"
#include "log_capture.h"

namespace qavro::host {
namespace {

using namespace std::chrono_literals;

// Each side is 92 % of the screen, capped at 1280 by 820, and the rest is split evenly. On 1920 by
// 1080 both caps apply: (1920 − 1280) / 2 = 320 and (1080 − 820) / 2 = 130. On 1280 by 800 neither
// does: 1280 × 0.92 = 1177.6, which leaves 51.2 on either side.
TEST(WindowFrame, DefaultFrameIsCentredAndCapped) {
  const QRectF wide = window_frame::defaultFrame(QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(wide, QRectF(320, 130, 1280, 820));
  const QRectF small = window_frame::defaultFrame(QRectF(0, 0, 1280, 800));
  EXPECT_NEAR(small.width(), 1177.6, 1e-9);
  EXPECT_NEAR(small.height(), 736, 1e-9);
  EXPECT_NEAR(small.x(), 51.2, 1e-9);
  EXPECT_NEAR(small.y(), 32, 1e-9);
  // Without a known screen there is nothing to centre on, so a fixed position is used with the
  // capped size.
  EXPECT_EQ(window_frame::defaultFrame(std::nullopt), QRectF(80, 40, 1280, 820));
  // Not raised to the minimum size.
  EXPECT_EQ(window_frame::defaultFrame(QRectF(0, 0, 500, 400)).width(), 460);
}

TEST(WindowFrame, ReadsOnlyWellFormedSavedFrames) {
  EXPECT_EQ(window_frame::parse("10 -20 1000 700"), QRect(10, -20, 1000, 700));
  EXPECT_EQ(window_frame::parse(window_frame::format(QRect(1, 2, 3, 4))), QRect(1, 2, 3, 4));
  // Four whole numbers with single spaces are required. A negative position is fine, as in the
  // first check, but a width or height must be above zero, and a number beyond the int range is
  // refused rather than cut down.
  for (const char* damaged : {"", "garbage", "1 2 3", "1 2 3 4 5", "1 2 0 5", "1 2 5 -1", "a b c d",
                              "1  2 3 4", "1.5 2 3 4", "99999999999 1 2 3"}) {
    EXPECT_EQ(window_frame::parse(damaged), std::nullopt) << damaged;
  }
}

TEST(WindowFrame, KeepsTheFrameOnAScreenThatExists) {
  // The second screen starts at x = 1920. The first frame below has 120 of its 1000 columns on the
  // left screen and 880 on the right. The lost one lands flush in the corner, at 1920 − 1000 = 920
  // and 1080 − 700 = 380. The oversized one touches only the second screen, in a strip 10 pixels
  // wide.
  const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  // Reachable on one screen: unchanged, even when it reaches beyond.
  EXPECT_EQ(window_frame::clampToScreens(QRect(1800, 100, 1000, 700), screens), QRect(1800, 100, 1000, 700));
  // A screen that went away: moved onto the first screen.
  EXPECT_EQ(window_frame::clampToScreens(QRect(5000, 3000, 1000, 700), screens), QRect(920, 380, 1000, 700));
  // Larger than the screen it overlaps most: shrunk and placed inside it.
  EXPECT_EQ(window_frame::clampToScreens(QRect(3190, -10, 3000, 3000), screens), QRect(1920, 0, 1280, 1024));
  EXPECT_EQ(window_frame::clampToScreens(QRect(1, 2, 3, 4), {}), QRect(1, 2, 3, 4));
}

// Tests hold it through a shared pointer, so `saved` can still be read after the window is gone;
// nullopt means that nothing has been saved.
class MemoryFrameStore final : public FrameStore {
 public:
  explicit MemoryFrameStore(std::optional<QString> saved) : saved(std::move(saved)) {}
  std::optional<QString> load() override { return saved; }
  void save(const QString& frame) override { saved = frame; }
  std::optional<QString> saved;
};

class MainWindowTest : public ui::testing::UiTest {};

TEST_F(MainWindowTest, UsesASavedFrameUnchangedAndIgnoresADamagedOne) {
  {
    MainWindow window(std::make_shared<MemoryFrameStore>("40 50 1000 700"));
    EXPECT_EQ(window.geometry(), QRect(40, 50, 1000, 700));
    EXPECT_EQ(window.minimumSize(), QSize(900, 600));
  }
  // Must exist before the window, because the damaged frame is reported while the window is being
  // constructed.
  LogCapture log;
  MainWindow window(std::make_shared<MemoryFrameStore>("40 50 ruined"));
  EXPECT_TRUE(log.contains("Qavro ignored a damaged saved window frame"));
  // The default frame on the offscreen screen, raised to the minimum by the toolkit.
  EXPECT_GE(window.width(), 900);
  EXPECT_GE(window.height(), 600);
}

TEST_F(MainWindowTest, SavesTheFrameWhenClosed) {
  auto store = std::make_shared<MemoryFrameStore>(std::nullopt);
  QTemporaryDir folder;
  {
    MainWindow window(store);
    window.open();
    window.setGeometry(30, 40, 1000, 650);
    window.close();
  }
  EXPECT_EQ(store->saved, "30 40 1000 650");
  // The settings file keeps it across runs.
  auto file = settingsFrameStore(folder.filePath("host.conf"));
  file->save("1 2 903 604");
  EXPECT_EQ(settingsFrameStore(folder.filePath("host.conf"))->load(), "1 2 903 604");
}

TEST_F(MainWindowTest, ClosesOnlyWhenItsCloseRequestApproves) {
  auto store = std::make_shared<MemoryFrameStore>(std::nullopt);
  MainWindow window(store);
  // Holds the approval past the callback, as a dialog waiting for the user would, so the test
  // decides when the close goes through.
  std::function<void()> approve;
  int asked = 0;
  window.setCloseRequest([&](std::function<void()> approval) {
    ++asked;
    approve = std::move(approval);
  });
  window.open();
  window.setGeometry(30, 40, 1000, 650);

  EXPECT_FALSE(window.close());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(store->saved, std::nullopt);

  // A declined close leaves the window as it was; the next close asks again.
  EXPECT_FALSE(window.close());
  EXPECT_EQ(asked, 2);

  // The late approval closes the window itself without asking again, and only now is the frame
  // saved.
  approve();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(store->saved, "30 40 1000 650");
}

// Nothing unsaved: the request approves at once, within the close.
TEST_F(MainWindowTest, ClosesWhenItsCloseRequestApprovesAtOnce) {
  auto store = std::make_shared<MemoryFrameStore>(std::nullopt);
  MainWindow window(store);
  window.setCloseRequest([](std::function<void()> approval) { approval(); });
  window.open();
  window.setGeometry(30, 40, 1000, 650);
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(store->saved, "30 40 1000 650");
}

TEST_F(MainWindowTest, RevealsOnTheFirstFrameOrAfterThreeSeconds) {
  {
    LogCapture log;
    MainWindow window(std::make_shared<MemoryFrameStore>(std::nullopt));
    window.open();
    EXPECT_FALSE(window.revealed());
    EXPECT_EQ(window.windowOpacity(), 0.0);
    advance(1000ms);
    window.reveal("with first frame");
    // Runs the clock to 4000 ms, past the three second limit, to show that the timeout adds no
    // second message after an early reveal.
    advance(3000ms);
    EXPECT_TRUE(window.revealed());
    EXPECT_EQ(window.windowOpacity(), 1.0);
    EXPECT_EQ(log.matching("Qavro window shown"), (QStringList{"Qavro window shown with first frame"}));
  }
  LogCapture log;
  MainWindow window(std::make_shared<MemoryFrameStore>(std::nullopt));
  window.open();
  advance(2999ms);
  EXPECT_FALSE(window.revealed());
  advance(1ms);
  EXPECT_TRUE(window.revealed());
  // A first frame that comes after the timeout changes nothing; the log keeps its single entry.
  window.reveal("with first frame");
  EXPECT_EQ(log.matching("Qavro window shown"), (QStringList{"Qavro window shown after timeout"}));
}

}  // namespace
}  // namespace qavro::host
