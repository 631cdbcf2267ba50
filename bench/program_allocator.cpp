// Linked into every benchmark program (bench/CMakeLists.txt): the program
// runs with the allocator settings `qavro` applies at its start, applied
// before any benchmark allocates, so that what it measures is allocated as
// the program allocates it.

#include "vardle_storage/allocator_settings.h"

namespace {

[[maybe_unused]] const bool kAllocatorSettingsApplied = vardle::allocator_settings::applyForVaultData();

}  // namespace
