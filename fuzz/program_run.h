// Runs a program's entry in this process on bytes in memory, capturing what it
// writes to standard output and standard error.
#ifndef FUZZ_PROGRAM_RUN_H
#define FUZZ_PROGRAM_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/stream.h"
#include "fuzz/queue_model.h"

struct program_run {
    std::string out;
    std::string err;
    int status;
};

inline bool append_to(void *context, const unsigned char *bytes, size_t length)
{
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

// The entry owns everything it allocates and releases it before returning; the
// captures are this function's. The input ends after the bytes, or reports a read
// error there when end_is_error is set.
inline program_run run_program(int (*entry)(), const uint8_t *data, size_t size, bool end_is_error)
{
    program_run run{{}, {}, 0};
    in_bind_memory(data, size, end_is_error);
    out_bind(append_to, &run.out);
    err_bind(append_to, &run.err);
    run.status = entry();
    return run;
}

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
