/*
 * Defines the provider of the application environment, whose builder comes from
 * `mustBeOverridden`, so a container has to supply an override.
 */
#include "desktop_state/app_providers.h"

namespace qavro::state::app_providers {

const Provider<std::shared_ptr<const AppEnvironment>> appEnvironmentProvider(
    "appEnvironmentProvider",
    Provider<std::shared_ptr<const AppEnvironment>>::mustBeOverridden("appEnvironmentProvider"));

}  // namespace qavro::state::app_providers
