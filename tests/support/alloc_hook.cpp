/*
 * The malloc and free wrappers update shared, unsynchronised counters and forward to the real
 * allocator; arming resets them.
 */
#include "tests/support/alloc_hook.h"

#include <cstddef>

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *block);
void *__wrap_malloc(size_t size);
void __wrap_free(void *block);
}

namespace {

size_t calls = 0;
size_t failing = 0;
long live = 0;

} // namespace

void alloc_hook_arm(size_t failing_call)
{
    calls = 0;
    failing = failing_call;
    live = 0;
}

size_t alloc_hook_calls() { return calls; }

long alloc_hook_live_blocks() { return live; }

extern "C" void *__wrap_malloc(size_t size)
{
    // Counting precedes the comparison: armed with 3, two calls pass and the third returns null.
    if (++calls == failing)
        return nullptr;
    void *block = __real_malloc(size);
    if (block != nullptr)
        ++live;
    return block;
}

extern "C" void __wrap_free(void *block)
{
    // Freeing a block obtained before arming also subtracts, so the count can go negative.
    if (block != nullptr)
        --live;
    __real_free(block);
}
