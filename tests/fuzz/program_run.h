// Checks a program's entry, run in this process, against the model of its kind.
#ifndef FUZZ_PROGRAM_RUN_H
#define FUZZ_PROGRAM_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/queue_model.h"
#include "tests/support/program_run.h"

// The first byte of a fuzz input chooses how the rest reaches the program: below
// READ_SIZES, in reads of that many bytes and one more, so that every byte
// position meets the end of a read; else as much as the buffer takes at once.
constexpr uint8_t READ_SIZES = 32;

// Runs the input through the entry twice, once ending in end of input and once in
// a read error; each run must match the model of Kind's program byte for byte.
template <typename Kind> void expect_matches_model(int (*entry)(), const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const size_t read_size = data[0] < READ_SIZES ? size_t{data[0]} + 1 : 0;
    ++data;
    --size;
    for (bool end_is_error : {false, true}) {
        const program_run run = run_program(entry, data, size, end_is_error, read_size);
        const model_result model = run_generic_model<Kind>(model_input{data, data + size, end_is_error});
        expect_same("standard output", run.out, model.out);
        expect_same("standard error", run.err, model.err);
        expect_same("exit status", std::to_string(run.status), std::to_string(model.status));
    }
}

#endif
