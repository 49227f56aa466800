#include "driver/stream.h"

#include <array>
#include <cerrno>
#include <charconv>

#include <unistd.h>

namespace {

constexpr size_t buffer_size = 64 * 1024;

unsigned char input_buffer[buffer_size];
unsigned char output_buffer[buffer_size];

// What memory input reports once its bytes are used up.
int memory_final_result = IN_END;

bool write_descriptor(void *context, const unsigned char *bytes, size_t length)
{
    const int fd = *static_cast<const int *>(context);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

int standard_output_fd = STDOUT_FILENO;
int standard_error_fd = STDERR_FILENO;

output_writer error_writer = write_descriptor;
void *error_context = &standard_error_fd;

// Digit values for the "%i" scanner; 255 for a byte that is no digit in any base.
constexpr std::array<unsigned char, 256> digit_values = [] {
    std::array<unsigned char, 256> table{};
    for (auto &value : table)
        value = 255;
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<size_t>(c)] = static_cast<unsigned char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) {
        table[static_cast<size_t>(c)] = static_cast<unsigned char>(c - 'a' + 10);
        table[static_cast<size_t>(c - 'a' + 'A')] = static_cast<unsigned char>(c - 'a' + 10);
    }
    return table;
}();

unsigned digit_value(int c) { return c >= 0 ? digit_values[static_cast<size_t>(c)] : 255U; }

// The one pushback of the scanner: the byte that stopped the number stays unread.
void push_back_stopper(int c)
{
    if (c >= 0)
        in_unget();
}

} // namespace

input_stream in = {nullptr, nullptr, STDIN_FILENO, 0};
output_stream out = {output_buffer, output_buffer + buffer_size, write_descriptor, &standard_output_fd,
                     false, false};

void stream_bind_standard()
{
    in = input_stream{nullptr, nullptr, STDIN_FILENO, 0};
    out_bind(write_descriptor, &standard_output_fd, ::isatty(STDOUT_FILENO) == 1);
    err_bind(write_descriptor, &standard_error_fd);
}

void in_bind_memory(const void *bytes, size_t length, bool end_with_error)
{
    const auto *first = static_cast<const unsigned char *>(bytes);
    in = input_stream{first, first + length, -1, 0};
    memory_final_result = end_with_error ? IN_ERROR : IN_END;
}

void out_bind(output_writer writer, void *context, bool line_buffered)
{
    out = output_stream{output_buffer, output_buffer + buffer_size, writer, context, line_buffered, false};
}

int in_refill()
{
    if (in.final_result != 0)
        return in.final_result;
    if (in.fd < 0) {
        in.final_result = memory_final_result;
        return in.final_result;
    }
    for (;;) {
        const ssize_t got = ::read(in.fd, input_buffer, buffer_size);
        if (got > 0) {
            in.pos = input_buffer;
            in.end = input_buffer + got;
            return *in.pos++;
        }
        if (got < 0 && errno == EINTR)
            continue;
        in.pos = in.end = nullptr;
        in.final_result = got == 0 ? IN_END : IN_ERROR;
        return in.final_result;
    }
}

bool scan_int(int32_t *value)
{
    int c;
    do
        c = in_getc();
    while (is_space_byte(c));

    const bool negative = c == '-';
    if (c == '-' || c == '+')
        c = in_getc();

    unsigned base = 10;
    if (c == '0') {
        c = in_getc();
        if (c == 'x' || c == 'X') {
            c = in_getc();
            if (digit_value(c) >= 16) {
                push_back_stopper(c);
                return false;
            }
            base = 16;
        } else {
            base = 8; // the leading 0 is itself a complete number
        }
    } else if (digit_value(c) >= 10) {
        push_back_stopper(c);
        return false;
    }

    uint32_t magnitude = 0;
    for (unsigned digit; (digit = digit_value(c)) < base; c = in_getc())
        magnitude = magnitude * base + digit;
    push_back_stopper(c);
    *value = static_cast<int32_t>(negative ? 0U - magnitude : magnitude);
    return true;
}

void out_flush_buffer()
{
    const size_t length = static_cast<size_t>(out.pos - output_buffer);
    out.pos = output_buffer;
    if (length > 0 && !out.failed && !out.writer(out.context, output_buffer, length))
        out.failed = true;
}

void out_bytes_slow(const void *bytes, size_t length)
{
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        if (out.pos == out.limit)
            out_flush_buffer();
        size_t room = static_cast<size_t>(out.limit - out.pos);
        size_t chunk = length < room ? length : room;
        std::memcpy(out.pos, next, chunk);
        out.pos += chunk;
        next += chunk;
        length -= chunk;
    }
}

void out_int(int32_t value)
{
    char digits[12];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_bytes(digits, static_cast<size_t>(result.ptr - digits));
}

bool out_flush()
{
    out_flush_buffer();
    return !out.failed;
}

void err_bind(output_writer writer, void *context)
{
    error_writer = writer;
    error_context = context;
}

void write_error_line(std::string_view line)
{
    // Nothing is left to report to when standard error itself fails.
    (void)error_writer(error_context, reinterpret_cast<const unsigned char *>(line.data()), line.size());
}
