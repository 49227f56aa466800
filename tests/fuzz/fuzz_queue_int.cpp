// libFuzzer target for queue-int: every input runs through the program's entry
// twice, once ending in end of input and once in a read error, and each run must
// match the model of tests/fuzz/queue_model.h byte for byte. The input's first byte
// sets the size of the reads that deliver the rest (tests/fuzz/program_run.h).
#include <cstddef>
#include <cstdint>

#include "driver/int_element.h"
#include "tests/fuzz/program_run.h"

namespace {

int queue_int_entry() { return run_queue_program(int_binding); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    expect_matches_model<model_int_kind>(queue_int_entry, data, size);
    return 0;
}
