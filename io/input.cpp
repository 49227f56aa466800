#include "io/input.h"

#include <cerrno>

#include <unistd.h>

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

bool in_fill()
{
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
