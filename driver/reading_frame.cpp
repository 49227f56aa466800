#include "driver/reading_frame.h"

#include <array>
#include <string_view>

#include "driver/stream.h"

namespace {

enum byte_class : unsigned char { OTHER_BYTE, SPACE_BYTE, LOWER_LETTER, UPPER_LETTER };

// Classification by byte value as in the "C" locale, whatever the sign of char.
constexpr std::array<byte_class, 256> byte_classes = [] {
    std::array<byte_class, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (is_space_byte(c))
            table[static_cast<size_t>(c)] = SPACE_BYTE;
        else if (c >= 'a' && c <= 'z')
            table[static_cast<size_t>(c)] = LOWER_LETTER;
        else if (c >= 'A' && c <= 'Z')
            table[static_cast<size_t>(c)] = UPPER_LETTER;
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

int run_reading_frame(const command_table &commands, void *context)
{
    for (;;) {
        const int c = in_getc();
        if (c < 0)
            return c == IN_END ? STATUS_OK : fail(STATUS_UNEXPECTED_INPUT);
        // Whitespace first: it is most of the bytes read here.
        const byte_class kind = byte_classes[static_cast<size_t>(c)];
        if (kind == SPACE_BYTE)
            continue;
        if (kind != LOWER_LETTER)
            return fail(kind == UPPER_LETTER ? STATUS_NO_SUCH_COMMAND : STATUS_NON_ALPHA);
        const command_action action = commands.actions[c - 'a'];
        if (action == nullptr)
            return fail(STATUS_NO_SUCH_COMMAND);
        const int status = action(context);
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
