#include "driver/stream.h"

#include <array>
#include <cerrno>

#include <unistd.h>

namespace {

constexpr size_t buffer_size = size_t{64} * 1024;

// The buffered input bytes end with a sentinel, a byte that no number, sign,
// prefix or whitespace contains, so that a conversion inside the buffer stops at
// the buffer's end at the latest without checking for it byte by byte.
constexpr unsigned char sentinel = 0;
unsigned char input_buffer[buffer_size + 1] = {sentinel};
unsigned char output_buffer[buffer_size];

// Memory input: the bytes not yet copied into the buffer, and what the input
// reports once they are used up.
const unsigned char *memory_next = nullptr;
size_t memory_left = 0;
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
        table[static_cast<size_t>(c) - 'a' + 'A'] = static_cast<unsigned char>(c - 'a' + 10);
    }
    return table;
}();

unsigned digit_value(int c) { return c >= 0 ? digit_values[static_cast<size_t>(c)] : 255U; }

// The bytes that the input buffer already holds, up to and including the
// sentinel. A conversion that meets the sentinel may be cut short by the
// buffer's end; it is then taken again from the stream, which it has not moved.
struct buffered_bytes {
    const unsigned char *pos;
    const unsigned char *end;

    int next() { return *pos++; }
    void unget() { --pos; }

    // Long decimal numbers: when the next eight bytes are all digits, they are
    // consumed and folded into the magnitude at once (eight ASCII digits in one
    // 64-bit word, combined pairwise into 2-, 4- and then 8-digit values).
    void take_eight_decimal_digits(uint32_t *magnitude)
    {
        if (end - pos < 8)
            return;
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word |= uint64_t{pos[i]} << (8 * i); // the first digit in the low byte
        constexpr uint64_t ones = 0x0101010101010101;
        // Each byte is 0x30 to 0x39: its high half is 3, and adding 6 leaves it 3.
        const uint64_t high_halves = 0xf0 * ones;
        if ((word & high_halves) != 0x30 * ones || ((word + 0x06 * ones) & high_halves) != 0x30 * ones)
            return;
        word -= 0x30 * ones;
        word = (word * 10 + (word >> 8)) & 0x00ff00ff00ff00ff;
        word = (word * 100 + (word >> 16)) & 0x0000ffff0000ffff;
        word = (word * 10000 + (word >> 32)) & 0xffffffff;
        *magnitude = *magnitude * 100000000 + static_cast<uint32_t>(word);
        pos += 8;
    }
};

// The stream itself, refilled as needed.
struct stream_bytes {
    int next() { return in_getc(); }
    void unget() { in_unget(); }
    void take_eight_decimal_digits(uint32_t *) {}
};

// The "%i" conversion over either byte source (see scan_int); it owns nothing,
// and without a number it gives false with what it looked at consumed but the last byte.
template <typename Source> bool convert_int(Source &bytes, int32_t *value)
{
    int c;
    do
        c = bytes.next();
    while (is_space_byte(c));

    const bool negative = c == '-';
    if (c == '-' || c == '+')
        c = bytes.next();

    unsigned base = 10;
    if (c == '0') {
        c = bytes.next();
        if (c == 'x' || c == 'X') {
            c = bytes.next();
            if (digit_value(c) >= 16) {
                // The one pushback: the byte that stopped the number stays unread.
                if (c >= 0)
                    bytes.unget();
                return false;
            }
            base = 16;
        } else {
            base = 8; // the leading 0 is itself a complete number
        }
    } else if (digit_value(c) >= 10) {
        if (c >= 0)
            bytes.unget();
        return false;
    }

    uint32_t magnitude = 0;
    for (unsigned digit; (digit = digit_value(c)) < base; c = bytes.next()) {
        magnitude = magnitude * base + digit;
        if (base == 10)
            bytes.take_eight_decimal_digits(&magnitude);
    }
    if (c >= 0)
        bytes.unget();
    *value = static_cast<int32_t>(negative ? 0U - magnitude : magnitude);
    return true;
}

// "0000" to "9999", so that a number is written four digits at a time.
constexpr size_t quad_count = 10000;
constexpr std::array<char, 4 *quad_count> digit_quads = [] {
    std::array<char, 4 * quad_count> quads{};
    for (size_t n = 0; n < quad_count; ++n) {
        quads[4 * n] = static_cast<char>('0' + n / 1000);
        quads[4 * n + 1] = static_cast<char>('0' + n / 100 % 10);
        quads[4 * n + 2] = static_cast<char>('0' + n / 10 % 10);
        quads[4 * n + 3] = static_cast<char>('0' + n % 10);
    }
    return quads;
}();

// The four digits of n < 10000 at p.
void put_four(unsigned char *p, uint32_t n) { std::memcpy(p, &digit_quads[size_t{4} * n], 4); }

// The number of digits of high * 10^8 + low, where low < 10^8.
unsigned decimal_length(uint32_t high, uint32_t low)
{
    if (high != 0)
        return high < 10 ? 9 : 10;
    if (low < 10000)
        return low < 100 ? (low < 10 ? 1 : 2) : (low < 1000 ? 3 : 4);
    return low < 1000000 ? (low < 100000 ? 5 : 6) : (low < 10000000 ? 7 : 8);
}

} // namespace

input_stream in = {input_buffer, input_buffer, STDIN_FILENO, 0};
output_stream out = {output_buffer, output_buffer + buffer_size, write_descriptor, &standard_output_fd, false,
                     false};

void stream_bind_standard()
{
    in = input_stream{input_buffer, input_buffer, STDIN_FILENO, 0};
    input_buffer[0] = sentinel;
    out_bind(write_descriptor, &standard_output_fd, ::isatty(STDOUT_FILENO) == 1);
    err_bind(write_descriptor, &standard_error_fd);
}

void in_bind_memory(const void *bytes, size_t length, bool end_with_error)
{
    in = input_stream{input_buffer, input_buffer, -1, 0};
    input_buffer[0] = sentinel;
    memory_next = static_cast<const unsigned char *>(bytes);
    memory_left = length;
    memory_final_result = end_with_error ? IN_ERROR : IN_END;
}

void out_bind(output_writer writer, void *context, bool line_buffered)
{
    out = output_stream{output_buffer, output_buffer + buffer_size, writer, context, line_buffered, false};
}

namespace {

// Reads the next bytes into the buffer: how many, 0 at the end, or -1 when the
// input could not be read. Memory input is copied in as a descriptor would give it.
ssize_t fill_input_buffer()
{
    if (in.fd < 0) {
        const size_t length = memory_left < buffer_size ? memory_left : buffer_size;
        std::memcpy(input_buffer, memory_next, length);
        memory_next += length;
        memory_left -= length;
        return length > 0 ? static_cast<ssize_t>(length) : (memory_final_result == IN_END ? 0 : -1);
    }
    for (;;) {
        const ssize_t got = ::read(in.fd, input_buffer, buffer_size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

int in_refill()
{
    if (in.final_result != 0)
        return in.final_result;
    const ssize_t got = fill_input_buffer();
    const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    in.pos = input_buffer;
    in.end = input_buffer + length;
    input_buffer[length] = sentinel;
    if (got > 0)
        return *in.pos++;
    in.final_result = got == 0 ? IN_END : IN_ERROR;
    return in.final_result;
}

// The conversion taken from the stream, refills and all; out of line so that
// the common case in scan_int stays small.
[[gnu::noinline]] bool scan_int_from_stream(int32_t *value)
{
    stream_bytes stream;
    return convert_int(stream, value);
}

// Nearly every number lies wholly in the buffer and is converted there through a
// local pointer, without a check of the buffer's end per byte; one that reaches
// the end is taken again from the stream.
bool scan_int(int32_t *value)
{
    buffered_bytes buffered{in.pos, in.end};
    int32_t converted = 0;
    const bool parsed = convert_int(buffered, &converted);
    // Stopped in front of the sentinel: the number, or the blanks before it, may
    // go on beyond what is buffered.
    if (buffered.pos == in.end)
        return scan_int_from_stream(value);
    in.pos = buffered.pos;
    if (parsed)
        *value = converted;
    return parsed;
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

// All ten digits are made, leading zeros included, at the same cost for every
// value; then the ones that count are copied out with one fixed-size copy. A
// full buffer is flushed first; a failed write is recorded as by out_flush.
void out_int(int32_t value)
{
    constexpr size_t room = 16; // "-2147483648" and the fixed-size copy below
    if (static_cast<size_t>(out.limit - out.pos) < room)
        out_flush_buffer();
    unsigned char *p = out.pos;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0U - magnitude;
    }
    unsigned char digits[12 + room] = {}; // "00" and ten digits with leading zeros
    const uint32_t high = magnitude / 100000000;
    const uint32_t low = magnitude % 100000000;
    put_four(digits, high);
    put_four(digits + 4, low / 10000);
    put_four(digits + 8, low % 10000);
    const unsigned length = decimal_length(high, low);
    std::memcpy(p, digits + 12 - length, room - 1);
    out.pos = p + length;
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
