#include "io/input.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "io/output.h"

namespace {

constexpr size_t buffer_size = size_t{64} * 1024;

// No number, sign, prefix, whitespace or letter is NUL (see input_stream).
constexpr unsigned char sentinel = 0;
unsigned char input_buffer[buffer_size + 8] = {sentinel};

// Memory input: the bytes not yet delivered, the most one read gives, and what
// the input reports once they are used up.
const unsigned char *memory_next = nullptr;
size_t memory_left = 0;
size_t memory_read_size = buffer_size;
int memory_final_result = IN_END;

// Reads the next bytes into the buffer: how many, 0 at the end, or -1 when the
// input could not be read. Memory input is copied in as a descriptor would give it.
ssize_t read_input()
{
    if (in.fd < 0) {
        const size_t length = memory_left < memory_read_size ? memory_left : memory_read_size;
        if (length == 0) // the bytes may be absent (null) when there are none
            return memory_final_result == IN_END ? 0 : -1;
        std::memcpy(input_buffer, memory_next, length);
        memory_next += length;
        memory_left -= length;
        return static_cast<ssize_t>(length);
    }
    for (;;) {
        const ssize_t got = ::read(in.fd, input_buffer, buffer_size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

void bind(int fd)
{
    in = input_stream{input_buffer, input_buffer, fd, 0};
    input_buffer[0] = sentinel;
}

// The high bit of each byte of the word that is not 0x21 to 0x7F (the graphic
// bytes and DEL, all word bytes): the usual run of a word. A byte below 0x80 gets
// its high bit from adding 0x5F exactly when it is 0x21 or more; only a byte of
// 0x80 or more can carry into the byte above it, so every byte up to the first
// one marked is judged right.
uint64_t non_graphic_bytes(uint64_t bytes)
{
    return ~((bytes + 0x5f * BYTE_ONES) & ~bytes) & 0x80 * BYTE_ONES;
}

} // namespace

input_stream in = {input_buffer, input_buffer, STDIN_FILENO, 0};

void in_bind_standard() { bind(STDIN_FILENO); }

void in_bind_memory(const void *bytes, size_t length, bool end_with_error, size_t read_size)
{
    bind(-1);
    memory_next = static_cast<const unsigned char *>(bytes);
    memory_left = length;
    memory_read_size = read_size > 0 && read_size < buffer_size ? read_size : buffer_size;
    memory_final_result = end_with_error ? IN_ERROR : IN_END;
}

void in_end_for_failed_output()
{
    if (in.final_result == 0)
        in.final_result = IN_OUTPUT_FAILED;
    // Readers store where they stopped before anything is written, so pos is where
    // the next reader starts; the sentinel there makes it meet the end.
    input_buffer[in.pos - input_buffer] = sentinel;
    in.end = in.pos;
}

bool in_fill()
{
    // Whoever reads the output on a terminal sees every result before the program waits.
    if (out.flush_before_read)
        out_flush_buffer();
    if (in.final_result != 0)
        return false;
    const ssize_t got = read_input();
    const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    in.pos = input_buffer;
    in.end = input_buffer + length;
    input_buffer[length] = sentinel;
    if (got <= 0)
        in.final_result = got == 0 ? IN_END : IN_ERROR;
    return got > 0;
}

int in_next_nonblank_byte_after(const unsigned char *next)
{
    while (next == in.end) {
        in.pos = next;
        if (!in_fill())
            return in.final_result;
        next = in.pos;
        while (byte_flags(*next) & BYTE_SPACE)
            ++next;
    }
    in.pos = next + 1;
    return *next;
}

ptrdiff_t in_take_word_bytes(char *block, size_t most)
{
    char *stored = block;
    char *const full = block + most;
    const unsigned char *next = in.pos;
    for (;;) {
        // Word bytes inside the buffer, up to its end or until the block is full.
        const unsigned char *const end = in.end;
        const unsigned char *const stop = end - next < full - stored ? end : next + (full - stored);
        // Eight bytes at a time while the block has room for them: all of them are
        // copied, and the graphic run that leads them is kept.
        while (stop - next >= 8) {
            const uint64_t others = non_graphic_bytes(load_eight_bytes(next));
            std::memcpy(stored, next, 8);
            const auto kept = others == 0 ? 8 : static_cast<ptrdiff_t>(__builtin_ctzll(others) / 8);
            stored += kept;
            next += kept;
            if (kept < 8)
                break;
        }
        while (next != stop && (byte_flags(*next) & BYTE_WORD))
            *stored++ = static_cast<char>(*next++);
        if (next != end)
            break; // the terminator: no word byte, or the byte after a full block
        in.pos = next;
        if (!in_fill())
            return -1;
        next = in.pos;
    }
    in.pos = next + 1;
    return stored - block;
}
