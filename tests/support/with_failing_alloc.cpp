// with-failing-alloc [--read-size N] [--no-block-check] PROGRAM K [COUNT_FILE]:
// runs PROGRAM's entry on the standard streams with its K-th heap allocation
// (malloc, calloc or realloc) failing; K = 0: none fails. Afterwards it checks
// that every block the program obtained was released and that it released no
// block it was not given (status 98 otherwise, unless --no-block-check), and
// writes the number of allocations made to COUNT_FILE when one is given. With
// --read-size, standard input is read whole first and delivered to the program
// in reads of N bytes, as a slow pipe or a terminal would deliver it; a read
// error is delivered after the bytes read before it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "basic/plain_command_loop.h"
#include "driver/int_element.h"
#include "driver/record_element.h"
#include "driver/word_element.h"
#include "io/stream.h"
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

// All of standard input; false when a read failed, after the bytes before it.
bool read_standard_input(std::vector<unsigned char> *bytes)
{
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
}

} // namespace

int main(int argc, char **argv)
{
    size_t read_size = 0;
    bool check_blocks = true;
    for (;;) {
        if (argc > 2 && std::strcmp(argv[1], "--read-size") == 0) {
            read_size = std::strtoul(argv[2], nullptr, 10);
            argc -= 2;
            argv += 2;
        } else if (argc > 1 && std::strcmp(argv[1], "--no-block-check") == 0) {
            check_blocks = false;
            argc -= 1;
            argv += 1;
        } else {
            break;
        }
    }
    if (argc < 3 || argc > 4) {
        std::fputs("usage: with-failing-alloc [--read-size N] [--no-block-check] PROGRAM K [COUNT_FILE]\n",
                   stderr);
        return STATUS_USAGE;
    }
    for (const program_entry &program : programs) {
        if (std::strcmp(program.name, argv[1]) != 0)
            continue;
        stream_bind_standard();
        // Read before the hook is armed: these blocks are the harness's own.
        std::vector<unsigned char> input;
        if (read_size > 0) {
            const bool read_whole = read_standard_input(&input);
            in_bind_memory(input.data(), input.size(), !read_whole, read_size);
        }
        alloc_hook_arm(std::strtoul(argv[2], nullptr, 10));
        const int status = program.run();
        const size_t calls = alloc_hook_calls();
        const long live = alloc_hook_live_blocks();
        const size_t unknown = alloc_hook_unknown_releases();
        alloc_hook_stop();
        if (argc == 4) {
            if (std::FILE *file = std::fopen(argv[3], "w")) {
                std::fprintf(file, "%zu\n", calls);
                std::fclose(file);
            }
        }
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
    std::fprintf(stderr, "with-failing-alloc: no program named %s\n", argv[1]);
    return STATUS_USAGE;
}
