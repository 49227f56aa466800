#include "driver/word_element.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "driver/stream.h"

namespace {

// Bytes that can stand inside a word: 0 to 127 without the six whitespace bytes.
constexpr std::array<bool, 256> word_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 128; ++c)
        table[static_cast<size_t>(c)] = !is_space_byte(c);
    return table;
}();

// Whether all eight bytes of the word are 0x21 to 0x7F, word bytes all: the usual
// run of a word, taken eight at a time. Each byte below 0x80 gets its high bit
// from adding 0x5F exactly when it is 0x21 or more; a byte of 0x80 or more fails
// by its own high bit, whatever its carry does to the byte after it.
bool all_printable(uint64_t bytes)
{
    constexpr uint64_t ones = 0x0101010101010101;
    return ((bytes + 0x5f * ones) & ~bytes & 0x80 * ones) == 0x80 * ones;
}

read_status read_word_element(bool, void **element)
{
    char *word = read_word();
    if (word == nullptr)
        return READ_NOTHING;
    *element = word;
    return READ_ELEMENT;
}

static_assert(QUOTED_WORD_ROOM <= ELEMENT_TEXT_ROOM);

unsigned char *format_word(unsigned char *next, const void *element)
{
    return put_quoted_word(next, static_cast<const char *>(element));
}

} // namespace

bool read_word_text(char *block)
{
    // A read error ends the word as the end of input does; the frame then meets
    // the sticky error at its next command byte.
    if (!is_space_byte(in_getc()))
        return false;
    char *stored = block;
    char *const full = block + WORD_MAX_LENGTH;
    const unsigned char *next = in.pos;
    for (;;) {
        // Word bytes inside the buffer, up to its end or until the block is full.
        const unsigned char *const end = in.end;
        const unsigned char *const stop = end - next < full - stored ? end : next + (full - stored);
        while (stop - next >= 8 && all_printable(load_eight_bytes(next))) {
            std::memcpy(stored, next, 8);
            stored += 8;
            next += 8;
        }
        while (next != stop && word_bytes[*next])
            *stored++ = static_cast<char>(*next++);
        if (next != end)
            break; // the terminator: no word byte, or the byte after a full block
        // The buffer is used up: one byte through the stream refills it, and is put back.
        in.pos = next;
        if (in_getc() < 0)
            return false;
        in_unget();
        next = in.pos;
    }
    in.pos = next + 1; // the terminator is consumed and not stored
    if (stored == block)
        return false;
    *stored = '\0';
    return true;
}

char *read_word()
{
    auto *block = static_cast<char *>(std::malloc(WORD_BLOCK_SIZE));
    if (block == nullptr)
        return nullptr;
    if (!read_word_text(block)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

int32_t compare_words(const void *queued, const void *other)
{
    const int order = std::strcmp(static_cast<const char *>(queued), static_cast<const char *>(other));
    return (order > 0) - (order < 0);
}

void dispose_word(void *word) { std::free(word); }

unsigned char *put_quoted_word(unsigned char *next, const char *text)
{
    // Most words are short: one fixed-width copy takes them whole, and only a
    // longer one needs a second copy of the rest.
    static_assert(WORD_COPY_WIDTH <= WORD_BLOCK_SIZE);
    const size_t length = std::strlen(text);
    *next++ = '\'';
    std::memcpy(next, text, WORD_COPY_WIDTH);
    if (length > WORD_COPY_WIDTH)
        std::memcpy(next + WORD_COPY_WIDTH, text + WORD_COPY_WIDTH, length - WORD_COPY_WIDTH);
    next += length;
    *next++ = '\'';
    return next;
}

const element_binding word_binding = {read_word_element, format_word, dispose_word, compare_words, false};
