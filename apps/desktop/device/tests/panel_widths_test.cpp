// The panel-width commands' steps: clamped to each panel's range, also
// from stored values far outside it.

#include "desktop_device/panel_widths.h"

#include <gtest/gtest.h>

#include <limits>

namespace qavro::device {
namespace {

TEST(PanelWidths, StepsStayWithinEachPanelsRangeFromAnyStoredValue) {
  struct Case {
    SidePanel panel;
    double stored;
    double step;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The stored value is brought into range before the step and the result is clamped again. A list
  // width of 1e9 counts as 460 and steps down to 428; an inspector width of -5 counts as 240 and
  // steps up to 272. Values that aren't finite start from a normal width instead of a limit: NaN
  // for the list from 274, infinity for the second view from 360.
  const std::vector<Case> cases{
      {SidePanel::list, 450, 32, 460},      {SidePanel::list, 274, 32, 306},
      {SidePanel::list, 210, -32, 200},     {SidePanel::inspector, 292, -32, 260},
      {SidePanel::inspector, 500, 32, 520}, {SidePanel::second, 300, -32, 280},
      {SidePanel::second, 620, 32, 640},    {SidePanel::list, 1e9, -32, 428},
      {SidePanel::inspector, -5, 32, 272},  {SidePanel::second, -1e9, 32, 312},
      {SidePanel::list, nan, 32, 306},      {SidePanel::second, inf, -32, 328},
  };
  for (const Case& c : cases) {
    AppPreferences::Values values;
    // All three widths get the same value, so a step that read another panel's width would still
    // show through that panel's different range.
    values.listWidth = values.inspectorWidth = values.secondViewWidth = c.stored;
    const AppPreferences::Values after = withPanelResized(values, c.panel, c.step);
    EXPECT_EQ(storedPanelWidth(after, c.panel), c.expected)
        << static_cast<int>(c.panel) << " from " << c.stored << " by " << c.step;
    // Read past storedPanelWidth, which could hide an out-of-range field by clamping on the way
    // out.
    const double raw = c.panel == SidePanel::list        ? after.listWidth
                       : c.panel == SidePanel::inspector ? after.inspectorWidth
                                                         : after.secondViewWidth;
    EXPECT_EQ(raw, c.expected) << "the stored value itself is clamped";
  }
}

TEST(PanelWidths, OnlyThePanelStepsOthersKeepTheirValues) {
  AppPreferences::Values values;
  values.navCollapsed = true;
  const AppPreferences::Values after = withPanelResized(values, SidePanel::inspector, 32);
  EXPECT_EQ(after.listWidth, values.listWidth);
  EXPECT_EQ(after.secondViewWidth, values.secondViewWidth);
  // Holds because the default inspector width leaves room for a full step of 32 below its upper
  // limit.
  EXPECT_EQ(after.inspectorWidth, values.inspectorWidth + 32);
  EXPECT_TRUE(after.navCollapsed);
}

}  // namespace
}  // namespace qavro::device
