// The input and output layer: the one place that touches standard input and output.
//
// Input is one buffered byte stream with exactly one byte of pushback; output is
// one buffered byte sink. Both live in static storage, so the programs' heap holds
// only queue records, elements and nodes. The program entry binds them to the
// standard descriptors; tests and fuzz targets bind them to memory.
#ifndef DRIVER_STREAM_H
#define DRIVER_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// What in_getc gives besides a byte 0..255. Both are sticky: once met, every
// further read gives them again.
constexpr int IN_END = -1;   // end of input
constexpr int IN_ERROR = -2; // the input could not be read

struct input_stream {
    const unsigned char *pos; // next unread byte
    const unsigned char *end; // end of the buffered bytes
    int fd;                   // descriptor refilled from; -1 for memory input
    int final_result;         // IN_END or IN_ERROR once met, else 0
};

// Sink of flushed output bytes; false when they could not be written.
using output_writer = bool (*)(void *context, const unsigned char *bytes, size_t length);

struct output_stream {
    unsigned char *pos;   // next free byte of the buffer
    unsigned char *limit; // end of the buffer
    output_writer writer;
    void *context;
    bool line_buffered; // flush at every line end (a terminal)
    bool failed;        // a write failed; later output is dropped
};

extern input_stream in;
extern output_stream out;

// Bind the streams to standard input and output. Output to a terminal is line
// buffered; to anything else it leaves in large chunks.
void stream_bind_standard();
// Read from the given bytes, which must outlive the reading; after them the input
// ends, or reports a read error when end_with_error is set.
void in_bind_memory(const void *bytes, size_t length, bool end_with_error = false);
// Send flushed output to the writer.
void out_bind(output_writer writer, void *context, bool line_buffered = false);

int in_refill();

// The "C" locale's whitespace: 0x09 to 0x0D and 0x20, for any int byte value.
constexpr bool is_space_byte(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next byte 0..255, IN_END or IN_ERROR.
inline int in_getc()
{
    if (in.pos != in.end)
        return *in.pos++;
    return in_refill();
}

// Push back the byte that the last in_getc gave; valid once after a byte.
inline void in_unget() { --in.pos; }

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

// The "%i" conversion: skip whitespace, take an optional sign and a number whose
// base follows its prefix (0x or 0X hexadecimal, 0 octal, else decimal), stopping
// in front of the first byte that cannot continue it. Digits beyond the 32-bit
// range wrap modulo 2^32. False when no number stands there ("0x" with no hex
// digit included); the bytes looked at are consumed then, except the last one.
bool scan_int(int32_t *value);

// Writes out the buffered bytes; a failure is kept in out.failed.
void out_flush_buffer();

// A result line is built in place: out_line_begin makes room for OUT_LINE_ROOM
// bytes with one check and gives where the line starts; the line's parts, its
// line feed last, are put there through a local pointer; out_line_end takes the
// line that ends before next.
constexpr size_t OUT_LINE_ROOM = 256;

inline unsigned char *out_line_begin()
{
    if (static_cast<size_t>(out.limit - out.pos) < OUT_LINE_ROOM)
        out_flush_buffer();
    return out.pos;
}

inline void out_line_end(unsigned char *next)
{
    out.pos = next;
    if (out.line_buffered)
        out_flush_buffer();
}

// Copies the text to next and gives the byte after it.
inline unsigned char *put_text(unsigned char *next, std::string_view text)
{
    std::memcpy(next, text.data(), text.size());
    return next + text.size();
}

// Writes the value as "%d" does to next, which has room for 11 bytes and 3 more
// that may be overwritten, and gives the byte after the last digit.
unsigned char *put_decimal(unsigned char *next, int32_t value);

// Write out what is buffered; false when this or an earlier write failed.
bool out_flush();

// One fixed line to standard error in a single write; the text carries its line feed.
void write_error_line(std::string_view line);
// Send error lines to the writer instead of standard error.
void err_bind(output_writer writer, void *context);

#endif
