#include "desktop_ui_testing/harness.h"

// One headless application for the whole test program.
static auto* const uiEnvironment = ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);
