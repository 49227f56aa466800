// with-failing-alloc PROGRAM K [COUNT_FILE]: runs PROGRAM's entry on the standard
// streams with its K-th heap allocation failing (0: none fails). Afterwards it
// checks that every block the program obtained was released, and writes the
// number of allocations made to COUNT_FILE when one is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basic/plain_command_loop.h"
#include "driver/int_element.h"
#include "driver/record_element.h"
#include "driver/word_element.h"
#include "io/standard.h"
#include "tests/support/alloc_hook.h"

namespace {

struct program_entry {
    const char *name;
    int (*run)();
};

constexpr program_entry programs[] = {
    {"queue-int", [] { return run_queue_program(int_binding); }},
    {"queue-str", [] { return run_queue_program(word_binding); }},
    {"queue-rec", [] { return run_queue_program(record_binding); }},
    {"queue-basic", run_basic_program},
};

constexpr int STATUS_BLOCKS_LEFT = 98;
constexpr int STATUS_USAGE = 99;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fputs("usage: with-failing-alloc PROGRAM K [COUNT_FILE]\n", stderr);
        return STATUS_USAGE;
    }
    for (const program_entry &program : programs) {
        if (std::strcmp(program.name, argv[1]) != 0)
            continue;
        stream_bind_standard();
        alloc_hook_arm(std::strtoul(argv[2], nullptr, 10));
        const int status = program.run();
        const size_t calls = alloc_hook_calls();
        const long live = alloc_hook_live_blocks();
        alloc_hook_arm(0);
        if (argc == 4) {
            if (std::FILE *file = std::fopen(argv[3], "w")) {
                std::fprintf(file, "%zu\n", calls);
                std::fclose(file);
            }
        }
        if (live != 0) {
            std::fprintf(stderr, "with-failing-alloc: %ld blocks left allocated\n", live);
            return STATUS_BLOCKS_LEFT;
        }
        return status;
    }
    std::fprintf(stderr, "with-failing-alloc: no program named %s\n", argv[1]);
    return STATUS_USAGE;
}
