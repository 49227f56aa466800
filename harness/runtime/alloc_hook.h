// Test-only allocation hook, linked in with -Wl,--wrap for malloc, calloc,
// realloc and free: it keeps the address of every heap block the program's own
// code obtains, so that it can tell blocks left allocated and releases of
// blocks it never gave, and it can make one chosen allocation fail.
#ifndef HARNESS_RUNTIME_ALLOC_HOOK_H
#define HARNESS_RUNTIME_ALLOC_HOOK_H

#include <cstddef>

// Start counting afresh; the k-th allocation from now on fails (0: none fails).
// Blocks obtained before stay known, so releasing them later is no fault.
void alloc_hook_arm(size_t failing_call);
// The next allocation fails, whatever was armed.
void alloc_hook_fail_next();
// Calls of malloc, calloc and realloc since arming, the failed one included.
size_t alloc_hook_calls();
// Blocks obtained since arming and not yet released.
long alloc_hook_live_blocks();
// Releases (free, or realloc of a block) since arming of a block that malloc,
// calloc and realloc never gave or that was released already.
size_t alloc_hook_unknown_releases();
// Bytes of the hook's own table taken from the real allocator: none while the
// table fits the first, which lies in the program's data.
size_t alloc_hook_table_bytes();
// Stop keeping addresses and release the hook's own table: from now on every
// call goes straight to the real allocator. Until then the table holds the
// address of every live block, which LeakSanitizer takes for a reference.
void alloc_hook_stop();

#endif
