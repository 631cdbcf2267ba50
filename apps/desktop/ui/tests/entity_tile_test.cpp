/*
 * Checks asyncSnapshot against a table of states, then shows facet chips and entity tiles in a
 * test window and reads their pixels back. TileTest puts the widgets into the window's layout.
 * Widgets are added first, showWindow() follows, and sampling comes last, because sizes and places
 * are settled by the layout. Expected tints are blended over the window colour sampled in the same
 * appearance. Time moves through advance(), so a fade can be stopped halfway.
 */
#include "desktop_ui/entity_tile.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

#include "desktop_ui/text_style.h"
#include "desktop_ui/view_helpers.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using namespace std::chrono_literals;
using testing::colorNear;
using testing::over;

constexpr Appearance kTileLight{};
constexpr Appearance kTileDark{.dark = true};
constexpr Appearance kTileContrastLight{.highContrast = true};
constexpr Appearance kTileContrastDark{.dark = true, .highContrast = true};

// An exception_ptr gives no access to its message, so the error is thrown again and caught. The
// pointer must not be null, and an exception not derived from std::exception would leave the
// function.
std::string tileErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(AsyncSnapshot, DataWinsOverFailureAndLoading) {
  using Value = AsyncValue<int>;
  const auto broken = std::make_exception_ptr(std::runtime_error("kaputt"));
  struct Case {
    const char* name;
    Value value;
    SnapshotState state;
    std::optional<int> data;
    const char* error;  // nullptr: none
    std::string trace;
  };
  // Waiting is reported only while there is neither data nor an error. Older data hides a later
  // failure completely: data(7) followed by failed(broken, "at f()") still gives 7, with no error
  // and an empty trace. Without data, the error stays through a reload.
  const Case cases[] = {
      {"loading without data", Value::loading(), SnapshotState::waiting, std::nullopt, nullptr, ""},
      {"data", Value::data(7), SnapshotState::done, 7, nullptr, ""},
      {"reloading keeps data", Value::data(7).reloading(), SnapshotState::done, 7, nullptr, ""},
      {"failure with older data", Value::data(7).failed(broken, "at f()"), SnapshotState::done, 7, nullptr,
       ""},
      {"failure with trace", Value::failure(broken, "at f()"), SnapshotState::done, std::nullopt, "kaputt",
       "at f()"},
      {"failure without trace", Value::failure(broken), SnapshotState::done, std::nullopt, "kaputt", ""},
      {"reloading after a failure", Value::failure(broken).reloading(), SnapshotState::done, std::nullopt,
       "kaputt", ""},
  };
  for (const Case& c : cases) {
    const AsyncSnapshot<int> snapshot = asyncSnapshot(c.value);
    EXPECT_EQ(snapshot.state, c.state) << c.name;
    EXPECT_EQ(snapshot.data, c.data) << c.name;
    EXPECT_EQ(snapshot.hasError(), c.error != nullptr) << c.name;
    // EXPECT lets the loop run on after a mismatch, so hasError() is asked again here to keep a
    // missing error from being rethrown.
    if (c.error != nullptr && snapshot.hasError()) {
      EXPECT_EQ(tileErrorText(snapshot.error), c.error) << c.name;
    }
    EXPECT_EQ(snapshot.trace, c.trace) << c.name;
  }
}

class TileTest : public testing::UiTest {
 protected:
  TileTest() {
    // The layout belongs to the window, and widgets added to it become the window's children and
    // are deleted with it. Aligning to the top left keeps them at their own size instead of
    // stretching them, which the size checks rely on.
    layout_ = new QVBoxLayout(&window());
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout_->setContentsMargins(20, 20, 20, 20);
  }
  template <typename W>
  W* add(W* widget) {
    layout_->addWidget(widget);
    return widget;
  }
  MEntityTile* tile(MEntityTile::Options options) {
    auto* made = add(new MEntityTile(std::move(options)));
    // One width for all tiles puts the column sampled by faceFill at the same place in each of
    // them.
    made->setFixedWidth(240);
    return made;
  }
  // A pixel of the face clear of the content: near the right edge, centred.
  QColor faceFill(QWidget* widget) {
    return pixel(widget, QPoint(widget->width() - MPressable::kOutline - 5, widget->height() / 2));
  }
  // Two pixels in from the bottom right corner lies within the layout's 20 px margin, where no
  // widget is placed.
  QColor background() { return pixel(&window(), QPoint(window().width() - 2, window().height() - 2)); }

  QVBoxLayout* layout_;
};

TEST_F(TileTest, FacetChipBoxInEveryAppearance) {
  struct Case {
    Appearance appearance;
    bool selected;
    QColor fill;
    QColor border;
  };
  const QColor lightAccent(0x48, 0x64, 0xDC);
  const QColor darkAccent(0xAE, 0xBC, 0xFF);
  // Selecting a chip changes its fill and leaves the border alone. High contrast does the reverse:
  // light selected keeps the accent fill, but its border goes from E1E5EE to 3D4454.
  const Case cases[] = {
      {kTileLight, false, QColor(0xFFFFFF), QColor(0xE1E5EE)},
      {kTileLight, true, lightAccent, QColor(0xE1E5EE)},
      {kTileDark, false, QColor(0x232733), QColor(0x343A49)},
      {kTileDark, true, darkAccent, QColor(0x343A49)},
      {kTileContrastLight, true, lightAccent, QColor(0x3D4454)},
      {kTileContrastDark, false, QColor(0x232733), QColor(0xC9CFDC)},
  };
  auto* chip = add(facetChip(nullptr, "Projekt", false));
  showWindow();
  // The expected box is measured with the chip's own font, so it holds for whatever font is
  // installed. A text 45.2 px wide would give 46 + 18 = 64 px.
  const QFontMetricsF metrics(kitFont(chip, 13));
  EXPECT_EQ(chip->width(), static_cast<int>(std::ceil(metrics.horizontalAdvance("Projekt"))) + 18);
  EXPECT_EQ(chip->height(), static_cast<int>(std::ceil(metrics.height())) + 10);
  for (const Case& c : cases) {
    // Each round sets both the appearance and the selection, so nothing carries over from the
    // round before. Both samples then come from one grabbed image.
    useAppearance(c.appearance);
    chip->setSelected(c.selected);
    const QImage image = grabWindow();
    const std::string name = std::string(c.appearance.dark ? "dark" : "light") +
                             (c.appearance.highContrast ? " contrast" : "") + (c.selected ? " selected" : "");
    // Four pixels in is past the 1 px border and still in the side padding, before the label
    // starts.
    EXPECT_TRUE(colorNear(pixel(image, chip, QPoint(4, chip->height() / 2)), c.fill)) << name;
    // The 1 px border along the top edge, clear of the corners.
    EXPECT_TRUE(colorNear(pixel(image, chip, QPoint(chip->width() / 2, 0)), c.border, 24)) << name;
  }
  EXPECT_EQ(chip->label(), "Projekt");
  EXPECT_EQ(chip->focusPolicy(), Qt::NoFocus);
}

TEST_F(TileTest, LabelsLinesAndActions) {
  int taps = 0;
  std::vector<QRect> anchors;
  auto* both = tile({.name = "Wochenplanung",
                     .secondary = "Projekt",
                     .onTap = [&] { ++taps; },
                     .icon = MIcon::outlined("folder"),
                     .onMenu = [&](const QRect& anchor) { anchors.push_back(anchor); }});
  auto* nameOnly = tile({.name = "Anna Berger", .onTap = [&] { ++taps; }});
  showWindow();

  EXPECT_EQ(both->accessibleName(), "Wochenplanung · Projekt");
  EXPECT_EQ(nameOnly->accessibleName(), "Anna Berger");
  // No second line: only the name's line and the padding.
  EXPECT_LT(nameOnly->height(), both->height());
  // The second line adds the height of its 11 px font and a gap of 3 px. The tolerance of 1 takes
  // up rounding to whole pixels.
  const qreal secondLine = QFontMetricsF(kitFont(both, 11)).height() + 3;
  EXPECT_NEAR(both->height() - nameOnly->height(), secondLine, 1.0);

  // A click, Return and Space count one tap each. The right clicks further down must add none, so
  // the total is still 3 at the end.
  click(both);
  key(both, Qt::Key_Return);
  key(both, Qt::Key_Space);
  EXPECT_EQ(taps, 3);

  click(both, Qt::RightButton);
  // This has to be fatal, because back() on an empty vector is undefined. The anchor is the whole
  // tile in window coordinates, not the point clicked.
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors.back(), QRect(both->mapTo(&window(), QPoint(0, 0)), both->size()));

  // The menu is also offered as a named accessible action, which reaches it without a mouse.
  // Running that action calls onMenu a second time, and a tile without onMenu does not list it.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(both);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::Button);
  ASSERT_NE(node->actionInterface(), nullptr);
  EXPECT_TRUE(node->actionInterface()->actionNames().contains("Aktionen"));
  node->actionInterface()->doAction("Aktionen");
  EXPECT_EQ(anchors.size(), 2u);
  EXPECT_FALSE(
      QAccessible::queryAccessibleInterface(nameOnly)->actionInterface()->actionNames().contains("Aktionen"));
  // A right click on a tile without a menu does nothing.
  click(nameOnly, Qt::RightButton);
  EXPECT_EQ(anchors.size(), 2u);
  EXPECT_EQ(taps, 3);
}

TEST_F(TileTest, HoverAndSelectionFillsInEveryAppearance) {
  struct Case {
    Appearance appearance;
    QColor hover;
    QColor accent;
    double opacity;
  };
  const Case cases[] = {
      {kTileLight, QColor(0xECEFF6), QColor(0x4864DC), 0.10},
      {kTileDark, QColor(0x2C3242), QColor(0xAEBCFF), 0.19},
      {kTileContrastLight, QColor(0xECEFF6), QColor(0x4864DC), 0.10},
      {kTileContrastDark, QColor(0x2C3242), QColor(0xAEBCFF), 0.19},
  };
  auto* resting = tile({.name = "Ruhig", .onTap = [] {}});
  auto* chosen = tile({.name = "Gewählt", .selected = true, .onTap = [] {}});
  showWindow();
  for (const Case& c : cases) {
    useAppearance(c.appearance);
    // Sampled again after each change of appearance, since the selected tint is translucent and
    // its result depends on the colour beneath. An unselected tile at rest shows exactly this
    // colour.
    const QColor bottom = background();
    const std::string name =
        std::string(c.appearance.dark ? "dark" : "light") + (c.appearance.highContrast ? " contrast" : "");
    EXPECT_TRUE(colorNear(faceFill(resting), bottom)) << name;
    EXPECT_TRUE(colorNear(faceFill(chosen), over(withOpacity(c.accent, c.opacity), bottom))) << name;
    hover(resting);
    EXPECT_TRUE(colorNear(faceFill(resting), c.hover)) << name;
    // The pointer has to leave again, or the next round would find the resting tile still filled.
    unhover(resting);
  }
}

TEST_F(TileTest, SelectionFadesOverTheMotionLengthWithAnEaseOut) {
  auto* made = tile({.name = "Wochenplanung", .onTap = [] {}});
  showWindow();
  const QColor bottom = background();
  const QColor full = over(withOpacity(QColor(0x4864DC), 0.10), bottom);
  made->setSelected(true);
  // The fade takes 160 ms, so this is its midpoint: 1 - (1 - 0.5)³ = 0.875, which makes the
  // accent's opacity 0.0875 here.
  advance(80ms);
  // Half the time, 87.5 % of the way (cubic ease-out).
  const QColor half = over(withOpacity(QColor(0x4864DC), 0.10 * 0.875), bottom);
  EXPECT_TRUE(colorNear(faceFill(made), half, 3));
  advance(80ms);
  EXPECT_TRUE(colorNear(faceFill(made), full));

  // No time is advanced between this change and the sample, so a fade of any length would show up
  // as a leftover tint.
  useAppearance({.reducedMotion = true});
  made->setSelected(false);
  EXPECT_TRUE(colorNear(faceFill(made), bottom)) << "reduced motion: at once";
}

TEST_F(TileTest, FocusRingHasTheTilesShape) {
  auto* made = tile({.name = "Fokus", .onTap = [] {}});
  auto* other = tile({.name = "Andere", .onTap = [] {}});
  showWindow();
  const QColor bottom = background();
  // The middle of the top edge lies outside the face, in the strip kept for the ring. Without
  // focus the window shows through there.
  const QPoint band(made->width() / 2, 0);
  EXPECT_TRUE(colorNear(pixel(made, band), bottom));
  made->setFocus(Qt::TabFocusReason);
  flush();
  EXPECT_TRUE(colorNear(pixel(made, band), QColor(0x4864DC), 40));
  // A ring running 2 px outside the face needs a radius 2 px larger to stay parallel to its
  // corners.
  EXPECT_EQ(made->radius() + 2, MEntityTile::kFocusRadius);
  // Only one widget in a window holds the focus, so giving it to the other tile takes the ring off
  // the first.
  other->setFocus(Qt::TabFocusReason);
  flush();
  EXPECT_TRUE(colorNear(pixel(made, band), bottom));
}

}  // namespace
}  // namespace qavro::ui
