// libFuzzer target for queue-str: every input runs through the program's entry
// twice, once ending in end of input and once in a read error, and each run must
// match the model of tests/fuzz/queue_model.h byte for byte. The input's first byte
// sets the size of the reads that deliver the rest (tests/fuzz/program_run.h).
#include <cstddef>
#include <cstdint>

#include "driver/word_element.h"
#include "tests/fuzz/program_run.h"

namespace {

int queue_str_entry() { return run_queue_program(word_binding); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    expect_matches_model<model_word_kind>(queue_str_entry, data, size);
    return 0;
}
