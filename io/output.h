// The output side of the input and output layer: one buffered byte sink for the
// result lines, in static storage, in which each line is built in place, and the
// one error line to standard error. The program entry binds them to the standard
// descriptors; tests and fuzz targets bind them to writers of their own.
#ifndef IO_OUTPUT_H
#define IO_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Sink of flushed output bytes; false when they could not be written.
using output_writer = bool (*)(void *context, const unsigned char *bytes, size_t length);

struct output_stream {
    unsigned char *pos;   // next free byte of the buffer
    unsigned char *limit; // where a full chunk of output ends; a line begun before it fits
    output_writer writer;
    void *context;
    bool flush_before_read; // a terminal: written out before each read of input and each error line
    bool failed;            // a write failed; later output is dropped, and the input ends
};

extern output_stream out;

// Bind the output to standard output and the error line to standard error.
// Output to a terminal leaves before each read of input, so every result of the
// commands read so far is on the screen while the program waits; to anything else
// it leaves in chunks of the buffer's size.
void out_bind_standard();
// Send flushed output to the writer.
void out_bind(output_writer writer, void *context, bool flush_before_read = false);

// Writes out the buffered bytes; a failure is kept in out.failed and ends the input.
void out_flush_buffer();
// Writes out the full chunk that ends at limit and keeps the bytes after it.
void out_flush_chunk();

// A result line is built in place: out_line_begin makes room for OUT_LINE_ROOM
// bytes with one check and gives where the line starts (the buffer holds that
// much more than a chunk, so output leaves in whole chunks); the line's parts, its
// line feed last, are put there through a local pointer; out_line_end takes the
// line that ends before next.
constexpr size_t OUT_LINE_ROOM = 256;

[[gnu::always_inline]] inline unsigned char *out_line_begin()
{
    if (out.pos >= out.limit)
        out_flush_chunk();
    return out.pos;
}

// Whether result lines leave at their line end is decided here alone: a build
// with a queue under test, which may crash or call exit() inside a command, gives
// QUEUE_LINE_OUTPUT to every code that writes lines, so that every line before
// the crash has left already.
#ifdef QUEUE_LINE_OUTPUT
constexpr bool LINE_OUTPUT = true;
#else
constexpr bool LINE_OUTPUT = false;
#endif
// With LINE_OUTPUT, set by out_bind_standard and cleared by out_bind.
extern bool out_line_output;

inline void out_line_end(unsigned char *next)
{
    out.pos = next;
    if (LINE_OUTPUT && out_line_output)
        out_flush_buffer();
}

// Copies the text to next and gives the byte after it.
inline unsigned char *put_text(unsigned char *next, std::string_view text)
{
    std::memcpy(next, text.data(), text.size());
    return next + text.size();
}

// Writes the value as "%d" does to next, which has room for 11 bytes and one
// more that may be overwritten, and gives the byte after the last digit.
unsigned char *put_decimal(unsigned char *next, int32_t value);

// Write out what is buffered; false when this or an earlier write failed.
bool out_flush();

// One fixed line to standard error in a single write; the text carries its line
// feed. On a terminal the result lines written before it are sent first.
void write_error_line(std::string_view line);
// Send error lines to the writer instead of standard error.
void err_bind(output_writer writer, void *context);

#endif
