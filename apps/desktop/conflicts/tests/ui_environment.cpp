/*
 * Registers the shared UI environment with GoogleTest, which takes ownership of it.
 */
#include "desktop_ui_testing/harness.h"

static auto* const environment = ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);
