#include "vardle_storage/allocator_settings.h"

#include <cstddef>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Weak, so that programs which keep the C library's allocator still link.
#pragma weak mi_option_set
#pragma weak mi_reserve_os_memory
#define QAVRO_HAS_MIMALLOC_HEADER 1
#endif

namespace vardle::allocator_settings {

bool applyForVaultData() noexcept {
#ifdef QAVRO_HAS_MIMALLOC_HEADER
  if (&mi_option_set == nullptr) return false;
  mi_option_set(mi_option_large_os_pages, 1);
  mi_option_set(mi_option_allow_decommit, 0);
  // A whole segment freed outside a reserved area goes back to the system
  // at once, whatever the decommit setting says; one inside it is kept and
  // handed out again. The area is address space only until it is used.
  constexpr std::size_t kReusedBytes = std::size_t{1} << 30;
  [[maybe_unused]] static const bool reserved =
      &mi_reserve_os_memory != nullptr && mi_reserve_os_memory(kReusedBytes, false, true) == 0;
  return true;
#else
  return false;
#endif
}

}  // namespace vardle::allocator_settings
