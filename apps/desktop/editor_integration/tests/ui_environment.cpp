/*
 * Registers the UI test environment during static initialisation; GoogleTest then owns and deletes
 * it.
 */
#include "desktop_ui_testing/harness.h"

static auto* const editorIntegrationUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);
