#pragma once

// Allocator settings for programs that hold a vault's data in memory.
//
// Programs link mimalloc in place of the C library's allocator. Opening a
// large vault builds gigabytes of small shared values in a few seconds; with
// ordinary 4 KiB pages a good part of that time goes to page faults as fresh
// memory is touched. Asking the allocator for large (2 MiB) pages where the
// system offers them removes most of that cost. Call once at program start,
// before the first vault is opened.

namespace vardle::allocator_settings {

// Applies the settings; false when the program does not link mimalloc (for
// example sanitizer builds), where there is nothing to set.
bool applyForVaultData() noexcept;

}  // namespace vardle::allocator_settings
