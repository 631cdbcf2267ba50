#include "vardle_storage/allocator_settings.h"

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Weak, so that programs which keep the C library's allocator still link.
#pragma weak mi_option_set
#define QAVRO_HAS_MIMALLOC_HEADER 1
#endif

namespace vardle::allocator_settings {

bool applyForVaultData() noexcept {
#ifdef QAVRO_HAS_MIMALLOC_HEADER
  if (&mi_option_set == nullptr) return false;
  mi_option_set(mi_option_large_os_pages, 1);
  mi_option_set(mi_option_allow_decommit, 0);
  return true;
#else
  return false;
#endif
}

}  // namespace vardle::allocator_settings
