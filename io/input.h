// The input side of the input and output layer: one buffered byte stream in
// static storage, so that the programs' heap holds only queue records, elements
// and nodes, and the readers that the rest of the programs use on it. The stream
// has one byte of pushback: the byte that stopped a number (io/scan_int.h). The
// program entry binds it to standard input; tests and fuzz targets bind it to
// memory.
#ifndef IO_INPUT_H
#define IO_INPUT_H

#include <cstddef>
#include <cstdint>

#include "io/bytes.h"

// What the readers give besides a byte 0..255. Both are sticky: once met, every
// further read gives them again.
constexpr int IN_END = -1;           // end of input
constexpr int IN_ERROR = -2;         // the input could not be read
constexpr int IN_OUTPUT_FAILED = -3; // the output could not be written, so no more is read

// Read from standard input.
void in_bind_standard();
// Read from the given bytes, which must outlive the reading, in reads of at most
// read_size bytes (0: as many as the buffer takes), as a slow pipe or a terminal
// would deliver them; after them the input ends, or reports a read error when
// end_with_error is set.
void in_bind_memory(const void *bytes, size_t length, bool end_with_error = false, size_t read_size = 0);

// The buffered bytes run from pos to end, where a sentinel byte follows them: a
// byte that no number, sign, prefix, whitespace or letter contains, so a scan
// inside the buffer stops there without checking for the end byte by byte.
// Seven more bytes follow the sentinel, so that eight bytes can be loaded at any
// buffered position; what lies after the sentinel is never taken for input.
// Only the layer's own readers, below and in io/, use these fields.
struct input_stream {
    const unsigned char *pos; // next unread byte
    const unsigned char *end; // end of the buffered bytes, where the sentinel is
    int fd;                   // descriptor refilled from; -1 for memory input
    int final_result;         // IN_END or IN_ERROR once met, else 0
};

extern input_stream in;

// For pos at end: reads the next bytes into the buffer and gives true with pos
// at the first of them; false at the end of the input or at a read error.
bool in_fill();

// Takes the next byte: 0..255, IN_END or IN_ERROR.
inline int in_next_byte()
{
    if (in.pos == in.end && !in_fill())
        return in.final_result;
    return *in.pos++;
}

// The rest of in_next_nonblank_byte, from next, the end of the buffered bytes.
int in_next_nonblank_byte_after(const unsigned char *next);

// Skips whitespace and takes the byte after it: 0..255, IN_END or IN_ERROR.
inline int in_next_nonblank_byte()
{
    const unsigned char *next = in.pos;
    // A line feed ends most commands; taken here, it needs no turn of the loop.
    next += *next == '\n';
    while (byte_flags(*next) & BYTE_SPACE)
        ++next;
    if (next == in.end)
        return in_next_nonblank_byte_after(next);
    in.pos = next + 1;
    return *next;
}

// Copies the word bytes (BYTE_WORD) that come next to block, at most `most` of
// them, and takes the byte that ends them: the first byte that is no word byte,
// or the one after `most` word bytes; that byte is not stored. Gives how many
// were copied, or -1 when the input ends or fails before that byte, with what was
// read consumed. Bytes of block past the count may be overwritten, up to `most`.
ptrdiff_t in_take_word_bytes(char *block, size_t most);

// IN_END, IN_ERROR or IN_OUTPUT_FAILED once the input has ended, else 0.
inline int in_final_result() { return in.final_result; }

// Ends the input where it stands with IN_OUTPUT_FAILED; the output side calls it
// at a failed write.
void in_end_for_failed_output();

#endif
