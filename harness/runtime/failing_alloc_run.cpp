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

const program_entry *find_program_entry(const char *name)
{
    for (const program_entry &program : programs) {
        if (std::strcmp(program.name, name) == 0)
            return &program;
    }
    return nullptr;
}

int run_with_failing_alloc(const program_entry &entry, size_t failing, bool check_blocks, size_t *calls)
{
    alloc_hook_arm(failing);
    const int status = entry.run();
    *calls = alloc_hook_calls();
    const long live = alloc_hook_live_blocks();
    const size_t unknown = alloc_hook_unknown_releases();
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
    return live != 0 || unknown != 0 ? STATUS_BLOCKS_LEFT : status;
}
