/*
 * Keeps the number and text of the current command in static storage and turns a finding into one
 * error line, after which the process ends. The letter must be recorded before its argument,
 * because the letter restarts the text. All text is joined through one bounded append, which cuts
 * what does not fit.
 */
#include "harness/checks/check_report.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "driver/reading_frame.h"
#include "io/output.h"

namespace {

int64_t command_number = 0;
char command_text[8 + 256];
size_t command_text_length = 0;
char failure_line[512];

// Appends text to the buffer at *length, cut where the buffer ends.
void append(char *buffer, size_t size, size_t *length, std::string_view text)
{
    // One byte stays reserved for the NUL; *length must not exceed size - 1, or the subtraction
    // wraps. In the 264 bytes of command_text, a letter and a space leave 261 for the argument.
    const size_t room = size - 1 - *length;
    const size_t taken = text.size() < room ? text.size() : room;
    std::memcpy(buffer + *length, text.data(), taken);
    *length += taken;
    buffer[*length] = '\0';
}

void append_number(char *buffer, size_t size, size_t *length, int64_t number)
{
    char digits[24];
    // An int64_t takes at most 20 characters with its sign, so this cannot run out of room.
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
    append(buffer, size, length, std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

} // namespace

const char *operation_name(check_operation operation)
{
    // Indexed by enumerator value, so the order must follow check_operation.
    static const char *const names[] = {"push", "insert", "pop", "erase", "print", "size", "clear"};
    return names[operation];
}

bool set_finding(check_finding *finding, const char *check_class, std::initializer_list<finding_part> parts)
{
    finding->check_class = check_class;
    size_t length = 0;
    finding->what[0] = '\0';
    for (const finding_part &part : parts) {
        // A null text marks a number part.
        if (part.text != nullptr)
            append(finding->what, sizeof finding->what, &length, part.text);
        else
            append_number(finding->what, sizeof finding->what, &length, part.number);
    }
    return false;
}

void check_commands_start() { command_number = 0; }

void check_command_begin(char letter)
{
    ++command_number;
    command_text[0] = letter;
    command_text[1] = '\0';
    command_text_length = 1;
}

void check_command_argument(std::string_view text)
{
    append(command_text, sizeof command_text, &command_text_length, " ");
    append(command_text, sizeof command_text, &command_text_length, text);
}

std::string_view check_failure_line(const check_finding &finding)
{
    size_t length = 0;
    failure_line[0] = '\0';
    append(failure_line, sizeof failure_line, &length, "ERROR: queue check failed at command ");
    append_number(failure_line, sizeof failure_line, &length, command_number);
    append(failure_line, sizeof failure_line, &length, " (");
    append(failure_line, sizeof failure_line, &length, std::string_view(command_text, command_text_length));
    append(failure_line, sizeof failure_line, &length, "): ");
    append(failure_line, sizeof failure_line, &length, finding.check_class);
    append(failure_line, sizeof failure_line, &length, ": ");
    append(failure_line, sizeof failure_line, &length, finding.what);
    return std::string_view(failure_line, length);
}

void check_failed(const check_finding &finding)
{
    // The view points into failure_line and holds at most 511 bytes, so the line feed fits where
    // the NUL stood.
    const std::string_view line = check_failure_line(finding);
    // The line feed goes in the one write of the line.
    failure_line[line.size()] = '\n';
    // Must come before _Exit, which runs no destructors or exit handlers that could write the
    // buffered results.
    out_flush();
    write_error_line(std::string_view(failure_line, line.size() + 1));
    std::_Exit(STATUS_CHECK_FAILED);
}
