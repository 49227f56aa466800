/*
 * Settles how a run ends: a fatal status gets its text written through write_error_line and is
 * handed back as the exit status, while argument_failure only picks the status and leaves the
 * writing to stop_after_command.
 */
#include "driver/reading_frame.h"

#include <string_view>

namespace {

std::string_view error_line(int status)
{
    switch (status) {
    case STATUS_UNEXPECTED_INPUT:
        return "ERROR: Unexpected input\n";
    case STATUS_NON_ALPHA:
        return "ERROR: Unexpected non-aplha character\n";
    case STATUS_NO_SUCH_COMMAND:
        return "ERROR: unknown command, terminate parsing\n";
    case STATUS_INT_NOT_PARSED:
        return "ERROR: expected int value has not been parsed\n";
    case STATUS_OUTPUT_FAILED:
        return "ERROR: output could not be written\n";
    default:
        return {};
    }
}

int fail(int status)
{
    write_error_line(error_line(status));
    return status;
}

} // namespace

int argument_failure()
{
    // After a failed scan, the input's final result tells a read error (100) from a malformed
    // number or plain end of input (103).
    switch (in_final_result()) {
    case IN_ERROR:
        return STATUS_UNEXPECTED_INPUT;
    case IN_OUTPUT_FAILED:
        return STATUS_OUTPUT_FAILED;
    default:
        return STATUS_INT_NOT_PARSED;
    }
}

int stop_at_byte(int byte)
{
    if (byte == IN_END)
        return STATUS_OK;
    if (byte == IN_ERROR)
        return fail(STATUS_UNEXPECTED_INPUT);
    if (byte == IN_OUTPUT_FAILED)
        return fail(STATUS_OUTPUT_FAILED);
    // Every lower-case command letter is dispatched before this; other letters name none.
    return fail(byte_flags(static_cast<unsigned char>(byte)) & BYTE_LETTER ? STATUS_NO_SUCH_COMMAND
                                                                           : STATUS_NON_ALPHA);
}

int stop_after_command(int status) { return fail(status); }

int finish_output(int status)
{
    // An earlier failed write counts here too and replaces even a status such as 102; 104 itself
    // passes through, its line already written.
    if (out_flush() || status == STATUS_OUTPUT_FAILED)
        return status;
    return fail(STATUS_OUTPUT_FAILED);
}
