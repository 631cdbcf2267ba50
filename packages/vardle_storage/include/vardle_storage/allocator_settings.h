#pragma once

// Allocator settings for programs that hold a vault's data in memory.
//
// Programs link mimalloc in place of the C library's allocator. Opening a
// large vault builds gigabytes of small shared values in a few seconds, and
// frees the working copies of many of them along the way. The settings:
//   - large (2 MiB) pages where the system offers them: with ordinary 4 KiB
//     pages a good part of an open goes to page faults as fresh memory is
//     touched;
//   - freed memory stays with the process for reuse instead of being handed
//     back to the system page by page: every hand-back costs a system call
//     and a flush of every thread's address translations, and the memory is
//     faulted in (and zeroed) again by the next allocation. The vault's data
//     lives for the program's life, so the process's footprint is its peak.
// Call once at program start, before the first vault is opened. The
// benchmark programs call it; `qavro` keeps the allocator's defaults, since
// there the settings saved processor time but not wall time at the start,
// and a long-running window would keep every page it ever freed.

namespace vardle::allocator_settings {

// Applies the settings; false when the program does not link mimalloc (for
// example sanitizer builds), where there is nothing to set.
bool applyForVaultData() noexcept;

}  // namespace vardle::allocator_settings
