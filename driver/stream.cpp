#include "driver/stream.h"

#include <array>
#include <cerrno>

#include <unistd.h>

namespace {

constexpr size_t buffer_size = size_t{64} * 1024;

// The buffered input bytes end with a sentinel, a byte that no number, sign,
// prefix or whitespace contains, so that a conversion inside the buffer stops at
// the buffer's end at the latest without checking for it byte by byte.
// Seven bytes more follow it, so that eight bytes can be read at any buffered
// position; what lies after the sentinel is never taken for input.
constexpr unsigned char sentinel = 0;
unsigned char input_buffer[buffer_size + 8] = {sentinel};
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

// Whitespace by byte value, for the scanner's loop inside the buffer.
constexpr std::array<bool, 256> space_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = is_space_byte(c);
    return table;
}();

unsigned digit_value(int c) { return c >= 0 ? digit_values[static_cast<size_t>(c)] : 255U; }

// The "%i" conversion taken byte by byte from the stream, refills and all (see
// scan_int); out of line, as scan_int needs it only where a number meets the end
// of the buffered bytes.
[[gnu::noinline]] bool scan_int_from_stream(int32_t *value)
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
                // The one pushback: the byte that stopped the number stays unread.
                if (c >= 0)
                    in_unget();
                return false;
            }
            base = 16;
        } else {
            base = 8; // the leading 0 is itself a complete number
        }
    } else if (digit_value(c) >= 10) {
        if (c >= 0)
            in_unget();
        return false;
    }

    uint32_t magnitude = 0;
    for (unsigned digit; (digit = digit_value(c)) < base; c = in_getc())
        magnitude = magnitude * base + digit;
    if (c >= 0)
        in_unget();
    *value = static_cast<int32_t>(negative ? 0U - magnitude : magnitude);
    return true;
}

constexpr uint64_t byte_ones = 0x0101010101010101;

// Eight digit values 0..base-1, one a byte with the first lowest, as one number:
// neighbouring bytes are combined into 2-digit values in 16-bit lanes, those into
// 4-digit values in 32-bit lanes, those into the 8-digit value.
uint32_t combine_eight(uint64_t digits, uint32_t base)
{
    const uint64_t base2 = uint64_t{base} * base;
    digits = (digits * base + (digits >> 8)) & 0x00ff00ff00ff00ff;
    digits = (digits * base2 + (digits >> 16)) & 0x0000ffff0000ffff;
    return static_cast<uint32_t>(digits * (base2 * base2) + (digits >> 32));
}

// The digit loops of scan_int inside the buffer: each takes the digits of its base
// from next on, gives their value (modulo 2^32) in magnitude and the byte that
// stopped them. The sentinel stops every loop at the buffer's end. A run that
// begins with eight digits has them taken in one step; the sentinel, no digit,
// keeps that step from reaching past the buffered bytes.
const unsigned char *take_decimal(const unsigned char *next, uint32_t *magnitude)
{
    uint32_t m = 0;
    const uint64_t word = load_eight_bytes(next);
    // Every byte 0x30 to 0x39: its high half is 3, and adding 6 leaves it 3.
    const uint64_t high_halves = 0xf0 * byte_ones;
    if ((word & high_halves) == 0x30 * byte_ones &&
        ((word + 0x06 * byte_ones) & high_halves) == 0x30 * byte_ones) {
        m = combine_eight(word - 0x30 * byte_ones, 10);
        next += 8;
    }
    for (unsigned digit; (digit = unsigned{*next} - unsigned{'0'}) < 10; ++next)
        m = m * 10 + digit;
    *magnitude = m;
    return next;
}

const unsigned char *take_octal(const unsigned char *next, uint32_t *magnitude)
{
    uint32_t m = 0;
    const uint64_t word = load_eight_bytes(next);
    if ((word & (0xf8 * byte_ones)) == 0x30 * byte_ones) { // every byte 0x30 to 0x37
        m = combine_eight(word - 0x30 * byte_ones, 8);
        next += 8;
    }
    for (unsigned digit; (digit = unsigned{*next} - unsigned{'0'}) < 8; ++next)
        m = m * 8 + digit;
    *magnitude = m;
    return next;
}

// The value of two hex digits, indexed by their bytes, the first lowest;
// not_hex_pair when either byte is no hex digit. A hex run is taken two digits
// a step, as its digits cannot be told apart from letters a word at a time
// cheaply.
constexpr unsigned not_hex_pair = 256;
constexpr std::array<uint16_t, 65536> hex_pairs = [] {
    std::array<uint16_t, 65536> table{};
    for (auto &value : table)
        value = not_hex_pair;
    constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";
    for (const char first : hex_digits)
        for (const char second : hex_digits) {
            const auto a = static_cast<unsigned char>(first);
            const auto b = static_cast<unsigned char>(second);
            table[size_t{a} | size_t{b} << 8] = static_cast<uint16_t>(digit_values[a] * 16 + digit_values[b]);
        }
    return table;
}();

const unsigned char *take_hex(const unsigned char *next, uint32_t *magnitude)
{
    uint32_t m = 0;
    for (unsigned pair; (pair = hex_pairs[size_t{next[0]} | size_t{next[1]} << 8]) != not_hex_pair; next += 2)
        m = m << 8 | pair;
    // The byte after a buffered one is buffered, or lies past the sentinel: a
    // pair that reaches beyond the sentinel is no pair, as the sentinel is no digit.
    if (const unsigned digit = digit_values[*next]; digit < 16) {
        m = m << 4 | digit;
        ++next;
    }
    *magnitude = m;
    return next;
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

// The digits of n < 10000 without leading zeros at next, giving the byte after
// them. The copy is four bytes wide: up to three bytes after them are overwritten.
unsigned char *put_up_to_four(unsigned char *next, uint32_t n)
{
    const unsigned length = n < 100 ? (n < 10 ? 1 : 2) : (n < 1000 ? 3 : 4);
    std::memcpy(next, &digit_quads[size_t{4} * n + 4 - length], 4);
    return next + length;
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

// Nearly every number lies wholly in the buffer and is converted there through a
// local pointer, without a check of the buffer's end per byte; one that reaches
// the end (the sentinel) may go on beyond it and is taken again from the stream,
// which has not moved.
bool scan_int(int32_t *value)
{
    const unsigned char *next = in.pos;
    next += *next == ' '; // most often the one space after a command letter
    while (space_bytes[*next])
        ++next;
    const bool negative = *next == '-';
    if (*next == '-' || *next == '+')
        ++next;
    // A '0' is never the sentinel, so the byte after it is buffered.
    uint32_t magnitude = 0;
    bool parsed = true;
    if (*next == '0' && (next[1] == 'x' || next[1] == 'X')) {
        next += 2;
        if (digit_values[*next] < 16)
            next = take_hex(next, &magnitude);
        else
            parsed = false; // "0x" without a hex digit: that byte stays unread
    } else if (*next == '0') {
        next = take_octal(next + 1, &magnitude); // the leading 0 alone is a number
    } else if (unsigned{*next} - unsigned{'0'} < 10) {
        next = take_decimal(next, &magnitude);
    } else {
        parsed = false;
    }
    if (next == in.end)
        return scan_int_from_stream(value);
    in.pos = next;
    if (parsed)
        *value = static_cast<int32_t>(negative ? 0U - magnitude : magnitude);
    return parsed;
}

void out_flush_buffer()
{
    const size_t length = static_cast<size_t>(out.pos - output_buffer);
    out.pos = output_buffer;
    if (length > 0 && !out.failed && !out.writer(out.context, output_buffer, length))
        out.failed = true;
}

unsigned char *put_decimal(unsigned char *next, int32_t value)
{
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *next++ = '-';
        magnitude = 0U - magnitude;
    }
    if (magnitude >= 100000000) {
        // Nine or ten digits, the most common length: one multiplication gives
        // magnitude / 10^8 as a fixed-point number with 32 fraction bits; each
        // multiplication of the fraction by 10^4 then brings the next four digits
        // above the point, without a division. The factor is 2^59 / 10^8 rounded
        // up by a little under 2: the fraction comes out above the exact one, by
        // too little to reach the next digit (checked for every magnitude from
        // 10^8 to 2^31).
        uint64_t fixed = magnitude * uint64_t{5764607525} >> 27;
        const auto leading = static_cast<uint32_t>(fixed >> 32); // one or two digits
        if (leading < 10) {
            *next++ = static_cast<unsigned char>('0' + leading);
        } else {
            std::memcpy(next, &digit_quads[size_t{4} * leading + 2], 2);
            next += 2;
        }
        fixed = static_cast<uint32_t>(fixed) * uint64_t{10000};
        put_four(next, static_cast<uint32_t>(fixed >> 32));
        fixed = static_cast<uint32_t>(fixed) * uint64_t{10000};
        put_four(next + 4, static_cast<uint32_t>(fixed >> 32));
        return next + 8;
    }
    if (magnitude < 10000)
        return put_up_to_four(next, magnitude);
    next = put_up_to_four(next, magnitude / 10000);
    put_four(next, magnitude % 10000);
    return next + 4;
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
