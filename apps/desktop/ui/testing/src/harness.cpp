/*
 * Runs widget tests without a display and on hand-moved time. One application object serves the
 * whole test program, while each fixture builds its own window, clock and animation driver and
 * takes them down in the reverse direction. Time moves in small frames: events are processed, the
 * clock steps, then Qt's animations follow. Input helpers send events straight to a widget, and
 * the colour helpers compare pixels read from a rendering of the window.
 */
#include "desktop_ui_testing/harness.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTest>
#include <cstdlib>

#include "desktop_ui/icons.h"

namespace qavro::ui::testing {

// Qt's animations read the test's manual clock and move only when a test
// advances it.
class ClockAnimationDriver final : public QAnimationDriver {
 public:
  explicit ClockAnimationDriver(const ManualTimeSource& clock) : clock_(clock) {}
  // Qt takes this value as milliseconds and works out animation progress from it.
  qint64 elapsed() const override { return clock_.now().count(); }
  void frame() {
    // Qt stops the driver while no animation runs, so such a frame does nothing here.
    if (isRunning()) advance();
  }

 private:
  // Held by reference, so the clock must outlive the driver. The fixture declares its clock before
  // the driver for that reason.
  const ManualTimeSource& clock_;
};

namespace {

QApplication* application = nullptr;
// QApplication keeps references to these arguments for its whole life, hence static storage.
int argc = 1;
char arg0[] = "ui-tests";
char* argv[] = {arg0, nullptr};

constexpr const char* kTestFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kTestFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A control that asked for focus itself keeps it.
bool autofocused(QWidget* widget) { return widget->property("qavroAutofocused").toBool(); }

}  // namespace

void UiEnvironment::SetUp() {
  // Must come before the QApplication constructor, which picks the platform. The 1 replaces a
  // value already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  application = new QApplication(argc, argv);
  const int regular = QFontDatabase::addApplicationFont(QString::fromLatin1(kTestFont));
  QFontDatabase::addApplicationFont(QString::fromLatin1(kTestFontBold));
  // A failed load gives -1. The check stops here because front() below needs a non-empty family
  // list.
  ASSERT_GE(regular, 0) << "the test font is missing: " << kTestFont;
  QFont font(QFontDatabase::applicationFontFamilies(regular).front());
  // A size in pixels does not depend on the screen's DPI.
  font.setPixelSize(13);
  QApplication::setFont(font);
  ASSERT_TRUE(icons::ensureLoaded());
}

void UiEnvironment::TearDown() {
  delete application;
  application = nullptr;
}

UiTest::UiTest()
    : driver_(std::make_unique<ClockAnimationDriver>(clock_)), window_(std::make_unique<QWidget>()) {
  driver_->install();
  // Drops a default that an earlier test may have left behind.
  setDefaultAppearance({});
  window_->setObjectName(QStringLiteral("test-window"));
  window_->resize(800, 600);
}

UiTest::~UiTest() {
  // The window goes first, so its widgets are destroyed while the clock and driver still exist.
  window_.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  driver_->uninstall();
  setDefaultAppearance({});
}

void UiTest::advance(std::chrono::milliseconds step) {
  constexpr std::chrono::milliseconds kFrame{16};
  while (step.count() > 0) {
    // The last frame is cut short to land exactly on the request: 40 ms runs as 16 + 16 + 8.
    const auto frame = std::min(step, kFrame);
    // Qt starts the animation timer (here: the driver) from a posted call.
    QCoreApplication::processEvents();
    // The clock moves before frame(), because the driver reads its time from it.
    clock_.advance(frame);
    driver_->frame();
    step -= frame;
  }
  flush();
}

void UiTest::useAppearance(const Appearance& appearance) { setAppearance(window_.get(), appearance); }

void UiTest::showWindow() {
  window_->show();
  QApplication::setActiveWindow(window_.get());
  window_->activateWindow();
  flush();
  // Activation hands focus to the first control; tests start from none.
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && !autofocused(focused))
    focused->clearFocus();
}

void UiTest::flush() {
  // Work posted by posted work (deferred focus moves, deletions) runs too.
  for (int round = 0; round < 6; ++round) {
    QCoreApplication::processEvents();
    // processEvents() leaves deleteLater() requests pending outside a running event loop, so they
    // are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

QImage UiTest::grabWindow() { return window_->grab().toImage(); }

QColor UiTest::pixel(QWidget* widget, QPoint local) { return pixel(grabWindow(), widget, local); }

QColor UiTest::pixel(const QImage& image, QWidget* widget, QPoint local) {
  // The image must show the whole window, and the widget must be the window or lie inside it.
  return image.pixelColor(widget->mapTo(window_.get(), local));
}

void UiTest::hover(QWidget* widget) {
  const QPointF centre = QRectF(widget->rect()).center();
  QEnterEvent enter(centre, widget->mapTo(window_.get(), centre), widget->mapToGlobal(centre));
  QCoreApplication::sendEvent(widget, &enter);
}

void UiTest::unhover(QWidget* widget) {
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &leave);
}

void UiTest::click(QWidget* widget, Qt::MouseButton button, QPoint at) {
  // (-1, -1) stands for the centre.
  if (at == QPoint(-1, -1)) at = widget->rect().center();
  QTest::mouseClick(widget, button, Qt::NoModifier, at);
}

void UiTest::key(QWidget* widget, int keyCode, Qt::KeyboardModifiers modifiers, bool autoRepeat) {
  QKeyEvent press(QEvent::KeyPress, keyCode, modifiers, QString(), autoRepeat);
  QCoreApplication::sendEvent(widget, &press);
  // A held key repeats its press without a release.
  if (autoRepeat) return;
  QKeyEvent release(QEvent::KeyRelease, keyCode, modifiers);
  QCoreApplication::sendEvent(widget, &release);
}

::testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance) {
  const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                    std::abs(actual.green() - expected.green()) <= tolerance &&
                    std::abs(actual.blue() - expected.blue()) <= tolerance &&
                    std::abs(actual.alpha() - expected.alpha()) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "colour " << actual.name(QColor::HexArgb).toStdString()
                                       << " is not near " << expected.name(QColor::HexArgb).toStdString();
}

QColor over(const QColor& top, const QColor& bottom) {
  // Alpha 89 and channel 72 over 255 give 72 * 0.349 + 255 * 0.651 = 191. The alpha of `bottom` is
  // ignored.
  const double a = top.alphaF();
  auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1.0 - a))); };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                mix(top.blue(), bottom.blue()));
}

}  // namespace qavro::ui::testing

// gtest finds this by argument-dependent lookup, so it must share QColor's global namespace.
void PrintTo(const QColor& color, std::ostream* out) { *out << color.name(QColor::HexArgb).toStdString(); }
