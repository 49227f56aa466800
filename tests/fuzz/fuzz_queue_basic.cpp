// libFuzzer target for queue-basic: every input runs through the program's entry
// twice, once ending in end of input and once in a read error, and each run must
// match the model of tests/fuzz/queue_model.h byte for byte. The input's first byte
// sets the size of the reads that deliver the rest (tests/fuzz/program_run.h).
#include <cstddef>
#include <cstdint>

#include "basic/plain_command_loop.h"
#include "tests/fuzz/program_run.h"

namespace {

// The value queue is process-wide: each run starts it empty, whatever an
// earlier run left behind.
int queue_basic_entry()
{
    intq_clear();
    return run_basic_program();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    expect_matches_model<model_basic_kind>(queue_basic_entry, data, size);
    return 0;
}
