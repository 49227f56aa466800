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

#include "harness/runtime/failing_alloc_run.h"
#include "io/stream.h"

namespace {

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
    const program_entry *program = find_program_entry(argv[1]);
    if (program == nullptr) {
        std::fprintf(stderr, "with-failing-alloc: no program named %s\n", argv[1]);
        return STATUS_USAGE;
    }
    stream_bind_standard();
    // Read before the hook is armed: these blocks are the harness's own.
    std::vector<unsigned char> input;
    if (read_size > 0) {
        const bool read_whole = read_standard_input(&input);
        in_bind_memory(input.data(), input.size(), !read_whole, read_size);
    }
    size_t calls = 0;
    const int status =
        run_with_failing_alloc(*program, std::strtoul(argv[2], nullptr, 10), check_blocks, &calls);
    if (argc == 4) {
        if (std::FILE *file = std::fopen(argv[3], "w")) {
            std::fprintf(file, "%zu\n", calls);
            std::fclose(file);
        }
    }
    return status;
}
