// The benchmarks run with the allocator settings of the application, applied
// before any benchmark allocates.

#include "vardle_storage/allocator_settings.h"

namespace {

[[maybe_unused]] const bool kApplied = vardle::allocator_settings::applyForVaultData();

}  // namespace
