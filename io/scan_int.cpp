#include "io/scan_int.h"

#include "io/input.h"

// The conversion runs through a local pointer over the buffered bytes. Every loop
// stops at the sentinel at their end, as it is no digit, sign, prefix or
// whitespace; there it reads on and goes on with what it has taken, so a number
// that two reads cut is converted by the same code as one inside the buffer. The
// byte that stops the number is never consumed: it is the one pushback.

namespace {

// A byte's value as a digit of base 16; 16 or more for a byte that is none.
unsigned hex_digit(unsigned char c) { return byte_classes[c].digit; }

// At next, the end of the buffered bytes: reads on and gives the first new
// byte; at the end of the input or a read error, gives the (empty) end, where
// the sentinel stops every loop. It runs once a read, so it stays out of line.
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
    const uint64_t high_halves = 0xf0 * BYTE_ONES;
    if ((word & high_halves) == 0x30 * BYTE_ONES &&
        ((word + 0x06 * BYTE_ONES) & high_halves) == 0x30 * BYTE_ONES) {
        m = combine_eight(word - 0x30 * BYTE_ONES, 10);
        next += 8;
    }
    do {
        for (unsigned digit; (digit = unsigned{*next} - unsigned{'0'}) < 10; ++next)
            m = m * 10 + digit;
    } while (next == in.end && more(next = read_on(next)));
    *magnitude = m;
    return next;
}

// The rarer bases stay out of line, so that the callers of the conversion keep
// only the decimal loop inline.
[[gnu::noinline]] const unsigned char *take_octal(const unsigned char *next, uint32_t *magnitude)
{
    uint32_t m = 0;
    const uint64_t word = load_eight_bytes(next);
    if ((word & (0xf8 * BYTE_ONES)) == 0x30 * BYTE_ONES) { // every byte 0x30 to 0x37
        m = combine_eight(word - 0x30 * BYTE_ONES, 8);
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
        for (unsigned digit; (digit = hex_digit(*next)) < 16; ++next)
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
        while (byte_flags(*next) & BYTE_SPACE)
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
            if (hex_digit(*next) >= 16) {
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
