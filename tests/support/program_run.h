// Runs a program's entry in this process on bytes in memory, capturing what it
// writes to standard output and standard error; for unit tests and fuzz targets.
#ifndef TESTS_SUPPORT_PROGRAM_RUN_H
#define TESTS_SUPPORT_PROGRAM_RUN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/stream.h"
#include "tests/support/standard_streams.h"

struct program_run {
    std::string out;
    std::string err;
    int status;
};

// An output writer that appends to the std::string it is given.
inline bool append_to(void *context, const unsigned char *bytes, size_t length)
{
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
    return true;
}

// The entry owns everything it allocates and releases it before returning; the
// captures are this function's. The input ends after the bytes, or reports a read
// error there when end_is_error is set; it is delivered in reads of at most
// read_size bytes (0: as many as the buffer takes). On return the streams are
// bound to the standard descriptors again.
inline program_run run_program(int (*entry)(), const uint8_t *data, size_t size, bool end_is_error,
                               size_t read_size = 0)
{
    program_run run{{}, {}, 0};
    const rebind_standard_streams rebind;
    in_bind_memory(data, size, end_is_error, read_size);
    out_bind(append_to, &run.out);
    err_bind(append_to, &run.err);
    run.status = entry();
    return run;
}

#endif
