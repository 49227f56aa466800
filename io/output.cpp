#include "io/output.h"

#include "io/input.h"

#include <array>
#include <cerrno>

#include <unistd.h>

namespace {

constexpr size_t chunk_size = size_t{64} * 1024;
unsigned char output_buffer[chunk_size + OUT_LINE_ROOM];

bool write_descriptor(void *context, const unsigned char *bytes, size_t length)
{
    const int fd = *static_cast<const int *>(context);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) // a device that takes nothing would be asked forever
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// No later output is written, and no more input is read: the run stops at its
// next read of a command.
void output_failed()
{
    out.failed = true;
    in_end_for_failed_output();
}

int standard_output_fd = STDOUT_FILENO;
int standard_error_fd = STDERR_FILENO;

output_writer error_writer = write_descriptor;
void *error_context = &standard_error_fd;

// "000" to "999", four bytes an entry, so that one copy of four bytes puts
// three digits; the fourth byte is overwritten by what follows them.
constexpr std::array<char, 4000> digit_triples = [] {
    std::array<char, 4000> triples{};
    for (size_t n = 0; n < 1000; ++n) {
        triples[4 * n] = static_cast<char>('0' + n / 100);
        triples[4 * n + 1] = static_cast<char>('0' + n / 10 % 10);
        triples[4 * n + 2] = static_cast<char>('0' + n % 10);
    }
    return triples;
}();

// The three digits of n < 1000 at p; the byte after them is overwritten.
void put_three(unsigned char *p, uint32_t n) { std::memcpy(p, &digit_triples[size_t{4} * n], 4); }

// The two digits of n < 100 at p: the last two of its triple.
void put_two(unsigned char *p, uint32_t n) { std::memcpy(p, &digit_triples[size_t{4} * n + 1], 2); }

// The digits of the fraction of fixed, a number with 32 fraction bits, in
// groups of three: each multiplication by 1000 brings the next three above the
// point, exactly, without a division.
unsigned char *put_fraction_triples(unsigned char *next, uint64_t fixed, int groups)
{
    for (int group = 0; group < groups; ++group) {
        fixed = static_cast<uint32_t>(fixed) * uint64_t{1000};
        put_three(next, static_cast<uint32_t>(fixed >> 32));
        next += 3;
    }
    return next;
}

unsigned decimal_length(uint32_t n)
{
    if (n < 10000)
        return n < 100 ? (n < 10 ? 1 : 2) : (n < 1000 ? 3 : 4);
    if (n < 100000000)
        return n < 1000000 ? (n < 100000 ? 5 : 6) : (n < 10000000 ? 7 : 8);
    return n < 1000000000 ? 9 : 10;
}

} // namespace

output_stream out = {output_buffer, output_buffer + chunk_size, write_descriptor, &standard_output_fd, false,
                     false};

bool out_line_output = false;

void out_bind_standard()
{
    out_bind(write_descriptor, &standard_output_fd, ::isatty(STDOUT_FILENO) == 1);
    out_line_output = LINE_OUTPUT;
    err_bind(write_descriptor, &standard_error_fd);
}

void out_bind(output_writer writer, void *context, bool flush_before_read)
{
    out = output_stream{output_buffer, output_buffer + chunk_size, writer, context, flush_before_read, false};
    out_line_output = false;
}

void out_flush_buffer()
{
    const size_t length = static_cast<size_t>(out.pos - output_buffer);
    out.pos = output_buffer;
    if (length > 0 && !out.failed && !out.writer(out.context, output_buffer, length))
        output_failed();
}

void out_flush_chunk()
{
    const size_t rest = static_cast<size_t>(out.pos - out.limit);
    out.pos = output_buffer;
    if (!out.failed && !out.writer(out.context, output_buffer, chunk_size))
        output_failed();
    std::memmove(output_buffer, output_buffer + chunk_size, rest);
    out.pos = output_buffer + rest;
}

unsigned char *put_decimal(unsigned char *next, int32_t value)
{
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *next++ = '-';
        magnitude = 0U - magnitude;
    }
    // Nine or ten digits, the length of most values drawn from the whole 32-bit
    // range; indexes, sizes and small values take the loop below. One
    // multiplication gives the leading digit, magnitude / 10^9 or / 10^8, as a
    // fixed-point number with 32 fraction bits, which then give the other
    // digits. Each factor is 2^62 / 10^9 or 2^59 / 10^8 rounded up by a little:
    // over the magnitudes of its path the fraction comes out above the exact one
    // by less than the step of the last digit, so every digit is right
    // (decimal.exhaustive, tests/unit/decimal_exhaustive_test.cpp, tries every one).
    if (magnitude >= 1000000000) {
        const uint64_t fixed = magnitude * uint64_t{4611686020} >> 30;
        *next++ = static_cast<unsigned char>('0' + (fixed >> 32));
        return put_fraction_triples(next, fixed, 3);
    }
    if (magnitude >= 100000000) {
        uint64_t fixed = magnitude * uint64_t{5764607525} >> 27;
        *next++ = static_cast<unsigned char>('0' + (fixed >> 32));
        fixed = static_cast<uint32_t>(fixed) * uint64_t{100};
        put_two(next, static_cast<uint32_t>(fixed >> 32));
        return put_fraction_triples(next + 2, fixed, 2);
    }
    unsigned char *const end = next + decimal_length(magnitude);
    unsigned char *digits = end;
    for (; magnitude >= 100; magnitude /= 100) {
        digits -= 2;
        put_two(digits, magnitude % 100);
    }
    if (magnitude >= 10)
        put_two(digits - 2, magnitude);
    else
        digits[-1] = static_cast<unsigned char>('0' + magnitude);
    return end;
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
    if (out.flush_before_read)
        out_flush_buffer();
    // Nothing is left to report to when standard error itself fails.
    (void)error_writer(error_context, reinterpret_cast<const unsigned char *>(line.data()), line.size());
}
