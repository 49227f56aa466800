#include "io/scan_int.h"

#include <array>

#include "io/input.h"

// The conversion runs through a local pointer over the buffered bytes. Every loop
// stops at the sentinel at their end, as it is no digit, sign, prefix or
// whitespace; there it reads on and goes on with what it has taken, so a number
// that two reads cut is converted by the same code as one inside the buffer. The
// byte that stops the number is never consumed: it is the one pushback.

namespace {

// Digit values in any base up to 16; 255 for a byte that is no digit.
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

// Whitespace by byte value.
constexpr std::array<bool, 256> space_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = is_space_byte(c);
    return table;
}();

// At next, the end of the buffered bytes: reads on and gives the first new
// byte; at the end of the input or a read error, gives the (empty) end, where
// the sentinel stops every loop. Out of line and cold: it runs once a read.
[[gnu::noinline, gnu::cold]] const unsigned char *read_on(const unsigned char *next)
{
    in.pos = next;
    in_fill();
    return in.pos;
}

// Whether read_on gave more bytes.
bool more(const unsigned char *next) { return next != in.end; }

// Moves past the byte at next, reading on at the end of the buffered bytes.
const unsigned char *step(const unsigned char *next)
{
    ++next;
    return next != in.end ? next : read_on(next);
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

// One loop per base: each takes the digits from next on, reading on at the end
// of the buffered bytes, and gives their value (modulo 2^32) in magnitude and
// the byte that stopped them. A run that begins with eight digits has them taken
// in one step first; the sentinel, no digit, keeps that step inside the buffered
// bytes.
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
    do {
        for (unsigned digit; (digit = unsigned{*next} - unsigned{'0'}) < 10; ++next)
            m = m * 10 + digit;
    } while (next == in.end && more(next = read_on(next)));
    *magnitude = m;
    return next;
}

// The octal and hex loops stay out of line: inlined as well, they leave
// queue-basic's argument reader too big to be inlined into its callers, which
// costs that program more (bench W1, W4) than the two calls cost queue-int.
[[gnu::noinline]] const unsigned char *take_octal(const unsigned char *next, uint32_t *magnitude)
{
    uint32_t m = 0;
    const uint64_t word = load_eight_bytes(next);
    if ((word & (0xf8 * byte_ones)) == 0x30 * byte_ones) { // every byte 0x30 to 0x37
        m = combine_eight(word - 0x30 * byte_ones, 8);
        next += 8;
    }
    do {
        for (unsigned digit; (digit = unsigned{*next} - unsigned{'0'}) < 8; ++next)
            m = m * 8 + digit;
    } while (next == in.end && more(next = read_on(next)));
    *magnitude = m;
    return next;
}

[[gnu::noinline]] const unsigned char *take_hex(const unsigned char *next, uint32_t *magnitude)
{
    uint32_t m = 0;
    do {
        for (unsigned digit; (digit = digit_values[*next]) < 16; ++next)
            m = m << 4 | digit;
    } while (next == in.end && more(next = read_on(next)));
    *magnitude = m;
    return next;
}

} // namespace

bool scan_int(int32_t *value)
{
    const unsigned char *next = in.pos;
    do {
        while (space_bytes[*next])
            ++next;
    } while (next == in.end && more(next = read_on(next)));
    const bool negative = *next == '-';
    if (*next == '-' || *next == '+')
        next = step(next);
    uint32_t magnitude;
    if (*next == '0') {
        next = step(next);
        if (*next == 'x' || *next == 'X') {
            next = step(next);
            if (digit_values[*next] >= 16) {
                in.pos = next; // "0x" with no hex digit is no number
                return false;
            }
            next = take_hex(next, &magnitude);
        } else {
            next = take_octal(next, &magnitude); // the leading 0 alone is a number
        }
    } else if (unsigned{*next} - unsigned{'0'} < 10) {
        next = take_decimal(next, &magnitude);
    } else {
        in.pos = next;
        return false;
    }
    in.pos = next;
    *value = static_cast<int32_t>(negative ? 0U - magnitude : magnitude);
    return true;
}
