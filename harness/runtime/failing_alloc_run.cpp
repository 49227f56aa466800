#include "harness/runtime/failing_alloc_run.h"

#include <cstdio>
#include <cstring>

#include "basic/plain_command_loop.h"
#include "driver/int_element.h"
#include "driver/record_element.h"
#include "driver/word_element.h"
#include "harness/runtime/alloc_hook.h"

namespace {

constexpr program_entry programs[] = {
    {"queue-int", [] { return run_queue_program(int_binding); }},
    {"queue-str", [] { return run_queue_program(word_binding); }},
    {"queue-rec", [] { return run_queue_program(record_binding); }},
    {"queue-basic", run_basic_program},
};

constexpr int STATUS_BLOCKS_LEFT = 98;

} // namespace

// Weak: a plain build has neither.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

bool sanitized_heap()
{
    return __sanitizer_get_current_allocated_bytes != nullptr && __lsan_do_leak_check != nullptr;
}

// The bytes the heap holds beyond the hook's table, by the sanitizer's own
// count: a sanitized build's allocator sees every block, those of operator new,
// aligned_alloc or strdup too, which the hook never sees.
size_t heap_bytes() { return __sanitizer_get_current_allocated_bytes() - alloc_hook_table_bytes(); }

} // namespace

const program_entry *find_program_entry(const char *name)
{
    for (const program_entry &program : programs) {
        if (std::strcmp(program.name, name) == 0)
            return &program;
    }
    return nullptr;
}

int run_with_failing_alloc(const program_entry &entry, size_t failing, bool check_blocks, size_t *calls,
                           volatile int *scanning)
{
    const bool sanitized = sanitized_heap();
    const size_t before = sanitized ? heap_bytes() : 0;
    alloc_hook_arm(failing);
    const int status = entry.run();
    *calls = alloc_hook_calls();
    const long live = alloc_hook_live_blocks();
    const size_t unknown = alloc_hook_unknown_releases();
    const size_t after = sanitized ? heap_bytes() : 0;
    // The scan must not take the table's addresses for references.
    alloc_hook_stop();
    if (!check_blocks)
        return status;
    if (unknown != 0)
        std::fprintf(
            stderr,
            "with-failing-alloc: the program released %zu %s that malloc, calloc and realloc did not give"
            " (released twice, not a heap block, or obtained some other way)\n",
            unknown, unknown == 1 ? "block" : "blocks");
    if (live != 0)
        std::fprintf(stderr, "with-failing-alloc: %ld blocks left allocated\n", live);
    // Runs go without LeakSanitizer's scan at exit, which costs more than the run:
    // the hook's count sees the leaks of its blocks, and the scan runs only when
    // the heap grew by blocks the hook never saw, to tell leaked from kept.
    if (sanitized && live == 0 && unknown == 0 && after > before) {
        if (scanning != nullptr)
            *scanning = 1;
        __lsan_do_leak_check();
    }
    return live != 0 || unknown != 0 ? STATUS_BLOCKS_LEFT : status;
}
