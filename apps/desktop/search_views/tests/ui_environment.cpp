/*
 * Registers the shared UI test environment during static initialisation, before tests run.
 */
#include "desktop_ui_testing/harness.h"

static auto* const searchViewsUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);
