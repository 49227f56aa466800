// Test-only allocation hook, linked in with -Wl,--wrap=malloc,--wrap=free: it
// counts the program's own heap blocks and can make one chosen malloc fail.
#ifndef TESTS_SUPPORT_ALLOC_HOOK_H
#define TESTS_SUPPORT_ALLOC_HOOK_H

#include <cstddef>

// Start counting afresh; the k-th malloc from now on fails (0: none fails).
void alloc_hook_arm(size_t failing_call);
// Calls of malloc since arming, the failed one included.
size_t alloc_hook_calls();
// Blocks obtained since arming and not yet released.
long alloc_hook_live_blocks();

#endif
