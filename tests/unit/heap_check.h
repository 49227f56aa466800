// The heap as the queue tests see it, through the allocation hook where the
// linker could link it in (QUEUE_ALLOC_HOOK): every block obtained during a
// test must be released by its end, and an allocation can be made to fail.
#ifndef TESTS_UNIT_HEAP_CHECK_H
#define TESTS_UNIT_HEAP_CHECK_H

#include <gtest/gtest.h>

#ifdef QUEUE_ALLOC_HOOK
#include "harness/runtime/alloc_hook.h"

inline void heap_check_start() { alloc_hook_arm(0); }

// Called at the end of a test, after the test has emptied and released its queue.
inline void heap_check_end()
{
    EXPECT_EQ(alloc_hook_live_blocks(), 0) << "heap blocks obtained during this test were never released";
    EXPECT_EQ(alloc_hook_unknown_releases(), 0U)
        << "blocks released that malloc, calloc and realloc did not give (released twice?)";
}

// True when the next allocation will fail.
inline bool heap_fail_next()
{
    alloc_hook_fail_next();
    return true;
}
#else
inline void heap_check_start() {}
inline void heap_check_end() {}
inline bool heap_fail_next() { return false; }
#endif

#define SKIP_WITHOUT_FAILING_ALLOCATION()                                                                    \
    if (!heap_fail_next())                                                                                   \
    GTEST_SKIP() << "no allocation hook: the linker has no --wrap"

#endif
