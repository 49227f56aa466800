// libFuzzer target for queue-int: every input runs through the program's entry
// twice, once ending in end of input and once in a read error, and each run must
// match the model of fuzz/queue_model.h byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/int_element.h"
#include "fuzz/program_run.h"
#include "fuzz/queue_model.h"

namespace {

struct int_kind {
    using element = int32_t;

    // A probe needs no memory, so an integer argument is never dropped.
    static model_read read(model_input &in, bool, element &value)
    {
        return model_scan_int(in, &value) ? model_read::element : model_read::parse_failed;
    }
    static std::string text(element value) { return std::to_string(value); }
    static int compare(element queued, element other) { return queued < other ? -1 : queued > other ? 1 : 0; }
};

int queue_int_entry() { return run_queue_program(int_binding); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool end_is_error : {false, true}) {
        const program_run run = run_program(queue_int_entry, data, size, end_is_error);
        const model_result model = run_generic_model<int_kind>(model_input{data, data + size, end_is_error});
        expect_same("standard output", run.out, model.out);
        expect_same("standard error", run.err, model.err);
        expect_same("exit status", std::to_string(run.status), std::to_string(model.status));
    }
    return 0;
}
