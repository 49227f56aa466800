// What the allocation harness and the fork server share: the programs' entries,
// and a run of one of them with a chosen heap allocation failing followed by the
// check of the blocks, so that both report a run in the same words and status.
#ifndef HARNESS_RUNTIME_FAILING_ALLOC_RUN_H
#define HARNESS_RUNTIME_FAILING_ALLOC_RUN_H

#include <cstddef>

struct program_entry {
    const char *name;
    int (*run)();
};

// The entry of the program of that name (queue-int, ...), or null.
const program_entry *find_program_entry(const char *name);

// Runs the entry, already bound to its streams, with its failing-th allocation
// failing (0: none fails), then stops the hook. With check_blocks, a block left
// allocated or a release of a block the hook never gave is named on standard
// error and the status is 98; otherwise the entry's status is returned.
// *calls receives the number of allocations the entry made. When LeakSanitizer
// is to scan the heap, *scanning (unless null) is set to 1 first.
int run_with_failing_alloc(const program_entry &entry, size_t failing, bool check_blocks, size_t *calls,
                           volatile int *scanning = nullptr);

#endif
