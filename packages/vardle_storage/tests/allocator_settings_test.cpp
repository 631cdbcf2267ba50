#include <gtest/gtest.h>

#include "vardle_storage/allocator_settings.h"

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#pragma weak mi_option_get
#pragma weak mi_option_set
#define QAVRO_TEST_HAS_MIMALLOC_HEADER 1
#endif

namespace {

// Whether this program runs on mimalloc, asked of the allocator itself.
bool mimallocLinked() {
#ifdef QAVRO_TEST_HAS_MIMALLOC_HEADER
  return &mi_option_get != nullptr;
#else
  return false;
#endif
}

}  // namespace

// The window's settings are applied exactly when the program runs on
// mimalloc, and then leave freed spans no delay before they go back; the
// settings for vault data stay as they were.
TEST(AllocatorSettings, WindowSettingsTakeEffectExactlyWithMimalloc) {
  const bool linked = mimallocLinked();
#ifdef QAVRO_TEST_HAS_MIMALLOC_HEADER
  const long largePages = linked ? mi_option_get(mi_option_large_os_pages) : 0;
  const long decommit = linked ? mi_option_get(mi_option_allow_decommit) : 0;
#endif
  EXPECT_EQ(vardle::allocator_settings::applyForWindow(), linked);
#ifdef QAVRO_TEST_HAS_MIMALLOC_HEADER
  if (linked) {
    EXPECT_EQ(mi_option_get(mi_option_decommit_delay), 0);
    EXPECT_EQ(mi_option_get(mi_option_large_os_pages), largePages);
    EXPECT_EQ(mi_option_get(mi_option_allow_decommit), decommit);
  }
#endif
}
