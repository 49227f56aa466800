// The input side of the input and output layer: one buffered byte stream in
// static storage, so that the programs' heap holds only queue records, elements
// and nodes. Readers scan the buffered bytes through a local pointer and store
// where they stopped; a byte looked at and left there is the stream's one byte
// of pushback. The program entry binds it to standard input; tests and fuzz
// targets bind it to memory.
#ifndef IO_INPUT_H
#define IO_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// What in_getc gives besides a byte 0..255. Both are sticky: once met, every
// further read gives them again.
constexpr int IN_END = -1;   // end of input
constexpr int IN_ERROR = -2; // the input could not be read

// The buffered bytes run from pos to end, where a sentinel byte follows them: a
// byte that no number, sign, prefix, whitespace or command letter contains, so a
// scan inside the buffer stops there without checking for the end byte by byte.
// Seven more bytes follow the sentinel, so that eight bytes can be loaded at any
// buffered position; what lies after the sentinel is never taken for input.
struct input_stream {
    const unsigned char *pos; // next unread byte
    const unsigned char *end; // end of the buffered bytes, where the sentinel is
    int fd;                   // descriptor refilled from; -1 for memory input
    int final_result;         // IN_END or IN_ERROR once met, else 0
};

extern input_stream in;

// Read from standard input.
void in_bind_standard();
// Read from the given bytes, which must outlive the reading, in reads of at most
// read_size bytes (0: as many as the buffer takes), as a slow pipe or a terminal
// would deliver them; after them the input ends, or reports a read error when
// end_with_error is set.
void in_bind_memory(const void *bytes, size_t length, bool end_with_error = false, size_t read_size = 0);

// For pos at end: reads the next bytes into the buffer and gives true with pos
// at the first of them; false at the end of the input or at a read error.
bool in_fill();

// The "C" locale's whitespace: 0x09 to 0x0D and 0x20, for any int byte value.
constexpr bool is_space_byte(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next byte 0..255, IN_END or IN_ERROR.
inline int in_getc()
{
    if (in.pos == in.end && !in_fill())
        return in.final_result;
    return *in.pos++;
}

inline bool in_failed() { return in.final_result == IN_ERROR; }

// The eight bytes from next as one word, the first byte lowest; in the input
// buffer they may be read at any position up to and including its end.
inline uint64_t load_eight_bytes(const unsigned char *next)
{
    uint64_t word;
    std::memcpy(&word, next, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

#endif
