#pragma once

// The running environment as a holder. Holders that depend on the machine
// (the per-device store) watch it, so a container given another environment
// builds them afresh. The application root overrides it.

#include <memory>

#include "desktop_state/container.h"

namespace qavro::state {

// Stands for the running environment; has no data of its own. Two
// environments are the same only when they are the same object.
class AppEnvironment {};

namespace app_providers {
// Without an override, reading it fails with StateError
// "appEnvironmentProvider must be overridden".
extern const Provider<std::shared_ptr<const AppEnvironment>> appEnvironmentProvider;
}  // namespace app_providers

}  // namespace qavro::state
