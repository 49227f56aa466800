// Checks a program's entry, run in this process, against the model of its kind.
#ifndef FUZZ_PROGRAM_RUN_H
#define FUZZ_PROGRAM_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/queue_model.h"
#include "tests/support/program_run.h"

// Runs the input through the entry twice, once ending in end of input and once in
// a read error; each run must match the model of Kind's program byte for byte.
template <typename Kind> void expect_matches_model(int (*entry)(), const uint8_t *data, size_t size)
{
    for (bool end_is_error : {false, true}) {
        const program_run run = run_program(entry, data, size, end_is_error);
        const model_result model = run_generic_model<Kind>(model_input{data, data + size, end_is_error});
        expect_same("standard output", run.out, model.out);
        expect_same("standard error", run.err, model.err);
        expect_same("exit status", std::to_string(run.status), std::to_string(model.status));
    }
}

#endif
