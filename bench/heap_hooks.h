#pragma once

// Replaces every operator new and delete of a benchmark program with
// mimalloc's, telling the program the usable size of each block taken and
// given back, for programs that count heap bytes or allocations.
//
// Include this header in exactly one source file of a program (the
// replacements are ordinary definitions) and define the two hooks there.
// The hooks run on every allocating thread, so they must be thread-safe, and
// must not allocate. A failed allocation throws std::bad_alloc (the nothrow
// forms return null) without calling a hook.

#include <mimalloc.h>

#include <cstddef>
#include <new>

namespace heap_hooks {

// Called after a block of `usable` bytes was taken, and before one of
// `usable` bytes is given back.
void taken(std::size_t usable) noexcept;
void given(std::size_t usable) noexcept;

inline void* counted(void* memory) {
  if (memory == nullptr) throw std::bad_alloc();
  taken(mi_usable_size(memory));
  return memory;
}

inline void* countedOrNull(void* memory) noexcept {
  if (memory != nullptr) taken(mi_usable_size(memory));
  return memory;
}

inline void uncounted(void* memory) noexcept {
  if (memory == nullptr) return;
  given(mi_usable_size(memory));
  mi_free(memory);
}

}  // namespace heap_hooks

void* operator new(std::size_t n) { return heap_hooks::counted(mi_malloc(n)); }
void* operator new[](std::size_t n) { return heap_hooks::counted(mi_malloc(n)); }
void* operator new(std::size_t n, std::align_val_t a) {
  return heap_hooks::counted(mi_malloc_aligned(n, static_cast<std::size_t>(a)));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return heap_hooks::counted(mi_malloc_aligned(n, static_cast<std::size_t>(a)));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return heap_hooks::countedOrNull(mi_malloc(n));
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return heap_hooks::countedOrNull(mi_malloc(n));
}
void operator delete(void* p) noexcept { heap_hooks::uncounted(p); }
void operator delete[](void* p) noexcept { heap_hooks::uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { heap_hooks::uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_hooks::uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap_hooks::uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap_hooks::uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap_hooks::uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap_hooks::uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap_hooks::uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap_hooks::uncounted(p); }
