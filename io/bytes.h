// The byte-level rules that the readers and writers of the input and output
// layer share: one table of byte classes, by byte value 0 to 255 whatever the
// sign of char, and the load of eight bytes as one word.
#ifndef IO_BYTES_H
#define IO_BYTES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

enum byte_flag : unsigned char {
    BYTE_SPACE = 1, // the "C" locale's whitespace: 0x09 to 0x0D and 0x20
    BYTE_LOWER = 2, // a to z
    BYTE_UPPER = 4, // A to Z
    BYTE_WORD = 8,  // 0 to 127 but whitespace: may stand inside a word
};
constexpr unsigned BYTE_LETTER = BYTE_LOWER | BYTE_UPPER;

// A byte's classes, and its value as a digit of base 16 (16 or more for a byte
// that is none), which also serves the bases 8 and 10.
struct byte_class {
    unsigned char flags;
    unsigned char digit;
};

inline constexpr std::array<byte_class, 256> byte_classes = [] {
    std::array<byte_class, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool space = c == ' ' || (c >= '\t' && c <= '\r');
        unsigned flags = space ? BYTE_SPACE : 0;
        if (c >= 'a' && c <= 'z')
            flags |= BYTE_LOWER;
        if (c >= 'A' && c <= 'Z')
            flags |= BYTE_UPPER;
        if (c < 128 && !space)
            flags |= BYTE_WORD;
        unsigned digit = 255;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        table[static_cast<size_t>(c)] = {static_cast<unsigned char>(flags),
                                         static_cast<unsigned char>(digit)};
    }
    return table;
}();

inline unsigned byte_flags(unsigned char c) { return byte_classes[c].flags; }

// For any int: a byte 0..255 that is whitespace; false for the input's end and error results.
inline bool is_space_byte(int c)
{
    return c >= 0 && c < 256 && (byte_classes[static_cast<size_t>(c)].flags & BYTE_SPACE);
}

// The eight bytes from next as one word, the first byte lowest, on every byte order.
inline uint64_t load_eight_bytes(const unsigned char *next)
{
    uint64_t word;
    std::memcpy(&word, next, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

constexpr uint64_t BYTE_ONES = 0x0101010101010101;

#endif
