/*
 * Registers the UI test environment during static initialization, before any test runs; GoogleTest
 * owns and deletes it.
 */
#include "desktop_ui_testing/harness.h"

static auto* const peopleUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);
