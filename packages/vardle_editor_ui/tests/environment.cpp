// Every test of this program runs in one headless application with the
// DejaVu test font at scale factor 1.
#include "desktop_ui_testing/harness.h"

static auto* const environment = ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);
