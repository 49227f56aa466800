#include "driver/reading_frame.h"

#include <array>
#include <string_view>

#include "io/input.h"
#include "io/output.h"

namespace {

// What the frame does with each byte: a lower-case letter's value is the index of
// its action, below 26; the other kinds follow. As in the "C" locale, whatever the
// sign of char.
constexpr unsigned char SPACE_BYTE = 26;
constexpr unsigned char UPPER_LETTER = 27;
constexpr unsigned char OTHER_BYTE = 28;

constexpr std::array<unsigned char, 256> byte_kinds = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (is_space_byte(c))
            table[static_cast<size_t>(c)] = SPACE_BYTE;
        else if (c >= 'a' && c <= 'z')
            table[static_cast<size_t>(c)] = static_cast<unsigned char>(c - 'a');
        else if (c >= 'A' && c <= 'Z')
            table[static_cast<size_t>(c)] = UPPER_LETTER;
        else
            table[static_cast<size_t>(c)] = OTHER_BYTE;
    }
    return table;
}();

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

int no_such_command(void *) { return STATUS_NO_SUCH_COMMAND; }

int quit_command(void *)
{
    out_line_end(put_text(out_line_begin(), "EXIT\n"));
    return STATUS_OK;
}

int argument_failure() { return in_failed() ? STATUS_UNEXPECTED_INPUT : STATUS_INT_NOT_PARSED; }

unsigned char *put_any_return_value(unsigned char *next, int result)
{
    next = put_decimal(put_text(next, " RETURN VALUE "), result);
    *next++ = '\n';
    return next;
}

void write_size_line(int32_t size)
{
    unsigned char *next = put_decimal(put_text(out_line_begin(), "QUEUE SIZE: "), size);
    *next++ = '\n';
    out_line_end(next);
}

void write_clear_line() { out_line_end(put_text(out_line_begin(), "QUEUE CLEAR\n")); }

int run_reading_frame(const command_table &commands, void *context)
{
    for (;;) {
        // Whitespace first: it is most of the bytes read here. The sentinel, which
        // is no whitespace, stops the skipping at the end of the buffered bytes.
        const unsigned char *next = in.pos;
        // Most often it is the one line feed after a command, taken without a
        // trip through the loop.
        next += *next == '\n';
        unsigned kind;
        while ((kind = byte_kinds[*next]) == SPACE_BYTE)
            ++next;
        if (next == in.end) {
            in.pos = next;
            if (!in_fill())
                return in_failed() ? fail(STATUS_UNEXPECTED_INPUT) : STATUS_OK;
            continue; // and the byte is classified from the new buffer
        }
        in.pos = next + 1;
        if (kind >= SPACE_BYTE)
            return fail(kind == UPPER_LETTER ? STATUS_NO_SUCH_COMMAND : STATUS_NON_ALPHA);
        const int status = commands.actions[kind](context);
        if (status != STATUS_CONTINUE)
            return status == STATUS_OK ? status : fail(status);
        if (out.failed)
            return fail(STATUS_OUTPUT_FAILED);
    }
}

int finish_output(int status)
{
    if (out_flush() || status == STATUS_OUTPUT_FAILED)
        return status;
    return fail(STATUS_OUTPUT_FAILED);
}
