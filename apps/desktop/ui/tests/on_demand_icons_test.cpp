/*
 * Checks a style that hands out the tool bar extension icons without reading their images and
 * fetches them from the wrapped style on first use. A counting style is placed underneath, so each
 * test can tell when a read happens. The images are compared with those a separate, plain default
 * style gives for the same layout direction. The last test installs the style for the whole
 * application and follows a real menu bar from wide to narrow.
 */
#include "desktop_ui/on_demand_icons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <memory>

#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

// The style the tested one wraps: the default style, counting the standard
// icons asked of it.
class CountingStyle final : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override {
    ++asked;
    return QProxyStyle::standardIcon(icon, option, widget);
  }
  // Mutable because standardIcon() is const in QStyle, yet each call has to be counted.
  mutable int asked = 0;
};

// The size is in logical pixels: 32 at ratio 2.0 asks for an image of up to 64 device pixels a
// side.
QImage imageOf(const QIcon& icon, int size, qreal ratio = 1.0) {
  return icon.pixmap(QSize(size, size), ratio).toImage();
}

// What the default style gives for `icon` in `direction`, read at once.
QIcon expectedIcon(QStyle::StandardPixmap icon, Qt::LayoutDirection direction) {
  QProxyStyle plain;
  QStyleOption option;
  option.direction = direction;
  return plain.standardIcon(icon, &option);
}

class OnDemandIconsTest : public testing::UiTest {};

struct ExtensionCase {
  QStyle::StandardPixmap icon;
  Qt::LayoutDirection direction;
};

TEST_F(OnDemandIconsTest, ExtensionIconsAreReadOnceWhenFirstWantedAndMatchTheWrappedStyle) {
  const ExtensionCase cases[] = {
      {QStyle::SP_ToolBarHorizontalExtensionButton, Qt::LeftToRight},
      {QStyle::SP_ToolBarHorizontalExtensionButton, Qt::RightToLeft},
      {QStyle::SP_ToolBarVerticalExtensionButton, Qt::LeftToRight},
      {QStyle::SP_ToolBarVerticalExtensionButton, Qt::RightToLeft},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "icon " << c.icon << " direction " << c.direction);
    ASSERT_TRUE(OnDemandIconsStyle::readsOnDemand(c.icon));
    // A new counter for each case starts at 0. The raw pointer is kept so the count can be read
    // after the style has been given the object.
    auto* counting = new CountingStyle;
    OnDemandIconsStyle style(counting);
    QStyleOption option;
    option.direction = c.direction;
    const QIcon icon = style.standardIcon(c.icon, &option);
    EXPECT_EQ(counting->asked, 0) << "nothing is read as the icon is handed out";
    EXPECT_FALSE(icon.isNull());
    const QIcon expected = expectedIcon(c.icon, c.direction);
    // Two null images compare equal, so without this check the comparisons below could pass with
    // nothing drawn.
    ASSERT_FALSE(imageOf(expected, 16).isNull());
    EXPECT_EQ(imageOf(icon, 16), imageOf(expected, 16));
    EXPECT_EQ(imageOf(icon, 32, 2.0), imageOf(expected, 32, 2.0));
    EXPECT_EQ(icon.availableSizes(), expected.availableSizes());
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), expected.actualSize(QSize(64, 64)));
    // A copy answers alike.
    QIcon copy = icon;
    // A copied QIcon shares its data with the source. Detaching gives the copy an engine of its
    // own, so the check covers the cloned engine too.
    copy.detach();
    EXPECT_EQ(imageOf(copy, 16), imageOf(expected, 16));
    // Checked last on purpose: two sizes, the size queries and the detached copy together may
    // cause only this one read. The expected icons come from another style and do not count.
    EXPECT_EQ(counting->asked, 1) << "read once for the icon handed out";
  }
  // The directions draw differently, so the cases above tell them apart.
  EXPECT_NE(imageOf(expectedIcon(QStyle::SP_ToolBarHorizontalExtensionButton, Qt::LeftToRight), 16),
            imageOf(expectedIcon(QStyle::SP_ToolBarHorizontalExtensionButton, Qt::RightToLeft), 16));
}

TEST_F(OnDemandIconsTest, AnIconAskedForWithoutOptionKeepsTheDirectionOfThatMoment) {
  OnDemandIconsStyle style;
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  const QIcon icon = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
  // Switched back before the first image is wanted. An icon that looked up the direction only
  // while drawing would now give the left-to-right image and fail the comparison.
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  EXPECT_EQ(imageOf(icon, 16),
            imageOf(expectedIcon(QStyle::SP_ToolBarHorizontalExtensionButton, Qt::RightToLeft), 16));
}

TEST_F(OnDemandIconsTest, OtherStandardIconsComeFromTheWrappedStyleAtOnce) {
  for (const QStyle::StandardPixmap other :
       {QStyle::SP_DialogOkButton, QStyle::SP_ArrowBack, QStyle::SP_TitleBarCloseButton}) {
    SCOPED_TRACE(::testing::Message() << "icon " << other);
    EXPECT_FALSE(OnDemandIconsStyle::readsOnDemand(other));
    auto* counting = new CountingStyle;
    OnDemandIconsStyle style(counting);
    const QIcon icon = style.standardIcon(other);
    // Counted before imageOf() draws anything, so the one read happened while the icon was handed
    // out.
    EXPECT_EQ(counting->asked, 1);
    EXPECT_EQ(imageOf(icon, 16), imageOf(expectedIcon(other, Qt::LeftToRight), 16));
  }
}

// The menu bar of a window under the style: made without reading its
// extension icon, which is there, drawn as the wrapped style draws it, once
// the bar is too narrow for its menus.
TEST_F(OnDemandIconsTest, AMenuBarReadsItsExtensionIconOnlyWhenTheExtensionShows) {
  // QApplication owns its style and deletes the old one when another is set, so only the name can
  // be kept to create it again at the end.
  const QString before = QApplication::style()->name();
  auto* counting = new CountingStyle;
  QApplication::setStyle(new OnDemandIconsStyle(counting));
  {
    // Lives in an inner block so that the window and its bar are gone before the style is
    // replaced. The counter must not be read after that replacement either.
    QWidget host;
    auto* bar = new QMenuBar(&host);
    for (const char* title : {"File", "Edit", "View", "Window", "Help"})
      bar->addMenu(QString::fromLatin1(title));
    // Qt's own object name for the button that opens the menus which do not fit. It exists from
    // the start but stays hidden while the bar is wide enough.
    auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(counting->asked, 0) << "the new bar read no image";
    host.resize(400, 40);
    bar->setGeometry(0, 0, 400, 30);
    host.show();
    QApplication::processEvents();
    EXPECT_FALSE(extension->isVisible());
    EXPECT_EQ(counting->asked, 0) << "a bar wide enough for its menus reads none";
    // 60 px cannot hold five titles, so the layout has to show the extension.
    bar->setGeometry(0, 0, 60, 30);
    QApplication::processEvents();
    ASSERT_TRUE(extension->isVisible());
    // grab() paints the button right away, so the icon has been wanted by the time the counter is
    // read.
    const QImage shown = extension->grab().toImage();
    EXPECT_GE(counting->asked, 1) << "the shown extension drew its icon";
    EXPECT_FALSE(extension->icon().isNull());
    EXPECT_EQ(imageOf(extension->icon(), 16),
              imageOf(expectedIcon(QStyle::SP_ToolBarHorizontalExtensionButton, Qt::LeftToRight), 16));
    EXPECT_FALSE(shown.isNull());
  }
  QApplication::setStyle(QStyleFactory::create(before));
}

}  // namespace
}  // namespace qavro::ui
